#pragma once

// The Win32 calls of the update service and of asking it. Plain C++ (the Win32 side compiles
// without Qt): update_service_os_win.cpp and update_service_os_other.cpp implement it. Every
// answer that can fail carries why, in a person's words; an empty text means it went through.

#include <cstdint>
#include <string>
#include <vector>

namespace corvell::os {

// The service's name with the service control manager.
inline constexpr const char16_t* kUpdateServiceName = u"CorvellService";

// --- the service's side (LocalSystem) ------------------------------------------------------------

// Makes `path` an empty folder whose only access is full control for SYSTEM and Administrators,
// not inherited from its parent.
std::string makePrivateFolder(const std::u16string& path);

// A package's Authenticode signature as Windows judges it, with its signer's certificate (DER)
// and the package's UpgradeCode. `failure` is empty when the signature is intact (a certificate
// chain that ends at a root this machine does not trust still counts: the signer is pinned).
struct PackageSignature {
  std::string failure;
  std::string signerCertificate;
  std::u16string upgradeCode;
};
PackageSignature readPackageSignature(const std::u16string& package);

// Ends every running process whose image is `programPath`; answers the sessions they ran in.
std::vector<std::uint32_t> endProgramsAt(const std::u16string& programPath);

// Starts `programPath` with `arguments` in each session with the session's person's own token (normal
// rights, their environment, their desktop); whether every one started.
bool startProgramInSessions(const std::u16string& programPath, const std::u16string& arguments,
                            const std::vector<std::uint32_t>& sessions);

// --- the installer runner ----------------------------------------------------------------------

// A command line from a program and its arguments, each quoted the way Windows programs split
// their command line (only where needed).
std::u16string commandLine(const std::u16string& program, const std::vector<std::u16string>& arguments);

// Starts `program` with `arguments` without waiting; answers its process id, or 0 with `why`.
std::uint32_t startDetached(const std::u16string& program,
                            const std::vector<std::u16string>& arguments, std::string* why);
// Runs `program` and waits for it; answers its exit code, or -1 with `why` when it did not start.
long runAndWait(const std::u16string& program, const std::vector<std::u16string>& arguments,
                std::string* why);
// Waits up to `milliseconds` for the process `pid` to end.
void waitForExit(std::uint32_t pid, int milliseconds);
std::uint32_t ownProcessId();
// The program's arguments as it was given them (argv[0] left out).
std::vector<std::u16string> programArguments(int argc, char** argv);

// --- the person's side -------------------------------------------------------------------------

enum class ServiceStart { started, alreadyRunning, notInstalled, refused };
// Asks the service control manager to start the update service with one argument. `why` gets
// Windows' reason when it is refused.
ServiceStart startUpdateService(const std::u16string& argument, std::string* why);
// Whether the update service is still starting or running.
bool updateServiceRunning();

}  // namespace corvell::os
