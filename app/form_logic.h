#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/form_layout.h"
#include "composite/map_arrival.h"
#include "lookup/command_rules.h"
#include "lookup/location_query.h"
#include "platform/bitmap.h"
#include "platform/event_wait.h"
#include "platform/grep.h"
#include "platform/http_client.h"

namespace vimbrel {

// What a window toolkit gives the window's logic.
class FormFace {
public:
    virtual ~FormFace() = default;
    virtual SearchFields readFields() = 0;                      // the four fields, bytes in the system's code page
    virtual void showMap(const Bitmap24& map) = 0;              // Image1 takes its own copy and repaints
    virtual void showComposite(const Bitmap24& composite) = 0;  // Image2 likewise
    virtual std::optional<std::string> chooseSaveFile() = 0;    // the save dialog: the full path, nothing on cancel
    virtual void showFailure(const std::string& text) = 0;      // the error display, with the text as it is to be shown
    virtual void showBusy(bool busy) = 0;                       // Search and Save off, busy cursor (true); back (false)
};

// The window's handlers and members, whatever draws the window. The window
// has it as a FormShell, forwards its controls' events to the handlers and
// draws what the face is told. The controls' names and places are kFormLayout's
// (app/form_layout.h).
class FormLogic {
public:
    // Sets the components and members as the window's resource does: the page
    // client, the scanner and the map client waiting on `wait`, the working
    // files in config.folder, no map yet and a white composite. The window is
    // closing once `wait` is cancelled.
    FormLogic(FormFace& face, EventWait& wait, LookupConfig config);
    FormLogic(const FormLogic&) = delete;
    FormLogic& operator=(const FormLogic&) = delete;

    TNMHTTP NMHTTP;
    TGrep Grep;
    TNMHTTP NMHTTP2;
    std::string MapLink;
    std::optional<Bitmap24> MapBitmap;        // released by FormClose
    std::optional<Bitmap24> CompositeBitmap;  // released by FormClose
    ArrivalSpares SparePictures;              // the pictures the last map replaced; released by FormClose

    void ToolbarButtonSearchClick();
    void GrepMatch(TGrep& sender, RE_LineInfo_t& lineInfo);
    void NMHTTP2Success(int commandCode);
    void ToolbarButtonSaveClick();
    // Cancels the wait (a lookup still waiting ends, and no later wait or
    // command starts) and releases the bitmaps and spares. Safe to call again.
    void FormClose();

    bool lookupRunning() const { return rules_.lookupRunning(); }
    bool closed() const { return wait_.cancelled(); }
    const std::string& folder() const { return lookup_.config().folder; }

private:
    // The command rules' busy look is the face's.
    class FaceBusyLook final : public BusyLook {
    public:
        explicit FaceBusyLook(FormFace& face) : face_(face) {}
        void showBusy(bool busy) override { face_.showBusy(busy); }

    private:
        FormFace& face_;
    };

    void setComponents();
    void setMembers();
    // Runs `command` unless the window is closing, and ends it without a word
    // when the window closes during it (Cancelled); any other failure leaving
    // it goes to the error display. Search, Save and the map's arrival run in
    // one; GrepMatch does not, as its failures belong to the scan's guard.
    void guarded(const std::function<void()>& command) { rules_.guarded(command); }

    FormFace& face_;
    EventWait& wait_;
    LocationLookup lookup_;
    FaceBusyLook busyLook_;
    // The busy and close rules: once the wait is cancelled they raise
    // Cancelled, which ends whatever handler or command meets it.
    CommandRules rules_;
};

// A face's base, in this order: the wait that the clients and the scanner wait
// on, then the logic that holds them. A face derives from it, implements
// FormFace, and has the logic's components, members and handlers under their
// own names.
//
// The wait is a base of its own so that it is made before the logic, a base
// too, and outlives it.
template <class WaitType>
struct FormWait {
    WaitType Wait;
};

template <class WaitType>
class FormShell : public FormFace, public FormWait<WaitType>, public FormLogic {
protected:
    explicit FormShell(LookupConfig config) : FormLogic(*this, this->Wait, std::move(config)) {}
};

// Where the working files lie: the executable's folder where it can be
// written, else the user's own (lookup/working_folder.h).
std::string workingFolder();

// The compiled-in services, with the working files in workingFolder().
LookupConfig builtInLookupConfig();

// The save dialog (SavePictureDialog) as the window's resource sets it; the
// texts in the system's code page.
struct SaveDialogSettings {
    std::string DefaultExt;
    std::string Filter;  // the "|"-separated form; the first entry is selected
};
SaveDialogSettings saveDialogSettings();

// The window font's face, in the system's code page; the Shift-JIS character
// set, kFormLayout.fontPixels high.
std::string formFontFace();

// The error display's text: `message` with "." appended when its last character comes after "." in
// character order (letters, digits, Japanese text), unchanged otherwise; bytes in the code page
// (a Shift-JIS trail byte is never below 0x40, so the last byte decides).
std::string messageWithFinalDot(const std::string& message);

// Start-up's steps: a failure that escapes `steps` goes to `show` as the error
// display's text (FormFace::showFailure's for the window's own failures).
void runShowingFailure(const std::function<void()>& steps, const std::function<void(const std::string&)>& show);

}  // namespace vimbrel
