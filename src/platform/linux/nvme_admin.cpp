/*
 * Builds the NVMe health log command byte by byte, low byte first, so the layout does not depend
 * on the host's byte order.
 */
#include "platform/linux/nvme_admin.h"

namespace corvell::linuxsys {

namespace {

void put32(NvmeAdminCommand& block, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put64(NvmeAdminCommand& block, std::size_t offset, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

NvmeAdminCommand buildHealthLogCommand(std::uint64_t bufferAddress) {
  constexpr std::uint8_t kGetLogPage = 0x02;
  constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
  constexpr std::uint32_t kDwords = nvme::kLogPageSize / 4;
  // Zero-filled, so the fields not set below go out as zero.
  NvmeAdminCommand block{};
  block[0] = kGetLogPage;                          // opcode
  put32(block, 4, kAllNamespaces);                 // nsid
  put64(block, 24, bufferAddress);                 // addr
  put32(block, 36, nvme::kLogPageSize);            // data_len
  // NUMDL counts from zero: 512 bytes are 128 dwords, so 127 goes into the upper half and cdw10
  // becomes 0x007F0002.
  put32(block, 40, nvme::kSmartHealthLogId | ((kDwords - 1) << 16));  // cdw10: LID, NUMDL
  return block;
}

}  // namespace corvell::linuxsys
