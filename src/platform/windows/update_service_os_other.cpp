/*
 * Implements the service layer with POSIX calls. Both ways to start a program go through spawn,
 * which turns the UTF-16 words into UTF-8 and calls posix_spawn; runAndWait and waitForExit then
 * collect the ended child with waitpid. Calls that need Windows give fixed answers, such as a
 * failure text for a signature or notInstalled for a service start.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <codecvt>
#include <cstring>
#include <filesystem>
#include <locale>
#include <thread>

extern char** environ;

#include "platform/windows/update_service_os.h"

// Only Windows has the service. Elsewhere the service's steps do what they can for the tests that
// run the installing job here: a folder only this account can reach, no programs to end.
namespace corvell::os {

std::string makePrivateFolder(const std::u16string& path) {
  std::error_code error;
  const std::filesystem::path folder(path);
  std::filesystem::remove_all(folder, error);
  // create_directories answers false for a folder that is already there, so a removal that failed
  // above ends as an error instead of passing an old folder off as empty.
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
  // No program can be started here, so only an empty list counts as "every one started"; that is
  // the list endProgramsAt answers.
  return sessions.empty();
}

namespace {
std::string utf8(const std::u16string& text) {
  return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>().to_bytes(text);
}

pid_t spawn(const std::u16string& program, const std::vector<std::u16string>& arguments,
            std::string* why) {
  std::vector<std::string> words{utf8(program)};
  for (const std::u16string& a : arguments) words.push_back(utf8(a));
  // argv points into the strings of words, so words must be complete first: a later push_back
  // could move them and leave the pointers dangling.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number rather than setting errno, and takes argv[0] as a path
  // without searching PATH.
  const int error = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    if (why) *why = std::string(std::strerror(error));
    return 0;
  }
  return pid;
}
}  // namespace

std::u16string commandLine(const std::u16string& program,
                           const std::vector<std::u16string>& arguments) {
  std::u16string line = program;
  for (const std::u16string& a : arguments) line += u" " + a;
  return line;
}

std::uint32_t startDetached(const std::u16string& program,
                            const std::vector<std::u16string>& arguments, std::string* why) {
  return static_cast<std::uint32_t>(spawn(program, arguments, why));
}

long runAndWait(const std::u16string& program, const std::vector<std::u16string>& arguments,
                std::string* why) {
  const pid_t pid = spawn(program, arguments, why);
  if (pid == 0) return -1;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so only EINTR leads to another
  // round.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and also answers -1, but `why` then stays as it
  // was.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls, because waitpid waits only for own children while `pid` may belong to another process.
// With 0 milliseconds it returns without a look.
void waitForExit(std::uint32_t pid, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    // A child of ours that ended stays a zombie until reaped: reap it if it is ours.
    waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    // Signal 0 delivers nothing; it only tests whether the process can be reached.
    if (kill(static_cast<pid_t>(pid), 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::uint32_t ownProcessId() { return static_cast<std::uint32_t>(getpid()); }

// Reads the words as UTF-8; from_bytes throws std::range_error for bytes that are not.
std::vector<std::u16string> programArguments(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(
        std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>().from_bytes(argv[i]));
  return arguments;
}

ServiceStart startUpdateService(const std::u16string&, std::string*) {
  return ServiceStart::notInstalled;
}

bool updateServiceRunning() { return false; }

}  // namespace corvell::os
