/*
 * Checks that splitUrl splits http URLs into host, port and path. The port is 80 unless a colon
 * follows the host with only digits after it; a colon with no digits or with letters stays part of
 * the host. A port above 65535 comes back as 65536, and the path is cut to its first 256 bytes.
 */
#include "platform/url.h"
#include "tests/support/named_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace vimbrel::test {
namespace {

struct UrlCase {
    std::string name;
    std::string url;
    std::string host;
    // An int, so the out-of-range result 65536 can be held and told apart from every real port.
    int port;
    std::string path;
};

class SplitUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SplitUrl, GivesHostPortAndPath) {
    const UrlCase& c = GetParam();
    UrlParts parts = splitUrl(c.url);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
}

// A 300-byte path, a slash and 299 letters, so one case is cut to 256 bytes and another of exactly
// 256 bytes is kept whole.
const std::string k300 = "/" + std::string(299, 'p');

// Spaces in the query are kept as they are, a missing path gives an empty string, and "http:/x"
// gives an empty host and an empty path.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUrl,
    ::testing::Values(
        UrlCase{"DefaultPort", "http://example.org/cgi-bin/ip2ll?name=a", "example.org", 80, "/cgi-bin/ip2ll?name=a"},
        UrlCase{"GivenPort", "http://127.0.0.1:8053/x/y", "127.0.0.1", 8053, "/x/y"},
        UrlCase{"SpacesKept", "http://h/q?name=a b  c", "h", 80, "/q?name=a b  c"},
        UrlCase{"ColonWithoutDigits", "http://h:/x", "h:", 80, "/x"},
        UrlCase{"ColonAndLetters", "http://h:8o/x", "h:8o", 80, "/x"},
        UrlCase{"PortZero", "http://h:0/x", "h", 0, "/x"},
        // Above 65535 must stay out of range: wrapping 65616 to 16 bits would reach port 80.
        UrlCase{"PortAbove16Bits", "http://h:65616/x", "h", 65536, "/x"},
        UrlCase{"PortHuge", "http://h:99999999999999999999/x", "h", 65536, "/x"},
        UrlCase{"NoPath", "http://h:81", "h", 81, ""},
        UrlCase{"EmptyHost", "http:///x", "", 80, "/x"},
        UrlCase{"NoSecondSlash", "http:/x", "", 80, ""},
        UrlCase{"PathCutAt256", "http://h" + k300, "h", 80, k300.substr(0, 256)},
        UrlCase{"PathOf256Kept", "http://h" + k300.substr(0, 256), "h", 80, k300.substr(0, 256)}),
    CaseName());

}  // namespace
}  // namespace vimbrel::test
