// The client's cases that need POSIX calls of their own.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "platform/failure.h"
#include "tests/platform/http_client_fixture.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

std::string errnoText(int err) { return std::to_string(err) + ":" + std::strerror(err); }

// A socket error at once: no descriptor left for the socket, so no loopback trick is needed.
TEST_F(HttpClientTest, SocketErrorAtOnceGivesCodeAndDescription) {
    // One whole exchange first, so nothing set up lazily (sanitizer caches included)
    // needs a descriptor while there is none. Against a server of its own, whose
    // threads have all ended when it goes: the sanitizer's check of a thread
    // ending needs descriptors of its own, and found none in the window below.
    {
        TestServer warm;
        warm.enqueue(Reply::http("HTTP/1.0 200 OK", "warm"));
        client.Get(warm.url("/warm"));
    }
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::exception_ptr failure;
    try {
        client.Get(server.url("/x"));
    } catch (...) {
        failure = std::current_exception();  // looked at once descriptors are back
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()), errnoText(EMFILE));
    }
}

}  // namespace
}  // namespace vimbrel::test
