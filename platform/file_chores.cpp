#include "file_chores.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "retry_eintr.h"

namespace vimbrel {

struct FileChores::Chore {
    // The calls themselves; true when the one the chore is for succeeded.
    bool perform() {
        if (!emptyFirst) return file.reset() == 0;
        const bool emptied = retryOnEintr([this] { return ::ftruncate(file.get(), 0); }) == 0;
        file.reset();  // the caller's own descriptor keeps the file open
        return emptied;
    }

    UniqueFd file;
    bool emptyFirst = false;
    bool done = false;  // these two under FileChores::mutex_
    bool ok = false;
};

FileChores::~FileChores() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

bool FileChores::empty(EventWait& wait, UniqueFd file) {
    return run(wait, std::make_shared<Chore>(Chore{std::move(file), true}));
}

bool FileChores::close(EventWait& wait, UniqueFd file) {
    return run(wait, std::make_shared<Chore>(Chore{std::move(file), false}));
}

bool FileChores::run(EventWait& wait, const std::shared_ptr<Chore>& chore) {
    if (!started()) return chore->perform();  // no worker to be had: here, on the host's thread
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(chore);
    }
    wake_.notify_one();
    for (;;) {
        // Cleared before the look at `done`, so a chore finishing after the look
        // leaves the descriptor readable for the wait.
        std::uint64_t count = 0;
        ssize_t ignored = ::read(finished_.get(), &count, sizeof count);
        (void)ignored;
        {
            std::lock_guard lock(mutex_);
            if (chore->done) return chore->ok;
        }
        waitReady(wait, finished_.get(), POLLIN, -1);
    }
}

bool FileChores::started() {
    if (worker_.joinable()) return true;
    if (!finished_) finished_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!finished_) return false;
    try {
        worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void FileChores::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // told to stop, and nothing is left to do
        const std::shared_ptr<Chore> chore = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const bool ok = chore->perform();
        lock.lock();
        chore->done = true;
        chore->ok = ok;
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(finished_.get(), &one, sizeof one);  // cannot fail short of a counter overflow
        (void)ignored;
    }
}

}  // namespace vimbrel
