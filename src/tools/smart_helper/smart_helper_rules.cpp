/*
 * Decides whether one command-line argument names a whole hardware disk, and gives back either the
 * disk's name and node path or the reason for refusal. checkDevice first checks the argument as
 * plain text, so that only lowercase letters and digits ever become part of a path. It then looks
 * the name up in sysfs, and last compares the device node's number with the one sysfs lists. The
 * first check that fails ends the run with its own message.
 */
#include "tools/smart_helper/smart_helper_rules.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace corvell::smarthelper {

namespace {

constexpr std::size_t kMaxNameLength = 32;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// "MAJ:MIN" as sysfs writes a device number.
std::optional<dev_t> parseDevNumber(const std::string& text) {
  unsigned major = 0, minor = 0;
  char tail = 0;
  // "8:0" converts two fields and leaves tail at 0; "8:0\n" converts three with tail a newline.
  // Both pass, while "8:0x" is refused by the next line and "8" by this one.
  if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &tail) < 2) return std::nullopt;
  if (tail != 0 && tail != '\n') return std::nullopt;
  return makedev(major, minor);
}

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str().substr(0, 64);
}

struct Node {
  enum Kind { missing, symlink, block, other } kind = missing;
  dev_t number = 0;
};

// Uses lstat, so a symlink is reported as such and not as the device it points to.
Node inspect(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return {Node::symlink, 0};
  if (S_ISBLK(st.st_mode)) return {Node::block, st.st_rdev};
#ifdef CORVELL_SMART_HELPER_TESTING
  // Tests cannot make device nodes: there a regular file holding "MAJ:MIN" stands for one.
  if (S_ISREG(st.st_mode)) {
    if (auto number = parseDevNumber(readSmallFile(path).value_or(""))) return {Node::block, *number};
  }
#endif
  return {Node::other, 0};
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Verdict refuse(std::string why) {
  return Verdict{std::nullopt, std::move(why)};
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > 64) out += "...";
  return out;
}

Verdict checkDevice(std::string_view argument, const Paths& paths) {
  if (argument.empty()) return refuse("no device given");
  if (argument[0] == '-') return refuse("options are not accepted, only one disk as /dev/NAME");
  constexpr std::string_view kDev = "/dev/";
  if (argument.substr(0, kDev.size()) != kDev) {
    return refuse("only a disk given as /dev/NAME is accepted");
  }
  const std::string_view name = argument.substr(kDev.size());
  // validName would refuse dots and slashes too; these two checks come first to give a more exact
  // reason.
  if (name.find("..") != std::string_view::npos) return refuse("'..' is not accepted");
  if (name.find('/') != std::string_view::npos) {
    return refuse("only a device directly under /dev is accepted");
  }
  if (!validName(name)) return refuse("not a disk name");
  const std::string kernelName(name);

  const std::string block = paths.sysBlock + "/" + kernelName;
  // Entries here are normally symlinks into the device tree, so the entry itself is tested. A
  // partition such as sda1 has none of its own, and is recognised through the class directory
  // instead.
  if (!lexists(block)) {
    if (exists(paths.sysClassBlock + "/" + kernelName + "/partition")) {
      return refuse(kernelName + " is a partition, not a whole disk");
    }
    return refuse(kernelName + " is not a disk listed in /sys/block");
  }
  if (exists(block + "/partition")) return refuse(kernelName + " is a partition, not a whole disk");
  // Software disks (loop, zram, device-mapper, RAID) have no device behind them, and no SMART.
  if (!exists(block + "/device")) return refuse(kernelName + " is not a hardware disk");
  // An unreadable file becomes empty text, which does not parse and so is refused below.
  const std::optional<dev_t> listed = parseDevNumber(readSmallFile(block + "/dev").value_or(""));
  if (!listed) return refuse(kernelName + " has no device number in /sys/block");

  const std::string node = paths.dev + "/" + kernelName;
  const Node found = inspect(node);
  switch (found.kind) {
    case Node::missing:
      return refuse("/dev/" + kernelName + " does not exist");
    case Node::symlink:
      return refuse("/dev/" + kernelName + " is a symlink");
    case Node::other:
      return refuse("/dev/" + kernelName + " is not a block device");
    case Node::block:
      break;
  }
  // A block node with the right name can still carry another device's number, so the name alone
  // does not decide.
  if (found.number != *listed) {
    return refuse("/dev/" + kernelName + " is not the device /sys/block lists as " + kernelName);
  }
  return Verdict{Disk{kernelName, node}, {}};
}

}  // namespace corvell::smarthelper
