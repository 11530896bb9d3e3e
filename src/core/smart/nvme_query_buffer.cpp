#include "core/smart/nvme_query_buffer.h"

#include <algorithm>
#include <cstring>

namespace corvell::nvme {

namespace {

void putLe32(std::span<uint8_t, kQueryBufferSize> buffer, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLe32(std::span<const uint8_t, kQueryBufferSize> buffer, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(buffer[offset + i]) << (8 * i);
  return value;
}

}  // namespace

void writeHealthLogQuery(std::span<uint8_t, kQueryBufferSize> buffer) {
  putLe32(buffer, 0, kStorageDeviceProtocolSpecificProperty);
  putLe32(buffer, 4, kPropertyStandardQuery);
  putLe32(buffer, 8, kProtocolTypeNvme);
  putLe32(buffer, 12, kNvmeDataTypeLogPage);
  putLe32(buffer, 16, kSmartHealthLogId);
  putLe32(buffer, 20, 0);                   // no sub-value
  putLe32(buffer, 24, kProtocolBlockSize);  // the page follows the protocol block
  putLe32(buffer, 28, kLogPageSize);
}

std::optional<LogPage> extractHealthLogPage(std::span<const uint8_t, kQueryBufferSize> buffer,
                                            uint32_t bytesReturned) {
  if (bytesReturned < kMinAnswerBytes) return std::nullopt;
  if (getLe32(buffer, kAnswerProtocolDataLengthOffset) != kLogPageSize) return std::nullopt;
  // The returned data offset is not trusted: drivers fill it inconsistently, the page always
  // sits right after the protocol block.
  LogPage page;
  std::memcpy(page.data(), buffer.data() + kAnswerPageOffset, kLogPageSize);
  if (std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0; })) return std::nullopt;
  return page;
}

}  // namespace corvell::nvme
