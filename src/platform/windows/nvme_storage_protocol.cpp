#include "platform/windows/nvme_storage_protocol.h"

#include "platform/windows/nvme_log_page_reader.h"

namespace corvell {

std::optional<NvmeSmartResult> NvmeStorageProtocol::read(int64_t diskNumber) {
  if (diskNumber < 0) return std::nullopt;
  const std::optional<nvme::LogPage> page = readNvmeHealthLogPage(diskNumber);
  if (!page) return std::nullopt;
  return NvmeSmartResult::fromLogPage(*page);
}

}  // namespace corvell
