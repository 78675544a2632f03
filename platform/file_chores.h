#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "event_wait.h"
#include "unique_fd.h"

namespace vimbrel {

// Cutting a file short, which can take long, run on one worker thread of its
// own while the host waits through its EventWait, so the host's events go on:
// a cut waits for whatever of the part cut off is still being written out.
//
// A cut that cannot wait for the disk runs right here instead, as handing it
// over costs more than the cut (a thread woken on a busy machine may wait
// long for a core): one that cuts off at most SmallFileBytes, and one of a
// file that the file system holds in memory alone (onlyInMemory: a body
// written since it was last emptied, whatever its size). Those take
// microseconds (a busy disk's journal can still hold them up a few
// milliseconds); a cancelled host then leaves as Cancelled after it.
//
// Each chore owns the descriptor it works on. When the host cancels the wait,
// the caller leaves as Cancelled and the worker still finishes the chore on its
// own. One caller thread at a time; the worker starts with the first chore
// handed over. When the object goes, an idle worker is joined; one still busy
// with a chore (a window closed while a big file was being cut) is left to
// finish it on its own, so that closing never waits for the file system.
class FileChores {
public:
    static constexpr std::uint64_t SmallFileBytes = 64 * 1024;

    FileChores() = default;
    ~FileChores();
    FileChores(const FileChores&) = delete;
    FileChores& operator=(const FileChores&) = delete;

    // Cuts the file to `length` bytes and closes `file`, this descriptor of it; true when it was cut.
    bool cut(EventWait& wait, UniqueFd file, std::uint64_t length);

    // Cuts the file `fd` holds through openExclusive to `length` bytes, `fd`
    // staying the caller's and open; true when it was cut. A quick one is cut
    // here (cutHeldFile); another through a descriptor of the chore's own
    // (sameFileAgain), as the chore may outlive the call.
    bool cutHeld(EventWait& wait, int fd, std::uint64_t length);

private:
    struct Chore;
    struct Shared;  // what the worker uses: it may outlive the object

    bool run(EventWait& wait, const std::shared_ptr<Chore>& chore);
    static bool isQuick(int fd, std::uint64_t length);  // little cut off, or in memory alone: done here
    static bool signalled(Chore& chore);  // gives it the signal the worker raises; false when none can be made
    bool started();

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace vimbrel
