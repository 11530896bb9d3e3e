#include "platform/linux/nvme_admin.h"

namespace corvell::linuxsys {

// No NVMe admin pass-through outside Linux.
std::optional<nvme::LogPage> readNvmeHealthLogPage(const std::string&) noexcept {
  return std::nullopt;
}

}  // namespace corvell::linuxsys
