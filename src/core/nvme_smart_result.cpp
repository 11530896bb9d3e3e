#include <algorithm>

#include "core/smart_sources.h"

namespace corvell {

namespace {

uint64_t le(const std::array<uint8_t, 512>& page, size_t offset, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(page[offset + i]) << (8 * i);
  return value;
}

}  // namespace

NvmeSmartResult NvmeSmartResult::fromLogPage(const std::array<uint8_t, 512>& page) {
  NvmeSmartResult r;
  // Percentage Used may exceed 100 on worn drives; health never goes below 0.
  const int percentageUsed = page[5];
  r.healthPercent = std::clamp(100.0 - percentageUsed, 0.0, 100.0);
  // The 16-byte counters: only the low half is read, no drive comes near 2^63 units.
  r.powerOnHours = static_cast<int64_t>(le(page, 128, 8));
  const auto kelvin = static_cast<int64_t>(le(page, 1, 2));
  r.temperatureCelsius = kelvin < 200 ? 0 : kelvin - 273;  // 0 K means "not reported"
  // One data unit is 1,000 blocks of 512 bytes; wraps like the signed counter it comes from.
  r.dataWrittenBytes = static_cast<int64_t>(le(page, 48, 8) * 512000ULL);
  r.mediaErrors = static_cast<int64_t>(le(page, 160, 8));
  r.criticalWarning = page[0];
  r.availableSpare = page[3];
  r.availableSpareThreshold = page[4];
  return r;
}

}  // namespace corvell
