// The error box and the save dialog, answered through a CBT hook as a user would.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <optional>
#include <string>
#include <vector>

#include "app/form_logic.h"
#include "app/win32/error_display.h"
#include "app/win32/save_picture_dialog.h"
#include "platform/bitmap.h"
#include "platform/bmp_write.h"
#include "tests/app/win32/dialog_responder.h"
#include "tests/app/win32/message_target.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel {
namespace {

using namespace std::string_literals;
using test::DialogResponder;
using test::windowText;

// The filter as the window sets it (its bytes: tests/platform/test_system_texts.cpp).
const std::string kSaveFilter = saveDialogSettings().Filter;
// "すべてのファイル (*.bmp;*.ico;*.emf;*.wmf)"
constexpr const char* kFirstFilterName =
    "\x82\xb7\x82\xd7\x82\xc4\x82\xcc\x83t\x83@\x83\x43\x83\x8b (*.bmp;*.ico;*.emf;*.wmf)";

class DialogTest : public ::testing::Test {
protected:
    // Emptied after each case so timers, posted actions or a WM_QUIT left by one case never reach
    // the next.
    ~DialogTest() override { test::drainThreadQueue(); }
};

TEST_F(DialogTest, TheErrorBoxShowsTheTextUnderTheApplicationTitle) {
    // "'abc' は整数ではありません." in Shift-JIS, and plain ASCII.
    for (const std::string& text : {std::string("'abc' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1."),
                                   std::string("10061:Connection refused.")}) {
        std::string caption, shown;
        LONG_PTR style = 0;
        // The callback records the box, then posts OK so the box's own loop ends it and
        // showErrorBox returns.
        DialogResponder responder([&](HWND box) {
            caption = windowText(box);
            shown = test::messageBoxText(box);
            style = ::GetWindowLongPtrA(box, GWL_STYLE);
            test::pressOk(box);
        });
        showErrorBox(nullptr, text);
        // One per text: the box opened and no second dialog followed.
        EXPECT_EQ(responder.dialogsSeen(), 1);
        EXPECT_EQ(caption, "Vimbrel-Tolsk-");
        EXPECT_EQ(shown, text);
        EXPECT_TRUE(style & DS_MODALFRAME || style & WS_POPUP);
    }
}

// The file name box: a combo box on Windows, an edit in wine's dialog.
HWND fileNameBox(HWND dialog) {
    // The combo box is tried first; without it, the edit with id edt1 is used.
    const HWND combo = ::GetDlgItem(dialog, cmb13);
    return combo ? combo : ::GetDlgItem(dialog, edt1);
}

struct DialogLook {
    std::string offered;
    std::string previewSize;  // the text beside the picture preview
    std::vector<std::string> filters;
    int selectedFilter = -1;
    // These defaults are the opposite of what the tests expect, so a look that was never taken
    // fails.
    bool readOnlyShown = true;
    bool resizable = false;
};

BOOL CALLBACK findPreviewSize(HWND child, LPARAM found) {
    // EnumChildWindows also visits nested children, so the control is found wherever it sits;
    // returning FALSE stops at the first match.
    if (::GetDlgCtrlID(child) != kPreviewSizeId) return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

DialogLook lookAt(HWND dialog) {
    DialogLook look;
    HWND previewSize = nullptr;
    ::EnumChildWindows(dialog, &findPreviewSize, reinterpret_cast<LPARAM>(&previewSize));
    look.previewSize = previewSize ? windowText(previewSize) : "(no preview)";
    look.offered = windowText(fileNameBox(dialog));
    const HWND types = ::GetDlgItem(dialog, cmb1);
    const auto count = static_cast<int>(::SendMessageA(types, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // One extra byte for the terminator that CB_GETLBTEXT writes.
        std::vector<char> text(static_cast<std::size_t>(::SendMessageA(types, CB_GETLBTEXTLEN, i, 0)) + 1, '\0');
        ::SendMessageA(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        look.filters.emplace_back(text.data());
    }
    // CB_GETCURSEL returns -1 when nothing is selected.
    look.selectedFilter = static_cast<int>(::SendMessageA(types, CB_GETCURSEL, 0, 0));
    const HWND readOnly = ::GetDlgItem(dialog, chx1);
    look.readOnlyShown = readOnly && ::IsWindowVisible(readOnly);
    // WS_THICKFRAME is the sizing border.
    look.resizable = ::GetWindowLongPtrA(dialog, GWL_STYLE) & WS_THICKFRAME;
    return look;
}

class SaveDialogTest : public DialogTest {
protected:
    SaveDialogTest() {
        // Set as the window sets them, so the dialog shows the real filter and appends the real
        // default extension.
        dialog.DefaultExt = "BMP";
        dialog.Filter = kSaveFilter;
    }
    // Opens the dialog, looks at it, and answers: OK with `name` typed into
    // the name box (empty: as offered), or Cancel without one.
    bool run(const std::optional<std::string>& name) {
        // Cancel makes Execute return false; otherwise the typed name replaces the offered one, or
        // an empty name keeps it, and OK is posted.
        DialogResponder responder([&](HWND d) {
            look = lookAt(d);
            if (!name) {
                ::PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            if (!name->empty()) ::SetWindowTextA(fileNameBox(d), name->c_str());
            ::PostMessageA(d, WM_COMMAND, IDOK, 0);
        });
        // Execute's modal loop dispatches the responder's timer, so it returns only after the
        // answer.
        const bool chosen = dialog.Execute(nullptr);
        EXPECT_EQ(responder.dialogsSeen(), 1);
        return chosen;
    }
    // The folder in the system's own form, with "\" between the parts.
    std::string winPath(const std::string& name) const { return (folder.path() / name).make_preferred().string(); }

    test::TempDir folder;
    TSavePictureDialog dialog;
    DialogLook look;
};

TEST_F(SaveDialogTest, ItShowsTheFilterWithTheFirstEntryAndNoReadOnlyBoxAndIsResizable) {
    // Even when cancelled, the look is taken before the answer.
    EXPECT_FALSE(run(std::nullopt));
    ASSERT_EQ(look.filters.size(), 5u);
    EXPECT_EQ(look.filters[0], kFirstFilterName);
    EXPECT_EQ(look.selectedFilter, 0);
    EXPECT_FALSE(look.readOnlyShown);
    EXPECT_TRUE(look.resizable);
    EXPECT_EQ(look.offered, "");  // nothing the first time
}

TEST_F(SaveDialogTest, ThePreviewGivesTheOfferedPicturesSizeOrNone) {
    EXPECT_FALSE(run(std::nullopt));
    EXPECT_EQ(look.previewSize, "(None)");
    // A real 512 by 256 picture is offered, so the preview reads its size.
    writeBmp24(Bitmap24(512, 256, 40), winPath("saved.bmp"));
    dialog.FileName = winPath("saved.bmp");
    EXPECT_FALSE(run(std::nullopt));
    EXPECT_EQ(look.previewSize, "512 x 256");
    // A ".bmp" that holds no picture gives "(None)" again.
    test::writeFile(folder.file("text.bmp"), "no picture");
    dialog.FileName = winPath("text.bmp");
    EXPECT_FALSE(run(std::nullopt));
    EXPECT_EQ(look.previewSize, "(None)");
}

TEST_F(SaveDialogTest, CancelKeepsTheLastName) {
    dialog.FileName = winPath("kept.bmp");
    EXPECT_FALSE(run(std::nullopt));
    // Cancel leaves FileName as it was.
    EXPECT_EQ(dialog.FileName, winPath("kept.bmp"));
}

TEST_F(SaveDialogTest, ANameWithoutExtensionGetsDotBmpAndIsOfferedNextTime) {
    ASSERT_TRUE(run(winPath("composite")));
    // "composite" has no extension, so DefaultExt "BMP" is appended as written.
    EXPECT_EQ(dialog.FileName, winPath("composite.BMP"));
    // The dialog opens in the chosen file's folder with its name in the box.
    ASSERT_TRUE(run(""));
    EXPECT_EQ(look.offered, "composite.BMP");
    EXPECT_EQ(dialog.FileName, winPath("composite.BMP"));
    // A typed extension is kept as typed.
    ASSERT_TRUE(run(winPath("other.bmp")));
    EXPECT_EQ(dialog.FileName, winPath("other.bmp"));
}

struct FilterCase {
    std::string pipeForm;
    std::string nulForm;
};

TEST(SaveFilter, EachBarBecomesANulAndTwoEndIt) {
    const std::vector<FilterCase> cases = {
        {"A (*.a)|*.a", "A (*.a)\0*.a\0\0"s},
        {"A|*.a|B|*.b", "A\0*.a\0B\0*.b\0\0"s},
        {"", "\0\0"s},
        // "−" (0x81 0x7C): its second byte is no bar.
        {"\x81\x7c|*.a", "\x81\x7c\0*.a\0\0"s},
    };
    // Each case: every "|" becomes a NUL and one more NUL ends the list; empty input gives just
    // two NULs.
    for (const FilterCase& c : cases) EXPECT_EQ(nulSeparatedFilter(c.pipeForm), c.nulForm) << c.pipeForm;
    const std::string full = nulSeparatedFilter(kSaveFilter);
    // c_str stops at the first NUL, which isolates the first filter's name.
    EXPECT_EQ(std::string(full.c_str()), kFirstFilterName);
    // Seven bytes: the five of "*.wmf", its NUL and the closing NUL.
    EXPECT_EQ(full.substr(full.size() - 7), "*.wmf\0\0"s);
}

struct ExtensionCase {
    std::string typed;
    std::string saved;
};

TEST(SaveFileName, DotBmpIsAppendedOnlyToANameWithoutExtension) {
    const std::vector<ExtensionCase> cases = {
        {"C:\\d\\name", "C:\\d\\name.BMP"},
        {"C:\\d\\name.bmp", "C:\\d\\name.bmp"},
        {"C:\\d\\name.txt", "C:\\d\\name.txt"},
        {"C:\\d.x\\name", "C:\\d.x\\name.BMP"},       // a dot in a folder is no extension
        {"C:/d/name", "C:/d/name.BMP"},
        {"C:\\d.x\\\x83\x5c", "C:\\d.x\\\x83\x5c.BMP"},  // "ソ": its second byte is no "\"
        {"C:\\d\\\x83\x5c.txt", "C:\\d\\\x83\x5c.txt"},
    };
    // Only the part after the last "\" or "/" is searched for a dot; the added suffix is the
    // extension passed, "BMP".
    for (const ExtensionCase& c : cases) EXPECT_EQ(withDefaultExtension(c.typed, "BMP"), c.saved) << c.typed;
}

}  // namespace
}  // namespace vimbrel
