#include "core/base/file_commit.h"

#include <windows.h>

namespace corvell {

namespace {

// The system's own text for a Win32 error code, in UTF-8.
std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (length > 0 && text) {
    std::wstring wide(text, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
      wide.pop_back();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    out.resize(bytes > 0 ? bytes : 0);
    if (bytes > 0)
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                          bytes, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  return out.empty() ? "system error " + std::to_string(code) : out;
}

// Flushes the closed file at `path` through a handle of its own.
std::string flushClosedFile(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemText(GetLastError());
  const bool flushed = FlushFileBuffers(file);
  const DWORD error = flushed ? 0 : GetLastError();
  CloseHandle(file);
  return flushed ? std::string() : systemText(error);
}

}  // namespace

std::string flushToDisk(int, const std::filesystem::path&) {
  // The toolkit's own handle often has no C runtime descriptor to give: the file is flushed once
  // it is closed, in replaceInOneStep.
  return {};
}

std::string replaceInOneStep(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The C runtime's rename refuses an existing target; MoveFileEx replaces it, and with
  // write-through returns only once the move is on the disk.
  if (std::string unflushed = flushClosedFile(from); !unflushed.empty()) return unflushed;
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  return systemText(GetLastError());
}

}  // namespace corvell
