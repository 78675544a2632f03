/*
 * Turns the path segments of a map request into a MapRequest. parseMapRequest cuts the text at "/"
 * and each segment at its "=" signs. It then passes each key and value to a lambda that rejects a
 * repeated key and dispatches to parseSwitch, parseNumber or parseMarks, each of which throws
 * Failure quoting the bad text. Keys left out keep MapRequest's defaults, and proj and format are
 * checked but never stored.
 */
#include "service/map_request.h"

#include <array>
#include <charconv>
#include <string>

#include "platform/failure.h"

namespace vimbrel::service {

namespace {

constexpr std::array<std::string_view, 7> kKeys = {"color", "border", "lat", "lon", "mark", "proj", "format"};

// Index of the key in kKeys, or -1.
int keyIndex(std::string_view s) {
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (s == kKeys[i]) return static_cast<int>(i);
    return -1;
}

// The key that `text` ends with, the longest if several do; empty when none.
std::string_view trailingKey(std::string_view text) {
    // The longest match wins, so a key that is the tail of a longer key cannot cut that one short;
    // for "1lat" the result is "lat".
    std::string_view best;
    for (auto k : kKeys)
        if (text.size() >= k.size() && text.substr(text.size() - k.size()) == k && k.size() > best.size()) best = k;
    return best;
}

// Used in error messages: it keeps at most the first 40 characters, shows control characters and
// DEL as '?', and adds "..." after a cut.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s.substr(0, 40)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (s.size() > 40) out += "...";
    return out + "\"";
}

// Optional sign, digits with an optional fraction; no exponent, no inf or nan.
double parseNumber(std::string_view key, std::string_view text, double low, double high) {
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    std::size_t digits = 0, dots = 0;
    // The 32-character cap and the count of digits and dots keep from_chars from taking an
    // exponent, inf or nan; a lone sign leaves body empty and fails.
    bool plain = !body.empty() && text.size() <= 32;
    for (char c : body) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++dots;
        else
            plain = false;
    }
    double value = 0;
    if (!plain || digits == 0 || dots > 1 ||
        std::from_chars(body.data(), body.data() + body.size(), value).ptr != body.data() + body.size())
        throw Failure("bad " + std::string(key) + " value " + quoted(text) + ": not a number");
    // The sign was stripped before from_chars, so it is applied here: "-33.9" gives body "33.9",
    // then -33.9. text[0] exists because an empty body was already rejected.
    if (text[0] == '-') value = -value;
    if (value < low || value > high)
        throw Failure(std::string(key) + " " + quoted(text) + " is outside " + std::to_string(int(low)) + ".." +
                      std::to_string(int(high)));
    return value;
}

bool parseSwitch(std::string_view key, std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    throw Failure("bad " + std::string(key) + " value " + quoted(text) + ": 0 or 1 expected");
}

std::vector<Mark> parseMarks(std::string_view text) {
    // Items are split on ";" and no item may be empty: an empty value or a trailing ";" gives an
    // item without a comma, which throws.
    std::vector<Mark> marks;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(';', start);
        std::string_view one = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t comma = one.find(',');
        if (comma == std::string_view::npos)
            throw Failure("bad mark " + quoted(one) + ": LAT,LON expected");
        // This is checked before the push, so the 65th mark throws and no more than kMaxMarks are
        // kept.
        if (marks.size() == kMaxMarks) throw Failure("too many marks: at most " + std::to_string(kMaxMarks));
        // Only the first comma splits the pair; a second comma lands in the longitude text and
        // fails parseNumber.
        marks.push_back({parseNumber("mark latitude", one.substr(0, comma), -90, 90),
                         parseNumber("mark longitude", one.substr(comma + 1), -180, 180)});
        if (end == std::string_view::npos) return marks;
        start = end + 1;
    }
}

}  // namespace

MapRequest parseMapRequest(std::string_view segments) {
    MapRequest request;
    std::array<bool, kKeys.size()> seen{};
    auto take = [&](std::string_view key, std::string_view value) {
        // Here key is always in kKeys, either checked by keyIndex or produced by trailingKey, so
        // the index is never -1.
        bool& given = seen[static_cast<std::size_t>(keyIndex(key))];
        if (given) throw Failure("key " + std::string(key) + " given twice");
        given = true;
        if (key == "color")
            request.color = parseSwitch(key, value);
        else if (key == "border")
            request.border = parseSwitch(key, value);
        else if (key == "lat")
            request.lat = parseNumber(key, value, -90, 90);
        else if (key == "lon")
            request.lon = parseNumber(key, value, -180, 180);
        else if (key == "mark")
            request.marks = parseMarks(value);
        else if (key == "proj") {
            if (value != "rect") throw Failure("unsupported projection " + quoted(value) + ": rect expected");
        } else if (value != ".gif")
            throw Failure("unsupported format " + quoted(value) + ": .gif expected");
    };

    std::size_t segStart = 0;
    // Using <= also visits the piece after a trailing "/", which is empty and skipped; the single
    // piece of an empty input is skipped the same way.
    while (segStart <= segments.size()) {
        std::size_t segEnd = segments.find('/', segStart);
        if (segEnd == std::string_view::npos) segEnd = segments.size();
        std::string_view seg = segments.substr(segStart, segEnd - segStart);
        segStart = segEnd + 1;
        if (seg.empty()) continue;

        std::size_t eq = seg.find('=');
        if (eq == std::string_view::npos) throw Failure("segment " + quoted(seg) + " has no key=value");
        std::string_view key = seg.substr(0, eq);
        if (keyIndex(key) < 0) throw Failure("unknown key " + quoted(key));
        // Glued keys: in "border=1lat=35.7" the text between the two "=" is "1lat" and its
        // trailing key is "lat". So border takes "1", and the loop goes on with lat from the
        // second "="; the last key takes the rest of the segment.
        for (;;) {
            std::size_t next = seg.find('=', eq + 1);
            if (next == std::string_view::npos) {
                take(key, seg.substr(eq + 1));
                break;
            }
            std::string_view between = seg.substr(eq + 1, next - eq - 1);
            std::string_view nextKey = trailingKey(between);
            if (nextKey.empty()) throw Failure("unknown key in " + quoted(seg));
            take(key, between.substr(0, between.size() - nextKey.size()));
            key = nextKey;
            eq = next;
        }
    }
    return request;
}

}  // namespace vimbrel::service
