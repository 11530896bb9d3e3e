// Replaces a file whole while another process holds it open, the way an editor, a backup tool
// or the other Corvell program does: the replace waits while the holder lets go soon, and when
// it does not, gives up after its patience with the old file exactly as it was. Pure Win32, no
// Qt: built with MinGW, run under Wine by the test command. The holder is this program started
// again with "--hold FILE SHARING MS".

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/file_commit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The holder: opens the file with the given sharing, says so through the event, keeps it open.
int hold(const wchar_t* file, DWORD sharing, DWORD ms, const wchar_t* event) {
  HANDLE handle = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, event);
  if (ready) SetEvent(ready);
  Sleep(ms);
  CloseHandle(handle);
  return 0;
}

struct Holder {
  PROCESS_INFORMATION process{};
  bool started = false;

  Holder(const fs::path& file, DWORD sharing, DWORD ms) {
    const std::wstring event = L"corvell-held-" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --hold \"" + file.wstring() + L"\" " +
                        std::to_wstring(sharing) + L" " + std::to_wstring(ms) + L" " + event;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process) &&
              WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0;
    CloseHandle(ready);
  }
  ~Holder() {
    if (!process.hProcess) return;
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
};

long long since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

struct Case {
  const char* holder;
  DWORD sharing;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--hold") {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    return hold(wide[2], std::wcstoul(wide[3], nullptr, 10), std::wcstoul(wide[4], nullptr, 10),
                wide[5]);
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const fs::path folder =
      fs::path(temp) / ("corvell-replace-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const fs::path config = folder / "config.json";
  const fs::path fresh = folder / "config.json.1234.tmp";

  // An editor or a backup tool shares reading and writing; the other Corvell program's reader
  // shares reading only; some holders share deleting as well.
  const Case holders[] = {
      {"an editor (read+write sharing)", FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"a reader (read sharing)", FILE_SHARE_READ},
      {"a holder that shares deleting", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}};
  for (const Case& c : holders) {
    const std::string who = c.holder;
    // Let go after 400 ms: the replace waits and goes through.
    write(config, "{\"old\":true}");
    write(fresh, "{\"new\":true}");
    {
      Holder holder(config, c.sharing, 400);
      check(holder.started, who + ": holds config.json");
      const auto start = std::chrono::steady_clock::now();
      const std::string error = corvell::replaceInOneStep(fresh, config, 5000ms);
      const long long took = since(start);
      check(error.empty(), who + ", let go after 400 ms: replaced (" + error + ")");
      check(read(config) == "{\"new\":true}", who + ": the new contents are in place");
      check(!fs::exists(fresh), who + ": the new file was moved, not copied");
      std::printf("     waited %lld ms\n", took);
    }
    // Kept open: the replace gives up after its patience, plainly, and changes nothing.
    write(config, "{\"old\":true}");
    write(fresh, "{\"new\":true}");
    {
      Holder holder(config, c.sharing, 60000);
      const auto start = std::chrono::steady_clock::now();
      const std::string error = corvell::replaceInOneStep(fresh, config, 700ms);
      const long long took = since(start);
      // Wine moves over a file opened with delete sharing, as POSIX does: nothing to wait for.
      if (c.sharing & FILE_SHARE_DELETE && error.empty()) {
        check(read(config) == "{\"new\":true}", who + ": replaced at once");
        continue;
      }
      check(error == corvell::kFileHeldOpen,
            who + ", kept open: says another program has it (" + error + ")");
      check(took >= 650 && took < 3000,
            who + ": gave up after its patience (" + std::to_string(took) + " ms)");
      check(read(config) == "{\"old\":true}", who + ": config.json is unchanged");
      check(fs::exists(fresh), who + ": the new file is left for the caller to remove");
    }
  }

  // A file nobody holds is replaced at once; a folder that is not there fails without waiting.
  write(config, "{\"old\":true}");
  write(fresh, "{\"new\":true}");
  auto start = std::chrono::steady_clock::now();
  check(corvell::replaceInOneStep(fresh, config, 5000ms).empty() && since(start) < 500,
        "a file nobody holds is replaced at once");
  write(fresh, "{\"new\":true}");
  start = std::chrono::steady_clock::now();
  const std::string missing =
      corvell::replaceInOneStep(fresh, folder / "nowhere" / "config.json", 5000ms);
  check(!missing.empty() && missing != corvell::kFileHeldOpen && since(start) < 500,
        "a missing folder fails at once with the system's reason (" + missing + ")");

  fs::remove_all(folder);
  std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
