#include "service/http_caching.h"

#include <array>
#include <cstring>

namespace vimbrel::service {

namespace {

constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void twoDigits(std::string& out, int n) {
    out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The opaque part of an entity tag, W/ dropped: weak comparison.
std::string_view opaque(std::string_view tag) {
    tag = trimmed(tag);
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    return tag;
}

// A time in UTC by a pattern of strftime's fields %a %d %b %Y %T, which are
// all that HTTP dates and the request log use; written here because strftime
// spells the names in the locale's language.
std::string utcText(std::time_t when, std::string_view pattern) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    std::string out;
    out.reserve(32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
            case 'a': out += kDays[static_cast<std::size_t>(tm.tm_wday % 7)]; break;
            case 'b': out += kMonths[static_cast<std::size_t>(tm.tm_mon % 12)]; break;
            case 'd': twoDigits(out, tm.tm_mday); break;
            case 'Y':
                twoDigits(out, (tm.tm_year + 1900) / 100);
                twoDigits(out, (tm.tm_year + 1900) % 100);
                break;
            case 'T':
                twoDigits(out, tm.tm_hour);
                out += ':';
                twoDigits(out, tm.tm_min);
                out += ':';
                twoDigits(out, tm.tm_sec);
                break;
            default: out += pattern[i];
        }
    }
    return out;
}

}  // namespace

std::string httpDate(std::time_t when) {
    return utcText(when, "%a, %d %b %Y %T GMT");
}

std::string commonLogTime(std::time_t when) {
    return utcText(when, "[%d/%b/%Y:%T +0000]");
}

const SecondTexts& secondTexts(std::time_t when) {
    thread_local SecondTexts texts;
    if (texts.second == when) return texts;
    texts.second = when;
    texts.date = httpDate(when);
    texts.log = commonLogTime(when);
    return texts;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    const std::string s(trimmed(text));
    if (s.find(',', s.find(',') + 1) != std::string::npos) return std::nullopt;  // more than one member
    // strptime reads names in the C locale's spelling, which is HTTP's.
    static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                             "%a %b %e %H:%M:%S %Y"};
    for (const char* form : kForms) {
        std::tm tm{};
        const char* end = strptime(s.c_str(), form, &tm);
        if (end && *end == '\0') return timegm(&tm);
    }
    return std::nullopt;
}

bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag) {
    if (trimmed(ifNoneMatch) == "*") return true;
    const std::string_view mine = opaque(etag);
    // Entity tags are quoted and hold no quote, so a comma outside quotes ends one.
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= ifNoneMatch.size(); ++i) {
        if (i < ifNoneMatch.size() && ifNoneMatch[i] == '"') quoted = !quoted;
        if (i == ifNoneMatch.size() || (ifNoneMatch[i] == ',' && !quoted)) {
            if (opaque(ifNoneMatch.substr(start, i - start)) == mine) return true;
            start = i + 1;
        }
    }
    return false;
}

bool notModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, std::string_view etag,
                 std::time_t lastModified) {
    if (!trimmed(ifNoneMatch).empty()) return noneMatchHits(ifNoneMatch, etag);
    if (trimmed(ifModifiedSince).empty()) return false;
    std::optional<std::time_t> since = parseHttpDate(ifModifiedSince);
    return since && lastModified <= *since;
}

}  // namespace vimbrel::service
