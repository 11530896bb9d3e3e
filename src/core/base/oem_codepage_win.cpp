/*
 * Decodes bytes in two passes: the first call measures the UTF-16 length, the second fills a
 * string of that size; empty input or a failed measurement gives empty text.
 */
#include <windows.h>

#include "core/base/oem_codepage.h"

namespace corvell {

std::u16string oemCodePageToUtf16(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

}  // namespace corvell
