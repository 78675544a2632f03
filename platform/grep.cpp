#include "grep.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "failure.h"
#include "file_open.h"
#include "line_buffer.h"
#include "line_scan.h"
#include "sjis.h"
#include "system_texts.h"
#include "unique_fd.h"

namespace vimbrel {
namespace {

using linescan::npos;

using sjis::charLength;
using sjis::isLeadByte;

// The pattern as characters: "." is any character but NUL (CR and LF never lie
// inside a line); everything else is a literal character of one or two bytes.
class CompiledPattern {
public:
    explicit CompiledPattern(const std::string& pattern) {
        const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
        const std::size_t n = pattern.size();
        for (std::size_t i = 0; i < n;) {
            Element e;
            if (p[i] == '.') {
                e.dot = true;
                i += 1;
            } else {
                e.length = static_cast<unsigned char>(charLength(p, i, n));
                e.bytes[0] = p[i];
                if (e.length == 2) e.bytes[1] = p[i + 1];
                // Lines hold neither CR nor LF, not even as a character's second byte:
                // an anchor holding one would be found across a line end.
                for (unsigned char k = 0; k < e.length; ++k)
                    if (e.bytes[k] == '\r' || e.bytes[k] == '\n') neverMatches_ = true;
                i += e.length;
            }
            elements_.push_back(e);
        }
        chooseAnchor();
    }

    bool neverMatches() const { return neverMatches_; }
    bool hasAnchor() const { return !anchor_.empty(); }
    const std::string& anchor() const { return anchor_; }
    // Bytes the pattern's part before the anchor can take: each "." one or two.
    std::size_t minBeforeAnchor() const { return minBefore_; }
    std::size_t maxBeforeAnchor() const { return maxBefore_; }

    // Whether the whole pattern matches text[start, end) from `start`, a character boundary.
    bool matchesAt(const unsigned char* text, std::size_t start, std::size_t end) const {
        std::size_t at = start;
        for (const Element& e : elements_) {
            if (at >= end) return false;
            const std::size_t len = charLength(text, at, end);
            if (e.dot) {
                if (len == 1 && text[at] == 0) return false;
            } else if (len != e.length || text[at] != e.bytes[0] || (len == 2 && text[at + 1] != e.bytes[1])) {
                return false;
            }
            at += len;
        }
        return true;
    }

private:
    struct Element {
        bool dot = false;
        unsigned char length = 0;
        unsigned char bytes[2] = {0, 0};
    };

    // The longest run of literal characters is what the whole-buffer search looks for.
    void chooseAnchor() {
        std::size_t bestBegin = 0, bestBytes = 0;
        for (std::size_t i = 0; i < elements_.size();) {
            if (elements_[i].dot) {
                ++i;
                continue;
            }
            std::size_t j = i, bytes = 0;
            for (; j < elements_.size() && !elements_[j].dot; ++j) bytes += elements_[j].length;
            if (bytes > bestBytes) bestBegin = i, bestBytes = bytes;
            i = j;
        }
        if (bestBytes == 0) return;
        for (std::size_t i = 0; i < bestBegin; ++i) {
            const Element& e = elements_[i];
            minBefore_ += e.dot ? 1 : e.length;
            maxBefore_ += e.dot ? 2 : e.length;
        }
        for (std::size_t i = bestBegin; i < elements_.size() && !elements_[i].dot; ++i)
            anchor_.append(reinterpret_cast<const char*>(elements_[i].bytes), elements_[i].length);
    }

    std::vector<Element> elements_;
    bool neverMatches_ = false;
    std::string anchor_;
    std::size_t minBefore_ = 0;
    std::size_t maxBefore_ = 0;
};

UniqueFd openPage(const std::string& path) {
    UniqueFd fd = openForReading(path);
    if (!fd) throw Failure(system_texts::cannotOpenFile(path));
    return fd;
}

// Finds the matching lines in the whole lines the line buffer hands out and
// raises their events.
class Scanner {
public:
    Scanner(TGrep& grep, const CompiledPattern& pattern, EventWait& wait, std::size_t readSize)
        : grep_(grep),
          pattern_(pattern),
          wait_(wait),
          k_(linescan::bestKernels()),
          anchor_(reinterpret_cast<const unsigned char*>(pattern.anchor().data())),
          anchorLength_(pattern.anchor().size()),
          buffer_(readSize) {}

    void run(const UniqueFd& file, const std::string& path) {
        for (;;) {
            const ssize_t got = buffer_.fill(file.get());
            if (got < 0) throw Failure(system_texts::cannotReadFile(path));
            if (!pump()) return;
            const LineBuffer::Lines lines = buffer_.lines();
            if (!scan(lines.bytes, lines.size)) return;
            if (got == 0) return;
        }
    }

private:
    // Lets the host's events run; false when the scan is to end.
    bool pump() {
        wait_.pump();
        throwIfCancelled(wait_);
        return !grep_.Cancel;
    }

    // Works through whole lines p[0, n); false when the scan is to end.
    bool scan(const unsigned char* p, std::size_t n) {
        if (pattern_.neverMatches()) return true;  // nor is a line number ever needed
        return pattern_.hasAnchor() ? scanForAnchor(p, n) : scanEveryLine(p, n);
    }

    // One pass finds the anchor and counts the line ends before it; only a
    // line with the anchor is cut out and tested. Nothing follows the lines
    // (-1 as the next byte): a CR last among them is no CR LF.
    bool scanForAnchor(const unsigned char* p, std::size_t n) {
        for (std::size_t from = 0; from < n;) {  // `from` starts line lineNo_
            const linescan::LiteralStop s = k_.findLiteralCountingLineEnds(p + from, n - from, -1, anchor_, anchorLength_);
            lineNo_ += static_cast<std::int64_t>(s.lineEnds);
            if (s.hit == npos) return true;
            const std::size_t hit = from + s.hit;
            // Without a line end counted before the hit there is no CR or LF there at all.
            const std::size_t start = s.lineEnds == 0 ? from : from + k_.findLastLineEnd(p + from, s.hit) + 1;
            const std::size_t afterAnchor = hit + anchorLength_;
            const std::size_t end = afterAnchor + k_.findLineEnd(p + afterAnchor, n - afterAnchor);
            if (lineMatches(p + start, end - start, hit - start) && !raise(p + start, end - start)) return false;
            from = afterLineEnd(p, end, n);
            ++lineNo_;
        }
        return true;
    }

    bool scanEveryLine(const unsigned char* p, std::size_t n) {
        for (std::size_t from = 0; from < n; ++lineNo_) {
            const std::size_t end = from + k_.findLineEnd(p + from, n - from);
            if (lineMatchesAnywhere(p + from, end - from) && !raise(p + from, end - from)) return false;
            from = afterLineEnd(p, end, n);
        }
        return true;
    }

    // Where the line after the one ending at `end` starts: past its LF, CR LF or lone CR.
    static std::size_t afterLineEnd(const unsigned char* p, std::size_t end, std::size_t n) {
        if (end == n) return n;
        return end + (p[end] == '\r' && end + 1 < n && p[end + 1] == '\n' ? 2 : 1);
    }

    // Whether the pattern matches in the line [0, length), trying each
    // occurrence of the anchor from `hit` on. Start positions are tried in
    // rising order and at most once, so the character-boundary walk never
    // revisits bytes.
    bool lineMatches(const unsigned char* line, std::size_t length, std::size_t hit) const {
        const std::size_t minBefore = pattern_.minBeforeAnchor();
        const std::size_t maxBefore = pattern_.maxBeforeAnchor();
        std::size_t untried = 0;   // lowest start not tried yet
        std::size_t boundary = 0;  // a known character boundary <= untried
        for (;;) {
            if (hit >= minBefore) {
                const std::size_t first = std::max(untried, hit - std::min(hit, maxBefore));
                const std::size_t last = hit - minBefore;
                for (std::size_t s = first; s <= last; ++s) {
                    const bool atBoundary = isBoundary(line, boundary, s);
                    boundary = atBoundary ? s : s + 1;
                    if (atBoundary && pattern_.matchesAt(line, s, length)) return true;
                }
                untried = std::max(untried, last + 1);
            }
            const std::size_t from = hit + 1;
            if (from + anchorLength_ > length) return false;
            const std::size_t next = k_.findLiteral(line + from, length - from, anchor_, anchorLength_);
            if (next == npos) return false;
            hit = from + next;
        }
    }

    // Whether `at` starts a character, given that `known` (<= at) does. A byte
    // outside the lead range always ends a character, so only the run of
    // lead-range bytes right before `at` matters: they pair up from its start.
    static bool isBoundary(const unsigned char* b, std::size_t known, std::size_t at) {
        std::size_t run = 0;
        for (std::size_t i = at; i > known && isLeadByte(b[i - 1]); --i) ++run;
        return run % 2 == 0;
    }

    bool lineMatchesAnywhere(const unsigned char* line, std::size_t length) const {
        for (std::size_t s = 0;; s += charLength(line, s, length)) {
            if (pattern_.matchesAt(line, s, length)) return true;
            if (s >= length) return false;
        }
    }

    // Hands the line on; false when the scan is to end.
    bool raise(const unsigned char* line, std::size_t length) {
        if (!pump()) return false;
        if (!grep_.OnMatch) return true;
        RE_LineInfo_t info;
        info.Line.assign(reinterpret_cast<const char*>(line), length);
        std::replace(info.Line.begin(), info.Line.end(), '\0', ' ');
        // Past the record's range the number stays at its largest value rather than wrapping.
        info.LineNo = static_cast<std::int32_t>(std::min<std::int64_t>(lineNo_, std::numeric_limits<std::int32_t>::max()));
        grep_.OnMatch(grep_, info);
        return !grep_.Cancel;
    }

    TGrep& grep_;
    const CompiledPattern& pattern_;
    EventWait& wait_;
    const linescan::Kernels& k_;
    const unsigned char* anchor_;
    const std::size_t anchorLength_;

    LineBuffer buffer_;
    std::int64_t lineNo_ = 1;  // of the first line not scanned yet
};

}  // namespace

void TGrep::setWait(EventWait* wait) { wait_ = wait; }

void TGrep::setReadSize(std::size_t bytes) { readSize_ = bytes == 0 ? DefaultReadSize : bytes; }

void TGrep::Scan(const std::string& path) {
    Cancel = false;
    const CompiledPattern pattern(Pattern);
    const UniqueFd file = openPage(path);
    Scanner scanner(*this, pattern, wait_ ? *wait_ : defaultWait(), readSize_);
    scanner.run(file, path);
}

}  // namespace vimbrel
