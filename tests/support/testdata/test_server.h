#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wake_signal.h"
#include "test_socket.h"

namespace vimbrel::test {

// What the test server does on one connection once it has read the request
// head (up to the first empty line). Steps run in order; after the last one
// the server closes its side normally, unless the script ends in reset().
//
//   Reply::http("HTTP/1.0 200 OK", "body")              // a whole answer
//   Reply().send("HTTP/1.0 200 OK\r\n").pause(50ms).send("\r\nbody")
//   Reply().drip("HTTP/1.0 200 OK\r\n\r\nbody")          // one byte at a time
//   Reply().hang()                                       // never answers
//   Reply().send("HTTP/1.0 200 OK\r\n").flood("X: y\r\n")  // a head that never ends
//   Reply().send("HTTP/1.0 200 OK\r\n\r\n").repeat(line, 1 << 20)  // a huge body, never held whole
class Reply {
public:
    Reply() = default;

    // statusLine, the header lines, an empty line, then body; all lines end in CR LF.
    static Reply http(const std::string& statusLine, const std::string& body,
                      const std::vector<std::string>& headers = {});

    Reply& send(std::string bytes);
    Reply& pause(std::chrono::milliseconds duration);
    Reply& drip(std::string bytes, std::chrono::milliseconds gap = std::chrono::milliseconds(1));
    Reply& holdUntilReleased();  // waits for TestServer::release()
    Reply& hang();               // sends nothing more and keeps the connection until the client leaves
    Reply& reset();              // ends the connection with a TCP reset instead of a normal close
    Reply& flood(std::string bytes);  // sends bytes again and again until the client stops taking them
    Reply& repeat(std::string bytes, std::uint64_t count);  // sends bytes count times over

    struct Step {
        enum class Kind { Send, Pause, Drip, Hold, Hang, Reset, Flood, Repeat } kind;
        std::string bytes;
        std::chrono::milliseconds duration{0};
        std::uint64_t count = 0;
    };
    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

// A scripted HTTP peer on 127.0.0.1 with an ephemeral port, run by its own
// threads. It records every byte each connection sends and answers from a
// queue of replies, then from a responder, else "404 Not Found". It speaks
// for a proxy just as well: the recorded request shows what reached it.
class TestServer {
public:
    using Responder = std::function<Reply(const std::string& requestHead)>;

    TestServer();
    ~TestServer();  // ends every connection, then stops
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    std::string authority() const;                       // "127.0.0.1:<port>"
    std::string url(const std::string& path = "/") const;  // "http://127.0.0.1:<port>" + path

    void enqueue(Reply reply);              // answers the next connection that finds the queue non-empty
    void setResponder(Responder responder);  // answers when the queue is empty
    void release();                          // lets every holdUntilReleased() step pass, now and later

    std::size_t connectionCount() const;  // accepted so far
    std::size_t headsReceived() const;    // connections whose request head is complete

    // Every byte the i-th connection (from 0) sent, once the client has closed
    // it or the server ended it. Throws after 10 s without that.
    std::string request(std::size_t i) const;
    // The raw requests of all connections accepted so far, each as request(i).
    std::vector<std::string> requests() const;

private:
    struct Connection;
    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    Reply replyFor(const std::string& head);
    bool pauseFor(std::chrono::milliseconds duration);  // false when the server stops
    bool sendAll(TestSocket& socket, const char* data, std::size_t size);

    TestSocket listener_;
    WakeSignal stop_;  // readable once the server stops
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Reply> queue_;
    Responder responder_;
    bool released_ = false;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// A listening port on 127.0.0.1 whose accept queue is full and never drained:
// a new connection attempt to it stays in the handshake, as to a host that
// does not answer, until the client gives up.
class StalledListener {
public:
    StalledListener();
    int port() const { return port_; }
    // From now on a handshake tried again is refused (TestSocket::canStopListening).
    void stopListening() { listener_.stopListening(); }

private:
    TestSocket listener_;
    std::vector<TestSocket> fillers_;
    int port_ = 0;
};

// A port on 127.0.0.1 that refuses connections: bound but not listening, so
// no other test can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    int port() const { return port_; }

private:
    TestSocket socket_;
    int port_ = 0;
};

}  // namespace vimbrel::test
