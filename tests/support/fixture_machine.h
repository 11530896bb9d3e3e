#pragma once

#include <QString>
#include <functional>

#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell::test {

// One laptop described by the fixtures under tests/fixtures/machine, answered by the stand-in
// tools for the life of the object:
//   disk 0  C:  NVMe SSD that smartctl reads (/dev/nvme0)
//   disk 1  E:  USB hard disk behind a bridge that answers only to "-d sntjmicron" (/dev/sdb)
//   disk 2  D:  SATA hard disk with reallocated sectors (/dev/sdc)
//   disk 3  F:  NVMe SSD smartctl does not list; its reliability counters answer (wear 7)
//   disk 4      SATA SSD without a volume; nothing but the OS verdict "Healthy"
//   disk 5      USB flash stick without a volume
// plus the machine's name, processor and OS, and a battery with a powercfg report. The data
// folder, the temporary folder and COMPUTERNAME point at the machine's own.
class FixtureMachine {
 public:
  // `overrides` scripts answers of its own before the machine's: the stand-in tools take the
  // first case that matches.
  explicit FixtureMachine(const std::function<void(FakeTools&)>& overrides = {});
  ~FixtureMachine();
  FixtureMachine(const FixtureMachine&) = delete;
  FixtureMachine& operator=(const FixtureMachine&) = delete;

  static constexpr const char* kName = "FRONT-DESK-7";

  FakeTools& tools() { return tools_; }
  QString dataDir() const { return data_.path(); }
  QString tempDir() const { return tmp_.path(); }

  // Argument glob of the physical-disk listing (Phase 1), for tests that change its answer.
  static QString physicalDisksGlob();

 private:
  TempDir data_;
  TempDir tmp_;
  ScopedEnv dataEnv_;
  ScopedTempPath tmpEnv_;
  ScopedEnv nameEnv_;
  FakeTools tools_;
};

}  // namespace corvell::test
