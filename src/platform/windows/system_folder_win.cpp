#include <windows.h>

#include "platform/windows/system_folder.h"

namespace corvell::os {

std::u16string windowsSystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
}

bool bareNamesSearchCurrentFolder() {
  return true;
}

}  // namespace corvell::os
