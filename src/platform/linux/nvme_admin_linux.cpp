/*
 * Sends the prepared command block to a drive through an ioctl and copies the returned health page
 * out of a per-thread buffer.
 */
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/nvme_admin.h"

namespace corvell::linuxsys {

// The memcpy into the kernel's struct below relies on both having the same size.
static_assert(sizeof(nvme_admin_cmd) == kNvmeAdminCommandSize);

std::optional<nvme::LogPage> readNvmeHealthLogPage(const std::string& devicePath) noexcept {
  const int fd = ::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  alignas(4096) static thread_local std::uint8_t buffer[nvme::kLogPageSize];
  // The buffer outlives the call, so without clearing it an earlier drive's page could pass for
  // this one's.
  std::memset(buffer, 0, sizeof buffer);
  const NvmeAdminCommand block = buildHealthLogCommand(reinterpret_cast<std::uintptr_t>(buffer));
  nvme_admin_cmd command{};
  std::memcpy(&command, block.data(), block.size());
  const int status = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
  ::close(fd);
  if (status != 0) return std::nullopt;  // -1: refused; > 0: the controller's error status
  nvme::LogPage page{};
  std::copy(std::begin(buffer), std::end(buffer), page.begin());
  if (std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return page;
}

}  // namespace corvell::linuxsys
