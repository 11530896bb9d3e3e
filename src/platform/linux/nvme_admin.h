#pragma once

// The NVMe health log read straight from the controller with the Linux admin pass-through
// (NVME_IOCTL_ADMIN_CMD), for NVMe drives smartctl cannot read. The command block is built by a
// plain function so its bytes can be checked on any system.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/smart/nvme_query_buffer.h"

namespace corvell::linuxsys {

// struct nvme_admin_cmd of <linux/nvme_ioctl.h>: 72 bytes, little-endian fields.
inline constexpr std::size_t kNvmeAdminCommandSize = 72;
using NvmeAdminCommand = std::array<std::uint8_t, kNvmeAdminCommandSize>;

// Get Log Page (opcode 0x02) for the SMART / Health log (0x02) of all namespaces (0xFFFFFFFF),
// 512 bytes into the buffer at `bufferAddress`.
NvmeAdminCommand buildHealthLogCommand(std::uint64_t bufferAddress);

// The page of `devicePath` (/dev/nvme0n1), or nullopt for every failure (no such device, no
// rights, a controller that refuses, an all-zero page). Blocks briefly; never throws.
std::optional<nvme::LogPage> readNvmeHealthLogPage(const std::string& devicePath) noexcept;

}  // namespace corvell::linuxsys
