/*
 * Keeps a per-user autostart entry in the registry. Setting it writes the quoted program path plus
 * --minimized as a string value, or deletes that value, and returns an empty string on success or
 * an error text. The presence check reads the same value back and compares only its beginning with
 * the given path.
 */
#include <windows.h>

#include "gui/os/autostart.h"

namespace corvell {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValueName[] = L"Corvell";

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. The length is passed explicitly, so neither count includes a
  // terminator, and failure yields an empty string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

std::string setAutoStartEntry(bool enabled, const std::string& executable) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return "cannot open the Run key";
  std::string error;
  if (enabled) {
    const std::wstring exe = wide(executable);
    // Windows paths never hold a double quote; one would end the quoting early.
    if (exe.empty() || exe.find(L'"') != std::wstring::npos) {
      error = "the program's path cannot be used in the Run entry";
    } else {
      const std::wstring command = L"\"" + exe + L"\" --minimized";
      // The size counts the terminator too: an 8-character path gives a 22-character command, so
      // (22 + 1) * 2 = 46 bytes.
      const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
      if (RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         bytes) != ERROR_SUCCESS)
        error = "cannot write the Run entry";
    }
  } else {
    // An entry that is already absent counts as removed, so disabling twice reports no error.
    const LONG status = RegDeleteValueW(key, kValueName);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) error = "cannot remove the Run entry";
  }
  RegCloseKey(key);
  return error;
}

bool autoStartEntryPresent(const std::string& executable) {
  const std::wstring exe = wide(executable);
  if (exe.empty()) return false;
  wchar_t value[2048] = {};
  // In bytes, not characters. A value too long for the buffer makes the read fail and counts as
  // absent.
  DWORD bytes = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, value, &bytes) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring command(value);
  const std::wstring quoted = L"\"" + exe + L"\"";
  return command.compare(0, quoted.size(), quoted) == 0 ||
         (command.size() >= exe.size() && CompareStringOrdinal(command.c_str(), static_cast<int>(exe.size()),
                                                               exe.c_str(), static_cast<int>(exe.size()),
                                                               TRUE) == CSTR_EQUAL);
}

}  // namespace corvell
