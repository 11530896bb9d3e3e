// Stand-in for a Windows tool in the Windows test runs: one program copied as powershell.exe,
// smartctl.exe, powercfg.exe and schtasks.exe. It answers from the same case folders as
// tests/fakes/fake_tool (the sh stand-in of the Linux runs) and records every call the same way,
// plus the exact command line it received ("cmdline"): Windows hands a program one string, and
// the arguments in "args" are what CommandLineToArgvW (the splitting PowerShell and the C
// runtime do) makes of it.
//
// The tool's name is its file name; a case folder "<name>.exe" is used when there is one,
// otherwise "<name>" (the tests name smartctl and powercfg without ".exe").
// Case files: "args", "glob", "times", "stdout", "stderr", "delay", "hang", "exit" as in the sh
// stand-in, and two actions in place of its sh "run" code:
//   "when"  two lines, N and a text: answer "stdout" only when the file named by argument N
//           holds the text;
//   "copy"  two lines, N and a path: copy that file to the path given as argument N.
// A case with sh "run" code and neither of these fails the call (exit 96): the test needs sh.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

bool isFile(const std::wstring& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isDir(const std::wstring& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool readFile(const std::wstring& p, std::string& out) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return true;
}

std::string fileText(const std::wstring& p) {
  std::string s;
  readFile(p, s);
  return s;
}

void writeFile(const std::wstring& p, const std::string& data) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  if (!data.empty()) WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr);
  CloseHandle(h);
}

void writeHandle(DWORD which, const std::string& data) {
  HANDLE h = GetStdHandle(which);
  size_t done = 0;
  while (done < data.size()) {
    DWORD put = 0;
    if (!WriteFile(h, data.data() + done, DWORD(data.size() - done), &put, nullptr) || put == 0) return;
    done += put;
  }
}

void makeDirs(const std::wstring& p) {
  for (size_t i = 3; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == L'\\' || p[i] == L'/') CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
  }
}

std::vector<std::wstring> subfolders(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring n = fd.cFileName;
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && n != L"." && n != L"..") names.push_back(n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// sh pattern matching as `case` does it: *, ? and [...] (with ! or ^ for "not").
bool globMatch(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      if (!p[1]) return true;
      for (const char* t = s; *t; ++t)
        if (globMatch(p + 1, t)) return true;
      return globMatch(p + 1, s + std::char_traits<char>::length(s));
    }
    if (!*s) return false;
    if (*p == '?') continue;
    if (*p == '[') {
      const char* q = p + 1;
      const bool negate = *q == '!' || *q == '^';
      if (negate) ++q;
      bool hit = false;
      const char* start = q;
      while (*q && (*q != ']' || q == start)) {
        if (q[1] == '-' && q[2] && q[2] != ']') {
          if (*s >= q[0] && *s <= q[2]) hit = true;
          q += 3;
        } else {
          if (*s == *q) hit = true;
          ++q;
        }
      }
      if (*q != ']') {  // no closing bracket: a literal '['
        if (*s != '[') return false;
        continue;
      }
      if (hit == negate) return false;
      p = q;
      continue;
    }
    if (*p == '\\' && p[1]) ++p;
    if (*p != *s) return false;
  }
  return !*s;
}

std::string firstLine(const std::string& s, size_t* rest) {
  const size_t nl = s.find('\n');
  if (nl == std::string::npos) {
    *rest = s.size();
    return s;
  }
  *rest = nl + 1;
  return s.substr(0, nl);
}

// "N\ntext" -> N and text (the text's own trailing line break dropped).
bool numberAndText(const std::string& body, size_t* n, std::string* text) {
  size_t rest = 0;
  const std::string first = firstLine(body, &rest);
  *n = size_t(std::atoi(first.c_str()));
  *text = body.substr(rest);
  if (!text->empty() && text->back() == '\n') text->pop_back();
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return *n > 0;
}

// Nanoseconds since 1970, as sh's date +%s%N.
unsigned long long nowNs() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return ((ULARGE_INTEGER{{ft.dwLowDateTime, ft.dwHighDateTime}}.QuadPart) - 116444736000000000ULL) *
         100ULL;
}

// When the system created this process, in 100 ns units: the order the caller started its tools
// in, which the time taken once running can miss when several start at once.
unsigned long long createdAt() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return ULARGE_INTEGER{{created.dwLowDateTime, created.dwHighDateTime}}.QuadPart;
}

}  // namespace

int main() {
  int argc = 0;
  const wchar_t* commandLine = GetCommandLineW();
  LPWSTR* argvW = CommandLineToArgvW(commandLine, &argc);
  if (!argvW || argc < 1) return 98;

  wchar_t selfPath[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, selfPath, DWORD(std::size(selfPath)));
  std::wstring self = selfPath;
  std::wstring name = self.substr(self.find_last_of(L"\\/") + 1);
  std::wstring lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);

  wchar_t stateBuf[32768];
  const DWORD stateLen = GetEnvironmentVariableW(L"FAKE_TOOLS_STATE", stateBuf, DWORD(std::size(stateBuf)));
  if (stateLen == 0 || stateLen >= std::size(stateBuf)) {
    writeHandle(STD_ERROR_HANDLE, "FAKE_TOOLS_STATE is not set\n");
    return 99;
  }
  const std::wstring state = stateBuf;
  std::wstring tool = name;
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, L".exe") == 0 &&
      !isDir(state + L"\\cases\\" + name)) {
    tool = name.substr(0, name.size() - 4);
  }

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argvW[i]));
  LocalFree(argvW);

  const unsigned long long ns = nowNs();
  const std::wstring call = state + L"\\calls\\" + tool + L"\\" + std::to_wstring(ns) + L"-" +
                            std::to_wstring(GetCurrentProcessId());
  makeDirs(call);
  if (const unsigned long long created = createdAt())
    writeFile(call + L"\\spawned",
              std::to_string(created) + " " + std::to_string(GetCurrentProcessId()) + "\n");
  std::string recorded, joined;
  for (size_t i = 0; i < args.size(); ++i) {
    recorded += args[i];
    recorded.push_back('\0');
    if (i) joined.push_back(' ');
    joined += args[i];
  }
  writeFile(call + L"\\args", recorded);
  writeFile(call + L"\\cmdline", utf8(commandLine));
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i - 1] == "-File" && isFile(wide(args[i]))) {
      CopyFileW(wide(args[i]).c_str(), (call + L"\\script").c_str(), FALSE);
    }
  }

  const std::wstring cases = state + L"\\cases\\" + tool;
  std::wstring chosen;
  for (const std::wstring& c : subfolders(cases)) {
    const std::wstring dir = cases + L"\\" + c;
    std::string want;
    if (readFile(dir + L"\\args", want)) {
      if (want != recorded) continue;
    } else if (readFile(dir + L"\\glob", want)) {
      // As sh's $(cat glob): without trailing line breaks.
      while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
      if (!globMatch(want.c_str(), joined.c_str())) continue;
    }
    std::string times;
    if (readFile(dir + L"\\times", times)) {
      const int n = std::atoi(times.c_str());
      bool claimed = false;
      for (int i = 1; i <= n && !claimed; ++i) {
        claimed = CreateDirectoryW((dir + L"\\used." + std::to_wstring(i)).c_str(), nullptr) != 0;
      }
      if (!claimed) continue;
    }
    chosen = dir;
    break;
  }
  if (chosen.empty()) {
    writeHandle(STD_ERROR_HANDLE, "fake " + utf8(tool) + ": no case for arguments: " + joined + "\n");
    writeFile(call + L"\\unmatched", "unmatched\n");
    return 97;
  }
  writeFile(call + L"\\case", utf8(chosen) + "\n");

  std::string body;
  if (readFile(chosen + L"\\delay", body)) Sleep(DWORD(std::atof(body.c_str()) * 1000.0));
  const bool hasWhen = isFile(chosen + L"\\when");
  const bool hasCopy = isFile(chosen + L"\\copy");
  if (isFile(chosen + L"\\run") && !hasWhen && !hasCopy) {
    writeHandle(STD_ERROR_HANDLE, "fake " + utf8(tool) + ": this case runs sh code\n");
    return 96;
  }
  bool answer = true;
  size_t n = 0;
  std::string text;
  if (hasWhen && numberAndText(fileText(chosen + L"\\when"), &n, &text)) {
    std::string content;
    answer = n <= args.size() && readFile(wide(args[n - 1]), content) &&
             content.find(text) != std::string::npos;
  }
  if (hasCopy && numberAndText(fileText(chosen + L"\\copy"), &n, &text) && n <= args.size()) {
    CopyFileW(wide(text).c_str(), wide(args[n - 1]).c_str(), FALSE);
  }
  if (answer && readFile(chosen + L"\\stdout", body)) writeHandle(STD_OUTPUT_HANDLE, body);
  if (readFile(chosen + L"\\stderr", body)) writeHandle(STD_ERROR_HANDLE, body);
  if (isFile(chosen + L"\\hang")) Sleep(3600 * 1000);
  const int code = readFile(chosen + L"\\exit", body) ? std::atoi(body.c_str()) : 0;
  writeFile(call + L"\\ended", std::to_string(nowNs()) + "\n");
  return code;
}
