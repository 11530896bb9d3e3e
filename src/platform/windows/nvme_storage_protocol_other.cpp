#include "platform/windows/nvme_log_page_reader.h"

namespace corvell {

// No storage query here yet; a Linux backend would send the same log page request through the
// NVMe admin command.
std::optional<nvme::LogPage> readNvmeHealthLogPage(int64_t) noexcept {
  return std::nullopt;
}

}  // namespace corvell
