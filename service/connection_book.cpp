/*
 * Tracks open connections and per-client counts under one mutex, refusing at admission or making
 * room. Each admitted connection holds a Place whose destructor undoes its counts. A Place waiting
 * for a request head lists itself in waiting_ with a Waiter; when the book is full, the
 * longest-listed one is told to end and stops counting toward the limit. A Forwarded holds a
 * per-client count alone. beginStop tells every waiter to end, and waitUntilAllClosed blocks until
 * each Place is gone.
 */
#include "service/connection_book.h"

#include <utility>

namespace vimbrel::service {

ConnectionBook::ConnectionBook(std::size_t maxConnections, std::size_t maxPerClient)
    : maxConnections_(maxConnections), maxPerClient_(maxPerClient) {}

ConnectionBook::Place::Place(ConnectionBook& book, Address client, bool counted)
    : book_(book), client_(std::move(client)), counted_(counted) {}

ConnectionBook::Place::~Place() {
    std::shared_ptr<Waiter> listed;  // let go of after the lock
    std::lock_guard lock(book_.mutex_);
    unlist(listed);
    // A Place closed to make room was counted in leaving_; now it is no longer open, that count
    // goes too.
    if (leaving_) --book_.leaving_;
    if (counted_) book_.forget(client_);
    // Wakes waitUntilAllClosed.
    if (--book_.open_ == 0) book_.allClosed_.notify_all();
}

// The caller holds the lock and keeps `out` alive past it, so a Waiter is never destroyed under
// the book's mutex.
void ConnectionBook::Place::unlist(std::shared_ptr<Waiter>& out) {
    if (!waiter_) return;
    book_.waiting_.erase(waitingAt_);
    out = std::move(waiter_);
}

bool ConnectionBook::Place::startWaiting(std::shared_ptr<Waiter> waiter) {
    std::shared_ptr<Waiter> listed;
    std::lock_guard lock(book_.mutex_);
    // Once stopping has begun or this Place was picked to make room, it is taken off the list and
    // false tells the caller not to wait.
    if (book_.stopBegun_ || leaving_) {
        unlist(listed);
        return false;
    }
    // A second call while listed keeps the first waiter and its place in line.
    if (!waiter_) {
        waitingAt_ = book_.waiting_.insert(book_.waiting_.end(), this);
        waiter_ = std::move(waiter);
    }
    return true;
}

void ConnectionBook::Place::stopWaiting() {
    std::shared_ptr<Waiter> listed;
    std::lock_guard lock(book_.mutex_);
    unlist(listed);
}

// Gives back the per-client count early while the connection stays open; a second call does
// nothing.
void ConnectionBook::Place::release() {
    std::lock_guard lock(book_.mutex_);
    if (!counted_) return;
    counted_ = false;
    book_.forget(client_);
}

void ConnectionBook::forget(const Address& client) {
    auto it = perClient_.find(client);
    // A client whose count reaches zero is erased, so the map holds only clients with connections.
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

// The one waiting longest for a request head is closed; false when none waits.
bool ConnectionBook::makeRoom(std::vector<std::shared_ptr<Waiter>>& released) {
    if (waiting_.empty()) return false;
    // The front is the one listed longest, as startWaiting appends at the end.
    Place& victim = *waiting_.front();
    victim.leaving_ = true;
    ++leaving_;
    // Forgotten now and marked uncounted, so the Place's destructor does not forget the client a
    // second time.
    if (victim.counted_) forget(victim.client_);
    victim.counted_ = false;
    ++closedForRoom_;
    victim.waiter_->endWait(true);
    released.emplace_back();
    victim.unlist(released.back());
    return true;
}

ConnectionBook::Admission ConnectionBook::admit(const Address& client, bool counted) {
    std::vector<std::shared_ptr<Waiter>> released;  // let go of after the lock
    std::lock_guard lock(mutex_);
    // An uncounted admission skips the per-client limit and adds nothing to perClient_.
    if (counted) {
        auto it = perClient_.find(client);
        if (it != perClient_.end() && it->second >= maxPerClient_) {
            ++refusedPerClient_;
            return {Refusal::PerClient, nullptr};
        }
    }
    // A leaving connection stays in open_ until its Place is destroyed; subtracting it stops room
    // being made twice for one closing. With a limit of 10, 10 open and 1 leaving, 9 < 10 admits
    // without another victim.
    if (open_ - leaving_ >= maxConnections_ && !makeRoom(released)) {
        ++refusedFull_;
        return {Refusal::Full, nullptr};
    }
    if (counted) ++perClient_[client];
    ++open_;
    return {Refusal::None, std::unique_ptr<Place>(new Place(*this, client, counted))};
}

// The moved-from object's book_ becomes null, so its destructor forgets nothing.
ConnectionBook::Forwarded::Forwarded(Forwarded&& other) noexcept
    : book_(std::exchange(other.book_, nullptr)), client_(other.client_) {}

ConnectionBook::Forwarded& ConnectionBook::Forwarded::operator=(Forwarded&& other) noexcept {
    if (this != &other) {
        // Destroying in place first gives back this object's own count.
        this->~Forwarded();
        book_ = std::exchange(other.book_, nullptr);
        client_ = other.client_;
    }
    return *this;
}

ConnectionBook::Forwarded::~Forwarded() {
    if (!book_) return;
    std::lock_guard lock(book_->mutex_);
    book_->forget(client_);
    book_ = nullptr;
}

// Counts toward the per-client limit only, not toward open_; a refusal returns one with no book.
ConnectionBook::Forwarded ConnectionBook::takeForwarded(const Address& client) {
    std::lock_guard lock(mutex_);
    auto it = perClient_.find(client);
    if (it != perClient_.end() && it->second >= maxPerClient_) {
        ++refusedPerClient_;
        return {};
    }
    ++perClient_[client];
    return {this, client};
}

void ConnectionBook::beginStop() {
    std::lock_guard lock(mutex_);
    stopBegun_ = true;
    // The places stay listed; dropWaiting takes them off.
    for (Place* place : waiting_) place->waiter_->endWait(false);
}

void ConnectionBook::dropWaiting() {
    std::vector<std::shared_ptr<Waiter>> released;
    std::lock_guard lock(mutex_);
    while (!waiting_.empty()) {
        released.emplace_back();
        waiting_.front()->unlist(released.back());
    }
}

// False when the deadline passes with connections still open.
bool ConnectionBook::waitUntilAllClosed(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return allClosed_.wait_until(lock, deadline, [this] { return open_ == 0; });
}

std::size_t ConnectionBook::open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

ConnectionCounts ConnectionBook::counts() const {
    std::lock_guard lock(mutex_);
    return {open_, refusedPerClient_, refusedFull_, closedForRoom_};
}

}  // namespace vimbrel::service
