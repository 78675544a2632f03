#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "service/http_message.h"

namespace vimbrel::service {

// The server's book of its connections: how many are open, how many each
// client holds, and which wait for a request head, the longest waiting first.
// It admits or refuses a new connection, and a server full of connections
// makes room by closing the one that has waited longest for a head. Its own
// lock guards all of it: the sessions on every I/O thread use it at once.
//
// One address may hold only so many connections; a connection that is
// closing does not count, and a trusted front's connections count in the
// total only, its requests in progress counting for the clients they are for.
class ConnectionBook {
public:
    using Address = boost::asio::ip::address;

    ConnectionBook(std::size_t maxConnections, std::size_t maxPerClient);
    ConnectionBook(const ConnectionBook&) = delete;
    ConnectionBook& operator=(const ConnectionBook&) = delete;

    // A connection as the book lists it while it waits for a request head.
    class Waiter {
    public:
        // Stop waiting: closed to make room (`forRoom`), or the server stops.
        // Called under the book's lock, so it may only hand the work on.
        virtual void endWait(bool forRoom) = 0;

    protected:
        ~Waiter() = default;
    };

    // One admitted connection, counted from its admission to its end.
    class Place {
    public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        const Address& client() const { return client_; }
        bool leaving() const { return leaving_; }  // closed to make room
        // Lists the connection as waiting for a request head, if it is not
        // listed already; the book holds `waiter` until it stops waiting.
        // False once the stop has begun, or it was closed to make room: what
        // would have ended the wait has happened already.
        bool startWaiting(std::shared_ptr<Waiter> waiter);
        void stopWaiting();
        // Closing: not counted for its address any more, so that its client
        // may connect again at once.
        void release();

    private:
        friend class ConnectionBook;
        Place(ConnectionBook& book, Address client, bool counted);
        void unlist(std::shared_ptr<Waiter>& out);  // under the lock

        ConnectionBook& book_;
        const Address client_;
        bool counted_;  // under the lock
        std::atomic<bool> leaving_{false};
        std::shared_ptr<Waiter> waiter_;  // while listed; under the lock
        std::list<Place*>::iterator waitingAt_{};
    };

    enum class Refusal { None, PerClient, Full };
    struct Admission {
        Refusal refusal = Refusal::None;
        std::unique_ptr<Place> place;  // when admitted
    };
    // `counted`: counted for its address (a trusted front's is not).
    Admission admit(const Address& client, bool counted);

    // One request of a trusted front's client in progress, counted for that
    // client among its connections until it is dropped; false when the
    // client held as many as it may.
    class Forwarded {
    public:
        Forwarded() = default;
        Forwarded(Forwarded&& other) noexcept;
        Forwarded& operator=(Forwarded&& other) noexcept;
        ~Forwarded();
        explicit operator bool() const { return book_ != nullptr; }

    private:
        friend class ConnectionBook;
        Forwarded(ConnectionBook* book, Address client) : book_(book), client_(client) {}
        ConnectionBook* book_ = nullptr;
        Address client_;
    };
    Forwarded takeForwarded(const Address& client);

    // Ends every wait for a request head, and no connection starts one after.
    void beginStop();
    // Lets go of the connections still listed, once nothing serves them.
    void dropWaiting();
    // True when every connection has ended by the deadline.
    bool waitUntilAllClosed(std::chrono::steady_clock::time_point deadline);

    std::size_t open() const;
    ConnectionCounts counts() const;

private:
    void forget(const Address& client);  // under the lock
    bool makeRoom(std::vector<std::shared_ptr<Waiter>>& released);

    const std::size_t maxConnections_, maxPerClient_;
    mutable std::mutex mutex_;
    std::condition_variable allClosed_;
    std::list<Place*> waiting_;  // the longest waiting first
    std::map<Address, std::size_t> perClient_;
    std::size_t open_ = 0;
    std::size_t leaving_ = 0;  // closed to make room, not yet ended
    // Set only once nothing new is taken, so that no client sees its idle
    // connection closed while new ones are still taken.
    bool stopBegun_ = false;
    std::uint64_t refusedPerClient_ = 0, refusedFull_ = 0, closedForRoom_ = 0;
};

}  // namespace vimbrel::service
