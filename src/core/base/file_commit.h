#pragma once

// The two system steps of replacing a file whole: pushing the new file's bytes to the disk, and
// putting it in the old one's place in one step. Plain C++ for the Win32 side.

#include <filesystem>
#include <string>

namespace corvell {

// Pushes the written bytes of the open file `handle` (a C runtime descriptor, or -1 when the
// system gave none) at `path` to the disk. Empty on success, else the system's reason. On Windows
// the file is flushed after it is closed, by replaceInOneStep.
std::string flushToDisk(int handle, const std::filesystem::path& path);

// Puts the file `from` in the place of `to`, replacing it in one step. Empty on success, else the
// system's reason.
std::string replaceInOneStep(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvell
