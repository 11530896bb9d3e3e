// corvell-install-runner: the last step of an update, started by the update service (as the
// system) from the service's own folder, where only administrators and the system can write. It
// waits for the service to end, so that nothing of the program folder is in use while Windows
// Installer replaces it (the service's own files included), runs the installer on the package the
// service checked, leaves the outcome in the result file for every person's Corvell, and starts
// Corvell again in the sessions the service ended it in. Plain C++ and linked statically: it
// loads nothing from the program folder it updates.
//
//   corvell-install-runner --wait-for PID --installer MSIEXEC --package FILE --log FILE
//                          --result FILE --program CORVELL --channel NAME --version VERSION
//                          [--session N]...
#include <chrono>
#include <codecvt>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/windows/update_service_os.h"

namespace {

std::string utf8(const std::u16string& text) {
  return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>().to_bytes(text);
}

// UTC, microseconds: the form the program's own readers take.
std::string utcNow() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &seconds);
#else
  gmtime_r(&seconds, &tm);
#endif
  const long long micros = (now.time_since_epoch().count() % 1000000 + 1000000) % 1000000;
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::u16string> words = corvell::os::programArguments(argc, argv);
  std::map<std::u16string, std::u16string> named;
  std::vector<std::uint32_t> sessions;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    if (words[i] == u"--session")
      sessions.push_back(static_cast<std::uint32_t>(std::stoul(utf8(words[i + 1]))));
    else
      named[words[i]] = words[i + 1];
  }
  for (const char16_t* required : {u"--wait-for", u"--installer", u"--package", u"--log",
                                   u"--result", u"--program", u"--channel", u"--version"}) {
    if (named[required].empty()) {
      std::fprintf(stderr, "corvell-install-runner is started by Corvell's update service\n");
      return 64;
    }
  }
  if (const auto service = static_cast<std::uint32_t>(std::stoul(utf8(named[u"--wait-for"]))))
    corvell::os::waitForExit(service, 60000);

  std::string failure;
  const long exitCode = corvell::os::runAndWait(
      named[u"--installer"],
      {u"/i", named[u"--package"], u"/qn", u"/norestart", u"/l*v", named[u"--log"]}, &failure);
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(named[u"--package"]), ignored);
  const bool restarted =
      corvell::os::startProgramInSessions(named[u"--program"], u"--minimized", sessions);

  // 3010: installed, and a restart of Windows completes it.
  const bool installed = exitCode == 0 || exitCode == 3010;
  nlohmann::ordered_json result;
  result["channel"] = utf8(named[u"--channel"]);
  result["version"] = utf8(named[u"--version"]);
  result["installed"] = installed;
  if (installed) {
    result["reason"] = "";
  } else if (exitCode < 0) {
    result["reason"] = "Windows Installer could not be started (" + failure + ")";
  } else {
    result["reason"] = "Windows Installer stopped with exit code " + std::to_string(exitCode) +
                       "; its log is " + utf8(named[u"--log"]) +
                       ", and the installed version was kept";
  }
  result["installerExitCode"] = exitCode < 0 ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(exitCode);
  result["at"] = utcNow();
  result["restarted"] = restarted;
  const std::filesystem::path resultPath(named[u"--result"]);
  std::ofstream out(resultPath, std::ios::binary | std::ios::trunc);
  out << result.dump(2) << "\n";
  return out.good() ? 0 : 1;
}
