#include <windows.h>

#include <string>

#include "gui/os/instance_lock.h"

namespace corvell {

namespace {

class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(int port) {
    // Global: one copy per machine, whichever user started it.
    const std::wstring name = L"Global\\CV3Instance-" + std::to_wstring(port);
    handle_ = CreateMutexW(nullptr, TRUE, name.c_str());
    const DWORD error = GetLastError();
    if (!handle_) {
      // Another user's copy created it and we may not open it.
      state_ = error == ERROR_ACCESS_DENIED ? InstanceLockState::heldElsewhere
                                            : InstanceLockState::unknown;
    } else if (error == ERROR_ALREADY_EXISTS) {
      state_ = InstanceLockState::heldElsewhere;
      CloseHandle(handle_);
      handle_ = nullptr;
    } else {
      state_ = InstanceLockState::acquired;
    }
  }
  ~MutexLock() override {
    if (handle_) CloseHandle(handle_);
  }
  InstanceLockState state() const override { return state_; }

 private:
  HANDLE handle_ = nullptr;
  InstanceLockState state_ = InstanceLockState::unknown;
};

}  // namespace

std::unique_ptr<InstanceLock> acquireInstanceLock(int port) {
  return std::make_unique<MutexLock>(port);
}

}  // namespace corvell
