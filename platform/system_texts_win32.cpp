/*
 * Builds the same messages as code page 932 bytes written with hex escapes, so they come out the
 * same however the compiler reads the source. The given text or path is joined in unchanged, in
 * whatever bytes it already has.
 */
#include "system_texts.h"

namespace vimbrel::system_texts {

// The same texts as code page 932 bytes, written out since the source is UTF-8.
namespace {
// The shared prefix of the three file messages, its space included; a const char* plus a
// std::string gives a std::string.
constexpr const char* kFile = "\x83\x74\x83\x40\x83\x43\x83\x8b ";  // "ファイル "
}  // namespace

std::string notAnInteger(const std::string& text) {
    // "' は整数ではありません"
    return "'" + text + "' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
}

std::string cannotCreateFile(const std::string& path) {
    return kFile + path + " \x82\xf0\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";  // " を作成できません"
}

std::string cannotOpenFile(const std::string& path) {
    return kFile + path + " \x82\xf0\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1";  // " を開けません"
}

std::string cannotReadFile(const std::string& path) {
    return kFile + path + " \x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1";  // " を読み込めません"
}

std::string streamWriteError() {
    // "ストリームへの書き込みエラー"
    return "\x83\x58\x83\x67\x83\x8a\x81\x5b\x83\x80\x82\xd6\x82\xcc\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x83\x47\x83\x89\x81\x5b";
}

std::string windowFontFace() {
    // A trail byte that is a printable non-hex character may stand as itself, but one that is a
    // hex letter must get its own escape, or it would extend the escape before it.
    return "\x82l\x82r \x82o\x83S\x83V\x83\x62\x83N";  // "ＭＳ Ｐゴシック"
}

// Every description must keep its "|" and pattern after it, or the pairs shift.
std::string savePictureFilter() {
    // "すべてのファイル", "ビットマップ", "アイコン", "エンハンス メタファイル", "メタファイル"
    return "\x82\xb7\x82\xd7\x82\xc4\x82\xcc\x83t\x83@\x83\x43\x83\x8b (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|"
           "\x83r\x83\x62\x83g\x83}\x83\x62\x83v (*.bmp)|*.bmp|"
           "\x83\x41\x83\x43\x83R\x83\x93 (*.ico)|*.ico|"
           "\x83G\x83\x93\x83n\x83\x93\x83X \x83\x81\x83^\x83t\x83@\x83\x43\x83\x8b (*.emf)|*.emf|"
           "\x83\x81\x83^\x83t\x83@\x83\x43\x83\x8b (*.wmf)|*.wmf";
}

}  // namespace vimbrel::system_texts
