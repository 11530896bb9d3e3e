/*
 * Builds the argument list from the system's wide command line when there is one, else from argv.
 */
#include "core/base/command_line.h"

#include "core/base/command_line_os.h"

namespace corvell {

QStringList programArguments(int argc, char** argv) {
  QStringList arguments;
  if (const std::optional<std::vector<std::string>> wide = os::wideCommandLine()) {
    // These strings are UTF-8, unlike argv below.
    for (const std::string& argument : *wide) arguments << QString::fromStdString(argument);
    return arguments;
  }
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

}  // namespace corvell
