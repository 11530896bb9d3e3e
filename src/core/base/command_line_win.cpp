/*
 * Splits the process's wide command line into arguments and converts each to UTF-8.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "core/base/command_line_os.h"

namespace corvell::os {

std::optional<std::vector<std::string>> wideCommandLine() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const int length = static_cast<int>(wcslen(arguments[i]));
    std::string utf8;
    // This call only measures. With an explicit length no terminating zero is counted.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, arguments[i], length, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      utf8.resize(bytes);
      WideCharToMultiByte(CP_UTF8, 0, arguments[i], length, utf8.data(), bytes, nullptr, nullptr);
    }
    // An empty argument is kept, so later ones hold their positions.
    out.push_back(std::move(utf8));
  }
  LocalFree(arguments);
  return out;
}

}  // namespace corvell::os
