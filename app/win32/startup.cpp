/*
 * Starts the program by registering the common control classes, then, inside runShowingFailure,
 * building the main form from the hooks' config (or the built-in one), showing it and running the
 * message loop until WM_QUIT. Any failure that escapes that block is shown in an error box with no
 * owner.
 */
#include "app/win32/startup.h"

#include <windows.h>
#include <commctrl.h>

#include "app/form_logic.h"
#include "app/win32/error_display.h"
#include "app/win32/mainform_source.h"

namespace vimbrel {

namespace {

// The rebar, the buttons, edits and statics.
void startCommonControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_COOL_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
}

// Until WM_QUIT, which the main window posts when it is destroyed.
void runMessageLoop() {
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) dispatchWindowMessage(message);
}

}  // namespace

int runApplication(int showCommand, const StartupHooks& hooks) {
    startCommonControls();
    runShowingFailure(
        [&] {
            TMainForm form(hooks.config ? hooks.config() : builtInLookupConfig());
            MainForm = &form;
            form.setEndsApplication(true);
            form.show(showCommand);
            // Called after show and before the loop, so the hook gets a form whose window is
            // already shown.
            if (hooks.windowShown) hooks.windowShown(form);
            runMessageLoop();
        },
        [](const std::string& text) { showErrorBox(nullptr, text); });
    // MainForm pointed at a local of the lambda, which is gone once it returns or throws, so it is
    // cleared here.
    MainForm = nullptr;
    return 0;
}

}  // namespace vimbrel
