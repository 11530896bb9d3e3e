#include "core/base/app_paths_os.h"

namespace corvell::os {

// A Linux program keeps its data in the user's data folder, not beside a system-wide binary.
std::u16string programFilesFolder() {
  return {};
}

bool fileNamesIgnoreCase() {
  return false;
}

bool dataFolderFollowsXdg() {
  return true;
}

}  // namespace corvell::os
