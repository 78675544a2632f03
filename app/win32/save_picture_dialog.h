#pragma once

#include <windows.h>

#include <string>

namespace vimbrel {

// The "|"-separated filter form (description|patterns|...) as the common
// dialogs take it: each "|" a NUL, and a second NUL at the end. A "|" byte
// that is the second byte of a double-byte character stays.
std::string nulSeparatedFilter(const std::string& pipeForm);

// `path` with "." + `extension` appended when its file name has no extension.
// Both in the system's code page: a "\" or "." byte inside a double-byte
// character is no separator.
std::string withDefaultExtension(const std::string& path, const std::string& extension);

// Ids of the preview beside the file list: the picture, and its size in pixels
// ("W x H", or "(None)" when the selected file is no picture it can show).
inline constexpr int kPreviewPictureId = 0x5a0;
inline constexpr int kPreviewSizeId = 0x5a1;

// The picture save dialog (GetSaveFileNameA): asks for one name to save
// under, never before replacing a file, with a preview of the selected
// picture file (bitmaps) and its size beside the file list.
class TSavePictureDialog {
public:
    std::string DefaultExt;  // appended, after a ".", to a name typed without extension
    std::string FileName;    // offered when the dialog opens; the full path chosen after
    std::string Filter;      // the "|"-separated form; the first entry is selected

    // Shows the dialog modal over `owner`; true when the user chose a name
    // (now in FileName).
    bool Execute(HWND owner);
};

}  // namespace vimbrel
