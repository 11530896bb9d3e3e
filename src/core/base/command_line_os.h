#pragma once

// The program's command line as the system holds it. Plain C++ (the Win32 side compiles without
// Qt); command_line_win.cpp and command_line_other.cpp implement it.

#include <optional>
#include <string>
#include <vector>

namespace corvell::os {

// On Windows: the arguments from the wide command line, in UTF-8, the program's name first.
// main's argv holds them in the ANSI code page, where a folder or a serial number with a
// character outside it arrives as '?'. Elsewhere nothing: argv is the system's own bytes.
std::optional<std::vector<std::string>> wideCommandLine();

}  // namespace corvell::os
