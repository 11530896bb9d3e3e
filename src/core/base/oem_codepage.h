#pragma once

// Console programs on Windows (PowerShell among them) write to a pipe in the OEM code page
// (437, 850, 866, ...), not in UTF-8 and not in the ANSI code page. Plain C++ for the Win32 side.

#include <string>

namespace corvell {

// The text of `bytes` read in this machine's OEM code page, as UTF-16. Elsewhere than on
// Windows: empty (there is no OEM code page; callers read UTF-8 instead).
std::u16string oemCodePageToUtf16(const std::string& bytes);

}  // namespace corvell
