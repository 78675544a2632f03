/*
 * Joins the native window to the form logic. The FormFace methods read the fields, put pictures
 * into the two panes, run the save dialog and show failures and the busy look, while the
 * constructor copies the save dialog's extension and filter from the logic's settings.
 */
#include "app/win32/mainform_source.h"

#include <vector>

#include "app/win32/error_display.h"

namespace vimbrel {

TMainForm* MainForm = nullptr;

namespace {

std::string fieldText(HWND field) {
    // One extra byte leaves room for the terminating null; the count GetWindowTextA returns sets
    // the string's length, and a failure giving 0 or less leaves it empty.
    std::vector<char> text(static_cast<std::size_t>(::GetWindowTextLengthA(field)) + 1, '\0');
    const int n = ::GetWindowTextA(field, text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

}  // namespace

TMainForm::TMainForm(LookupConfig config) : FormShell(std::move(config)) {
    SaveDialogSettings settings = saveDialogSettings();
    SavePictureDialog.DefaultExt = std::move(settings.DefaultExt);
    SavePictureDialog.Filter = std::move(settings.Filter);
}

TMainForm::~TMainForm() {
    // The global is cleared only when it still points at this form.
    if (MainForm == this) MainForm = nullptr;
}

SearchFields TMainForm::readFields() {
    return SearchFields{fieldText(EditServerAdress),
                        ::SendMessageA(CheckBoxProxyUse, BM_GETCHECK, 0, 0) == BST_CHECKED,
                        fieldText(EditProxyAdress), fieldText(EditProxyPort)};
}

void TMainForm::showMap(const Bitmap24& map) { Image1->setPicture(map); }

void TMainForm::showComposite(const Bitmap24& composite) { Image2->setPicture(composite); }

std::optional<std::string> TMainForm::chooseSaveFile() {
    if (!SavePictureDialog.Execute(handle())) return std::nullopt;
    return SavePictureDialog.FileName;
}

// Once the window has been destroyed the box appears without an owner.
void TMainForm::showFailure(const std::string& text) { showErrorBox(::IsWindow(handle()) ? handle() : nullptr, text); }

void TMainForm::showBusy(bool busy) { setBusyLook(busy); }

}  // namespace vimbrel
