#include "platform/windows/system_tools.h"

#include <gtest/gtest.h>

#include <QDir>

#include "core/base/app_paths.h"
#include "platform/windows/system_folder.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::ScopedEnv;
using test::ScopedExecutableDir;
using test::TempDir;

class ScopedSystemFolder {
 public:
  explicit ScopedSystemFolder(const QString& folder) : old_(testing::setSystemFolder(folder)) {}
  ~ScopedSystemFolder() { testing::setSystemFolder(old_); }

 private:
  QString old_;
};

class ScopedInstallFolder {
 public:
  explicit ScopedInstallFolder(const QString& dir)
      : old_(testing::setPerMachineInstallFolder(dir)) {}
  ~ScopedInstallFolder() { testing::setPerMachineInstallFolder(old_); }

 private:
  QString old_;
};

QString under(const QString& folder, const QString& rel) {
  return QDir::toNativeSeparators(QDir(folder).filePath(rel));
}

// The system's tools by full path from the system folder; where there is none, the names the
// stand-ins on PATH answer to.
TEST(SystemTools, FromTheSystemFolder) {
  TempDir stand;
  {
    ScopedSystemFolder hook(stand.path());
    EXPECT_EQ(powerShellExe(), under(stand.path(), "WindowsPowerShell/v1.0/powershell.exe"));
    EXPECT_EQ(powercfgExe(), under(stand.path(), "powercfg.exe"));
  }
  ScopedSystemFolder real{QString()};
  const QString system = QString::fromStdU16String(os::windowsSystemFolder());
  TempDir copy;
  ScopedExecutableDir exe(copy.path());
  ScopedEnv env("CORVELL_SYSTEM_DIR", stand.path());
  if (system.isEmpty()) {
    EXPECT_EQ(powerShellExe(), "powershell.exe");
    EXPECT_EQ(powercfgExe(), "powercfg");
    return;
  }
  // A copy the user owns may point it at stand-ins; the program installed for every user never.
  EXPECT_EQ(powercfgExe(), under(stand.path(), "powercfg.exe"));
  ScopedInstallFolder installed(copy.path());
  EXPECT_EQ(powercfgExe(), under(system, "powercfg.exe"));
  EXPECT_EQ(powerShellExe(), under(system, "WindowsPowerShell/v1.0/powershell.exe"));
}

}  // namespace
}  // namespace corvell
