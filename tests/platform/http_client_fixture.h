#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_wait.h"
#include "platform/failure.h"
#include "platform/http_client.h"
#include "platform/resolver.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {

// What every client test starts from, shared by the cases that run everywhere
// and those that need one system's calls.

inline const std::string kAccepts =
    "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
    "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
    "Content-type: application/x-www-form-urlencoded\r\n"
    "\r\n";

// Answers every name at once (127.0.0.1 or "no such host") or never; records what was asked.
class FakeResolver : public Resolver {
public:
    enum class Mode { Loopback, NoSuchHost, NeverAnswers };
    Mode mode = Mode::Loopback;
    std::vector<std::string> asked;

    std::shared_ptr<ResolveState> start(const std::string& host) override {
        asked.push_back(host);
        auto state = std::make_shared<ResolveState>();
        if (mode == Mode::Loopback) {
            in_addr a{};
            a.s_addr = htonl(INADDR_LOOPBACK);
            state->complete({a});
        } else if (mode == Mode::NoSuchHost) {
            state->complete({});
        }
        return state;
    }
};

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() {
        client.Body = body().string();
        client.InputFileMode = true;
        client.TimeOut = 5000;
        client.setWait(&wait);
        client.setResolver(&resolver);
        client.setIdleTimeout(10000);  // a watchdog: a stuck exchange fails in 10 s instead of 30
        client.OnSuccess = [this](int code) {
            successes.push_back(code);
            if (std::filesystem::exists(body())) bodyAtSuccess = readFile(body());
            bodyOpenAtSuccess = openHere(body());
        };
        client.OnFailure = [this](int status) { failures.push_back(status); };
    }

    std::filesystem::path body() const { return dir.file("default.htm"); }

    // The text of the Failure that Get raises; empty when it raises none.
    std::string failureOf(const std::string& url) {
        try {
            client.Get(url);
        } catch (const Failure& e) {
            return e.what();
        }
        return {};
    }

    TempDir dir;
    TestServer server;
    PollWait wait;
    FakeResolver resolver;
    TNMHTTP client;
    std::vector<int> successes;
    std::vector<int> failures;
    std::string bodyAtSuccess;
    bool bodyOpenAtSuccess = false;
};

}  // namespace vimbrel::test
