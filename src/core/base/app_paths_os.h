#pragma once

// The system's part of app_paths: what only the running system can say about folders. Plain C++
// (the Win32 side compiles without Qt); app_paths_win.cpp, app_paths_linux.cpp and
// app_paths_other.cpp implement it.

#include <string>

namespace corvell::os {

// Windows' Program Files folder as Windows knows it (the known folder, never %ProgramFiles%,
// which every user may set for their own programs); empty elsewhere or when Windows cannot say.
std::u16string programFilesFolder();

// Whether this system's file names ignore case (Windows).
bool fileNamesIgnoreCase();

// Whether the data folder follows the XDG rule (Linux) rather than the Windows rule.
bool dataFolderFollowsXdg();

}  // namespace corvell::os
