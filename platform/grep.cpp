#include "grep.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "failure.h"
#include "line_scan.h"

namespace vimbrel {
namespace {

using linescan::npos;

bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A lead byte and the byte after it form one character, as long as both lie in
// the line; a lead byte at the line's end stands alone.
std::size_t charLength(const unsigned char* text, std::size_t at, std::size_t end) {
    return isLeadByte(text[at]) && at + 1 < end ? 2 : 1;
}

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

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : path_(path) {
        do fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw Failure("ファイル " + path + " を開けません");
    }
    ~ReadOnlyFile() { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Bytes read, 0 at the end of the file.
    std::size_t read(unsigned char* into, std::size_t bytes) {
        for (;;) {
            const ssize_t got = ::read(fd_, into, bytes);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw Failure("ファイル " + path_ + " を読み込めません");
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The scan state over one growing buffer that holds the unfinished line and
// the latest read. Bytes before `lineStart_` are done with and may be dropped.
class Scanner {
public:
    Scanner(TGrep& grep, const CompiledPattern& pattern, EventWait& wait, std::size_t readSize)
        : grep_(grep),
          pattern_(pattern),
          wait_(wait),
          k_(linescan::bestKernels()),
          readSize_(readSize),
          anchor_(reinterpret_cast<const unsigned char*>(pattern.anchor().data())),
          anchorLength_(pattern.anchor().size()) {}

    void run(ReadOnlyFile& file) {
        for (;;) {
            makeRoom();
            const std::size_t got = file.read(buffer_.get() + end_, readSize_);
            end_ += got;
            eof_ = got == 0;
            if (!pump()) return;
            if (!process()) return;
            if (eof_) return;
        }
    }

private:
    // Lets the host's events run; false when the scan is to end.
    bool pump() {
        wait_.pump();
        throwIfCancelled(wait_);
        return !grep_.Cancel;
    }

    // Room for one more read. The unfinished line moves to the front only while
    // it fills at most a quarter of the buffer, otherwise the buffer doubles:
    // either way each byte is copied a bounded number of times on average, so
    // very long lines cost no more than short ones.
    void makeRoom() {
        if (capacity_ - end_ >= readSize_) return;
        const std::size_t keep = end_ - lineStart_;
        if (buffer_ && keep <= capacity_ / 4 && capacity_ - keep >= readSize_) {
            std::memmove(buffer_.get(), buffer_.get() + lineStart_, keep);
        } else {
            const std::size_t capacity = std::max({capacity_ * 2, keep + readSize_, 4 * readSize_});
            auto bigger = std::make_unique_for_overwrite<unsigned char[]>(capacity);
            if (keep) std::memcpy(bigger.get(), buffer_.get() + lineStart_, keep);
            buffer_ = std::move(bigger);
            capacity_ = capacity;
        }
        const std::size_t shift = lineStart_;
        lineStart_ -= shift;
        countedTo_ -= shift;
        end_ -= shift;
        searchFrom_ -= shift;
        if (candidate_ != npos) candidate_ -= shift, lineEndFrom_ -= shift;
    }

    // Works through what is in the buffer; false when the scan is to end.
    bool process() {
        if (pattern_.neverMatches()) {
            lineStart_ = countedTo_ = searchFrom_ = end_;  // nothing to keep
            return true;
        }
        const unsigned char* b = buffer_.get();
        for (;;) {
            if (candidate_ == npos) {
                if (pattern_.hasAnchor()) {
                    const std::size_t hit = searchFrom_ + anchorLength_ <= end_
                                                ? k_.findLiteral(b + searchFrom_, end_ - searchFrom_, anchor_, anchorLength_)
                                                : npos;
                    if (hit == npos) {
                        countLinesToEnd();
                        // An anchor may start in this read and end in the next.
                        searchFrom_ = std::max(lineStart_, end_ - std::min(end_, anchorLength_ - 1));
                        return true;
                    }
                    candidate_ = searchFrom_ = searchFrom_ + hit;
                    countLines(candidate_, b[candidate_]);
                    lineEndFrom_ = candidate_ + anchorLength_;
                } else {
                    if (lineStart_ == end_) return true;  // no line begun
                    candidate_ = lineEndFrom_ = lineStart_;
                }
            }
            // The candidate's line must be whole before it is tested.
            const std::size_t lineEnd = lineEndFrom_ + k_.findLineEnd(b + lineEndFrom_, end_ - lineEndFrom_);
            if (!eof_ && (lineEnd == end_ || (b[lineEnd] == '\r' && lineEnd + 1 == end_))) {
                lineEndFrom_ = lineEnd;  // a CR last in the buffer may yet turn out to be CR LF
                return true;
            }
            const bool matched =
                pattern_.hasAnchor() ? lineMatches(b, lineStart_, lineEnd, candidate_) : lineMatchesAnywhere(b, lineStart_, lineEnd);
            candidate_ = npos;
            if (matched && !raise(b, lineStart_, lineEnd)) return false;
            if (lineEnd == end_) {  // the last line, without a line end
                lineStart_ = countedTo_ = searchFrom_ = end_;
                return true;
            }
            std::size_t next = lineEnd + 1;
            if (b[lineEnd] == '\r' && next < end_ && b[next] == '\n') ++next;
            lineStart_ = countedTo_ = searchFrom_ = next;
            ++lineNo_;
        }
    }

    // Moves the line start to the line holding `upTo`; `following` is the byte at `upTo`.
    void countLines(std::size_t upTo, int following) {
        if (upTo <= countedTo_) return;  // an anchor that began before the last read ended
        const linescan::LineEndCount c = k_.countLineEnds(buffer_.get() + countedTo_, upTo - countedTo_, following);
        if (c.afterLast != npos) {
            lineNo_ += static_cast<std::int64_t>(c.count);
            lineStart_ = countedTo_ + c.afterLast;
        }
        countedTo_ = upTo;
    }

    // Counts every line end in the buffer except a CR in the last place, which
    // waits for the next read to tell whether an LF follows.
    void countLinesToEnd() {
        if (countedTo_ == end_) return;
        const unsigned char* b = buffer_.get();
        if (!eof_ && b[end_ - 1] == '\r')
            countLines(end_ - 1, '\r');
        else
            countLines(end_, -1);
    }

    // Whether the pattern matches in the line [start, end), trying each
    // occurrence of the anchor from `hit` on. Start positions are tried in
    // rising order and at most once, so the character-boundary walk never
    // revisits bytes.
    bool lineMatches(const unsigned char* b, std::size_t start, std::size_t end, std::size_t hit) const {
        const std::size_t minBefore = pattern_.minBeforeAnchor();
        const std::size_t maxBefore = pattern_.maxBeforeAnchor();
        std::size_t untried = start;     // lowest start not tried yet
        std::size_t boundary = start;    // a known character boundary <= untried
        for (;;) {
            if (hit >= start + minBefore) {
                const std::size_t first = std::max(untried, hit - std::min(hit - start, maxBefore));
                const std::size_t last = hit - minBefore;
                for (std::size_t s = first; s <= last; ++s) {
                    const bool atBoundary = isBoundary(b, boundary, s);
                    boundary = atBoundary ? s : s + 1;
                    if (atBoundary && pattern_.matchesAt(b, s, end)) return true;
                }
                untried = std::max(untried, last + 1);
            }
            const std::size_t from = hit + 1;
            if (from + anchorLength_ > end) return false;
            const std::size_t next = k_.findLiteral(b + from, end - from, anchor_, anchorLength_);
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

    bool lineMatchesAnywhere(const unsigned char* b, std::size_t start, std::size_t end) const {
        for (std::size_t s = start;; s += charLength(b, s, end)) {
            if (pattern_.matchesAt(b, s, end)) return true;
            if (s >= end) return false;
        }
    }

    // Hands the line on; false when the scan is to end.
    bool raise(const unsigned char* b, std::size_t start, std::size_t end) {
        if (!pump()) return false;
        if (!grep_.OnMatch) return true;
        RE_LineInfo_t info;
        info.Line.assign(reinterpret_cast<const char*>(b + start), end - start);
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
    const std::size_t readSize_;
    const unsigned char* anchor_;
    const std::size_t anchorLength_;

    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;

    std::size_t lineStart_ = 0;   // start of the line numbered lineNo_
    std::size_t countedTo_ = 0;   // [lineStart_, countedTo_) holds no line end
    std::int64_t lineNo_ = 1;
    std::size_t searchFrom_ = 0;  // the anchor search goes on here
    std::size_t candidate_ = npos;  // a line that may match waits for its end: its first anchor hit
    std::size_t lineEndFrom_ = 0;   // ... and where the search for that line's end goes on
};

}  // namespace

void TGrep::setWait(EventWait* wait) { wait_ = wait; }

void TGrep::setReadSize(std::size_t bytes) { readSize_ = bytes == 0 ? DefaultReadSize : bytes; }

void TGrep::Scan(const std::string& path) {
    Cancel = false;
    const CompiledPattern pattern(Pattern);
    ReadOnlyFile file(path);
    Scanner scanner(*this, pattern, wait_ ? *wait_ : defaultWait(), readSize_);
    scanner.run(file);
}

}  // namespace vimbrel
