#include "app/win32/mainform_source.h"

#include <vector>

#include "app/win32/error_display.h"
#include "lookup/working_folder.h"
#include "platform/executable_folder.h"

namespace vimbrel {

TMainForm* MainForm = nullptr;

namespace {

// The filter in Shift-JIS: "すべてのファイル (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|
// ビットマップ (*.bmp)|*.bmp|アイコン (*.ico)|*.ico|エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf".
// The system's texts are the code page's bytes, and the tool converts no encodings.
constexpr const char* kSaveFilter =
    "\x82\xb7\x82\xd7\x82\xc4\x82\xcc\x83t\x83@\x83\x43\x83\x8b (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|"
    "\x83r\x83\x62\x83g\x83}\x83\x62\x83v (*.bmp)|*.bmp|"
    "\x83\x41\x83\x43\x83R\x83\x93 (*.ico)|*.ico|"
    "\x83G\x83\x93\x83n\x83\x93\x83X \x83\x81\x83^\x83t\x83@\x83\x43\x83\x8b (*.emf)|*.emf|"
    "\x83\x81\x83^\x83t\x83@\x83\x43\x83\x8b (*.wmf)|*.wmf";

std::string fieldText(HWND field) {
    std::vector<char> text(static_cast<std::size_t>(::GetWindowTextLengthA(field)) + 1, '\0');
    const int n = ::GetWindowTextA(field, text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

}  // namespace

std::string workingFolder() { return workingFolderFor(executableFolder()); }

LookupConfig builtInLookupConfig() {
    return LookupConfig{locationRequestPrefix(), mapServiceBase(), workingFolder()};
}

TMainForm::TMainForm(LookupConfig config) : logic_(*this, Wait, std::move(config)) {
    SavePictureDialog.DefaultExt = "BMP";
    SavePictureDialog.Filter = kSaveFilter;
}

TMainForm::~TMainForm() {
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

void TMainForm::showFailure(const std::string& message) {
    showErrorBox(::IsWindow(handle()) ? handle() : nullptr, messageWithFinalDot(message));
}

void TMainForm::showBusy(bool busy) { setBusyLook(busy); }

void TMainForm::cancelWaits() { Wait.cancel(); }

void TMainForm::closeCommanded() {
    if (!closed()) FormClose();
}

}  // namespace vimbrel
