#include "file_chores.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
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
    bool done = false;  // these two under Shared::mutex
    bool ok = false;
};

struct FileChores::Shared {
    void work();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Chore>> queue;
    bool busy = false;  // a chore is being performed
    bool stopping = false;
    UniqueFd finished;  // eventfd, written once for every chore done; the caller waits on it
};

FileChores::~FileChores() {
    if (!worker_.joinable()) return;
    bool idle = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        idle = !shared_->busy && shared_->queue.empty();
    }
    shared_->wake.notify_one();
    if (idle)
        worker_.join();
    else
        worker_.detach();  // it holds `shared_` and ends after its last chore
}

bool FileChores::empty(EventWait& wait, UniqueFd file) {
    return run(wait, std::make_shared<Chore>(Chore{std::move(file), true}));
}

bool FileChores::close(EventWait& wait, UniqueFd file) {
    return run(wait, std::make_shared<Chore>(Chore{std::move(file), false}));
}

bool FileChores::run(EventWait& wait, const std::shared_ptr<Chore>& chore) {
    if (isSmall(chore->file.get()) || !started()) {  // here, on the host's thread
        const bool ok = chore->perform();
        throwIfCancelled(wait);  // as from the worker: done, and the host told it is going away
        return ok;
    }
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back(chore);
    }
    s.wake.notify_one();
    throwIfCancelled(wait);  // a host going away leaves at once, whatever the chore's pace
    for (;;) {
        // Cleared before the look at `done`, so a chore finishing after the look
        // leaves the descriptor readable for the wait.
        std::uint64_t count = 0;
        ssize_t ignored = ::read(s.finished.get(), &count, sizeof count);
        (void)ignored;
        {
            std::lock_guard lock(s.mutex);
            if (chore->done) return chore->ok;
        }
        waitReady(wait, s.finished.get(), POLLIN, -1);
    }
}

bool FileChores::isSmall(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= SmallFileBytes;
}

bool FileChores::started() {
    if (worker_.joinable()) return true;
    if (!shared_) shared_ = std::make_shared<Shared>();
    if (!shared_->finished) shared_->finished.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared_->finished) return false;
    try {
        worker_ = std::thread([shared = shared_] { shared->work(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void FileChores::Shared::work() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;  // told to stop, and nothing is left to do
        const std::shared_ptr<Chore> chore = std::move(queue.front());
        queue.pop_front();
        busy = true;
        lock.unlock();
        const bool ok = chore->perform();
        lock.lock();
        busy = false;
        chore->done = true;
        chore->ok = ok;
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(finished.get(), &one, sizeof one);  // cannot fail short of a counter overflow
        (void)ignored;
    }
}

}  // namespace vimbrel
