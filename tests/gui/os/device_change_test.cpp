// Not in the Windows run: needs Qt Test, which the Windows SDK leaves out.
// Drive changes: the listener settling raw changes from a source into one callback, and the Linux
// source watching a real mount table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/os/device_change_listener.h"
#include "gui/os/device_change_source.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;

// A source the test plays: every call of `change()` is one raw volume change.
class ScriptedSource : public DeviceChangeSource {
 public:
  struct Log {
    int starts = 0;
    int stops = 0;
    bool refuse = false;
    std::function<void()> onChange;
  };
  explicit ScriptedSource(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool start(std::function<void()> onChange, std::string& error) override {
    ++log_->starts;
    if (log_->refuse) {
      error = "CreateWindowEx returned NULL";
      return false;
    }
    log_->onChange = std::move(onChange);
    return true;
  }
  void stop() override {
    ++log_->stops;
    log_->onChange = nullptr;
  }

 private:
  std::shared_ptr<Log> log_;
};

TEST(DeviceChangeListenerTest, ABurstSettlesIntoOneCallbackAfterTheLastChange) {
  test::ScopedTimeScale fast{0.02};  // 3 s -> 60 ms
  auto log = std::make_shared<ScriptedSource::Log>();
  DeviceChangeListener listener(std::make_unique<ScriptedSource>(log));
  int callbacks = 0;
  listener.start([&] { ++callbacks; });
  listener.start([&] { callbacks += 100; });  // already started: nothing
  EXPECT_EQ(log->starts, 1);
  ASSERT_TRUE(log->onChange);

  struct Step {
    std::vector<int> gapsMs;  // changes, each after its gap
    int expected;             // callbacks once settled
  };
  const std::vector<Step> steps = {
      {{0}, 1},              // one change
      {{0, 10, 10, 10}, 1},  // a burst within the settle time
      {{0, 150}, 2},         // two changes further apart than it
  };
  for (const Step& step : steps) {
    callbacks = 0;
    for (int gap : step.gapsMs) {
      QTest::qWait(gap);
      log->onChange();
    }
    QTest::qWait(300);
    EXPECT_EQ(callbacks, step.expected);
  }

  // A pending callback dies with stop; a restart takes a fresh start of the source.
  callbacks = 0;
  log->onChange();
  listener.stop();
  QTest::qWait(200);
  EXPECT_EQ(callbacks, 0);
  listener.start([&] { ++callbacks; });
  EXPECT_EQ(log->starts, 2);
  EXPECT_TRUE(listener.isStarted());
}

TEST(DeviceChangeListenerTest, AFailedStartIsFinal) {
  auto log = std::make_shared<ScriptedSource::Log>();
  log->refuse = true;
  DeviceChangeListener listener(std::make_unique<ScriptedSource>(log));
  ::testing::internal::CaptureStdout();
  listener.start([] {});
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("CreateWindowEx returned NULL"));
  EXPECT_TRUE(listener.hasFailed());
  EXPECT_FALSE(listener.isStarted());
  log->refuse = false;
  listener.start([] {});
  EXPECT_EQ(log->starts, 1);
}

#ifdef Q_OS_LINUX
// A real mount in a private mount namespace: the namespace's own mount table is watched through
// /proc/<pid>/mountinfo of a shell living in it.
TEST(MountTableSourceTest, AMountInAPrivateNamespaceIsOneChange) {
  QProcess shell;
  shell.setProgram(QStringLiteral("unshare"));
  shell.setArguments({"-Urm", "sh", "-c",
                      "echo ready; read go; d=$(mktemp -d); mount -t tmpfs none \"$d\" && "
                      "echo mounted; mount -o remount,ro \"$d\"; read done"});
  shell.start();
  if (!shell.waitForStarted(3000) || !shell.waitForReadyRead(3000) ||
      !shell.readAll().contains("ready")) {
    shell.kill();
    shell.waitForFinished();
    GTEST_SKIP() << "unshare -Urm is refused here (no user namespaces): "
                 << shell.readAllStandardError().toStdString();
  }
  const std::string path = "/proc/" + std::to_string(shell.processId()) + "/mountinfo";
  auto source = makeMountTableSource(path);
  int changes = 0;
  std::string error;
  ASSERT_TRUE(source->start([&] { ++changes; }, error)) << error;
  QByteArray out;
  shell.write("go\n");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        out += shell.readAllStandardOutput();
        return out.contains("mounted");
      },
      3000))
      << shell.readAllStandardError().toStdString();
  // The mount is one change; the remount after it changes no mount point.
  ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }, 3s)) << ::testing::PrintToString(changes);
  QTest::qWait(200);
  EXPECT_EQ(changes, 1);
  source->stop();
  shell.write("done\n");
  shell.closeWriteChannel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 3000));
}
#endif

}  // namespace
}  // namespace corvell
