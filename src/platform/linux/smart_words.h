#pragma once

// Why a disk has no SMART figures, in words a person can act on. smartctl's own messages go to
// the scan log; the drive's issue line says what they mean.

#include <string>

namespace corvell::linuxsys {

// The person's words for smartctl's messages about one disk (joined with "; "), or for none.
std::string smartctlFailureWords(const std::string& messages);

}  // namespace corvell::linuxsys
