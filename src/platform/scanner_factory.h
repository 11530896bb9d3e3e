#pragma once

// The scanners a front end can run, by name: "windows" (PowerShell and the Windows tools, or
// their stand-ins) and "linux" (this machine's /sys, /proc and smartctl).

#include <memory>
#include <string>

#include "core/scanner.h"

namespace corvell {

// A fresh scanner for one scan cycle; nullptr for an unknown name.
std::shared_ptr<PlatformScanner> makeScanner(const std::string& name);

// The platform's own scanner: "linux" on Linux, "windows" on Windows.
std::string defaultScannerName();

}  // namespace corvell
