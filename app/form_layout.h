#pragma once

#include <algorithm>
#include <initializer_list>

namespace vimbrel {

// One control of the main window as its resource sets it: its name, its
// caption (empty for the fields and panes) and its place in pixels relative
// to its parent.
struct ControlPlace {
    const char* name;
    const char* caption;
    int left, top, width, height;

    constexpr int right() const { return left + width; }
    constexpr int bottom() const { return top + height; }
};

struct ControlSize {
    int width, height;
};

// A toolbar is as large as its controls reach.
constexpr ControlSize extentOf(std::initializer_list<ControlPlace> controls) {
    ControlSize size{0, 0};
    for (const ControlPlace& c : controls) size = {std::max(size.width, c.right()), std::max(size.height, c.bottom())};
    return size;
}

// The main window's layout, the same for every face: what each face builds
// its widgets from.
struct FormLayout {
    const char* caption;
    ControlSize outer;   // frame included
    ControlSize client;  // under the usual Windows frame (8 across, 27 down), and where there is none

    ControlPlace UpDock;  // along the top of the window
    // In Toolbar971, row 0 of the dock.
    ControlPlace EditServerAdress, ToolbarButtonSearch, ToolbarButtonSave;
    // In Toolbar972, row 1.
    ControlPlace CheckBoxProxyUse, Label2, EditProxyAdress, Label1, EditProxyPort;
    // In the window.
    ControlPlace Image1, Image2;

    int proxyAddressLimit;  // the longest proxy host the clients take
    int fontPixels;         // the window font's height at 96 pixels per inch

    constexpr ControlSize toolbar971() const { return extentOf({EditServerAdress, ToolbarButtonSearch, ToolbarButtonSave}); }
    constexpr ControlSize toolbar972() const {
        return extentOf({CheckBoxProxyUse, Label2, EditProxyAdress, Label1, EditProxyPort});
    }
};

inline constexpr const char* kToolbar971 = "Toolbar971";  // name and caption
inline constexpr const char* kToolbar972 = "Toolbar972";

inline constexpr FormLayout kFormLayout{
    .caption = "Vimbrel - Tolsk -",
    .outer = {526, 598},
    .client = {518, 571},
    .UpDock = {"UpDock", "", 0, 0, 518, 50},
    .EditServerAdress = {"EditServerAdress", "", 0, 1, 320, 20},
    .ToolbarButtonSearch = {"ToolbarButtonSearch", "Search", 320, 0, 80, 22},
    .ToolbarButtonSave = {"ToolbarButtonSave", "Save", 400, 0, 80, 22},
    .CheckBoxProxyUse = {"CheckBoxProxyUse", "UseProxy", 0, 1, 80, 17},
    .Label2 = {"Label2", "  Adress  ", 80, 4, 52, 12},
    .EditProxyAdress = {"EditProxyAdress", "", 132, 0, 200, 20},
    .Label1 = {"Label1", "  Port", 332, 4, 36, 12},
    .EditProxyPort = {"EditProxyPort", "", 368, 0, 121, 20},
    .Image1 = {"Image1", "", 0, 48, 512, 256},
    .Image2 = {"Image2", "", 0, 312, 512, 256},
    .proxyAddressLimit = 127,
    .fontPixels = 12,
};

}  // namespace vimbrel
