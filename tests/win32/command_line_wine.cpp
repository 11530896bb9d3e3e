// The programs' arguments from the wide command line: a data folder or a serial number with
// characters outside the ANSI code page arrives intact, where main's argv turns them into '?'.
// Pure Win32, no Qt: this program starts itself with such arguments and the child compares.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/command_line_os.h"

namespace {

// UTF-8: "C:\Données\Дарья\データ" and a serial "SN-Ωμέγα-✓", a quoted argument with spaces.
const std::vector<std::string> kArguments = {
    "--data",
    "C:\\Donn\xC3\xA9"
    "es\\\xD0\x94\xD0\xB0\xD1\x80\xD1\x8C\xD1\x8F\\\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",
    "--history", "SN-\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1-\xE2\x9C\x93", "two words"};

std::wstring wide(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") {
    const auto arguments = corvell::os::wideCommandLine();
    if (!arguments || arguments->size() != kArguments.size() + 2) return 2;
    for (size_t i = 0; i < kArguments.size(); ++i)
      if ((*arguments)[i + 2] != kArguments[i]) return 3;
    // What the ANSI argv made of the same: the fault the wide command line avoids.
    const bool ansiLost = std::string(argv[3]) != kArguments[1];
    std::printf("     argv in the ANSI code page %s the folder's name\n",
                ansiLost ? "lost" : "kept");
    return 0;
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --child";
  for (const std::string& argument : kArguments) line += L" \"" + wide(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  DWORD code = 1;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  const bool ok = code == 0;
  std::printf("%s every argument arrives whole through the wide command line (child exit %lu)\n",
              ok ? "ok  " : "FAIL", code);
  const auto own = corvell::os::wideCommandLine();
  const bool first =
      own && !own->empty() && own->front().find("command_line_wine") != std::string::npos;
  std::printf("%s the program's own name comes first\n", first ? "ok  " : "FAIL");
  std::printf("%s\n", ok && first ? "all passed" : "FAILED");
  return ok && first ? 0 : 1;
}
