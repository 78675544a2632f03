// The window's logic without a window: Save through the face's dialog, closing,
// and the error display's text rule. Runs wherever the logic builds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/app/form_logic_fixture.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/picture_match.h"
#include "tests/support/system_text.h"

namespace vimbrel::test {
namespace {

using ::testing::ElementsAre;

// The file's bytes, opened by the name's bytes as they stand (the code page's, on Windows).
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

struct SaveName {
    const char* label;
    const char* name;  // bytes in the code page
};

void PrintTo(const SaveName& c, std::ostream* os) { *os << c.label; }

class FormLogicSaveName : public FormLogicTest, public ::testing::WithParamInterface<SaveName> {};

// Before any lookup the composite is the white 512x256 picture, written as a
// 24-bit bitmap under the dialog's path byte for byte, outside any busy look.
TEST_P(FormLogicSaveName, SaveBeforeAnyLookupWritesTheWhiteCompositeUnderTheChosenPath) {
    makeLogic();
    const std::string path = dir.folder() + GetParam().name;
    face.saveAnswers.push_back(path);
    logic->ToolbarButtonSaveClick();

    EXPECT_THAT(face.events, ElementsAre("save dialog"));
    const std::string bmp = bytesOf(path);
    constexpr std::size_t kHead = 54, kPixels = 512 * 3 * 256;  // rows of 1536 bytes need no padding
    ASSERT_EQ(bmp.size(), kHead + kPixels);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 18), 512u);
    EXPECT_EQ(le32(bmp, 22), 256u);
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 24);
    EXPECT_EQ(bmp.find_first_not_of('\xff', kHead), std::string::npos);
    EXPECT_THAT(*logic->CompositeBitmap, samePicture(Bitmap24(512, 256, 255)));
}

INSTANTIATE_TEST_SUITE_P(Names, FormLogicSaveName,
                         ::testing::Values(SaveName{"Ascii", "pic.bmp"},
                                           SaveName{"ShiftJis", "\x8e\xca\x90\x5e.bmp"},  // 写真.bmp
                                           SaveName{"NoExtension", "pic"}),            // the dialog's business
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FormLogicTest, CancellingTheSaveDialogWritesAndShowsNothing) {
    makeLogic();
    logic->ToolbarButtonSaveClick();
    EXPECT_THAT(face.events, ElementsAre("save dialog"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The face gets the error display's text: the failure's own, with its final dot.
TEST_F(FormLogicTest, AFailingSaveReachesTheErrorDisplayWithTheFailuresText) {
    makeLogic();
    const std::string path = dir.folder() + "missing/pic.bmp";
    face.saveAnswers.push_back(path);
    logic->ToolbarButtonSaveClick();
    const std::string text = inSystemCodePage("ファイル ") + path + inSystemCodePage(" を作成できません");
    EXPECT_THAT(face.events, ElementsAre("save dialog", "failure: " + text + "."));
    EXPECT_THAT(*logic->CompositeBitmap, samePicture(Bitmap24(512, 256, 255)));
    EXPECT_FALSE(logic->closed());
}

// The dialog runs an event loop of its own: a close inside it ends the Save.
TEST_F(FormLogicTest, ClosingWhileTheSaveDialogIsUpWritesNothing) {
    makeLogic();
    face.saveAnswers.push_back(dir.folder() + "pic.bmp");
    face.duringSaveDialog = [&] { logic->FormClose(); };
    logic->ToolbarButtonSaveClick();
    EXPECT_THAT(face.events, ElementsAre("save dialog", "cancel waits"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(FormLogicTest, FormCloseCancelsTheWaitsReleasesTheBitmapsAndLaterEventsReachNothing) {
    makeLogic();
    logic->SparePictures = {Bitmap24(512, 256), Bitmap24(512, 256)};
    logic->FormClose();
    EXPECT_TRUE(logic->closed());
    EXPECT_THAT(face.events, ElementsAre("cancel waits"));
    EXPECT_TRUE(wait.cancelled());
    EXPECT_FALSE(logic->MapBitmap || logic->CompositeBitmap);
    EXPECT_TRUE(logic->SparePictures.map.empty() && logic->SparePictures.composite.empty());

    // A map the client had fetched, a Search and a Save after the close.
    writeFile(dir.file("data.gif"), buildGif(singleFrameGif(2, 2, ColorTable{{0, 0, 0}, {9, 9, 9}}, {0, 1, 1, 0})).bytes);
    logic->NMHTTP2Success(0);
    logic->ToolbarButtonSearchClick();
    face.saveAnswers.push_back(dir.folder() + "pic.bmp");
    logic->ToolbarButtonSaveClick();
    EXPECT_THAT(face.events, ElementsAre("cancel waits"));
    EXPECT_FALSE(logic->lookupRunning());
    EXPECT_FALSE(std::filesystem::exists(dir.file("pic.bmp")));
}

// Both faces close through FormClose whatever came before (a close box after a
// close from code, say): a second one finds everything released and leaves it so.
TEST_F(FormLogicTest, FormCloseIsSafeToCallTwice) {
    makeLogic();
    logic->FormClose();
    logic->FormClose();
    EXPECT_TRUE(logic->closed());
    EXPECT_FALSE(logic->MapBitmap || logic->CompositeBitmap);
    face.saveAnswers.push_back(dir.folder() + "pic.bmp");
    logic->ToolbarButtonSaveClick();
    EXPECT_FALSE(std::filesystem::exists(dir.file("pic.bmp")));
}

struct DotCase {
    const char* label;
    const char* message;  // bytes in the code page
    bool dotted;
};

void PrintTo(const DotCase& c, std::ostream* os) { *os << c.label; }

class FinalDotBytes : public ::testing::TestWithParam<DotCase> {};

TEST_P(FinalDotBytes, IsAddedOnlyAfterALastCharacterBeyondTheDot) {
    const DotCase& c = GetParam();
    const std::string message = c.message;
    EXPECT_EQ(messageWithFinalDot(message), c.dotted ? message + "." : message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FinalDotBytes,
    ::testing::Values(DotCase{"Letter", "Connection Failed", true},
                      DotCase{"Digit", "code 10061", true},
                      DotCase{"Dot", "Done.", false},
                      DotCase{"Slash", "see a/", true},  // the first character after "."
                      DotCase{"Hyphen", "a-", false},    // the last one before it
                      DotCase{"Exclamation", "Stop!", false},
                      DotCase{"Parenthesis", "(see log)", false},
                      DotCase{"ShiftJis", "\x83\x47\x83\x89\x81\x5b", true},            // エラー
                      DotCase{"ShiftJisTrailLikeBackslash", "\x83\x5c", true},          // ソ
                      DotCase{"ShiftJisLowestTrail", "\x81\x40", true},                 // ideographic space
                      DotCase{"ShiftJisHighTrail", "\x83\x93", true},                   // ン
                      DotCase{"HalfWidthKana", "\xb1", true},                            // ｱ, one byte
                      DotCase{"Utf8Japanese", "'abc' は整数ではありません", true},  // the texts as the sources hold them
                      DotCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vimbrel::test
