#include "platform/windows/system_folder.h"

namespace corvell::os {

std::u16string windowsSystemFolder() {
  return {};
}

bool bareNamesSearchCurrentFolder() {
  return false;
}

}  // namespace corvell::os
