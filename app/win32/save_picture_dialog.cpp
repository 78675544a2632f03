#include "app/win32/save_picture_dialog.h"

#include <commdlg.h>
#include <dlgs.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/sjis.h"

namespace vimbrel {

namespace {

// Room for the longest path the A functions take, and more.
constexpr std::size_t kPathRoom = 4096;

// The preview's part of the dialog, as a template of its own: the standard
// controls in place of stc32, the picture and its size to their right.
class PreviewTemplate {
public:
    PreviewTemplate() {
        const DWORD item = WS_CHILD | WS_VISIBLE;
        header(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_3DLOOK | DS_CONTROL, 3, 0, 0, 116, 120);
        // As high as the part: the preview is to the right of it, not below.
        control(item, stc32, 0, 0, 4, 120);
        control(item | SS_OWNERDRAW | SS_SUNKEN, kPreviewPictureId, 8, 10, 104, 96);
        control(item | SS_CENTER | SS_NOPREFIX, kPreviewSizeId, 8, 108, 104, 10);
        // With OFN_ENABLETEMPLATEHANDLE the dialog reads it from a memory block.
        block_ = ::GlobalAlloc(GMEM_FIXED, words_.size() * sizeof(WORD));
        if (block_) std::copy(words_.begin(), words_.end(), static_cast<WORD*>(block_));
    }
    ~PreviewTemplate() {
        if (block_) ::GlobalFree(block_);
    }
    PreviewTemplate(const PreviewTemplate&) = delete;
    PreviewTemplate& operator=(const PreviewTemplate&) = delete;

    HINSTANCE handle() const { return static_cast<HINSTANCE>(block_); }

private:
    void dword(DWORD value) {
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void box(short x, short y, short cx, short cy) {
        for (short v : {x, y, cx, cy}) words_.push_back(static_cast<WORD>(v));
    }
    void header(DWORD style, WORD count, short x, short y, short cx, short cy) {
        dword(style);
        dword(0);
        words_.push_back(count);
        box(x, y, cx, cy);
        words_.insert(words_.end(), {0, 0, 0});  // no menu, the dialog class, no title
    }
    void control(DWORD style, int id, short x, short y, short cx, short cy) {
        if (words_.size() % 2) words_.push_back(0);  // each item on a DWORD boundary
        dword(style);
        dword(0);
        box(x, y, cx, cy);
        words_.push_back(static_cast<WORD>(id));
        words_.insert(words_.end(), {0xFFFF, 0x0082, 0, 0});  // a static, no text, no creation data
    }

    std::vector<WORD> words_;
    HGLOBAL block_ = nullptr;
};

struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// What the preview shows: the selected file's picture, if it is one.
struct Preview {
    BitmapHandle picture;
    int width = 0;
    int height = 0;
};

void showPreview(HWND part, Preview& preview, const std::string& path) {
    preview.picture.reset(path.empty() ? nullptr
                                       : static_cast<HBITMAP>(::LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                                                           LR_LOADFROMFILE | LR_CREATEDIBSECTION)));
    BITMAP info{};
    if (preview.picture && ::GetObjectA(preview.picture.get(), sizeof info, &info)) {
        preview.width = info.bmWidth;
        preview.height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
        char size[48];
        std::snprintf(size, sizeof size, "%d x %d", preview.width, preview.height);
        ::SetDlgItemTextA(part, kPreviewSizeId, size);
    } else {
        preview.picture.reset();
        ::SetDlgItemTextA(part, kPreviewSizeId, "(None)");
    }
    ::InvalidateRect(::GetDlgItem(part, kPreviewPictureId), nullptr, TRUE);
}

// The picture scaled down to fit the box (never up), centred, keeping its shape.
void drawPreview(const DRAWITEMSTRUCT& item, const Preview& preview) {
    const RECT& r = item.rcItem;
    ::FillRect(item.hDC, &r, ::GetSysColorBrush(COLOR_BTNFACE));
    if (!preview.picture || preview.width <= 0 || preview.height <= 0) return;
    const int boxW = r.right - r.left - 4, boxH = r.bottom - r.top - 4;
    int w = preview.width, h = preview.height;
    if (w > boxW || h > boxH) {
        if (static_cast<long long>(w) * boxH > static_cast<long long>(h) * boxW) {
            h = static_cast<int>(static_cast<long long>(h) * boxW / w);
            w = boxW;
        } else {
            w = static_cast<int>(static_cast<long long>(w) * boxH / h);
            h = boxH;
        }
    }
    const HDC source = ::CreateCompatibleDC(item.hDC);
    const HGDIOBJ old = ::SelectObject(source, preview.picture.get());
    ::SetStretchBltMode(item.hDC, HALFTONE);
    ::StretchBlt(item.hDC, r.left + (r.right - r.left - w) / 2, r.top + (r.bottom - r.top - h) / 2, w, h, source, 0,
                 0, preview.width, preview.height, SRCCOPY);
    ::SelectObject(source, old);
    ::DeleteDC(source);
}

std::string selectedPath(HWND part) {
    std::vector<char> path(kPathRoom, '\0');
    const auto n = ::SendMessageA(::GetParent(part), CDM_GETFILEPATH, path.size(), reinterpret_cast<LPARAM>(path.data()));
    return n > 0 ? std::string(path.data()) : std::string();
}

// The hook of the preview's part: it follows the selection in the file list.
UINT_PTR CALLBACK previewHook(HWND part, UINT message, WPARAM, LPARAM lParam) {
    auto* preview = reinterpret_cast<Preview*>(::GetWindowLongPtrA(part, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            const auto* ofn = reinterpret_cast<const OPENFILENAMEA*>(lParam);
            ::SetWindowLongPtrA(part, GWLP_USERDATA, static_cast<LONG_PTR>(ofn->lCustData));
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* note = reinterpret_cast<const OFNOTIFYA*>(lParam);
            if (preview && note->hdr.code == CDN_INITDONE) showPreview(part, *preview, note->lpOFN->lpstrFile);
            if (preview && note->hdr.code == CDN_SELCHANGE) showPreview(part, *preview, selectedPath(part));
            return 0;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (preview && item->CtlID == kPreviewPictureId) {
                drawPreview(*item, *preview);
                return TRUE;
            }
            return 0;
        }
        default: return 0;
    }
}

}  // namespace

std::string nulSeparatedFilter(const std::string& pipeForm) {
    std::string filter = pipeForm;
    sjis::forEachSingleByte(pipeForm, [&](std::size_t i, char c) {
        if (c == '|') filter[i] = '\0';
    });
    filter.push_back('\0');
    filter.push_back('\0');
    return filter;
}

std::string withDefaultExtension(const std::string& path, const std::string& extension) {
    std::size_t nameStart = 0;
    bool hasDot = false;
    sjis::forEachSingleByte(path, [&](std::size_t i, char c) {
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
    const PreviewTemplate preview;
    Preview shown;
    if (preview.handle()) {
        ofn.Flags |= OFN_ENABLEHOOK | OFN_ENABLETEMPLATEHANDLE;
        ofn.hInstance = preview.handle();
        ofn.lpfnHook = &previewHook;
        ofn.lCustData = reinterpret_cast<LPARAM>(&shown);
    }
    if (!::GetSaveFileNameA(&ofn)) return false;
    FileName = withDefaultExtension(file.data(), DefaultExt);
    return true;
}

}  // namespace vimbrel
