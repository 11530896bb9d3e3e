#pragma once

// The two system steps of replacing a file whole: pushing the new file's bytes to the disk, and
// putting it in the old one's place in one step. Plain C++ for the Win32 side.

#include <chrono>
#include <filesystem>
#include <string>

namespace corvell {

// Pushes the written bytes of the open file `handle` (a C runtime descriptor, or -1 when the
// system gave none) at `path` to the disk. Empty on success, else the system's reason. On Windows
// the file is flushed after it is closed, by replaceInOneStep.
std::string flushToDisk(int handle, const std::filesystem::path& path);

// Said when the old file stayed open in another program for longer than the replace waits.
inline constexpr const char* kFileHeldOpen =
    "another program has the file open (an editor, a backup tool or the other Corvell "
    "program); close it and try again";

// Puts the file `from` in the place of `to`, replacing it in one step. Empty on success, else the
// reason. On Windows a file that another process holds open cannot be replaced: the step is
// tried again for up to `patience`, then answers kFileHeldOpen with `to` untouched and `from`
// still there. Elsewhere the step never waits.
std::string replaceInOneStep(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::chrono::milliseconds patience);

}  // namespace corvell
