/*
 * Tests the line scanner TGrep. Each test writes a page to a temporary file, scans it with a
 * pattern and a read size, and collects the line number and text of every OnMatch call. A table of
 * cases runs once with every size in readSizes. A random test compares TGrep with referenceScan, a
 * plain character-by-character matcher. Fixture tests check cancellation, the pumping of the
 * host's EventWait, exceptions passing through and the page being closed afterwards. Timed
 * long-line tests use a watchdog in the pump, and the linescan kernels are checked against plain
 * loops.
 */
#include "platform/grep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/line_scan.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using namespace std::string_literals;

// One OnMatch call: the line number, counted from 1, and the line's text without its line end. The
// defaulted equality lets whole vectors be compared in EXPECT_EQ.
struct Event {
    std::int32_t lineNo;
    std::string line;
    bool operator==(const Event&) const = default;
};

// Lets gtest print Events in failure messages. Bytes outside 0x20–0x7E are written as a backslash,
// x and two lowercase hex digits, so NULs and lead bytes stay readable: 0x82 gives c >> 4 = 8 and
// c & 15 = 2, printed as \x82.
void PrintTo(const Event& e, std::ostream* os) {
    *os << e.lineNo << ":\"";
    for (unsigned char c : e.line) {
        if (c >= 0x20 && c < 0x7F)
            *os << c;
        else
            *os << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    }
    *os << '"';
}

// Records what the scanner does to its host.
class RecordingWait final : public EventWait {
public:
    // Every wait the scanner asks for ends at once as Ready, so these tests never block on a
    // descriptor.
    WaitEnd waitFd(int, short, int) override { return WaitEnd::Ready; }
    // Each pump is counted and logged before the hook runs, so a hook that cancels or throws still
    // leaves its pump in the log.
    void pump() override {
        ++pumps;
        log += 'P';
        if (onPump) onPump();
    }
    // The HostCancellingTheWait test sets hostCancelled from onPump.
    bool cancelled() const override { return hostCancelled; }

    std::function<void()> onPump;
    int pumps = 0;
    std::string log;  // 'P' per pump, 'E' per event
    bool hostCancelled = false;
};

// The TGrep gets no setWait, and each OnMatch appends to events, so the result lists the hits in
// the order they were reported.
std::vector<Event> scanFile(const std::filesystem::path& path, const std::string& pattern, std::size_t readSize) {
    TGrep grep;
    grep.Pattern = pattern;
    grep.setReadSize(readSize);
    std::vector<Event> events;
    grep.OnMatch = [&](TGrep&, RE_LineInfo_t& info) { events.push_back({info.LineNo, info.Line}); };
    grep.Scan(path.string());
    return events;
}

// The TempDir outlives the scan, so the page exists for the whole Scan call.
std::vector<Event> scan(const std::string& content, const std::string& pattern, std::size_t readSize) {
    TempDir dir;
    writeFile(dir.file("page.htm"), content);
    return scanFile(dir.file("page.htm"), pattern, readSize);
}

// The small sizes split lines, CR LF pairs and two-byte characters across reads; with size 1 every
// byte is a read of its own.
const std::size_t readSizes[] = {1, 2, 3, 7, TGrep::DefaultReadSize};

// ---- the behaviour table, run with every read size ----

struct ScanCase {
    const char* name;
    std::string pattern;
    std::string content;
    // The events in file order; an empty vector means OnMatch is never called.
    std::vector<Event> expected;
};

// The literal that most cases search for, 17 bytes long.
const std::string base = "http://maps.test/";
// The hit lies after more than 120000 bytes and a two-byte character, so with small read sizes the
// line spans thousands of reads before its match.
const std::string longLine = std::string(120000, 'a') + "\x82\xa0" + base + "mark/x";

const std::vector<ScanCase> scanCases = {
    {"LfLines", base, "<html>\n" + base + "mark/1\nx\n" + base + "mark/2\n", {{2, base + "mark/1"}, {4, base + "mark/2"}}},
    {"CrLfLines", base, "a\r\n" + base + "1\r\nb\r\n" + base + "2\r\n", {{2, base + "1"}, {4, base + "2"}}},
    {"LoneCrLines", base, "a\r" + base + "1\rb\r" + base + "2\r", {{2, base + "1"}, {4, base + "2"}}},
    {"MixedEndsAndEmptyLines", "x", "\r\n\n\r\r\nx\n\rx", {{5, "x"}, {7, "x"}}},
    {"LastLineWithoutEnd", base, "a\nb" + base, {{2, "b" + base}}},
    {"TwiceInOneLineIsOneEvent", base, "a " + base + " b " + base + " c\n", {{1, "a " + base + " b " + base + " c"}}},
    {"CaseSensitive", base, "HTTP://maps.test/\nhttp://MAPS.test/\nhttp://maps.Test/\n" + base + "\n", {{4, base}}},
    {"DotIsAnyCharacter", "a.c", "abc\naXc\na c\n", {{1, "abc"}, {2, "aXc"}, {3, "a c"}}},
    {"DotNotNulCrLf", "a.c", "a\0c\na\rc\na\nc\nac\n"s, {}},
    {"DotTakesDoubleByteAsOne", "a.c", "a\x82\xa0" "c\na\x82\xa0\x82\xa0" "c\n", {{1, "a\x82\xa0" "c"}}},
    {"TwoDotsNeedTwoCharacters", "a..c", "a\x82\xa0" "c\na\x82\xa0" "bc\n", {{2, "a\x82\xa0" "bc"}}},
    {"NulReachesTextAsSpace", "q", "p\0q\0\n"s, {{1, "p q "}}},
    // 0x5C ("\") and letters are also trail bytes: a hit inside a character is none.
    {"TrailByteLooksLikeBackslash", "\\n", "\x95\\n\na\\n\n", {{2, "a\\n"}}},
    {"TrailByteLooksLikeLetter", base, "\x81" + base + "\n\x81\x81" + base + "\n\x81\x81\x81" + base + "\n\xe0" + base + "\n",
     {{2, "\x81\x81" + base}}},
    {"LaterHitInLineAfterHitInsideCharacter", base, "\x81" + base + " " + base + "\n", {{1, "\x81" + base + " " + base}}},
    {"HalfWidthKatakanaIsSingleByte", base, "\xb1" + base + "\n", {{1, "\xb1" + base}}},
    {"DoubleBytePattern", "\x95\\", "x\x95\\y\n\x81\x95\\\n\x95\x95\\\n", {{1, "x\x95\\y"}}},
    {"LeadByteAtLineEndStandsAlone", "\x81", "ab\x81\nc\x81\x40\n", {{1, "ab\x81"}}},
    {"LeadByteBeforeLineEndDoesNotSwallowIt", base, "x\x81\n" + base + "\n", {{2, base}}},
    {"DotsBeforeLiteral", "..b", "ab\nxab\n\x82\xa0" "ab\n\x82\xa0" "b\n", {{2, "xab"}, {3, "\x82\xa0" "ab"}}},
    {"EmptyPatternMatchesEveryLine", "", "a\n\nb\r\n\r", {{1, "a"}, {2, ""}, {3, "b"}, {4, ""}}},
    {"OnlyDots", "..", "a\nab\n\x82\xa0\n\x82\xa0" "b\na\0b\n"s, {{2, "ab"}, {4, "\x82\xa0" "b"}}},
    {"PatternWithLineEndNeverMatches", "a\nb", "a\nb\n", {}},
    {"LeadByteThenLineEndInPatternNeverMatches", "\x87\n", "\x87\x87\nx\x87\n\x87\r\n", {}},
    {"LeadByteThenCrInPatternNeverMatches", "a\x81\r", "a\x81\rb\na\x81\r\n", {}},
    {"VeryLongLineAcrossReads", base, "x\n" + longLine + "\r\ny\n", {{2, longLine}}},
    {"EmptyFile", base, "", {}},
};

// Each parameter pairs one table case with one read size.
class ScanTable : public ::testing::TestWithParam<std::tuple<ScanCase, std::size_t>> {};

TEST_P(ScanTable, EventsInFileOrder) {
    const auto& [c, readSize] = GetParam();
    EXPECT_EQ(scan(c.content, c.pattern, readSize), c.expected);
}

// Combine runs every case with every read size.
INSTANTIATE_TEST_SUITE_P(Grep, ScanTable, ::testing::Combine(::testing::ValuesIn(scanCases), ::testing::ValuesIn(readSizes)),
                         [](const auto& info) {
                             // The test name joins the case name and the read size, for example
                             // LfLines_read7.
                             return std::string(std::get<0>(info.param).name) + "_read" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- against a plain reference on random pages ----

// Splits into lines and characters the obvious way and tries every start.
std::vector<Event> referenceScan(const std::string& content, const std::string& pattern) {
    // Bytes in 0x81–0x9F and 0xE0–0xFC start a two-byte character. Every other byte is a character
    // of its own, including 0xB1 and 0xA1.
    const auto isLead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
    // A lead byte takes the following byte as its pair unless it is the last byte of the string.
    // Lines are cut before this step, so a lead byte just before CR or LF stands alone: "ab\x81"
    // gives "a", "b", "\x81".
    const auto characters = [&](const std::string& s) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t len = isLead(s[i]) && i + 1 < s.size() ? 2 : 1;
            out.push_back(s.substr(i, len));
            i += len;
        }
        return out;
    };
    // The pattern is split the same way. A lead byte followed by LF in a pattern becomes one
    // two-byte character holding LF, which no line can contain, so such patterns never match.
    const std::vector<std::string> pat = characters(pattern);
    std::vector<Event> events;
    std::int32_t lineNo = 0;
    // Each pass takes one line, up to the next CR or LF or the end of the content.
    for (std::size_t i = 0; i < content.size();) {
        std::size_t j = i;
        while (j < content.size() && content[j] != '\n' && content[j] != '\r') ++j;
        const std::string line = content.substr(i, j - i);
        ++lineNo;
        const std::vector<std::string> chars = characters(line);
        bool matched = false;
        // The start s may equal chars.size(), so an empty pattern still matches an empty line with
        // k = 0. The loop stops at the first match, so a line gives at most one event.
        for (std::size_t s = 0; s <= chars.size() && !matched; ++s) {
            std::size_t k = 0;
            // The loop ends early at the line's end. Then k stays below pat.size() and that start
            // fails.
            for (; k < pat.size() && s + k < chars.size(); ++k) {
                const std::string& want = pat[k];
                const std::string& have = chars[s + k];
                // A dot takes any one character except NUL; CR and LF never reach a line. Any
                // other pattern character must equal the whole character, so a match can only
                // begin where a character begins.
                if (want == "." ? have == "\0"s : want != have) break;
            }
            matched = k == pat.size();
        }
        if (matched) {
            // The reported text turns NULs into spaces, as NulReachesTextAsSpace expects.
            std::string text = line;
            for (char& ch : text)
                if (ch == '\0') ch = ' ';
            events.push_back({lineNo, text});
        }
        if (j < content.size() && content[j] == '\r' && j + 1 < content.size() && content[j + 1] == '\n') ++j;
        i = j + 1;
    }
    return events;
}

// The fixed seed makes every round, and so every failing round, repeat exactly.
TEST(GrepRandom, AgreesWithReference) {
    std::mt19937 rng(20240601);
    // Content mixes line ends, NUL, dots, backslash, lead bytes and bytes that follow them as
    // trail bytes.
    const std::string alphabet = "ab.h\r\n\0\\\x81\x95\xe0\xa1\x40"s;
    // Patterns may hold dots and LF, so unmatchable patterns such as a lead byte followed by LF
    // come up too.
    const std::string patternAlphabet = "ab.h\\\x81\x95\n"s;
    const auto pick = [&](const std::string& from, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += from[rng() % from.size()];
        return s;
    };
    TempDir dir;
    const std::filesystem::path page = dir.file("page.htm");
    for (int round = 0; round < 400; ++round) {
        // Content is 0 to 299 bytes long, and the pattern is 1 to 4 bytes.
        const std::string content = pick(alphabet, rng() % 300);
        const std::string pattern = pick(patternAlphabet, 1 + rng() % 4);
        // The reference result is computed once and then compared for each read size.
        const std::vector<Event> expected = referenceScan(content, pattern);
        writeFile(page, content);
        for (std::size_t readSize : {std::size_t{1}, std::size_t{5}, std::size_t{64}, TGrep::DefaultReadSize}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", read size " + std::to_string(readSize));
            // ASSERT ends the test at the first mismatch. The trace names the round and the read
            // size.
            ASSERT_EQ(scanFile(page, pattern, readSize), expected);
        }
    }
}

// ---- how a scan ends, and what it does to its host ----

class GrepScan : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        writeFile(page_, "one " + base + "1\ntwo\n" + base + "3\n" + base + "4\n");
        grep_.Pattern = base;
        grep_.setReadSize(GetParam());
        grep_.setWait(&wait_);
    }

    TempDir dir_;
    std::filesystem::path page_ = dir_.file("default.htm");
    RecordingWait wait_;
    TGrep grep_;
    std::vector<std::int32_t> lines_;
};

TEST_P(GrepScan, CancelFromOnMatchEndsTheScan) {
    grep_.OnMatch = [&](TGrep& sender, RE_LineInfo_t& info) {
        lines_.push_back(info.LineNo);
        sender.Cancel = info.LineNo == 3;
    };
    grep_.Scan(page_.string());
    EXPECT_EQ(lines_, (std::vector<std::int32_t>{1, 3}));
}

TEST_P(GrepScan, CancelLeftOverFromEarlierScanIsCleared) {
    grep_.OnMatch = [&](TGrep&, RE_LineInfo_t& info) { lines_.push_back(info.LineNo); };
    // All three hits are reported, so Scan clears a Cancel left over from before it starts.
    grep_.Cancel = true;
    grep_.Scan(page_.string());
    EXPECT_EQ(lines_, (std::vector<std::int32_t>{1, 3, 4}));
}

TEST_P(GrepScan, CancelSetByHostWhilePumpingEndsTheScan) {
    grep_.OnMatch = [&](TGrep&, RE_LineInfo_t& info) { lines_.push_back(info.LineNo); };
    wait_.onPump = [&] { grep_.Cancel = !lines_.empty(); };
    grep_.Scan(page_.string());
    EXPECT_EQ(lines_, (std::vector<std::int32_t>{1}));
}

TEST_P(GrepScan, HostCancellingTheWaitEndsTheScanAsCancelled) {
    grep_.OnMatch = [&](TGrep&, RE_LineInfo_t& info) { lines_.push_back(info.LineNo); };
    // When the host's wait reports cancelled, Scan throws Cancelled instead of only stopping.
    wait_.onPump = [&] { wait_.hostCancelled = !lines_.empty(); };
    EXPECT_THROW(grep_.Scan(page_.string()), Cancelled);
    EXPECT_EQ(lines_, (std::vector<std::int32_t>{1}));
}

TEST_P(GrepScan, PumpsAfterEveryReadAndBeforeEveryEvent) {
    grep_.OnMatch = [&](TGrep&, RE_LineInfo_t&) { wait_.log += 'E'; };
    grep_.Scan(page_.string());
    const std::string& log = wait_.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), 'E'), 3);
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i] == 'E') {
            EXPECT_TRUE(i > 0 && log[i - 1] == 'P') << log;
        }
    // The number of reads is the file size rounded up to whole reads. The page is 65 bytes, so
    // read size 7 gives (65 + 6) / 7 = 10 reads and needs at least 13 pumps.
    const std::size_t reads = (std::filesystem::file_size(page_) + GetParam() - 1) / GetParam();
    EXPECT_GE(static_cast<std::size_t>(wait_.pumps), reads + 3) << log;
}

// A type TGrep cannot know of, used to show that any exception from OnMatch leaves Scan unchanged.
struct Thrown {
    int code;
};

TEST_P(GrepScan, WhateverOnMatchThrowsPassesThroughAndTheFileIsClosed) {
    grep_.OnMatch = [](TGrep&, RE_LineInfo_t&) { throw Thrown{42}; };
    try {
        grep_.Scan(page_.string());
        ADD_FAILURE() << "no exception";
    } catch (const Thrown& t) {
        EXPECT_EQ(t.code, 42);
    }
    grep_.OnMatch = [](TGrep&, RE_LineInfo_t&) { throw Failure("map request failed"); };
    try {
        grep_.Scan(page_.string());
        ADD_FAILURE() << "no exception";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "map request failed");
    }
    // After both exceptions, the page must not be left open.
    EXPECT_FALSE(openHere(page_));
}

TEST_P(GrepScan, FileIsClosedAfterScanAndAfterCancel) {
    grep_.Scan(page_.string());
    EXPECT_FALSE(openHere(page_));
    grep_.OnMatch = [](TGrep& sender, RE_LineInfo_t&) { sender.Cancel = true; };
    grep_.Scan(page_.string());
    EXPECT_FALSE(openHere(page_));
}

// Read sizes 1, 7 and the default.
INSTANTIATE_TEST_SUITE_P(Grep, GrepScan, ::testing::Values(std::size_t{1}, std::size_t{7}, TGrep::DefaultReadSize));

// Work per read must not grow with the length of the unfinished line: 16 MB
// lines read 256 bytes at a time take well under a second when it does not,
// minutes when it does. The pump is the watchdog, so a fault fails instead of hanging.
struct LongLineCase {
    const char* name;
    std::string pattern;
    std::string head, filler, tail;  // the line: head, filler repeated to 16 MB, tail

    // Filler is appended until the text reaches 16 << 20 = 16777216 bytes, and then the tail
    // follows. The line can go over that size by up to one filler.
    std::string line() const {
        std::string s = head;
        while (s.size() < (16u << 20)) s += filler;
        return s + tail;
    }
};

class GrepLongLine : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(GrepLongLine, CostsNoMoreThanShortLines) {
    const std::string line = GetParam().line();
    TempDir dir;
    writeFile(dir.file("page.htm"), "x\n" + line + "\r\ny\n");
    RecordingWait wait;
    const auto started = std::chrono::steady_clock::now();
    // The runtime_error passes out of Scan and fails the test.
    wait.onPump = [&] {
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) throw std::runtime_error("watchdog");
    };
    TGrep grep;
    grep.Pattern = GetParam().pattern;
    // 256-byte reads make the 16 MB line take about 65536 reads.
    grep.setReadSize(256);
    grep.setWait(&wait);
    std::vector<std::int32_t> lines;
    grep.OnMatch = [&](TGrep&, RE_LineInfo_t& info) {
        lines.push_back(info.LineNo);
        // The whole line is reported, however long it is.
        EXPECT_EQ(info.Line.size(), line.size());
    };
    grep.Scan(dir.file("page.htm").string());
    EXPECT_EQ(lines, (std::vector<std::int32_t>{2}));
}

// In NearMissesThroughout, each filler differs from the pattern only in the case of one letter. In
// NoLiteralInPattern, the pattern is only dots, and the filler of lead bytes pairs up into
// two-byte characters.
INSTANTIATE_TEST_SUITE_P(Grep, GrepLongLine,
                         ::testing::Values(LongLineCase{"HitAtTheEnd", base, "", "a", base},
                                           LongLineCase{"HitAtTheStart", base, base, "a", ""},
                                           LongLineCase{"NearMissesThroughout", base, "", "http://maps.tesT/ ", base},
                                           LongLineCase{"NoLiteralInPattern", "..", "", "\x81", ""}),
                         CaseName());

// The failure's text must contain the path that was asked for.
TEST(GrepFile, MissingFileIsAFailureNamingIt) {
    TempDir dir;
    TGrep grep;
    grep.Pattern = base;
    const std::string path = dir.file("missing.htm").string();
    try {
        grep.Scan(path);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find(path), std::string::npos) << f.what();
    }
}

TEST(GrepFile, DirectoryIsAFailure) {
    TempDir dir;
    TGrep grep;
    grep.Pattern = base;
    EXPECT_THROW(grep.Scan(dir.path().string()), Failure);
}

// ---- the whole-buffer kernels, each implementation against plain loops ----

class LineScanKernels : public ::testing::TestWithParam<const char*> {
protected:
    // The portable kernels always exist. avx2Kernels() may return null, and then the test skips.
    const linescan::Kernels* kernels() {
        if (std::string(GetParam()) == "portable") return &linescan::portableKernels();
        return linescan::avx2Kernels();
    }
};

TEST_P(LineScanKernels, AgreeWithPlainLoops) {
    const linescan::Kernels* k = kernels();
    if (!k) GTEST_SKIP() << "no " << GetParam() << " here";
    std::mt19937 rng(7);
    // Dense and sparse line ends and hits, lengths around the vector widths.
    const std::string alphabets[] = {"\r\nab", "xxxxxxxxxxab\r\n", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab\r"};
    const std::string lit = "abab";
    for (int round = 0; round < 3000; ++round) {
        const std::string& alphabet = alphabets[round % 3];
        std::string s(rng() % 200, 'x');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        // next is the byte after the buffer: -1 for none, or '\n' or 'x'. It decides whether a CR
        // at the buffer's end is a line end.
        const int next = rng() % 3 == 0 ? -1 : (rng() % 2 ? '\n' : 'x');
        SCOPED_TRACE("round " + std::to_string(round));

        std::uint64_t lineEnds = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const int after = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : next;
            // A CR counts only when the byte after it is not LF. For "a\r", next '\n' gives 0 line
            // ends, while 'x' or -1 gives 1.
            lineEnds += s[i] == '\n' || (s[i] == '\r' && after != '\n');
        }
        // All the text's line ends: the one-pass search for a literal it never holds.
        const linescan::LiteralStop none = k->findLiteralCountingLineEnds(p, s.size(), next, reinterpret_cast<const unsigned char*>("zz"), 2);
        ASSERT_EQ(none.hit, linescan::npos);
        ASSERT_EQ(none.lineEnds, lineEnds);

        const std::size_t eol = s.find_first_of("\r\n");
        // findLineEnd gives the position of the first CR or LF, or the buffer size if there is
        // none.
        ASSERT_EQ(k->findLineEnd(p, s.size()), eol == std::string::npos ? s.size() : eol);

        // Checks the prefixes "a", "ab", "aba" and "abab"; npos stands for no occurrence.
        for (std::size_t m = 1; m <= lit.size(); ++m) {
            const std::size_t at = s.find(lit.substr(0, m));
            ASSERT_EQ(k->findLiteral(p, s.size(), reinterpret_cast<const unsigned char*>(lit.data()), m),
                      at == std::string::npos ? linescan::npos : at)
                << "literal length " << m;
        }
    }
}

// Each kernel set is named by its parameter, for example portable.
INSTANTIATE_TEST_SUITE_P(Grep, LineScanKernels, ::testing::Values("portable", "avx2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vimbrel::test
