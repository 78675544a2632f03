/*
 * Runs the scripted HTTP peer. One accept thread waits on the listener or the stop signal and
 * starts a serving thread per connection. Each serving thread records bytes until the request head
 * ends, takes a reply from the queue, else the responder, else a 404, and plays its steps. The
 * connection records, the queue, the responder and the release and stop flags sit under one mutex,
 * and changed_ wakes request() and held steps. The destructor raises stop_ so every blocking wait
 * returns, then joins the threads.
 */
#include "test_server.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/poll_one.h"
#include "platform_system/sockets.h"

namespace vimbrel::test {

namespace {

// Past this many recorded bytes without an empty line, the head is cut and answered anyway, so a
// client whose head never ends still gets its reply.
constexpr std::size_t kMaxRecordedHead = 1024 * 1024;

}  // namespace

// Example: http("HTTP/1.0 200 OK", "hi", {"A: b"}) yields "HTTP/1.0 200 OK\r\nA: b\r\n\r\nhi" as a
// single Send step.
Reply Reply::http(const std::string& statusLine, const std::string& body, const std::vector<std::string>& headers) {
    std::string bytes = statusLine + "\r\n";
    for (const auto& h : headers) bytes += h + "\r\n";
    bytes += "\r\n" + body;
    return Reply().send(std::move(bytes));
}

Reply& Reply::send(std::string bytes) {
    steps_.push_back({Step::Kind::Send, std::move(bytes), {}});
    return *this;
}

Reply& Reply::pause(std::chrono::milliseconds duration) {
    steps_.push_back({Step::Kind::Pause, {}, duration});
    return *this;
}

Reply& Reply::drip(std::string bytes, std::chrono::milliseconds gap) {
    steps_.push_back({Step::Kind::Drip, std::move(bytes), gap});
    return *this;
}

Reply& Reply::holdUntilReleased() {
    steps_.push_back({Step::Kind::Hold, {}, {}});
    return *this;
}

Reply& Reply::hang() {
    steps_.push_back({Step::Kind::Hang, {}, {}});
    return *this;
}

Reply& Reply::reset() {
    steps_.push_back({Step::Kind::Reset, {}, {}});
    return *this;
}

Reply& Reply::flood(std::string bytes) {
    steps_.push_back({Step::Kind::Flood, std::move(bytes), {}});
    return *this;
}

Reply& Reply::repeat(std::string bytes, std::uint64_t count) {
    // Only Repeat uses count; every other step leaves it 0.
    steps_.push_back({Step::Kind::Repeat, std::move(bytes), {}, count});
    return *this;
}

struct TestServer::Connection {
    TestSocket socket;
    std::string received;  // guarded by TestServer::mutex_
    bool headDone = false;
    bool finished = false;
};

TestServer::TestServer() {
    listener_ = TestSocket::bound(port_);
    listener_.listen(64);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestServer::~TestServer() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the mutex so a Hold step waiting on changed_ cannot miss it
        // between its check and its wait.
        stopping_ = true;
    }
    changed_.notify_all();
    // Raising stop_ wakes every wait on it, so the accept loop and any thread blocked in a read,
    // send or pause returns before the joins.
    stop_.raise();
    acceptThread_.join();
    for (auto& t : threads_) t.join();  // no new threads once the accept loop has ended
}

std::string TestServer::authority() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestServer::url(const std::string& path) const { return "http://" + authority() + path; }

void TestServer::enqueue(Reply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void TestServer::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void TestServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

std::size_t TestServer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::size_t TestServer::headsReceived() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : connections_) n += c->headDone ? 1 : 0;
    return n;
}

std::string TestServer::request(std::size_t i) const {
    std::unique_lock lock(mutex_);
    // Waits up to 10 s for the i-th connection both to exist and to be finished; the predicate is
    // checked again on every notify.
    bool done = changed_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return i < connections_.size() && connections_[i]->finished; });
    if (!done) throw std::runtime_error("test server: connection " + std::to_string(i) + " did not finish within 10 s");
    return connections_[i]->received;
}

std::vector<std::string> TestServer::requests() const {
    std::vector<std::string> all;
    // n is taken once, so connections accepted meanwhile are left out; each request(i) may wait up
    // to 10 s.
    for (std::size_t i = 0, n = connectionCount(); i < n; ++i) all.push_back(request(i));
    return all;
}

void TestServer::acceptLoop() {
    for (;;) {
        // Blocks with no timeout until a client connects or stop_ is raised; a failed accept is
        // skipped.
        if (waitEither(listener_.handle(), POLLIN, stop_.fd(), -1) == Woke::Stopped) return;
        TestSocket socket = listener_.accept();
        if (!socket) continue;
        auto connection = std::make_shared<Connection>();
        connection->socket = std::move(socket);
        // The record and its thread are added under the lock, so the destructor, which joins
        // threads_ only after the accept thread, joins every one.
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
        changed_.notify_all();
    }
}

// The queue wins over the responder. The responder is copied out and called without the lock, so
// it may itself call enqueue or setResponder.
Reply TestServer::replyFor(const std::string& head) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            Reply r = std::move(queue_.front());
            queue_.pop_front();
            return r;
        }
        responder = responder_;
    }
    if (responder) return responder(head);
    return Reply::http("HTTP/1.0 404 Not Found", "not scripted");
}

bool TestServer::pauseFor(std::chrono::milliseconds duration) {
    // A timeout, 0, means the full pause passed with the server still running.
    return pollOne(stop_.fd(), POLLIN, static_cast<int>(duration.count())) == 0;
}

bool TestServer::sendAll(TestSocket& socket, const char* data, std::size_t size) {
    // Partial sends advance data; kWouldBlock waits for writability or the stop signal; any other
    // result counts as the client gone.
    while (size > 0) {
        const long n = socket.send(data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == TestSocket::kWouldBlock) {
            if (waitEither(socket.handle(), POLLOUT, stop_.fd(), -1) == Woke::Stopped) return false;
            continue;
        }
        return false;  // the client has gone
    }
    return true;
}

void TestServer::serve(std::shared_ptr<Connection> c) {
    TestSocket& socket = c->socket;
    // Reads what the client sent so far into the record; false once the client
    // closed or failed or the server stops. With wait, blocks until something happens.
    auto readSome = [&](bool wait) {
        for (;;) {
            char buf[16384];
            const long n = socket.receive(buf, sizeof buf);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                c->received.append(buf, static_cast<std::size_t>(n));
                // Returns after each chunk, so the head loop checks for the empty line after every
                // read.
                return true;
            }
            // Zero or an error other than kWouldBlock means the client closed or failed.
            if (n != TestSocket::kWouldBlock) return false;
            if (!wait) return true;
            if (waitEither(socket.handle(), POLLIN, stop_.fd(), -1) == Woke::Stopped) return false;
        }
    };
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        c->finished = true;
        // finished is set and the socket closed under the lock before notifying, so request(i)
        // never returns while more bytes could still be appended.
        socket.close();
        changed_.notify_all();
    };

    std::string head;
    bool open = true;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            std::size_t end = c->received.find("\r\n\r\n");
            // Example: a record "GET / HTTP/1.0\r\n\r\nxyz" gives end 14 and a head of its first
            // 18 bytes, while xyz stays recorded; a closed client or the 1 MB cap makes the whole
            // record the head.
            if (end != std::string::npos || c->received.size() > kMaxRecordedHead || !open) {
                head = c->received.substr(0, end == std::string::npos ? std::string::npos : end + 4);
                c->headDone = true;
                changed_.notify_all();
                break;
            }
        }
        // The lock is not held while reading, so request() and headsReceived() can run while this
        // thread blocks.
        open = readSome(true);
    }

    // Replies go out in the order heads complete, not the order connections were accepted.
    Reply reply = replyFor(head);
    for (const auto& step : reply.steps()) {
        using Kind = Reply::Step::Kind;
        switch (step.kind) {
            case Kind::Send:
                // Any failed step goes straight to finish, skipping the normal half-close below.
                if (!sendAll(socket, step.bytes.data(), step.bytes.size())) return finish();
                break;
            case Kind::Pause:
                if (!pauseFor(step.duration)) return finish();
                break;
            case Kind::Drip:
                for (char ch : step.bytes) {
                    // Every byte is followed by its gap, the last one too.
                    if (!sendAll(socket, &ch, 1) || !pauseFor(step.duration)) return finish();
                }
                break;
            case Kind::Hold: {
                std::unique_lock lock(mutex_);
                // released_ stays true once set, so later Hold steps pass at once.
                changed_.wait(lock, [&] { return released_ || stopping_; });
                if (stopping_) {
                    lock.unlock();
                    return finish();
                }
                break;
            }
            case Kind::Hang:
                // Records whatever arrives until the client closes or the server stops.
                while (readSome(true)) {
                }
                return finish();
            case Kind::Flood: {
                // An empty pattern would never fill a block, so the step is skipped.
                if (step.bytes.empty()) break;
                // Whole repeats in blocks of some 16 KB, so the flood is fast.
                std::string block;
                while (block.size() < 16384) block += step.bytes;
                // Sends until a send fails, when the client stopped taking bytes or the server
                // stops; the connection then ends, so no later step runs.
                while (sendAll(socket, block.data(), block.size())) {
                }
                return finish();
            }
            case Kind::Repeat: {
                if (step.bytes.empty()) break;
                // Whole repeats in blocks of some 256 KB: fast, and never the whole body in memory.
                const std::uint64_t perBlock = std::max<std::uint64_t>(1, (256 * 1024) / step.bytes.size());
                std::string block;
                // The block holds at most count repeats, so a small count builds no more than it
                // sends.
                for (std::uint64_t i = 0; i < std::min(perBlock, step.count); ++i) block += step.bytes;
                for (std::uint64_t left = step.count; left > 0;) {
                    const std::uint64_t now = std::min(perBlock, left);
                    if (!sendAll(socket, block.data(), now * step.bytes.size())) return finish();
                    left -= now;
                }
                break;
            }
            case Kind::Reset: {
                // Takes what the client already sent without blocking, so it is in the record
                // before the reset.
                readSome(false);
                socket.resetOnClose();
                return finish();
            }
        }
    }
    // Normal close: FIN, then keep recording until the client closes too.
    socket.shutdownWrite();
    // Recording goes on after the FIN until the client closes or the server stops, so request(i)
    // holds everything the client sent.
    while (readSome(true)) {
    }
    finish();
}

StalledListener::StalledListener() {
    listener_ = TestSocket::bound(port_);
    listener_.listen(0);
    // Connect until one attempt no longer completes: the accept queue is then
    // full and the kernel drops every further handshake. Nothing ever accepts.
    for (int i = 0; i < 64; ++i) {
        bool done = false;
        TestSocket filler = TestSocket::connecting(port_, done);
        // A connect that completes at once or turns writable within 200 ms was queued; one that
        // does not is stuck in the handshake, the state wanted.
        bool completed = done || pollOne(filler.handle(), POLLOUT, 200) > 0;
        // Every filler, the stuck one too, is kept, so the queue stays full as long as the
        // listener lives.
        fillers_.push_back(std::move(filler));
        if (!completed) return;
    }
    // 64 completed connects without a stall mean the queue never filled.
    throw std::runtime_error("test server: could not fill the accept queue");
}

// Binding without listening holds the port while connects to it are refused.
RefusingPort::RefusingPort() { socket_ = TestSocket::bound(port_); }

}  // namespace vimbrel::test
