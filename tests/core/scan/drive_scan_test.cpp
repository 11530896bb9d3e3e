// The drive loop both platform scanners share.

#include "core/scan/drive_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvell {
namespace {

// A plain string comparison would put the empty letters first; driveLetterLess moves them behind
// the others. The dash, used when a drive has no letter, has character code 45 and so comes before
// C at 67.
TEST(DriveLetterOrder, EmptyLettersLastOthersByCharacterCode) {
  auto drive = [](std::string letter) {
    DriveInfo d;
    d.letter = std::move(letter);
    return d;
  };
  std::vector<DriveInfo> drives = {drive("D:"), drive(""), drive("-"), drive("C:"), drive("")};
  std::stable_sort(drives.begin(), drives.end(), driveLetterLess);
  std::vector<std::string> letters;
  for (const DriveInfo& d : drives) letters.push_back(d.letter);
  EXPECT_EQ(letters, (std::vector<std::string>{"-", "C:", "D:", "", ""}));
}

}  // namespace
}  // namespace corvell
