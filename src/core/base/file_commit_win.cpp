#include <windows.h>

#include <algorithm>

#include "core/base/file_commit.h"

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

// Every sharing flag: a virus scanner or a backup tool looking at the new file must not make
// our own open fail.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Flushes the closed file at `path` through a handle of its own.
std::string flushClosedFile(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemText(GetLastError());
  const bool flushed = FlushFileBuffers(file);
  const DWORD error = flushed ? 0 : GetLastError();
  CloseHandle(file);
  return flushed ? std::string() : systemText(error);
}

// Whether some process has `path` open: opening it while sharing nothing then fails with a
// sharing violation. A file we may not read at all is a matter of rights, not of waiting.
bool openElsewhere(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Whether a failed replace may go through once another process lets go of a file. Windows
// refuses to move over a file that is open (with "access denied" when the holder shares
// deleting, a sharing violation when not), and the new file itself may be held for a moment by
// a scanner.
bool worthWaiting(DWORD error, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  return error == ERROR_ACCESS_DENIED && (openElsewhere(to) || openElsewhere(from));
}

}  // namespace

std::string flushToDisk(int, const std::filesystem::path&) {
  // The toolkit's own handle often has no C runtime descriptor to give: the file is flushed once
  // it is closed, in replaceInOneStep.
  return {};
}

std::string replaceInOneStep(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::chrono::milliseconds patience) {
  if (std::string unflushed = flushClosedFile(from); !unflushed.empty()) return unflushed;
  // The C runtime's rename refuses an existing target; MoveFileEx replaces it, and with
  // write-through returns only once the move is on the disk. An editor, a backup tool or the
  // other program reading the file holds it for a moment: try again, a little later each time,
  // until the patience runs out.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  DWORD pause = 10;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD error = GetLastError();
    if (!worthWaiting(error, from, to)) return systemText(error);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kFileHeldOpen;
    Sleep(std::min<DWORD>(pause, static_cast<DWORD>(left.count())));
    pause = std::min<DWORD>(pause * 2, 200);
  }
}

}  // namespace corvell
