/*
 * Decodes the NVMe health log page into typed figures and looks up ATA rows by number for callers
 * holding a parsed report.
 */
#include "core/model/smart_report.h"

namespace corvell {

namespace {

// Byte i lands at bit 8 * i, so 0x2C, 0x01 gives 0x012C = 300. The caller keeps offset + bytes
// within 512 and bytes at most 8.
std::uint64_t le(const std::array<std::uint8_t, 512>& page, std::size_t offset, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(page[offset + i]) << (8 * i);
  }
  return value;
}

}  // namespace

NvmeHealthLog NvmeHealthLog::fromLogPage(const std::array<std::uint8_t, 512>& page) {
  NvmeHealthLog log;
  log.criticalWarning = page[0];
  log.temperature = static_cast<std::int64_t>(le(page, 1, 2));
  log.availableSpare = page[3];
  log.availableSpareThreshold = page[4];
  log.percentageUsed = page[5];
  log.dataUnitsWritten = static_cast<std::int64_t>(le(page, 48, 8));
  log.powerOnHours = static_cast<std::int64_t>(le(page, 128, 8));
  log.mediaErrors = static_cast<std::int64_t>(le(page, 160, 8));
  return log;
}

// The pointer aims into ataRows, so changing that vector can invalidate it.
const AtaAttributeRow* SmartReport::row(int id) const {
  for (const AtaAttributeRow& r : ataRows) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

bool SmartReport::hasAnyRow(std::initializer_list<int> ids) const {
  for (int id : ids) {
    if (row(id)) return true;
  }
  return false;
}

}  // namespace corvell
