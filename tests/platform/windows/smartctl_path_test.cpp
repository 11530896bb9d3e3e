#include "platform/windows/smartctl_path.h"

#include <gtest/gtest.h>

#include <QDir>

#include "core/base/data_files.h"
#include "core/store/config.h"
#include "platform/windows/scan_log_capture.h"
#include "platform/windows/system_folder.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::ScanLogCapture;
using test::ScopedEnv;
using test::ScopedExecutableDir;
using test::TempDir;
using test::writeFile;

// A program folder with its own tools\smartctl.exe, a config.json in the data folder (the scan
// log's), and the problems said so far cleared.
class SmartctlPathTest : public ::testing::Test {
 protected:
  SmartctlPathTest() { testing::clearDataProblems(); }
  ~SmartctlPathTest() override { testing::clearDataProblems(); }

  QString app(const QString& rel) const { return QDir::cleanPath(app_.filePath(rel)); }
  void configure(const QString& smartctlPath) {
    nlohmann::ordered_json j = {{"smartctlPath", smartctlPath.toStdString()}};
    writeFile(CVConfig::defaultPath(), QByteArray::fromStdString(j.dump()));
  }
  // The problems said about smartctlPath.
  int ignoredSaid() const {
    int n = 0;
    for (const DataProblem& p : dataProblems()) n += p.text.contains("\"smartctlPath\"");
    return n;
  }

  TempDir app_;
  TempDir outside_;
  ScopedExecutableDir exe_{app_.path()};
  ScanLogCapture log_;
};

// Only the shipped file runs, whatever the setting names; a setting naming anything else is said.
TEST_F(SmartctlPathTest, OnlyTheShippedFileRuns) {
  writeFile(app("tools/smartctl.exe"), "");
  writeFile(app("data/smartctl.exe"), "");
  writeFile(app("tools/evil.exe"), "");
  writeFile(outside_.filePath("smartctl.exe"), "");
  const QString shipped = QDir::toNativeSeparators(app("tools/smartctl.exe"));
  struct Case {
    QString configured;
    bool said;
  };
  const Case cases[] = {
      {"smartctl", false},
      {"", false},
      {app("tools/smartctl.exe"), false},
      {app("tools/./smartctl.exe"), false},
      {app("data/smartctl.exe"), true},
      {app_.filePath("tools/../data/smartctl.exe"), true},
      {outside_.filePath("smartctl.exe"), true},
      {app("tools/evil.exe"), true},
      {app("tools"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured.toStdString());
    testing::clearDataProblems();
    configure(c.configured);
    EXPECT_EQ(windowsSmartctlPath(), shipped);
    EXPECT_EQ(ignoredSaid(), c.said ? 1 : 0);
  }
}

// Said once per process, however often a scan asks; the setting stays in the file as it was.
TEST_F(SmartctlPathTest, IgnoredSettingIsSaidOnce) {
  writeFile(app("tools/smartctl.exe"), "");
  const QString planted = app("data/smartctl.exe");
  configure(planted);
  for (int i = 0; i < 3; ++i) windowsSmartctlPath();
  ASSERT_EQ(ignoredSaid(), 1);
  const QString text = dataProblems().front().text;
  EXPECT_EQ(text, QStringLiteral("Settings file %1: \"smartctlPath\" names %2, which is not the "
                                 "smartctl shipped with Corvell (%3); it is not run")
                      .arg(CVConfig::defaultPath(), QDir::toNativeSeparators(planted),
                           QDir::toNativeSeparators(app("tools/smartctl.exe"))));
  EXPECT_EQ(log_.lines(), std::vector<std::string>{text.toStdString()});
  EXPECT_EQ(CVConfig::readFile(CVConfig::defaultPath()).record->smartctlPath, planted);
}

// Without the shipped copy: smartctl.exe from PATH's own folders, never from the current folder
// through a relative entry; else a name that fails to start without a search of the current
// folder.
TEST_F(SmartctlPathTest, WithoutTheShippedCopyOnlyPathsFolders) {
  configure(outside_.filePath("smartctl.exe"));
  TempDir bin;
  test::writeScript(bin.filePath("smartctl.exe"), "exit 0\n");
  {
    ScopedEnv path("PATH", QDir::toNativeSeparators(bin.path()));
    EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(windowsSmartctlPath())),
              QDir::cleanPath(bin.filePath("smartctl.exe")));
  }
  const QString missing = os::bareNamesSearchCurrentFolder()
                              ? QDir::toNativeSeparators(app("tools/smartctl.exe"))
                              : QStringLiteral("smartctl");
  {
    ScopedEnv path("PATH", QByteArray("."));
    test::ScopedCurrentDir current(bin.path());
    EXPECT_EQ(windowsSmartctlPath(), missing);
  }
  EXPECT_EQ(ignoredSaid(), 1);
}

}  // namespace
}  // namespace corvell
