#include "platform/windows/scheduled_task_handover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/service/updater_service.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// As long as a SHA-256 digest in hex. It need not match any package in the tests that call
// prepare() directly.
const std::string kDigest(64, 'c');

// The whole command is a single argument, at index 4, however many blanks and quotes it holds.
// With /F a second registration replaces the first, so prepare() can be repeated without a
// withdraw().
QStringList createArgs(const QString& command) {
  return {"/Create", "/TN", "CV3Update", "/TR", command, "/SC", "ONCE",
          "/ST",     "00:00", "/RL",     "HIGHEST", "/F"};
}

// A folder with a short name: schtasks takes 261 characters in all, and the test's temporary
// folders are longer than "C:\Program Files\Corvell" (under Wine much longer).
QString shortFolder(QTemporaryDir& dir) {
  // A fatal ASSERT cannot be used in a function that returns a value, so an invalid folder is
  // reported here and the test goes on.
  EXPECT_TRUE(dir.isValid());
  return dir.path();
}

// The script is written before each test because prepare() refuses when it is missing. The members
// build on one another in order: the temporary folder, its QDir, then the hand-over that takes its
// path.
class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(program.filePath("update-handover.ps1"), "# installed with the program\n");
  }
  // A package where Windows puts it; prepare() does not open it.
  static QString package(const QString& user) {
    return QDir::toNativeSeparators("C:/Users/" + user + "/Temp/cv3_update_a1/update.msi");
  }

  QTemporaryDir programDir{QDir::tempPath() + "/cv-XXXXXX"};
  QDir program{shortFolder(programDir)};
  test::FakeTools tools{{"schtasks.exe"}};
  ScheduledTaskHandover handover{program.path()};
};

TEST_F(HandoverTest, TheTaskRunsTheInstalledScriptOnThePackageWhateverTheFolderHolds) {
  tools.onGlob("schtasks.exe", "/Create *").err("created\n");
  const QString script = QDir::toNativeSeparators(program.filePath("update-handover.ps1"));
  // Spaces, apostrophes, PowerShell's own signs: -File takes each argument verbatim, and
  // Windows' quoting needs only the double quotes no path can hold.
  for (const QString& user :
       {QString("Jane Doe"), QString("O'Brien"),
        QString::fromUtf8("$x `$(c) \xE2\x80\x98q\xE2\x80\x99")}) {
    SCOPED_TRACE(user.toStdString());
    const QString path = package(user);
    const QString command = "powershell.exe -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" +
                            script + "\" " + QString::fromStdString(kDigest) + " \"" + path + "\"";
    EXPECT_EQ(ScheduledTaskHandover::taskCommand(program.path(), path, kDigest), command);
    // Stops here if the temporary folder makes the command too long; prepare() would otherwise
    // refuse for a reason this test is not about.
    ASSERT_LE(command.size(), ScheduledTaskHandover::kMaxTaskCommand);
    EXPECT_EQ(QCoro::waitFor(handover.prepare(path, kDigest)), std::nullopt);
    const auto calls = tools.calls("schtasks.exe");
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().args, createArgs(command));
  }

  tools.on("schtasks.exe", {"/Run", "/TN", "CV3Update"}).exit(0);
  EXPECT_EQ(QCoro::waitFor(handover.start()), std::nullopt);
  QCoro::waitFor(handover.withdraw());
  const auto calls = tools.calls("schtasks.exe");
  ASSERT_FALSE(calls.isEmpty());
  EXPECT_EQ(calls.last().args, (QStringList{"/Delete", "/TN", "CV3Update", "/F"}));
}

TEST_F(HandoverTest, EveryRefusalSaysWhyAndNothingRunsUnchecked) {
  const QString path = package("Jane Doe");
  tools.onGlob("schtasks.exe", "/Create *").err("ERROR: Access is denied.\n").exit(1);
  const auto refused = QCoro::waitFor(handover.prepare(path, kDigest));
  ASSERT_TRUE(refused);
  // The line break after schtasks' text is trimmed, so the closing bracket follows directly.
  EXPECT_EQ(*refused,
            "Windows did not create the update task (schtasks exit code 1: ERROR: Access is "
            "denied.). Installing an update needs an account with administrator rights.");

  // This time the reason is on stdout and stderr is empty; the message must pick it up from there.
  tools.on("schtasks.exe", {"/Run", "/TN", "CV3Update"}).out("ERROR: The task is disabled.\n").exit(2);
  const auto notStarted = QCoro::waitFor(handover.start());
  ASSERT_TRUE(notStarted);
  EXPECT_EQ(*notStarted,
            "Windows did not start the update task (schtasks exit code 2: ERROR: The task is "
            "disabled.).");

  // No script installed, a path too long for schtasks, no program folder: schtasks is not asked.
  const int asked = tools.calls("schtasks.exe").size();
  // Too long whatever the program folder: 66 characters up to the script's path, 64 of digest, 159
  // of package path and 5 quotes and blanks make 294, before the script's path is added.
  const QString longPath = package(QString(120, 'n'));
  const auto tooLong = QCoro::waitFor(handover.prepare(longPath, kDigest));
  ASSERT_TRUE(tooLong);
  EXPECT_THAT(tooLong->toStdString(), HasSubstr("more than Windows takes (261)"));
  ScheduledTaskHandover unpacked{QString()};
  EXPECT_FALSE(unpacked.available());
  EXPECT_TRUE(QCoro::waitFor(unpacked.prepare(path, kDigest)));
  // Removed last, since the length check above is meant to meet an installed script.
  QFile::remove(program.filePath("update-handover.ps1"));
  const auto missing = QCoro::waitFor(handover.prepare(path, kDigest));
  ASSERT_TRUE(missing);
  EXPECT_THAT(missing->toStdString(), HasSubstr("update-handover.ps1 is missing"));
  EXPECT_EQ(tools.calls("schtasks.exe").size(), asked);
}

TEST_F(HandoverTest, ASchtasksThatCannotStartIsARefusalToo) {
  test::TempDir empty;
  // With only an empty folder on the search path schtasks.exe is not found, which differs from one
  // that runs and returns an error code.
  test::ScopedPathOnly nothing(empty.path());
  const auto refused = QCoro::waitFor(handover.prepare(package("Jane Doe"), kDigest));
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->toStdString(),
              HasSubstr("Windows' task scheduler could not be asked to install the update"));
  EXPECT_TRUE(QCoro::waitFor(handover.start()));
}

// The update service over the real hand-over: a task that does not start leaves Corvell running,
// takes the registration back and keeps no record of an attempt.
TEST_F(HandoverTest, AnUpdateWhoseTaskDoesNotStartLeavesCorvellRunning) {
  // The digest is computed from the bytes the server sends, so the download matches it and the
  // update gets as far as the scheduler. The handler holds bytes by reference, so it is declared
  // before the server and outlives it.
  const QByteArray bytes = "MSI package bytes";
  const std::string digest =
      QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
  test::LoopbackServer server;
  server.server().Get("/pkg/update.msi", [&](const auto&, auto& res) {
    res.set_content(bytes.toStdString(), "application/octet-stream");
  });
  server.start();
  test::TempDir data;
  QTemporaryDir tmpDir(QDir::tempPath() + "/cv-XXXXXX");
  // The blank and the apostrophe reach the task command through the download's path, which the
  // check on argument 4 confirms.
  const QString tmp = QDir(shortFolder(tmpDir)).filePath("J O'D");
  QDir().mkpath(tmp);
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  test::ScopedTempPath tmpEnv(tmp);
  tools.onGlob("schtasks.exe", "/Create *").exit(0);
  tools.on("schtasks.exe", {"/Run", "/TN", "CV3Update"}).err("ERROR: Access is denied.\n").exit(1);

  auto shared = std::make_shared<ScheduledTaskHandover>(program.path());
  UpdaterService service(false, shared);
  std::vector<int> exits;
  // Records the exit codes instead of ending the process; an empty list afterwards shows that no
  // exit was asked for.
  service.setExitHandler([&](int code) { exits.push_back(code); });
  const UpdateInfo info{"3.1.0", server.baseUrl().toStdString() + "/pkg/update.msi", digest};
  EXPECT_FALSE(QCoro::waitFor(service.installUpdate(info)));
  EXPECT_THAT(exits, IsEmpty());
  const auto calls = tools.calls("schtasks.exe");
  // Create, run and delete, in that order: the failed start is followed by taking the task back.
  ASSERT_EQ(calls.size(), 3);
  EXPECT_THAT(calls[0].args[4].toStdString(), HasSubstr("J O'D"));
  EXPECT_EQ(calls[2].args, (QStringList{"/Delete", "/TN", "CV3Update", "/F"}));
  // No state file is left, yet the reason can still be read through lastHandoverFailure().
  EXPECT_FALSE(QFile::exists(data.filePath("update_state.json")));
  const auto failure = lastHandoverFailure();
  ASSERT_TRUE(failure);
  EXPECT_THAT(failure->reason.toStdString(), HasSubstr("Windows did not start the update task"));
  service.close();
}

}  // namespace
}  // namespace corvell
