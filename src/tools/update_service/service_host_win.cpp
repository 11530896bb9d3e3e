/*
 * Lets a plain callable serve as the body of a Windows service. The caller's thread blocks in the
 * dispatcher while Windows calls serviceMain on another thread, which reads the name and work left
 * in file-level variables, so one process hosts one service.
 */
#include <windows.h>

#include "tools/update_service/service_host.h"

namespace corvell::os {

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
std::wstring serviceName;
// Borrowed, not copied: the caller's callable must outlive the dispatcher call, which returns once
// the service has reported itself stopped.
const std::function<void(const std::vector<std::u16string>&)>* serviceWork = nullptr;

void reportState(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // A request runs to its end: an installer stopped half-way is worse than one that finishes.
  status.dwControlsAccepted = 0;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwWaitHint = state == SERVICE_START_PENDING ? 10000 : 0;
  SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD, DWORD, LPVOID, LPVOID) { return NO_ERROR; }

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  statusHandle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), control, nullptr);
  if (!statusHandle) return;
  reportState(SERVICE_RUNNING);
  std::vector<std::u16string> arguments;
  // argv[0] is the service name, so argc 2 means one real argument.
  for (DWORD i = 1; i < argc; ++i)
    arguments.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  (*serviceWork)(arguments);
  reportState(SERVICE_STOPPED);
}

}  // namespace

bool runAsService(const std::u16string& name,
                  const std::function<void(const std::vector<std::u16string>&)>& work) {
  serviceName.assign(reinterpret_cast<const wchar_t*>(name.c_str()));
  serviceWork = &work;
  SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), serviceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) != FALSE;
}

std::u16string ownProgramFolder() {
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  // A result equal to the buffer size means a truncated path, so the caller gets an empty folder.
  if (n == 0 || n >= MAX_PATH * 2) return {};
  std::wstring full(path, n);
  full.resize(full.find_last_of(L'\\'));
  return std::u16string(reinterpret_cast<const char16_t*>(full.c_str()), full.size());
}

}  // namespace corvell::os
