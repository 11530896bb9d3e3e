#pragma once

// Which window messages mean "a volume came or went". Plain C++ so the Win32 listener and every
// platform's tests share one filter.

#include <cstdint>
#include <cstring>

namespace corvell {

inline constexpr std::uint32_t kWmDeviceChange = 0x0219;
inline constexpr std::uintptr_t kDbtDeviceArrival = 0x8000;
inline constexpr std::uintptr_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr std::uint32_t kDbtDevTypVolume = 2;

// `header` is the message's lParam: a DEV_BROADCAST_HDR whose 32-bit device type sits at byte
// offset 4 (after the 32-bit size). Arrival and completed removal of a volume only; a removal
// that is merely pending, a port or an interface arrival, or a message without a header is not
// a change of the drive list.
inline bool isVolumeChangeMessage(std::uint32_t message, std::uintptr_t wParam,
                                  const void* header) {
  if (message != kWmDeviceChange) return false;
  if (wParam != kDbtDeviceArrival && wParam != kDbtDeviceRemoveComplete) return false;
  if (header == nullptr) return false;
  std::uint32_t deviceType = 0;
  std::memcpy(&deviceType, static_cast<const unsigned char*>(header) + 4, sizeof deviceType);
  return deviceType == kDbtDevTypVolume;
}

}  // namespace corvell
