/*
 * Configures the page client, the scanner and the map client as the window's resource does, and
 * routes each handler through the command rules, which handle busy state, closing and failures.
 * Search and Save go through rules_, and the map's arrival runs guarded and hands mapArrival both
 * panes. FormClose cancels the shared wait before releasing the pictures. The free functions
 * supply start-up's folder, services, dialog settings, font and error-text formatting.
 */
#include "app/form_logic.h"

#include <exception>

#include "composite/save_composite.h"
#include "lookup/working_folder.h"
#include "platform/executable_folder.h"
#include "platform/system_texts.h"

namespace vimbrel {

namespace {

constexpr int kCompositeWidth = 512;
constexpr int kCompositeHeight = 256;

// One client as the window's resource sets it: the body goes to `body`, no proxy yet.
void setClient(TNMHTTP& client, int timeOut, std::string body, EventWait& wait) {
    client.TimeOut = timeOut;
    client.Body = std::move(body);
    client.InputFileMode = true;
    client.OutputFileMode = false;
    client.Proxy.clear();
    client.ProxyPort = 0;
    client.Port = 0;
    client.setWait(&wait);
}

}  // namespace

// The clients, scanner and MapLink are declared before lookup_ and so exist when it takes them;
// busyLook_ likewise precedes rules_, which holds it.
FormLogic::FormLogic(FormFace& face, EventWait& wait, LookupConfig config)
    : face_(face),
      wait_(wait),
      lookup_(NMHTTP, Grep, NMHTTP2, MapLink, std::move(config), [this] { return face_.readFields(); }),
      busyLook_(face),
      rules_(busyLook_, [this](const std::string& message) { face_.showFailure(messageWithFinalDot(message)); },
             wait) {
    // folder() reads lookup_'s config, which is already built here.
    setComponents();
    setMembers();
}

void FormLogic::setComponents() {
    setClient(NMHTTP, 5000, folder() + kPageFileName, wait_);

    Grep.UseFuzzyCharDic = false;
    Grep.UseSynonymDic = false;
    Grep.Cancel = false;
    Grep.OnMatch = [this](TGrep& sender, RE_LineInfo_t& lineInfo) { GrepMatch(sender, lineInfo); };
    Grep.setWait(&wait_);

    setClient(NMHTTP2, 0, folder() + kMapFileName, wait_);
    NMHTTP2.OnSuccess = [this](int commandCode) { NMHTTP2Success(commandCode); };
}

void FormLogic::setMembers() {
    MapLink.clear();
    MapBitmap.emplace();
    // The fill value 255 gives the white composite.
    CompositeBitmap.emplace(kCompositeWidth, kCompositeHeight, 255);
}

void FormLogic::ToolbarButtonSearchClick() {
    rules_.runLookup([this] { lookup_.Search(); });
}

void FormLogic::GrepMatch(TGrep& sender, RE_LineInfo_t& lineInfo) {
    // Not guarded: a failure here must reach the scan's guard. A close ends the
    // scan as Cancelled, so no map is asked for once the window is going.
    rules_.ensureOpen();
    lookup_.GrepMatch(sender, lineInfo);
}

void FormLogic::NMHTTP2Success(int commandCode) {
    guarded([&] {
        const MapPanes panes{[this](const Bitmap24& map) { face_.showMap(map); },
                             [this](const Bitmap24& composite) { face_.showComposite(composite); }};
        mapArrival(commandCode, folder() + kMapFileName, *MapBitmap, *CompositeBitmap, panes, &SparePictures);
    });
}

void FormLogic::ToolbarButtonSaveClick() {
    rules_.runUnlessBusy([this] {
        const std::optional<std::string> path = face_.chooseSaveFile();
        rules_.ensureOpen();  // the dialog runs an event loop of its own, in which the window may close
        // A cancelled dialog returns nothing, so nothing is saved.
        if (path) saveComposite(*CompositeBitmap, *path);
    });
}

void FormLogic::FormClose() {
    // Cancelling first ends any wait still running before the pictures it may use are released.
    wait_.cancel();
    MapBitmap.reset();
    CompositeBitmap.reset();
    SparePictures = {};
}

std::string workingFolder() { return workingFolderFor(executableFolder()); }

LookupConfig builtInLookupConfig() {
    return LookupConfig{locationRequestPrefix(), mapServiceBase(), workingFolder()};
}

SaveDialogSettings saveDialogSettings() { return SaveDialogSettings{"BMP", system_texts::savePictureFilter()}; }

std::string formFontFace() { return system_texts::windowFontFace(); }

std::string messageWithFinalDot(const std::string& message) {
    // The unsigned cast makes code-page bytes above 0x7F count as after '.'. "Not found" gains a
    // dot, while "Done." and "Failed!" stay as they are because '!' comes before '.'. An empty
    // message stays empty.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

void runShowingFailure(const std::function<void()>& steps, const std::function<void(const std::string&)>& show) {
    try {
        steps();
    } catch (const std::exception& e) {
        // Only failures derived from std::exception are shown; anything else propagates.
        show(messageWithFinalDot(e.what()));
    }
}

}  // namespace vimbrel
