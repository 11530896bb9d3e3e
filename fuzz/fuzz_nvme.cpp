// A driver's answer to the NVMe health-log storage query -> the log page -> its decoded figures.

#include <algorithm>
#include <cstring>

#include "core/scan/smart_sources.h"
#include "core/smart/nvme_query_buffer.h"
#include "fuzz_support.h"

using namespace corvell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t bytesReturned;
  std::memcpy(&bytesReturned, data, 4);
  // The driver fills at most the buffer; what it reports may be anything.
  std::array<uint8_t, nvme::kQueryBufferSize> buffer{};
  std::memcpy(buffer.data(), data + 4, std::min(size - 4, buffer.size()));

  const auto page = nvme::extractHealthLogPage(buffer, bytesReturned);
  if (!page) return 0;
  FUZZ_CHECK(bytesReturned >= nvme::kMinAnswerBytes);
  FUZZ_CHECK(std::equal(page->begin(), page->end(), buffer.begin() + nvme::kAnswerPageOffset));
  FUZZ_CHECK(std::any_of(page->begin(), page->end(), [](uint8_t b) { return b != 0; }));

  const NvmeHealthLog r = NvmeHealthLog::fromLogPage(*page);
  FUZZ_CHECK(r.percentageUsed == (*page)[5]);
  FUZZ_CHECK(r.criticalWarning == (*page)[0]);
  FUZZ_CHECK(r.availableSpare >= 0 && r.availableSpare <= 255);
  FUZZ_CHECK(r.temperature >= 0 && r.temperature <= 65535);
  return 0;
}
