#pragma once

#include <optional>
#include <string>

#include "app/form_logic.h"
#include "app/win32/form_window.h"
#include "app/win32/save_picture_dialog.h"
#include "app/win32/win32_event_wait.h"

namespace vimbrel {

// Where the working files lie: the executable's folder where it can be
// written, else the user's own (lookup/working_folder.h).
std::string workingFolder();

// The compiled-in services, with the working files in workingFolder().
LookupConfig builtInLookupConfig();

// The main window on Windows: the native face (MainFormWindow: the controls
// under their names) with the logic every window shares; its handlers forward
// to the logic, which draws through the FormFace calls below.
class TMainForm final : public MainFormWindow, public FormFace {
public:
    explicit TMainForm(LookupConfig config = builtInLookupConfig());
    ~TMainForm() override;

    // Components. The wait comes first: the clients and the scanner wait on it.
    Win32EventWait Wait;
    TSavePictureDialog SavePictureDialog;

private:
    FormLogic logic_;

public:
    // The logic's components and members, under the window's names.
    TNMHTTP& NMHTTP = logic_.NMHTTP;
    TGrep& Grep = logic_.Grep;
    TNMHTTP& NMHTTP2 = logic_.NMHTTP2;
    std::string& MapLink = logic_.MapLink;
    std::optional<Bitmap24>& MapBitmap = logic_.MapBitmap;
    std::optional<Bitmap24>& CompositeBitmap = logic_.CompositeBitmap;
    ArrivalSpares& SparePictures = logic_.SparePictures;

    // Handlers.
    void ToolbarButtonSearchClick() { logic_.ToolbarButtonSearchClick(); }
    void GrepMatch(TGrep& sender, RE_LineInfo_t& lineInfo) { logic_.GrepMatch(sender, lineInfo); }
    void NMHTTP2Success(int commandCode) { logic_.NMHTTP2Success(commandCode); }
    void ToolbarButtonSaveClick() { logic_.ToolbarButtonSaveClick(); }
    void FormClose() { logic_.FormClose(); }

    bool lookupRunning() const { return logic_.lookupRunning(); }
    bool closed() const { return logic_.closed(); }
    const std::string& folder() const { return logic_.folder(); }
    void guarded(const std::function<void()>& command) { logic_.guarded(command); }

    // FormFace.
    SearchFields readFields() override;
    void showMap(const Bitmap24& map) override;
    void showComposite(const Bitmap24& composite) override;
    std::optional<std::string> chooseSaveFile() override;
    void showFailure(const std::string& message) override;
    void showBusy(bool busy) override;
    void cancelWaits() override;

protected:
    void searchCommanded() override { ToolbarButtonSearchClick(); }
    void saveCommanded() override { ToolbarButtonSaveClick(); }
    void closeCommanded() override;
};

// The one main window of the running tool (null before start-up creates it).
extern TMainForm* MainForm;

}  // namespace vimbrel
