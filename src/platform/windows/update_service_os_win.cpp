// clang-format off
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <softpub.h>
#include <tlhelp32.h>
#include <userenv.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <wtsapi32.h>
// clang-format on

#include <algorithm>

#include "platform/windows/update_service_os.h"

namespace corvell::os {

namespace {

// wchar_t has 16 bits on Windows, so the UTF-16 text is passed on without conversion. The pointer
// is good only while `text` lives unchanged.
const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Call it straight after the failing call: another Win32 call in between may replace the thread's
// last error.
std::string lastErrorText(const char* what) {
  const DWORD code = GetLastError();
  return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

// Closes its handle at the end of the scope. Both empty values are needed: OpenProcess fails with
// null, CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE. Don't copy one, or the same handle is
// closed twice.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Service handles are closed with CloseServiceHandle, not CloseHandle, hence a type of their own.
struct ServiceHandle {
  SC_HANDLE h = nullptr;
  ~ServiceHandle() {
    if (h) CloseServiceHandle(h);
  }
};

// Removes a folder's contents and the folder. The folder sits in the program folder, where only
// administrators can create anything, so no link planted by another account can be in it; links
// are still removed as links, never followed.
void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  // A folder that does not exist gives no search handle, and the function then ends without a
  // complaint.
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Every folder lists itself and its parent; following these entries would recurse without
      // end or climb out of the folder.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!link) removeTree(path);
        else RemoveDirectoryW(path.c_str());
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    // Closed before the folder is removed, since an open search handle would keep the folder in
    // place.
    FindClose(search);
  }
  // Fails when something inside could not be deleted. makePrivateFolder notices, because
  // CreateDirectoryW does not accept a folder that exists.
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::string makePrivateFolder(const std::u16string& path) {
  const std::wstring folder(wide(path));
  removeTree(folder);
  // Protected (P): nothing inherited from the program folder, whose Users read entry would
  // otherwise reach the package and the installer's log.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // SY is the system account and BA the Administrators group; FA gives full access, and OICI hands
  // the entry down to files and folders made inside later.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr))
    return lastErrorText("the update folder's access list could not be made");
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  // The access list is given at creation, so the folder never exists with inherited rights. Only
  // the last level is made: the parent must be there already.
  const BOOL made = CreateDirectoryW(folder.c_str(), &attributes);
  // The text is built before LocalFree, which could change the last error.
  const std::string why = made ? std::string() : lastErrorText("the update folder could not be made");
  LocalFree(descriptor);
  return why;
}

PackageSignature readPackageSignature(const std::u16string& package) {
  PackageSignature answer;
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = wide(package);
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  // Keeps the provider's state open after the check, so the signer can be read from it below; the
  // call with WTD_STATEACTION_CLOSE releases it.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // Certificates are looked up in the local cache only, so the check does not wait for the
  // network.
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The two codes besides success concern where the certificate chain ends, not the package's
  // contents; a changed file gives another code and ends as a failure. An intact answer thus does
  // not say who signed: signerCertificate does.
  const bool intact = status == ERROR_SUCCESS || status == static_cast<LONG>(CERT_E_UNTRUSTEDROOT) ||
                      status == static_cast<LONG>(CERT_E_CHAINING);
  if (!intact) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(status));
    answer.failure = status == static_cast<LONG>(TRUST_E_NOSIGNATURE)
                         ? std::string("the package carries no signature")
                         : std::string("the package's signature is not intact (") + code + ")";
  } else if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
    // Index 0 with FALSE asks for the first signer itself, not for a countersigner such as a time
    // stamp. In its chain, entry 0 is the signer's own certificate and the issuers follow.
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer && signer->csCertChain > 0 && signer->pasCertChain[0].pCert) {
      const CERT_CONTEXT* certificate = signer->pasCertChain[0].pCert;
      // Copied, because the certificate belongs to the state that is closed below.
      answer.signerCertificate.assign(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                      certificate->cbCertEncoded);
    }
  }
  // Runs for a failed check too, as the state is held in both cases. No early return may come
  // between the two WinVerifyTrust calls.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (!answer.failure.empty()) return answer;
  if (answer.signerCertificate.empty()) {
    answer.failure = "the package's signer could not be read";
    return answer;
  }

  MSIHANDLE handle = 0;
  // Opens the package without regard to what is installed on this machine; only a property is read
  // from it.
  if (MsiOpenPackageExW(wide(package), MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &handle) !=
      ERROR_SUCCESS) {
    answer.failure = "Windows Installer could not open the package";
    return answer;
  }
  wchar_t code[64] = {};
  // Counted in characters: the buffer's room going in, the text's length without its closing null
  // coming out. A GUID in braces has 38, so 64 is enough. A package without the property leaves
  // upgradeCode empty and `failure` empty as well.
  DWORD size = 64;
  if (MsiGetPropertyW(handle, L"UpgradeCode", code, &size) == ERROR_SUCCESS)
    answer.upgradeCode.assign(reinterpret_cast<const char16_t*>(code), size);
  MsiCloseHandle(handle);
  return answer;
}

// Walks a snapshot of the processes and compares full image paths. A process that cannot be
// opened, or whose path cannot be read, is passed over, so an empty answer does not prove that
// none is running.
std::vector<std::uint32_t> endProgramsAt(const std::u16string& programPath) {
  std::vector<std::uint32_t> sessions;
  Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.h == INVALID_HANDLE_VALUE) return sessions;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in.
  entry.dwSize = sizeof(entry);
  const std::wstring wanted(wide(programPath));
  for (BOOL more = Process32FirstW(snapshot.h, &entry); more;
       more = Process32NextW(snapshot.h, &entry)) {
    // One right for each use below: reading the image path, ending the process and waiting for its
    // end.
    Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                               FALSE, entry.th32ProcessID)};
    if (!process.h) continue;
    wchar_t image[MAX_PATH * 2] = {};
    DWORD length = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process.h, 0, image, &length)) continue;
    // TRUE ignores case. The paths are otherwise compared character by character, so a short 8.3
    // form of the same path does not match.
    if (CompareStringOrdinal(image, static_cast<int>(length), wanted.c_str(),
                             static_cast<int>(wanted.size()), TRUE) != CSTR_EQUAL)
      continue;
    // Asked before the process is ended, while its id still belongs to it.
    DWORD session = 0;
    ProcessIdToSessionId(entry.th32ProcessID, &session);
    if (TerminateProcess(process.h, 0)) {
      // TerminateProcess returns before the process is gone. Waiting up to 5 seconds gives Windows
      // time to let go of its program file.
      WaitForSingleObject(process.h, 5000);
      // Each session is listed once: processes in sessions 1, 1 and 2 answer {1, 2}, so
      // startProgramInSessions starts one program in each.
      if (std::find(sessions.begin(), sessions.end(), session) == sessions.end())
        sessions.push_back(session);
    }
  }
  return sessions;
}

// A session that fails does not stop the others; it only turns the answer to false. An empty list
// answers true.
bool startProgramInSessions(const std::u16string& programPath, const std::u16string& arguments,
                            const std::vector<std::uint32_t>& sessions) {
  bool all = true;
  const std::wstring program(wide(programPath));
  // The program's own folder becomes its working folder: C:\Apps\x.exe gives C:\Apps.
  std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
  for (const std::uint32_t session : sessions) {
    // The person's own token: Corvell runs at their normal rights, never as SYSTEM.
    Handle token;
    // Works only for a caller running as LocalSystem, and fails for a session in which nobody is
    // logged on.
    if (!WTSQueryUserToken(session, &token.h)) {
      all = false;
      continue;
    }
    void* environment = nullptr;
    // FALSE keeps the calling process's own variables out of the person's environment.
    CreateEnvironmentBlock(&environment, token.h, FALSE);
    // Only the program is quoted here. `arguments` is added as it stands, so the caller must have
    // quoted its parts already.
    std::wstring commandLine = L"\"" + program + L"\" " + std::wstring(wide(arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // lpDesktop takes a writable string, hence an array. The name is the interactive desktop,
    // where the person can see the windows.
    wchar_t desktop[] = L"winsta0\\default";
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessAsUserW(token.h, program.c_str(), commandLine.data(), nullptr,
                                         nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment,
                                         folder.c_str(), &startup, &started);
    if (environment) DestroyEnvironmentBlock(environment);
    if (!ok) {
      all = false;
      continue;
    }
    // Closing the two handles does not end the program; it only gives up this process's hold on
    // it.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  return all;
}

namespace {
// Windows' rules for one argument: quoted when it holds a blank or a quote (or is empty);
// backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& argument) {
  // Text without blanks or quotes goes through unchanged, backslashes included: C:\dir\x stays as
  // it is.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is held back until the next character shows what it means. Before a
    // quote, n of them become 2n + 1: one backslash and a quote turn into three backslashes and a
    // quote. Before another character they stay n.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote counts as a quote too. An argument with a blank that ends in one backslash
  // gets two there; with one, the closing quote would be read as part of the argument.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring line(const std::u16string& program, const std::vector<std::u16string>& arguments) {
  std::wstring text = quoted(wide(program));
  for (const std::u16string& a : arguments) text += L" " + quoted(wide(a));
  return text;
}

// Answers the process handle, which the caller must close, or null with `why` filled in. `why` and
// `pid` may both be null.
HANDLE start(const std::u16string& program, const std::vector<std::u16string>& arguments,
             std::string* why, DWORD* pid) {
  std::wstring text = line(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. The
  // program is also named separately, so its path is not guessed from the command line.
  if (!CreateProcessW(wide(program), text.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &started)) {
    if (why) *why = lastErrorText("the program could not be started");
    return nullptr;
  }
  CloseHandle(started.hThread);
  if (pid) *pid = started.dwProcessId;
  return started.hProcess;
}
}  // namespace

std::u16string commandLine(const std::u16string& program,
                           const std::vector<std::u16string>& arguments) {
  const std::wstring text = line(program, arguments);
  return std::u16string(reinterpret_cast<const char16_t*>(text.c_str()), text.size());
}

std::uint32_t startDetached(const std::u16string& program,
                            const std::vector<std::u16string>& arguments, std::string* why) {
  DWORD pid = 0;
  HANDLE process = start(program, arguments, why, &pid);
  if (!process) return 0;
  // The program runs on without this handle; its id is all the caller keeps.
  CloseHandle(process);
  return pid;
}

long runAndWait(const std::u16string& program, const std::vector<std::u16string>& arguments,
                std::string* why) {
  Handle process{start(program, arguments, why, nullptr)};
  if (!process.h) return -1;
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  // long has 32 bits on Windows, so an exit code of 0xFFFFFFFF also comes out as -1. `why` is
  // written only when the start failed.
  return static_cast<long>(code);
}

void waitForExit(std::uint32_t pid, int milliseconds) {
  Handle process{OpenProcess(SYNCHRONIZE, FALSE, pid)};
  // A process that cannot be opened, for example because it has already ended, is not waited for.
  // -1 milliseconds becomes INFINITE.
  if (process.h) WaitForSingleObject(process.h, static_cast<DWORD>(milliseconds));
}

std::uint32_t ownProcessId() { return GetCurrentProcessId(); }

std::vector<std::u16string> programArguments(int, char**) {
  std::vector<std::u16string> arguments;
  int count = 0;
  // Split from the UTF-16 command line rather than argv, whose narrow text may lose characters
  // outside the code page. The words share one block, so a single LocalFree releases them.
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return arguments;
  for (int i = 1; i < count; ++i)
    arguments.emplace_back(reinterpret_cast<const char16_t*>(words[i]));
  LocalFree(words);
  return arguments;
}

ServiceStart startUpdateService(const std::u16string& argument, std::string* why) {
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager.h) {
    if (why) *why = lastErrorText("the service control manager did not answer");
    return ServiceStart::refused;
  }
  // Asks for no more rights than starting and querying, so an account without full control of the
  // service can still be let in.
  ServiceHandle service{OpenServiceW(manager.h, wide(kUpdateServiceName),
                                     SERVICE_START | SERVICE_QUERY_STATUS)};
  if (!service.h) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceStart::notInstalled;
    if (why) *why = lastErrorText("Windows did not let this account start Corvell's update service");
    return ServiceStart::refused;
  }
  const wchar_t* arguments[] = {wide(argument)};
  // Success means that the start was accepted, not that the service has done its work;
  // updateServiceRunning tells when it has stopped.
  if (StartServiceW(service.h, 1, arguments)) return ServiceStart::started;
  const DWORD code = GetLastError();
  // The running service does not receive this call's argument.
  if (code == ERROR_SERVICE_ALREADY_RUNNING) return ServiceStart::alreadyRunning;
  if (why) *why = lastErrorText("Windows did not start Corvell's update service");
  return ServiceStart::refused;
}

bool updateServiceRunning() {
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager.h) return false;
  ServiceHandle service{OpenServiceW(manager.h, wide(kUpdateServiceName), SERVICE_QUERY_STATUS)};
  if (!service.h) return false;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.h, &status)) return false;
  // Everything but stopped counts, including a service that is just stopping. When the service
  // cannot be asked, the answer is false.
  return status.dwCurrentState != SERVICE_STOPPED;
}

}  // namespace corvell::os
