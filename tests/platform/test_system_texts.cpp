/*
 * Checks each system_texts function against inSystemCodePage applied to the expected UTF-8 text,
 * so both sides are compared as raw bytes in the system's code page. Each case pairs a label, used
 * as its test name, with a function that builds the text and the expected UTF-8 form.
 */
#include "platform/system_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/system_text.h"

namespace vimbrel::test {
namespace {

// Each text exactly, in the bytes of the system that shows it: on Windows the
// hand-written Shift-JIS against the system's own conversion of the same text.
struct TextCase {
    const char* label;
    // Held as a function so the text is built inside the test body, and a throw there fails only
    // its own case.
    std::function<std::string()> made;
    std::string utf8;
};

class SystemTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(SystemTexts, AreTheSystemsOwnBytes) {
    EXPECT_EQ(GetParam().made(), inSystemCodePage(GetParam().utf8));
}

// The cases cover an empty argument, a Windows path and a POSIX path passed through unchanged,
// full-width letters in the font name, and a filter string whose parts are separated by pipes.
INSTANTIATE_TEST_SUITE_P(
    Texts, SystemTexts,
    ::testing::Values(
        TextCase{"NotAnInteger", [] { return system_texts::notAnInteger("abc"); }, "'abc' は整数ではありません"},
        TextCase{"NotAnIntegerEmpty", [] { return system_texts::notAnInteger(""); }, "'' は整数ではありません"},
        TextCase{"CannotCreate", [] { return system_texts::cannotCreateFile("C:\\maps\\a.bmp"); },
                 "ファイル C:\\maps\\a.bmp を作成できません"},
        TextCase{"CannotOpen", [] { return system_texts::cannotOpenFile("/tmp/default.htm"); },
                 "ファイル /tmp/default.htm を開けません"},
        TextCase{"CannotRead", [] { return system_texts::cannotReadFile("default.htm"); },
                 "ファイル default.htm を読み込めません"},
        TextCase{"StreamWrite", [] { return system_texts::streamWriteError(); }, "ストリームへの書き込みエラー"},
        TextCase{"WindowFont", [] { return system_texts::windowFontFace(); }, "ＭＳ Ｐゴシック"},
        TextCase{"SavePictureFilter", [] { return system_texts::savePictureFilter(); },
                 "すべてのファイル (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|ビットマップ (*.bmp)|*.bmp|"
                 "アイコン (*.ico)|*.ico|エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vimbrel::test
