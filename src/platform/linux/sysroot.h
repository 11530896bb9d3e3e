#pragma once

// Every read of /sys, /proc, /etc and /dev by the Linux scanner goes through here, so that
// CORVELL_SYSROOT=DIR turns a folder into the machine being scanned (tests keep whole machines
// as small trees).

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace corvell::linuxsys {

// The folder standing in for "/": CORVELL_SYSROOT, or "" for the real machine.
QString sysroot();

// `absolute` ("/sys/block") under the sysroot.
QString hostPath(const QString& absolute);

// The whole file at `path` (already under a sysroot), or nullopt when it cannot be read.
std::optional<std::string> readFile(const QString& path);

// The file's text with surrounding white space removed; "" when it cannot be read.
std::string readTrimmed(const QString& path);

// Surrounding blanks, tabs and line ends removed.
std::string trim(std::string_view text);

// `text` as valid UTF-8: unchanged when it is, otherwise with every malformed sequence replaced
// by U+FFFD. Firmware and drive bridges put any bytes into model names and labels, and the scan's
// JSON accepts only UTF-8.
std::string validUtf8(std::string text);

}  // namespace corvell::linuxsys
