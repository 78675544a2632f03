#include "file_chores.h"

#include <sys/stat.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "failure.h"
#include "file_open.h"
#include "platform_system/sockets.h"
#include "wake_signal.h"

namespace vimbrel {

struct FileChores::Chore {
    // The cut itself; true when it succeeded.
    bool perform() {
        const bool cut = cutFile(file.get(), length);
        file.reset();  // the caller's own descriptor keeps the file open
        return cut;
    }

    UniqueFd file;
    std::uint64_t length = 0;
    std::unique_ptr<WakeSignal> finished{};  // raised once the worker is done with it; the caller waits on it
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

bool FileChores::cut(EventWait& wait, UniqueFd file, std::uint64_t length) {
    return run(wait, std::make_shared<Chore>(Chore{std::move(file), length}));
}

bool FileChores::cutHeld(EventWait& wait, int fd, std::uint64_t length) {
    if (isQuick(fd, length)) {  // runs here, so no descriptor that may outlive `fd` is needed
        const bool cut = cutHeldFile(fd, length);
        throwIfCancelled(wait);  // as run() does
        return cut;
    }
    UniqueFd again = sameFileAgain(fd);
    return again && cut(wait, std::move(again), length);
}

bool FileChores::run(EventWait& wait, const std::shared_ptr<Chore>& chore) {
    if (isQuick(chore->file.get(), chore->length) || !signalled(*chore) || !started()) {  // here, on the host's thread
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
        {
            std::lock_guard lock(s.mutex);
            if (chore->done) return chore->ok;
        }
        // The signal stays raised, so a chore finishing after the look still ends this wait.
        waitReady(wait, chore->finished->fd(), POLLIN, -1);
    }
}

bool FileChores::signalled(Chore& chore) {
    try {
        chore.finished = std::make_unique<WakeSignal>();
    } catch (const Failure&) {
        return false;
    }
    return true;
}

bool FileChores::isQuick(int fd, std::uint64_t length) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= length + SmallFileBytes) return true;
    return onlyInMemory(fd);
}

bool FileChores::started() {
    if (worker_.joinable()) return true;
    if (!shared_) shared_ = std::make_shared<Shared>();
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
        chore->finished->raise();
    }
}

}  // namespace vimbrel
