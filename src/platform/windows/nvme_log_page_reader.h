#pragma once

// The raw half of the NVMe health-log reader: asks the disk's driver for the log page. Plain
// header (standard library only) so the Win32 unit builds without Qt.

#include <cstdint>
#include <optional>

#include "core/smart/nvme_query_buffer.h"

namespace corvell {

// The SMART / Health log page of physical disk `diskNumber`, or nullopt for every failure (no
// such disk, access refused, no protocol-specific queries, a short answer, an empty page).
// Never throws. Blocks briefly.
std::optional<nvme::LogPage> readNvmeHealthLogPage(int64_t diskNumber) noexcept;

}  // namespace corvell
