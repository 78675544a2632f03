#pragma once

#include <string>

namespace vimbrel {

// The system's own texts, in the system's code page: UTF-8 on Linux,
// Shift-JIS (code page 932) on Windows. The tool converts no encodings, so the
// bytes must already be those of the system that shows them.
namespace system_texts {

std::string notAnInteger(const std::string& text);     // "'%s' は整数ではありません"
std::string cannotCreateFile(const std::string& path);  // "ファイル %s を作成できません"
std::string cannotOpenFile(const std::string& path);    // "ファイル %s を開けません"
std::string cannotReadFile(const std::string& path);    // "ファイル %s を読み込めません"
std::string streamWriteError();                         // "ストリームへの書き込みエラー"

// The window's own texts.
std::string windowFontFace();  // "ＭＳ Ｐゴシック"
// "すべてのファイル (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|ビットマップ (*.bmp)|*.bmp|
// アイコン (*.ico)|*.ico|エンハンス メタファイル (*.emf)|*.emf|メタファイル (*.wmf)|*.wmf"
std::string savePictureFilter();

}  // namespace system_texts

}  // namespace vimbrel
