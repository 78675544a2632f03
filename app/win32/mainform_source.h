#pragma once

#include <optional>
#include <string>

#include "app/form_logic.h"
#include "app/win32/form_window.h"
#include "app/win32/save_picture_dialog.h"
#include "app/win32/win32_event_wait.h"

namespace vimbrel {

// The main window on Windows: the native controls (MainFormWindow) with the
// window's logic as its shell (app/form_logic.h), whose components, members
// and handlers are its own.
class TMainForm final : public MainFormWindow, public FormShell<Win32EventWait> {
public:
    explicit TMainForm(LookupConfig config = builtInLookupConfig());
    ~TMainForm() override;

    // The component the logic leaves to the window.
    TSavePictureDialog SavePictureDialog;

    // FormFace.
    SearchFields readFields() override;
    void showMap(const Bitmap24& map) override;
    void showComposite(const Bitmap24& composite) override;
    std::optional<std::string> chooseSaveFile() override;
    void showFailure(const std::string& text) override;
    void showBusy(bool busy) override;

protected:
    void searchCommanded() override { ToolbarButtonSearchClick(); }
    void saveCommanded() override { ToolbarButtonSaveClick(); }
    void closeCommanded() override { FormClose(); }
};

// The one main window of the running tool (null before start-up creates it).
extern TMainForm* MainForm;

}  // namespace vimbrel
