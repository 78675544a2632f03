/*
 * Builds the tool's messages from UTF-8 literals, joining the given text or path in unchanged. The
 * bytes come out right only when the compiler reads this source as UTF-8 and keeps it so.
 */
#include "system_texts.h"

namespace vimbrel::system_texts {

// Linux systems speak UTF-8, as this file is written.

std::string notAnInteger(const std::string& text) { return "'" + text + "' は整数ではありません"; }

std::string cannotCreateFile(const std::string& path) { return "ファイル " + path + " を作成できません"; }

std::string cannotOpenFile(const std::string& path) { return "ファイル " + path + " を開けません"; }

std::string cannotReadFile(const std::string& path) { return "ファイル " + path + " を読み込めません"; }

std::string streamWriteError() { return "ストリームへの書き込みエラー"; }

std::string windowFontFace() { return "ＭＳ Ｐゴシック"; }

std::string savePictureFilter() {
    // Description and pattern pairs, each part separated from the next by "|".
    return "すべてのファイル (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|ビットマップ (*.bmp)|*.bmp|"
           "アイコン (*.ico)|*.ico|エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf";
}

}  // namespace vimbrel::system_texts
