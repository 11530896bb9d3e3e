/*
 * Syncs a file and renames it over another, handing back the system's error text on failure.
 */
#include "core/base/file_commit.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvell {

std::string flushToDisk(int handle, const std::filesystem::path&) {
  // A handle of -1 fails here too, with a bad descriptor error.
  return ::fsync(handle) == 0 ? std::string() : std::string(std::strerror(errno));
}

std::string replaceInOneStep(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::chrono::milliseconds) {
  std::error_code error;
  std::filesystem::rename(from, to, error);  // rename(2): atomic over an existing file
  return error ? error.message() : std::string();
}

}  // namespace corvell
