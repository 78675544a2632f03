#pragma once

#include <functional>
#include <optional>
#include <string>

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
    virtual void showFailure(const std::string& message) = 0;   // the error display; the text as the failure carries it
    virtual void showBusy(bool busy) = 0;                       // Search and Save off, busy cursor (true); back (false)
    virtual void cancelWaits() = 0;                             // the window is going: every pending and later wait ends as Cancelled
};

// The window's handlers and members, whatever draws the window. The window
// owns one, forwards its controls' events to the handlers and draws what the
// face is told.
class FormLogic {
public:
    // Sets the components and members as the window's resource does: the page
    // client, the scanner and the map client waiting on `wait`, the working
    // files in config.folder, no map yet and a white composite.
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
    void FormClose();  // marks closed, face.cancelWaits(), releases the bitmaps and spares

    bool lookupRunning() const { return rules_.lookupRunning(); }
    bool closed() const { return rules_.closed(); }
    const std::string& folder() const { return lookup_.config().folder; }

    // Runs `command` unless the window is closing, and ends it without a word
    // when the window closes during it (Cancelled); any other failure leaving
    // it goes to the face's error display (lookup/command_rules.h). Search,
    // Save and the map's arrival run in one; GrepMatch does not, as its
    // failures belong to the scan's guard.
    void guarded(const std::function<void()>& command);

private:
    // The command rules' busy look is the face's.
    class FaceBusyLook final : public BusyLook {
    public:
        explicit FaceBusyLook(FormFace& face) : face_(face) {}
        void showBusy(bool busy) override { face_.showBusy(busy); }

    private:
        FormFace& face_;
    };

    void setComponents(EventWait& wait);
    void setMembers();

    FormFace& face_;
    LocationLookup lookup_;
    FaceBusyLook busyLook_;
    // The busy and close rules: from FormClose on they raise Cancelled, which
    // ends whatever handler or command meets it.
    CommandRules rules_;
};

// The error display's text: `message` with "." appended when its last character comes after "." in
// character order (letters, digits, Japanese text), unchanged otherwise; bytes in the code page
// (a Shift-JIS trail byte is never below 0x40, so the last byte decides).
std::string messageWithFinalDot(const std::string& message);

}  // namespace vimbrel
