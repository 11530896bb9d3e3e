#pragma once

// The one-copy-per-machine decision rests on a lock of its own, so a program that merely holds
// the show-request port cannot keep Corvell from starting. Plain C++ (no Qt) for the Win32 side.

#include <memory>

namespace corvell {

enum class InstanceLockState {
  acquired,       // this copy is the first
  heldElsewhere,  // another copy runs (possibly another user's)
  unknown,        // the lock could not be asked: the port decides, as it always did
};

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  virtual InstanceLockState state() const = 0;
};

// Windows: a named mutex in the Global namespace; Linux: a lock file in the temporary folder.
// `port` names the lock too, so copies configured for different ports do not meet.
std::unique_ptr<InstanceLock> acquireInstanceLock(int port);

}  // namespace corvell
