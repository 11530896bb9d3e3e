#pragma once

// Which device the SMART helper agrees to read. The helper runs as root on behalf of any local
// user, so it takes one whole disk by its /dev name and nothing else: no options, no paths
// outside /dev, no partitions, no symlinks, no software disks (loop, zram, device-mapper), and
// the node must be the very device /sys/block lists under that name. Plain C++ with no Qt: the
// helper stays small.

#include <optional>
#include <string>
#include <string_view>

namespace corvell::smarthelper {

// Where the helper looks. The installed helper uses the real places; the test build of the
// helper puts them under a fixture folder.
struct Paths {
  std::string sysBlock = "/sys/block";
  std::string sysClassBlock = "/sys/class/block";
  std::string dev = "/dev";
  std::string smartctl = "/usr/sbin/smartctl";
};

struct Disk {
  std::string name;  // kernel name, e.g. "sda", "nvme0n1"
  std::string node;  // its node under Paths::dev
};

// The disk `argument` names, or why it is refused (`refusal` holds a sentence for people).
struct Verdict {
  std::optional<Disk> disk;
  std::string refusal;
};

Verdict checkDevice(std::string_view argument, const Paths& paths);

// `text` cut to 64 characters with every byte outside printable ASCII shown as '?', so a refused
// argument can be quoted in a message without reaching the terminal as control codes.
std::string printable(std::string_view text);

}  // namespace corvell::smarthelper
