/*
 * Reports no shared install folder, case-sensitive names and the Windows data rule.
 */
#include "core/base/app_paths_os.h"

namespace corvell::os {

std::u16string programFilesFolder() {
  return {};
}

bool fileNamesIgnoreCase() {
  return false;
}

bool dataFolderFollowsXdg() {
  return false;
}

}  // namespace corvell::os
