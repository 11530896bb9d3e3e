#pragma once

// Whether bytes from the peer wait unread in the operating system for a connected socket, without
// taking them: the show channel asks this before it closes an idle connection to make room, so a
// request that has arrived but not yet been read is never the one thrown away.

#include <cstdint>

namespace corvell {

// True when at least one byte (or the peer's close) waits on `descriptor`. False when nothing
// waits or the socket cannot be asked.
bool socketHasPendingInput(std::intptr_t descriptor);

}  // namespace corvell
