#pragma once

#include <QString>
#include <functional>

#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell::test {

// The laptop the scan's start-up cost is measured on, answered by stand-in tools that take
// `powerShellStart` seconds to answer as powershell.exe and `toolStart` seconds as any other
// tool (a PowerShell start dominates a Windows scan):
//   disk 0  C:  NVMe SSD that smartctl reads (/dev/nvme0)
//   disk 1  D:  SATA hard disk with reallocated sectors (/dev/sdb)
//   disk 2  E:  SATA SSD behind a USB bridge that answers only to "-d sat" (/dev/sdc)
//   disk 3      NVMe SSD without a partition that smartctl does not list; its reliability
//               counters answer
// plus the machine's name, processor and OS, and a battery with a powercfg report. The data
// folder, the temporary folder and COMPUTERNAME point at the machine's own.
class TimedLaptop {
 public:
  // `overrides` scripts answers of its own before the machine's.
  TimedLaptop(double powerShellStart, double toolStart,
              const std::function<void(FakeTools&)>& overrides = {});
  ~TimedLaptop();
  TimedLaptop(const TimedLaptop&) = delete;
  TimedLaptop& operator=(const TimedLaptop&) = delete;

  static constexpr const char* kName = "BENCH-LAPTOP";

  FakeTools& tools() { return tools_; }
  QString dataDir() const { return data_.path(); }

 private:
  TempDir data_;
  TempDir tmp_;
  ScopedEnv dataEnv_;
  ScopedTempPath tmpEnv_;
  ScopedEnv nameEnv_;
  FakeTools tools_;
};

// When each call of the stand-in tools ran, over all of them.
struct ToolRuns {
  int started = 0;     // calls made
  int mostAtOnce = 0;  // the most running at the same moment
  int powerShell = 0;  // of which powershell.exe
  int smartctl = 0;
  int powercfg = 0;
  // The longest run of PowerShell calls each of which started after the one before it ended:
  // the PowerShell starts the caller waited for one after another.
  int powerShellChain = 0;
};
ToolRuns toolRuns(const FakeTools& tools);

}  // namespace corvell::test
