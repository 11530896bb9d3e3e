/*
 * Answers nothing, so that programArguments() reads main's argv instead.
 */
#include "core/base/command_line_os.h"

namespace corvell::os {

std::optional<std::vector<std::string>> wideCommandLine() {
  return std::nullopt;
}

}  // namespace corvell::os
