// corvell-smart-helper: reads the SMART data of one whole disk for a user who is not root.
// Started through pkexec under the polkit action com.corvell.corvell.read-smart; prints
// smartctl's JSON report of the disk ("smartctl -j --all /dev/NAME") and exits with smartctl's
// exit status. Without smartctl, an NVMe disk's SMART / Health log page is read directly and
// printed as {"corvell_nvme_health_log": "<1024 hex digits>"}.
//
// It runs with root's rights on behalf of any local user, so it does as little as it can: one
// argument, checked against /sys/block (see smart_helper_rules.h); smartctl from a fixed path
// with a fixed argument list, no shell, a clean environment, no inherited descriptors, and a
// time limit. Nothing it is given reaches smartctl except the checked device node.
//
// Exit status: smartctl's when it ran (its report is on standard output); otherwise nothing on
// standard output, one line on standard error, and 64 for a refused argument, 69 when the disk
// cannot be read (no smartctl, no NVMe log), 70 when smartctl could not be run or died, 124 when
// it did not finish in time and was killed.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/linux/nvme_admin.h"
#include "tools/smart_helper/smart_helper_rules.h"

namespace {

using corvell::smarthelper::Paths;

constexpr int kRefused = 64;
constexpr int kUnavailable = 69;
constexpr int kSoftware = 70;
constexpr int kTimedOut = 124;
// Below the 30 s a scan gives one smartctl run: a disk that does not answer by then will not.
constexpr int kTimeLimitMs = 25000;

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "corvell-smart-helper: %s\n", message.c_str());
  return code;
}

Paths helperPaths() {
  Paths paths;
#ifdef CORVELL_SMART_HELPER_TESTING
  // The test build reads a fixture machine; the installed helper has no such hook.
  if (const char* root = std::getenv("CORVELL_SYSROOT"); root && *root) {
    const std::string r(root);
    paths = Paths{r + paths.sysBlock, r + paths.sysClassBlock, r + paths.dev, r + paths.smartctl};
  }
#endif
  return paths;
}

int timeLimitMs() {
#ifdef CORVELL_SMART_HELPER_TESTING
  if (const char* limit = std::getenv("CORVELL_SMART_HELPER_LIMIT_MS")) return std::atoi(limit);
#endif
  return kTimeLimitMs;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// smartctl -j --all NODE, with nothing of the caller's environment, descriptors or signal state.
int runSmartctl(const std::string& smartctl, const std::string& node) {
  sigset_t childSignal, previous;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, &previous);

  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return fail(kSoftware, std::string("cannot start smartctl: ") + std::strerror(errno));
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      if (null != STDIN_FILENO) ::close(null);
    }
    ::close_range(3, ~0U, 0);
    const char* argv[] = {"smartctl", "-j", "--all", node.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};
    ::execve(smartctl.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    std::fprintf(stderr, "corvell-smart-helper: cannot run %s: %s\n", smartctl.c_str(),
                 std::strerror(errno));
    ::_exit(kSoftware);
  }

  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const int limit = timeLimitMs();
  deadline.tv_sec += limit / 1000;
  deadline.tv_nsec += static_cast<long>(limit % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return fail(kSoftware, "lost track of smartctl");
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return fail(kTimedOut, "smartctl did not answer within " + std::to_string(limit / 1000) +
                                 " s for " + node + " and was stopped");
    }
    ::sigtimedwait(&childSignal, nullptr, &left);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return fail(kSoftware, "smartctl ended by signal " + std::to_string(WTERMSIG(status)));
}

int printNvmeHealthLog(const std::string& node) {
  const auto page = corvell::linuxsys::readNvmeHealthLogPage(node);
  if (!page) return fail(kUnavailable, "cannot read the NVMe health log of " + node);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : *page) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  std::printf("{\"corvell_nvme_health_log\":\"%s\"}\n", hex.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail(kRefused, "usage: corvell-smart-helper /dev/NAME (one whole disk)");
  const Paths paths = helperPaths();
  const corvell::smarthelper::Verdict verdict = corvell::smarthelper::checkDevice(argv[1], paths);
  if (!verdict.disk) {
    return fail(kRefused, "refused \"" + corvell::smarthelper::printable(argv[1]) +
                              "\": " + verdict.refusal);
  }
  if (isExecutableFile(paths.smartctl)) return runSmartctl(paths.smartctl, verdict.disk->node);
  if (verdict.disk->name.rfind("nvme", 0) == 0) return printNvmeHealthLog(verdict.disk->node);
  return fail(kUnavailable, "smartctl is not installed (package smartmontools)");
}
