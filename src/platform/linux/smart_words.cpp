#include "platform/linux/smart_words.h"

namespace corvell::linuxsys {

namespace {

struct Known {
  const char* said;
  const char* words;
};

// smartctl's messages that a person meets on ordinary machines; the first match wins.
constexpr Known kKnown[] = {
    {"Permission denied", "SMART data needs root (run with sudo)"},
    {"Operation not permitted", "SMART data needs root (run with sudo)"},
    {"Unable to detect device type",
     "smartctl cannot tell what kind of disk this is (virtual disks have no SMART data)"},
    {"Unknown USB bridge", "the disk sits behind a USB adapter that does not pass SMART data on"},
    {"No such device", "the disk was gone when smartctl looked: scan again"},
    {"No such file or directory", "the disk was gone when smartctl looked: scan again"},
    {"SMART support is: Unavailable", "the disk does not give SMART data"},
    {"does not support SMART", "the disk does not give SMART data"},
};

}  // namespace

std::string smartctlFailureWords(const std::string& messages) {
  if (messages.empty()) return "smartctl gave no SMART data";
  for (const Known& known : kKnown)
    if (messages.find(known.said) != std::string::npos) return known.words;
  // Something rarer: smartctl's own words are the best there is.
  return "smartctl could not read it (" + messages + ")";
}

}  // namespace corvell::linuxsys
