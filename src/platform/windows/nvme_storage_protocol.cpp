/*
 * Turns a disk number into a parsed NVMe health log, or nullopt when the number is negative or no
 * page was read.
 */
#include "platform/windows/nvme_storage_protocol.h"

#include "platform/windows/nvme_log_page_reader.h"

namespace corvell {

std::optional<NvmeHealthLog> NvmeStorageProtocol::read(int64_t diskNumber) {
  if (diskNumber < 0) return std::nullopt;
  const std::optional<nvme::LogPage> page = readNvmeHealthLogPage(diskNumber);
  if (!page) return std::nullopt;
  return NvmeHealthLog::fromLogPage(*page);
}

}  // namespace corvell
