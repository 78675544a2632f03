#pragma once

namespace vimbrel {

// One poll(2) of one descriptor (on Windows a socket, through WSAPoll) for
// `events`, blocking up to `timeoutMs` (negative: no limit). Returns what
// poll returns: >0 ready or in error, 0 timed out; a signal never ends it.
int pollOne(int fd, short events, int timeoutMs);

}  // namespace vimbrel
