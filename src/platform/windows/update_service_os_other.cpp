#include <sys/stat.h>

#include <filesystem>

#include "platform/windows/update_service_os.h"

// Only Windows has the service. Elsewhere the service's steps do what they can for the tests that
// run the installing job here: a folder only this account can reach, no programs to end.
namespace corvell::os {

std::string makePrivateFolder(const std::u16string& path) {
  std::error_code error;
  const std::filesystem::path folder(path);
  std::filesystem::remove_all(folder, error);
  if (!std::filesystem::create_directories(folder, error) || error)
    return "the folder " + folder.string() + " could not be made (" + error.message() + ")";
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) return "the folder " + folder.string() + " could not be closed to others";
  return {};
}

PackageSignature readPackageSignature(const std::u16string&) {
  return {"package signatures are checked only on Windows", {}, {}};
}

std::vector<std::uint32_t> endProgramsAt(const std::u16string&) { return {}; }

bool startProgramInSessions(const std::u16string&, const std::u16string&,
                            const std::vector<std::uint32_t>& sessions) {
  return sessions.empty();
}

ServiceStart startUpdateService(const std::u16string&, std::string*) {
  return ServiceStart::notInstalled;
}

bool updateServiceRunning() { return false; }

}  // namespace corvell::os
