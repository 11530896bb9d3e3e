#include "core/base/shared_data_copy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::ScopedExecutableDir;
using test::TempDir;
using test::writeFile;

// A program installed per machine in a temporary "Program Files", its old shared data folder
// beside it, and the user's own LOCALAPPDATA.
class SharedDataCopyTest : public ::testing::Test {
 protected:
  SharedDataCopyTest() {
    QDir().mkpath(install());
    oldInstall_ = testing::setPerMachineInstallFolder(install());
    testing::clearDataProblems();
  }
  ~SharedDataCopyTest() override {
    testing::setPerMachineInstallFolder(oldInstall_);
    testing::clearDataProblems();
  }

  QString install() const { return programFiles_.filePath("Corvell"); }
  QString shared(const QString& rel = QString()) const {
    return QDir(install()).filePath(rel.isEmpty() ? QStringLiteral("data") : "data/" + rel);
  }
  QString user(const QString& rel = QString()) const {
    return QDir(local_.filePath("Corvell")).filePath(rel);
  }
  // Every file under `dir`, relative, with its bytes.
  static QMap<QString, QByteArray> tree(const QString& dir) {
    QMap<QString, QByteArray> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             QFileInfo(dir).filesystemAbsoluteFilePath())) {
      if (!e.is_symlink() && e.is_regular_file()) {
        const QString path = QString::fromStdU16String(e.path().u16string());
        files.insert(QDir(dir).relativeFilePath(path), readFile(path));
      }
    }
    return files;
  }
  // Runs the copy and answers what it printed on standard output.
  std::string run(SharedDataCopy* result) {
    ::testing::internal::CaptureStdout();
    *result = copySharedDataOnce();
    return ::testing::internal::GetCapturedStdout();
  }

  TempDir programFiles_;
  TempDir local_;
  TempDir outside_;
  QString oldInstall_;
  ScopedExecutableDir exe_{install()};
  ScopedEnv localEnv_{"LOCALAPPDATA", local_.path()};
  ScopedEnv dataEnv_{"CORVELL_DATA_DIR", std::nullopt};
};

TEST_F(SharedDataCopyTest, FirstStartCopiesOnceAndKeepsWhatTheUserHas) {
  writeFile(shared("config.json"), R"({"bhTag": "shared"})");
  writeFile(shared("history.sqlite"), "history");
  writeFile(shared("reports/old.json"), "[]");
  writeFile(user("config.json"), R"({"bhTag": "mine"})");
  writeFile(outside_.filePath("secret.txt"), "not theirs to hand out");
  // Symbolic links where the system makes them (Windows makes shortcut files instead).
  const bool links = QFile::link(outside_.filePath("secret.txt"), shared("link.txt")) &&
                     QFileInfo(shared("link.txt")).isSymLink() &&
                     QFile::link(outside_.path(), shared("linked-folder")) &&
                     QFileInfo(shared("linked-folder")).isSymLink();
  if (!links) {
    QFile::remove(shared("link.txt"));
    QFile::remove(shared("linked-folder"));
  }
  const QMap<QString, QByteArray> before = tree(shared());

  SharedDataCopy r;
  const std::string out = run(&r);
  EXPECT_EQ(r.outcome, SharedDataCopy::Outcome::copied);
  EXPECT_EQ(r.copied, 2);
  EXPECT_EQ(r.kept, QStringList{"config.json"});
  EXPECT_TRUE(r.unreadable.isEmpty() && r.unwritten.isEmpty());
  EXPECT_EQ(readFile(user("config.json")), R"({"bhTag": "mine"})");
  EXPECT_EQ(readFile(user("history.sqlite")), "history");
  EXPECT_EQ(readFile(user("reports/old.json")), "[]");
  if (links) {
    EXPECT_FALSE(QFileInfo::exists(user("link.txt")));
    EXPECT_FALSE(QFileInfo::exists(user("linked-folder")));
  }
  EXPECT_TRUE(QFileInfo::exists(user(kSharedDataMarker)));
  EXPECT_EQ(tree(shared()), before);  // nothing moved, changed or deleted

  const std::string line =
      "[Config] Copied 2 file(s) from the data folder all users shared, " +
      QDir::toNativeSeparators(shared()).toStdString() + ", to this user's own data folder, " +
      QDir::toNativeSeparators(user()).toStdString() +
      "; the shared folder is left as it is. Already here, so kept as they were: config.json.\n";
  EXPECT_EQ(out, line);
  const std::vector<DataProblem> said = dataProblems();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].kind, DataProblem::Kind::notice);
  EXPECT_EQ("[Config] " + said[0].text.toStdString() + "\n", line);
  EXPECT_FALSE(anyDataProblem());

  // The next start (a new process: nothing said yet) does nothing and says nothing, though the
  // old folder has changed meanwhile.
  testing::clearDataProblems();
  writeFile(shared("later.txt"), "x");
  EXPECT_EQ(run(&r), "");
  EXPECT_EQ(r.outcome, SharedDataCopy::Outcome::alreadyDone);
  EXPECT_FALSE(QFileInfo::exists(user("later.txt")));
  EXPECT_TRUE(dataProblems().empty());
}

// Not installed per machine, or pointed elsewhere on purpose: the old folder is no concern.
TEST_F(SharedDataCopyTest, OnlyForThePerMachineInstall) {
  writeFile(shared("config.json"), "{}");
  SharedDataCopy r;
  {
    TempDir copy;
    ScopedExecutableDir portable(copy.path());
    EXPECT_EQ(run(&r), "");
    EXPECT_EQ(r.outcome, SharedDataCopy::Outcome::notApplicable);
  }
  {
    TempDir support;
    ScopedEnv env("CORVELL_DATA_DIR", support.path());
    EXPECT_EQ(run(&r), "");
    EXPECT_EQ(r.outcome, SharedDataCopy::Outcome::notApplicable);
    EXPECT_TRUE(QDir(support.path()).isEmpty());
  }
  EXPECT_FALSE(QFileInfo::exists(user()));
  QFile::remove(shared("config.json"));
  QDir().rmdir(shared());
  EXPECT_EQ(run(&r), "");
  EXPECT_EQ(r.outcome, SharedDataCopy::Outcome::nothingThere);
  EXPECT_TRUE(dataProblems().empty());
}

// What this user cannot read stays where it is: an unreadable file is named, an unreadable folder
// is said once and not tried again.
TEST_F(SharedDataCopyTest, UnreadableDataIsSaidAndLeft) {
  writeFile(shared("config.json"), "{}");
  writeFile(shared("history.sqlite"), "history");
  QFile::setPermissions(shared("history.sqlite"), QFileDevice::Permissions());
  if (QFile f(shared("history.sqlite")); f.open(QIODevice::ReadOnly))
    GTEST_SKIP() << "this account reads files whatever their permissions (root)";

  SharedDataCopy r;
  std::string out = run(&r);
  EXPECT_EQ(r.copied, 1);
  EXPECT_EQ(r.unreadable, QStringList{"history.sqlite"});
  EXPECT_NE(out.find("Could not be read, so not copied: history.sqlite."), std::string::npos)
      << out;
  EXPECT_FALSE(QFileInfo::exists(user("history.sqlite")));

  // The whole folder unreadable, for a user who has not started yet.
  TempDir otherLocal;
  ScopedEnv otherUser("LOCALAPPDATA", otherLocal.path());
  testing::clearDataProblems();
  QFile::setPermissions(shared(), QFileDevice::Permissions());
  out = run(&r);
  QFile::setPermissions(shared(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QFile::setPermissions(shared("history.sqlite"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(r.outcome, SharedDataCopy::Outcome::folderUnreadable);
  EXPECT_EQ(out, "");  // a problem: standard error and the window
  const std::vector<DataProblem> said = dataProblems();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].kind, DataProblem::Kind::read);
  EXPECT_TRUE(said[0].text.startsWith("The data folder all users shared, " +
                                      QDir::toNativeSeparators(shared()) + ", could not be read ("))
      << said[0].text.toStdString();
  EXPECT_EQ(QDir(QDir(otherLocal.path()).filePath("Corvell")).entryList(QDir::Files),
            QStringList{kSharedDataMarker});
  EXPECT_EQ(readFile(shared("history.sqlite")), "history");

  testing::clearDataProblems();
  EXPECT_EQ(run(&r), "");
  EXPECT_EQ(r.outcome, SharedDataCopy::Outcome::alreadyDone);
  EXPECT_TRUE(dataProblems().empty());
}

}  // namespace
}  // namespace corvell
