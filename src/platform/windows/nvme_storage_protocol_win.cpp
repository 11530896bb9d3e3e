#include <windows.h>
#include <winioctl.h>

#include <memory>
#include <new>
#include <span>
#include <string>

#include "platform/windows/nvme_log_page_reader.h"

namespace corvell {

static_assert(IOCTL_STORAGE_QUERY_PROPERTY == nvme::kIoctlStorageQueryProperty);

namespace {

// Closes the disk handle on every way out.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

std::optional<nvme::LogPage> readNvmeHealthLogPage(int64_t diskNumber) noexcept {
  if (diskNumber < 0) return std::nullopt;
  try {
    const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(diskNumber);
    // Zero-filled: the query leaves every field past the protocol block at zero.
    auto buffer = std::make_unique<uint8_t[]>(nvme::kQueryBufferSize);
    DWORD returned = 0;

    // No read or write access: the property query needs neither, and asking for it would
    // require elevation.
    HandleCloser disk{CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr)};
    if (disk.handle == INVALID_HANDLE_VALUE) return std::nullopt;

    std::span<uint8_t, nvme::kQueryBufferSize> bytes(buffer.get(), nvme::kQueryBufferSize);
    nvme::writeHealthLogQuery(bytes);
    if (!DeviceIoControl(disk.handle, IOCTL_STORAGE_QUERY_PROPERTY, buffer.get(),
                         static_cast<DWORD>(nvme::kQueryBufferSize), buffer.get(),
                         static_cast<DWORD>(nvme::kQueryBufferSize), &returned, nullptr))
      return std::nullopt;
    return nvme::extractHealthLogPage(bytes, returned);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace corvell
