#pragma once

// The byte layout of the storage query that asks a Windows NVMe driver for the SMART / Health
// log page (IOCTL_STORAGE_QUERY_PROPERTY with a protocol-specific property query). Kept free of
// Windows and Qt headers: the Win32 reader includes it, and the layout is tested on every system.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvell::nvme {

inline constexpr uint32_t kIoctlStorageQueryProperty = 0x2D1400;

// One buffer carries both the query and the answer.
inline constexpr size_t kQueryBufferSize = 1024;
inline constexpr size_t kLogPageSize = 512;

// Query (STORAGE_PROPERTY_QUERY + the 40-byte protocol-specific block).
inline constexpr uint32_t kStorageDeviceProtocolSpecificProperty = 50;
inline constexpr uint32_t kPropertyStandardQuery = 0;
inline constexpr uint32_t kProtocolTypeNvme = 3;
inline constexpr uint32_t kNvmeDataTypeLogPage = 2;
inline constexpr uint32_t kSmartHealthLogId = 0x02;
inline constexpr uint32_t kProtocolBlockSize = 40;

// Answer (protocol data descriptor): Version, Size, then the returned protocol block; the page
// follows that block.
inline constexpr size_t kAnswerProtocolDataLengthOffset = 28;
inline constexpr size_t kAnswerPageOffset = 8 + kProtocolBlockSize;
inline constexpr size_t kMinAnswerBytes = kAnswerPageOffset + kLogPageSize;

using LogPage = std::array<uint8_t, kLogPageSize>;

// Writes the health-log query into a zero-filled buffer of kQueryBufferSize bytes.
void writeHealthLogQuery(std::span<uint8_t, kQueryBufferSize> buffer);

// The log page of a driver's answer, or nullopt when the answer is short, reports another page
// length, or is all zero (the drive answered but holds no data).
std::optional<LogPage> extractHealthLogPage(std::span<const uint8_t, kQueryBufferSize> buffer,
                                            uint32_t bytesReturned);

}  // namespace corvell::nvme
