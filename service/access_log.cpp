/*
 * Formats request log lines and appends them to a file that reopen() can swap for a fresh one
 * after rotation. formatLogLine depends only on its entry, while AccessLog's write and reopen
 * share one mutex, so a line is never written while the descriptor is being replaced.
 */
#include "service/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/failure.h"
#include "service/http_caching.h"

namespace vimbrel::service {

namespace {

// A quoted field of the request log, at most 512 bytes of it.
void appendLogField(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (text.empty()) {
        out += "\"-\"";
        return;
    }
    out += '"';
    // Only the first 512 input bytes are escaped, so the written field can be up to four times
    // that; byte 0x1b becomes \x1b.
    for (char ch : text.substr(0, 512)) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    // The dots mark a field cut short.
    if (text.size() > 512) out += "...";
    out += '"';
}

void appendNumber(std::string& out, std::uint64_t n) {
    // A 64-bit number has at most 20 digits, so 24 always holds it.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
}

}  // namespace

// Built by appending into one string, as it is made for every request.
std::string formatLogLine(const LogEntry& entry) {
    std::string out;
    out.reserve(128 + entry.requestLine.size() + entry.referer.size() + entry.userAgent.size());
    // An empty client address is written as "-".
    out += entry.client.empty() ? std::string_view("-") : std::string_view(entry.client);
    out += " - - ";
    out += secondTexts(entry.when).log;
    out += ' ';
    appendLogField(out, entry.requestLine);
    out += ' ';
    appendNumber(out, static_cast<std::uint64_t>(entry.status));
    out += ' ';
    if (entry.bytes)
        appendNumber(out, entry.bytes);
    else
        out += '-';
    out += ' ';
    appendLogField(out, entry.referer);
    out += ' ';
    appendLogField(out, entry.userAgent);
    return out;
}

AccessLog::AccessLog(std::string path) : path_(std::move(path)), fd_(open()) {}

UniqueFd AccessLog::open() const {
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (!fd) throw Failure("cannot open the access log " + path_ + ": " + std::strerror(errno));
    return fd;
}

void AccessLog::write(const std::string& line) {
    // The newline is added before locking, so the copy holds no writer back.
    std::string text = line + "\n";
    std::lock_guard lock(mutex_);
    // O_APPEND: each line lands whole at the end, whoever else appends.
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // On an error or a zero-byte write the rest of the line is dropped, not retried.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void AccessLog::reopen() {
    // Opened before the lock: a failing open throws with the old descriptor still in place, and
    // the open itself keeps no writer waiting.
    UniqueFd fresh = open();
    std::lock_guard lock(mutex_);
    // Writes after this line go to the new file.
    fd_ = std::move(fresh);
}

}  // namespace vimbrel::service
