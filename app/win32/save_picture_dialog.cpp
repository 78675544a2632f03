#include "app/win32/save_picture_dialog.h"

#include <commdlg.h>

#include <vector>

namespace vimbrel {

namespace {

// Room for the longest path the A functions take, and more.
constexpr std::size_t kPathRoom = 4096;

// Steps through `text` a character at a time (one or two bytes), calling
// `visit(offset, byte)` on each single-byte character.
template <typename Visit>
void forEachSingleByte(const std::string& text, Visit visit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (::IsDBCSLeadByte(byte) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        visit(i, text[i]);
    }
}

}  // namespace

std::string nulSeparatedFilter(const std::string& pipeForm) {
    std::string filter = pipeForm;
    forEachSingleByte(pipeForm, [&](std::size_t i, char c) {
        if (c == '|') filter[i] = '\0';
    });
    filter.push_back('\0');
    filter.push_back('\0');
    return filter;
}

std::string withDefaultExtension(const std::string& path, const std::string& extension) {
    std::size_t nameStart = 0;
    bool hasDot = false;
    forEachSingleByte(path, [&](std::size_t i, char c) {
        if (c == '\\' || c == '/' || c == ':') {
            nameStart = i + 1;
            hasDot = false;
        } else if (c == '.') {
            hasDot = true;
        }
    });
    if (hasDot || extension.empty() || nameStart == path.size()) return path;
    return path + "." + extension;
}

bool TSavePictureDialog::Execute(HWND owner) {
    const std::string filter = nulSeparatedFilter(Filter);
    std::vector<char> file(kPathRoom, '\0');
    FileName.copy(file.data(), file.size() - 1);

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    // The dialog's own default extension is left out: wine's appends it in
    // lower case, and the name typed keeps the case the tool gives it.
    ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameA(&ofn)) return false;
    FileName = withDefaultExtension(file.data(), DefaultExt);
    return true;
}

}  // namespace vimbrel
