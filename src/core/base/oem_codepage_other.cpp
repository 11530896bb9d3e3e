/*
 * Gives empty text for every input, which sends decodeToolOutput back to its UTF-8 result.
 */
#include "core/base/oem_codepage.h"

namespace corvell {

std::u16string oemCodePageToUtf16(const std::string&) { return {}; }

}  // namespace corvell
