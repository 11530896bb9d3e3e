#pragma once

// Where Windows keeps its own tools. Plain C++ (the Win32 side compiles without Qt):
// system_folder_win.cpp and system_folder_other.cpp implement it.

#include <string>

namespace corvell::os {

// The system folder (GetSystemDirectoryW, C:\Windows\System32); empty elsewhere or when Windows
// cannot say.
std::u16string windowsSystemFolder();

// Whether a program named without a folder is also looked for in the current folder (Windows:
// the program's folder, then the current one, then the system's, then PATH).
bool bareNamesSearchCurrentFolder();

}  // namespace corvell::os
