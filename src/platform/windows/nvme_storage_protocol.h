#pragma once

#include <cstdint>
#include <optional>

#include "core/scan/smart_sources.h"

namespace corvell {

// The NVMe SMART / Health log read straight from Windows' storage stack, for drives smartctl
// cannot reach (Intel VMD / RST RAID).
class NvmeStorageProtocol {
 public:
  // Synchronous, short. Absent for every failure; raises nothing.
  static std::optional<NvmeHealthLog> read(int64_t diskNumber);
};

}  // namespace corvell
