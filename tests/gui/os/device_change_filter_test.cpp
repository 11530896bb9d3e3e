/*
 * Checks which window messages count as a volume arriving or having been removed. Three conditions
 * must hold together: the message is a device change, its wParam is an arrival or a completed
 * removal, and a header is present with the volume type. The first two rows meet them all, and
 * each later row breaks exactly one.
 */
#include "gui/os/device_change_filter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvell {
namespace {

// DEV_BROADCAST_HDR as Windows lays it out: size, device type, reserved.
struct Header {
  // Three 4-byte fields make 12 bytes.
  std::uint32_t size = 12;
  std::uint32_t deviceType = 0;
  std::uint32_t reserved = 0;
};

TEST(DeviceChangeFilter, OnlyVolumeArrivalAndCompletedRemoval) {
  constexpr std::uint32_t kVolume = 2, kPort = 3, kInterface = 5;
  constexpr std::uintptr_t kRemovePending = 0x8003, kDevNodesChanged = 0x0007;
  struct Case {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uint32_t type;
    // When false, a null header is passed, which must give false rather than be read.
    bool withHeader;
    bool expected;
  };
  const Case cases[] = {
      {kWmDeviceChange, kDbtDeviceArrival, kVolume, true, true},
      {kWmDeviceChange, kDbtDeviceRemoveComplete, kVolume, true, true},
      {kWmDeviceChange, kRemovePending, kVolume, true, false},
      {kWmDeviceChange, kDevNodesChanged, kVolume, true, false},
      {kWmDeviceChange, kDbtDeviceArrival, kPort, true, false},
      {kWmDeviceChange, kDbtDeviceArrival, kInterface, true, false},
      {kWmDeviceChange, kDbtDeviceArrival, kVolume, false, false},
      {0x0010 /* WM_CLOSE */, kDbtDeviceArrival, kVolume, true, false},
  };
  for (const Case& c : cases) {
    Header header;
    header.deviceType = c.type;
    EXPECT_EQ(isVolumeChangeMessage(c.message, c.wParam, c.withHeader ? &header : nullptr),
              c.expected)
        << std::hex << c.message << " " << c.wParam << " type " << c.type;
  }
}

}  // namespace
}  // namespace corvell
