// The line scanner over a file read in chunks of a size the input picks.
// Input: two bytes for the read size, one for the pattern's length, the
// pattern, one for when to cancel, then the file's bytes. Every scan must
// raise exactly the events a plain line-by-line reading of the rules gives
// (lines end at LF, CR LF or lone CR; a match starts on a Shift-JIS character
// boundary; "." is any character but NUL; NUL reaches the text as a space),
// whatever the read size; setting Cancel from an event ends the scan there.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "platform/grep.h"
#include "platform/line_scan.h"

namespace {

using vimbrel::RE_LineInfo_t;

bool isLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A character: a lead byte and the byte after it, while both lie in the text.
std::size_t charLen(const std::string& s, std::size_t at) { return isLead(s[at]) && at + 1 < s.size() ? 2 : 1; }

std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); i += charLen(s, i)) out.push_back(s.substr(i, charLen(s, i)));
    return out;
}

bool matchesLine(const std::vector<std::string>& pattern, const std::string& line) {
    const std::vector<std::string> text = characters(line);
    for (std::size_t start = 0; start <= text.size(); ++start) {
        if (start + pattern.size() > text.size()) return false;
        bool all = true;
        for (std::size_t k = 0; k < pattern.size() && all; ++k) {
            const std::string& c = text[start + k];
            all = pattern[k] == "." ? c != std::string(1, '\0') : pattern[k] == c;
        }
        if (all) return true;
    }
    return false;
}

std::vector<RE_LineInfo_t> expectedEvents(const std::string& patternText, const std::string& file) {
    const std::vector<std::string> pattern = characters(patternText);
    std::vector<RE_LineInfo_t> events;
    std::int64_t lineNo = 1;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find_first_of("\r\n", start);
        if (end == std::string::npos) end = file.size();
        std::string line = file.substr(start, end - start);
        if (matchesLine(pattern, line)) {
            for (char& c : line)
                if (c == '\0') c = ' ';
            events.push_back({line, static_cast<std::int32_t>(lineNo)});
        }
        if (end == file.size()) break;
        start = end + (file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n' ? 2 : 1);
        ++lineNo;
    }
    return events;
}

std::string describe(const std::vector<RE_LineInfo_t>& events) {
    std::string out;
    for (const auto& e : events) out += std::to_string(e.LineNo) + ": " + vimbrel::fuzz::shown(e.Line) + "\n";
    return out;
}

// The kernels behind the scanner must agree with each other on any bytes.
void compareKernels(const vimbrel::linescan::Kernels* fast, const std::string& bytes, const std::string& literal) {
    using namespace vimbrel::linescan;
    if (!fast) return;
    const Kernels& plain = portableKernels();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* lit = reinterpret_cast<const unsigned char*>(literal.data());
    for (std::size_t from : {std::size_t{0}, bytes.size() / 3, bytes.size() / 2}) {
        const std::size_t n = bytes.size() - from;
        vimbrel::fuzz::require(plain.findLineEnd(p + from, n) == fast->findLineEnd(p + from, n), "findLineEnd kernels disagree");
        if (!literal.empty() && literal.size() <= n)
            vimbrel::fuzz::require(plain.findLiteral(p + from, n, lit, literal.size()) ==
                                       fast->findLiteral(p + from, n, lit, literal.size()),
                                   "findLiteral kernels disagree");
        vimbrel::fuzz::require(plain.findLastLineEnd(p + from, n) == fast->findLastLineEnd(p + from, n),
                               "findLastLineEnd kernels disagree");
        if (!literal.empty() && literal.find_first_of("\r\n") == std::string::npos) {
            for (int next : {-1, int{'\n'}, int{'a'}}) {
                const LiteralStop a = plain.findLiteralCountingLineEnds(p + from, n, next, lit, literal.size());
                const LiteralStop b = fast->findLiteralCountingLineEnds(p + from, n, next, lit, literal.size());
                vimbrel::fuzz::require(a.hit == b.hit && a.lineEnds == b.lineEnds,
                                       "findLiteralCountingLineEnds kernels disagree");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    fuzz::Bytes in(data, size);
    const std::uint16_t sizeChoice = in.u16();
    // Mostly tiny reads, where chunk edges fall everywhere; sometimes larger ones.
    const std::size_t readSize = sizeChoice & 0x8000 ? 1 + (sizeChoice & 0x3fff) : 1 + (sizeChoice & 0x1f);
    const std::string pattern = in.take(in.byte() % 24);
    const std::uint8_t cancelAfter = in.byte();  // 0: never; otherwise after that many events
    const std::string file = in.rest();

    std::vector<RE_LineInfo_t> expected = expectedEvents(pattern, file);
    if (cancelAfter != 0 && expected.size() > cancelAfter) expected.resize(cancelAfter);

    fuzz::MemFile memFile(file);
    TGrep grep;
    grep.Pattern = pattern;
    grep.setReadSize(readSize);
    std::vector<RE_LineInfo_t> got;
    grep.OnMatch = [&](TGrep& sender, RE_LineInfo_t& info) {
        got.push_back(info);
        if (cancelAfter != 0 && got.size() == cancelAfter) sender.Cancel = true;
    };
    try {
        grep.Scan(memFile.path());
    } catch (const Failure& e) {
        fuzz::broken("scan of a readable file failed", e.what());
    }

    bool same = got.size() == expected.size();
    for (std::size_t i = 0; same && i < got.size(); ++i)
        same = got[i].Line == expected[i].Line && got[i].LineNo == expected[i].LineNo;
    if (!same)
        fuzz::broken("scan events differ from the rules",
                     "pattern " + fuzz::shown(pattern) + ", read size " + std::to_string(readSize) + "\nexpected:\n" +
                         describe(expected) + "got:\n" + describe(got));

    compareKernels(linescan::avx2Kernels(), file, pattern);
    return 0;
}
