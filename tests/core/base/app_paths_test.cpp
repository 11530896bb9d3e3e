/*
 * Checks which folder the program keeps its data in, depending on where its executable lies and on
 * two environment variables. Each case sets up an install folder, an executable folder and the
 * variables through scoped helpers, which put the old values back before the next case, then asks
 * the path functions for their answers.
 */
#include "core/base/app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <optional>

#include "support/test_support.h"

namespace corvell {
namespace {

using test::ScopedEnv;
using test::ScopedExecutableDir;
using test::TempDir;

// Replaces the per-machine install folder for one scope. The setter hands back the previous value,
// which the destructor restores even when an assertion leaves the test early.
class ScopedInstallFolder {
 public:
  explicit ScopedInstallFolder(const QString& dir)
      : old_(testing::setPerMachineInstallFolder(dir)) {}
  ~ScopedInstallFolder() { testing::setPerMachineInstallFolder(old_); }

 private:
  QString old_;
};

// The data folder on the Windows rule (the test programs use it on every system), in real
// temporary folders: the program folder, the user's LOCALAPPDATA and a copy elsewhere.
TEST(DataFolder, FollowsWhereTheProgramRuns) {
  TempDir programFiles, localAppData, elsewhere, support;
  const QString install = programFiles.filePath("Corvell");
  QDir().mkpath(install);
  // The expected parent folder when LOCALAPPDATA is missing or relative.
  const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  struct Case {
    const char* name;
    QString exeDir;
    std::optional<QString> localAppData;
    std::optional<QString> dataDirEnv;
    QString expected;
    bool perMachine;
  };
  // Corvell2 begins with the same letters as the install folder Corvell, so comparing bare text
  // prefixes would wrongly count it as installed.
  const Case cases[] = {
      {"installed per machine", install, localAppData.path(), std::nullopt,
       QDir(localAppData.path()).filePath("Corvell"), true},
      {"installed, folder spelt with a dot", install + "/.", localAppData.path(), std::nullopt,
       QDir(localAppData.path()).filePath("Corvell"), true},
      {"installed, no LOCALAPPDATA", install, std::nullopt, std::nullopt,
       QDir(generic).filePath("Corvell"), true},
      {"installed, LOCALAPPDATA not absolute", install, QString("AppData/Local"), std::nullopt,
       QDir(generic).filePath("Corvell"), true},
      {"portable copy", elsewhere.path(), localAppData.path(), std::nullopt,
       QDir(elsewhere.path()).filePath("data"), false},
      {"copy in a folder beside the install", programFiles.filePath("Corvell2"),
       localAppData.path(), std::nullopt, QDir(programFiles.filePath("Corvell2")).filePath("data"),
       false},
      {"CORVELL_DATA_DIR wins", install, localAppData.path(), support.filePath("x/../data"),
       support.filePath("data"), true},
  };
  ScopedInstallFolder installed(QDir::toNativeSeparators(install));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedExecutableDir exe(c.exeDir);
    ScopedEnv local("LOCALAPPDATA", c.localAppData
                                        ? std::optional<QByteArray>(c.localAppData->toLocal8Bit())
                                        : std::nullopt);
    ScopedEnv env("CORVELL_DATA_DIR", c.dataDirEnv
                                          ? std::optional<QByteArray>(c.dataDirEnv->toLocal8Bit())
                                          : std::nullopt);
    EXPECT_EQ(runsFromPerMachineInstall(), c.perMachine);
    // Both sides are cleaned because only the folder matters, not its spelling: x/../data and data
    // are the same place.
    EXPECT_EQ(QDir::cleanPath(dataDir()), QDir::cleanPath(c.expected));
    // An override ends the per-user status even for an installed program: the last case is per
    // machine, yet expects false here.
    EXPECT_EQ(dataDirIsPerUser(), c.perMachine && !c.dataDirEnv);
  }
}

// Windows' own Program Files folder, never the variable a user can set for their own programs;
// no such folder elsewhere, so nothing runs "per machine" there.
TEST(DataFolder, PerMachineFolderIsTheSystemsOwn) {
  // Braces are needed: with round brackets this line would declare a function and no object would
  // exist.
  ScopedInstallFolder real{QString()};
  // Read before the variable is changed, so that the second reading can show that the planted path
  // had no effect.
  const QString folder = perMachineInstallFolder();
  TempDir planted;
  ScopedEnv programFiles("ProgramFiles", planted.path());
  EXPECT_EQ(perMachineInstallFolder(), folder);
  if (folder.isEmpty()) {
    ScopedExecutableDir exe(planted.path());
    EXPECT_FALSE(runsFromPerMachineInstall());
    return;
  }
  EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
  EXPECT_TRUE(folder.endsWith("\\Corvell")) << folder.toStdString();
  ScopedExecutableDir exe(folder.toUpper());  // Windows ignores case
  EXPECT_TRUE(runsFromPerMachineInstall());
}

}  // namespace
}  // namespace corvell
