#include <windows.h>
// The known folders' GUIDs defined here (selectany), so no import library has to carry them.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/base/app_paths_os.h"

namespace corvell::os {

std::u16string programFilesFolder() {
  PWSTR path = nullptr;
  // KF_FLAG_DONT_VERIFY: the folder's name is wanted, whether or not it exists right now.
  const HRESULT hr =
      SHGetKnownFolderPath(FOLDERID_ProgramFiles, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::u16string out;
  if (SUCCEEDED(hr) && path) out.assign(reinterpret_cast<const char16_t*>(path));
  CoTaskMemFree(path);
  return out;
}

bool fileNamesIgnoreCase() {
  return true;
}

bool dataFolderFollowsXdg() {
  return false;
}

}  // namespace corvell::os
