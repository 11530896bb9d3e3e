#pragma once

// Where volume arrivals and removals come from on each platform. Plain C++ (no Qt) so the Win32
// source builds with the bare Windows headers as well.

#include <functional>
#include <memory>
#include <string>

namespace corvell {

class DeviceChangeSource {
 public:
  virtual ~DeviceChangeSource() = default;

  // Begins watching; `onVolumeChange` runs on this thread for every raw change seen (the
  // listener above debounces). False, with `error` set, when the platform refused; the source
  // has then released everything it took.
  virtual bool start(std::function<void()> onVolumeChange, std::string& error) = 0;

  // Stops watching and releases everything; start may be called again afterwards.
  virtual void stop() = 0;

  // Hosts without a native event loop (the Win32 test program) drain the source's messages
  // through this; under Qt the event dispatcher already does.
  virtual void pump() {}
};

// The running platform's source: a hidden window receiving device-change broadcasts on Windows,
// the mount table on Linux.
std::unique_ptr<DeviceChangeSource> makePlatformDeviceChangeSource();

// Linux: watches `mountInfoPath` (normally /proc/self/mountinfo) for a changed set of mount
// points.
std::unique_ptr<DeviceChangeSource> makeMountTableSource(const std::string& mountInfoPath);

}  // namespace corvell
