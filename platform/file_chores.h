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

// Calls on a file that can take long, run on one worker thread of their own
// while the host waits through its EventWait, so the host's events go on:
// emptying a big file waits for whatever of it is still being written out, and
// a file system may write the whole file out when it is closed (ext4 does for
// one that was emptied before it was written).
//
// A chore that cannot wait for the disk runs right here instead, as handing it
// over costs more than the chore (a thread woken on a busy machine may wait
// long for a core): one on a file of at most SmallFileBytes, and one on a file
// that the file system holds in memory alone (onlyInMemory: a body written
// since it was last emptied, whatever its size). Emptying or closing those
// takes microseconds (a busy disk's journal can still hold it up a few
// milliseconds); a cancelled host then leaves as Cancelled after it.
//
// Each chore owns the descriptor it works on. When the host cancels the wait,
// the caller leaves as Cancelled and the worker still finishes the chore on its
// own. One caller thread at a time; the worker starts with the first chore
// handed over. When the object goes, an idle worker is joined; one still busy
// with a chore (a window closed while a big file was being emptied) is left to
// finish it on its own, so that closing never waits for the file system.
class FileChores {
public:
    static constexpr std::uint64_t SmallFileBytes = 64 * 1024;

    FileChores() = default;
    ~FileChores();
    FileChores(const FileChores&) = delete;
    FileChores& operator=(const FileChores&) = delete;

    // Empties the file and closes `file`, this descriptor of it; true when it was emptied.
    bool empty(EventWait& wait, UniqueFd file);

    // Empties the file `fd` holds through openExclusive, `fd` staying the
    // caller's and open; true when it was emptied. A quick one is emptied here
    // (emptyHeldFile); another through a descriptor of the chore's own
    // (sameFileAgain), as the chore may outlive the call.
    bool emptyHeld(EventWait& wait, int fd);

    // Closes `file`; true when close(2) reported no error (a late write-back can fail here).
    bool close(EventWait& wait, UniqueFd file);

private:
    struct Chore;
    struct Shared;  // what the worker uses: it may outlive the object

    bool run(EventWait& wait, const std::shared_ptr<Chore>& chore);
    static bool isQuick(int fd);  // small, or in memory alone: done here
    static bool signalled(Chore& chore);  // gives it the signal the worker raises; false when none can be made
    bool started();

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace vimbrel
