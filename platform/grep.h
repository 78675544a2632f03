#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "event_wait.h"

namespace vimbrel {

// One matched line: its text without line end, then its 1-based number.
struct RE_LineInfo_t {
    std::string Line;
    std::int32_t LineNo = 0;
};

// Reads a text file in chunks and raises OnMatch once for every line in which
// Pattern matches. In Pattern, "." is any one character but NUL, LF and CR;
// every other character stands for itself, case-sensitively.
class TGrep {
public:
    static constexpr std::size_t DefaultReadSize = 102400;

    std::string Pattern;
    bool UseFuzzyCharDic = false;
    bool UseSynonymDic = false;
    bool Cancel = false;  // set (e.g. from OnMatch) to end the scan after the current event; cleared when a scan starts

    std::function<void(TGrep& Sender, RE_LineInfo_t& LineInfo)> OnMatch;

    // Throws Failure when the file cannot be opened or read, and Cancelled when
    // the wait reports that its host cancelled. Whatever escapes OnMatch passes
    // through unchanged; the file is closed however the scan ends. Lines are kept
    // whole in memory while they are scanned, however long.
    void Scan(const std::string& path);

    void setWait(EventWait* wait);  // not owned; pumped after every read and before every OnMatch
    void setReadSize(std::size_t bytes);  // 0: the default

private:
    EventWait* wait_ = nullptr;
    std::size_t readSize_ = DefaultReadSize;
};

}  // namespace vimbrel
