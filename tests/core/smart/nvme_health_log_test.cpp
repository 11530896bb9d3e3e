#include <gtest/gtest.h>

#include <cstring>

#include "core/scan/smart_sources.h"
#include "core/smart/nvme_query_buffer.h"

namespace corvell {
namespace {

using Page = std::array<uint8_t, 512>;

void putLe(Page& page, size_t offset, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) page[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(NvmeHealthLog, DecodesTheHealthPage) {
  Page page{};
  page[0] = 0x04;                  // critical warning: reliability degraded
  putLe(page, 1, 0x0136, 2);       // 310 K
  page[3] = 100;                   // available spare
  page[4] = 10;                    // threshold
  page[5] = 3;                     // percentage used
  putLe(page, 48, 1, 8);           // data units written
  putLe(page, 56, 0xFFFFFFFF, 8);  // data units written, high half: ignored
  putLe(page, 128, 12345, 8);      // power-on hours
  putLe(page, 136, 7, 8);          // power-on hours, high half: ignored
  putLe(page, 160, 2, 8);          // media errors

  const NvmeHealthLog r = NvmeHealthLog::fromLogPage(page);
  EXPECT_EQ(r.percentageUsed, 3);
  EXPECT_EQ(r.temperature, 310);
  EXPECT_EQ(r.availableSpare, 100);
  EXPECT_EQ(r.availableSpareThreshold, 10);
  EXPECT_EQ(r.criticalWarning, 4);
  EXPECT_EQ(r.dataUnitsWritten, 1);
  EXPECT_EQ(r.powerOnHours, 12345);
  EXPECT_EQ(r.mediaErrors, 2);
}

TEST(NvmeHealthLog, WornDrivesAndSignedCounters) {
  Page page{};
  page[5] = 0xFF;
  EXPECT_EQ(NvmeHealthLog::fromLogPage(page).percentageUsed, 255);
  EXPECT_EQ(NvmeHealthLog::fromLogPage(page).temperature, 0);
  // Counters with the top bit set read as signed 64-bit values.
  putLe(page, 160, 0xFFFFFFFFFFFFFFFFULL, 8);
  EXPECT_EQ(NvmeHealthLog::fromLogPage(page).mediaErrors, -1);
}

uint32_t le32(const std::array<uint8_t, nvme::kQueryBufferSize>& b, size_t offset) {
  uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;  // the build hosts are little-endian, like Windows
}

TEST(NvmeQueryBuffer, WritesTheProtocolSpecificQuery) {
  std::array<uint8_t, nvme::kQueryBufferSize> buffer{};
  nvme::writeHealthLogQuery(buffer);
  const uint32_t expected[] = {50, 0, 3, 2, 2, 0, 40, 512};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(le32(buffer, i * 4), expected[i]) << "field " << i;
  for (size_t i = 32; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
}

// What a driver leaves in the buffer: the descriptor, the protocol block, the page at 48.
std::array<uint8_t, nvme::kQueryBufferSize> answer(uint32_t dataLength, uint8_t pageFill) {
  std::array<uint8_t, nvme::kQueryBufferSize> b{};
  nvme::writeHealthLogQuery(b);
  std::memmove(b.data() + 8, b.data(), 40);  // protocol block moves behind Version and Size
  b[0] = 56;
  b[4] = 56;
  for (size_t i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(dataLength >> (8 * i));
  std::memset(b.data() + 48, pageFill, 512);
  return b;
}

TEST(NvmeQueryBuffer, TakesThePageOnlyFromAFullAnswer) {
  const auto good = answer(512, 0x11);
  const auto page = nvme::extractHealthLogPage(good, 560);
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)[0], 0x11);
  EXPECT_EQ((*page)[511], 0x11);

  EXPECT_FALSE(nvme::extractHealthLogPage(good, 559));               // short answer
  EXPECT_FALSE(nvme::extractHealthLogPage(answer(256, 0x11), 560));  // other page length
  EXPECT_FALSE(nvme::extractHealthLogPage(answer(512, 0), 1024));    // drive has no data

  // The page is always read at 48, whatever data offset the driver reports.
  auto shifted = answer(512, 0x22);
  shifted[24] = 99;
  EXPECT_EQ((*nvme::extractHealthLogPage(shifted, 560))[0], 0x22);
}

}  // namespace
}  // namespace corvell
