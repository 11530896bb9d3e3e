// Not in the Windows run: its children are sh scripts (the stand-in .exe cannot print split characters, hang or read its input on cue); tool_output_test.cpp runs the Windows side of the runner.
#include "core/base/process_utils.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <exception>
#include <optional>

#include "support/await_outcome.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::ScopedPathPrepend;
using test::ScopedTimeScale;
using test::TempDir;
using test::writeScript;

using Outcome = test::Outcome<ProcessRunResult>;
using test::capture;

// Blocks until the coroutine ends while the event loop keeps running. An exception is not thrown
// here but kept in the outcome's error, so a test checks value or error first and rethrows the
// error to look at its type.
Outcome run(QString executable, QStringList arguments,
            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return QCoro::waitFor(capture(runWithTimeout(executable, arguments, timeout)));
}

// Every test gets its own folder, so the scripts of one test cannot be found by another. The path
// returned by script() can be run directly; the tests that put the folder on PATH use the bare
// name instead.
class ProcessRunnerTest : public ::testing::Test {
 protected:
  QString script(const QString& name, const QByteArray& body) {
    const QString path = dir_.filePath(name);
    writeScript(path, "#!/bin/sh\n" + body);
    return path;
  }
  TempDir dir_;
};

TEST_F(ProcessRunnerTest, GathersBothPipesAndExitCode) {
  // The blank and the quote show that each argument arrives whole, as $1 and $2, with no shell
  // splitting it on the way. Exit code 3 is a normal result, not an error.
  const QString tool = script("tool", R"(printf 'out:%s|%s\n' "$1" "$2"; echo oops >&2; exit 3)");
  const Outcome o = run(tool, {"two words", "quote\"d"});
  ASSERT_TRUE(o.value) << "unexpected error";
  EXPECT_EQ(o.value->exitCode, 3);
  EXPECT_EQ(o.value->stdOut, "out:two words|quote\"d\n");
  EXPECT_EQ(o.value->stdErr, "oops\n");
}

TEST_F(ProcessRunnerTest, SilentChildGivesEmptyTexts) {
  const Outcome o = run(script("quiet", "exit 0"), {});
  ASSERT_TRUE(o.value);
  EXPECT_EQ(o.value->exitCode, 0);
  EXPECT_TRUE(o.value->stdOut.isEmpty());
  EXPECT_TRUE(o.value->stdErr.isEmpty());
}

TEST_F(ProcessRunnerTest, MultiByteCharacterSplitAcrossWritesDecodesOnce) {
  // "é" is 0xC3 0xA9; the pause makes the two bytes arrive in separate reads. Large output in
  // between checks that nothing is lost or capped.
  const QString tool = script("split", R"(printf '\303'; sleep 0.2; printf '\251'
i=0; while [ $i -lt 2000 ]; do echo "line $i xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"; i=$((i+1)); done
)");
  const Outcome o = run(tool, {});
  ASSERT_TRUE(o.value);
  EXPECT_TRUE(o.value->stdOut.startsWith(QString::fromUtf8("\xC3\xA9line 0 ")));
  EXPECT_EQ(o.value->stdOut.count('\n'), 2000);
  EXPECT_TRUE(o.value->stdOut.endsWith("line 1999 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"));
}

TEST_F(ProcessRunnerTest, ChildReadingStdinSeesEndOfInputAtOnce) {
  // cat ends only at the end of its input, so "done" appears only if the child's stdin is closed.
  // The shorter limit makes a blocked reader fail sooner than the default 30 s.
  const Outcome o = run(script("reader", "cat; echo done"), {}, std::chrono::seconds(10));
  ASSERT_TRUE(o.value) << "a blocked reader would have timed out";
  EXPECT_EQ(o.value->stdOut, "done\n");
}

TEST_F(ProcessRunnerTest, ChildFoundThroughPath) {
  script("powershell.exe", R"(echo "ps $*")");
  // The program is started by its bare name, so the lookup must use the PATH in force at the time
  // of the call.
  ScopedPathPrepend path(dir_.path());
  const Outcome o = run("powershell.exe", {"-NoProfile", "-Command", "Get-Thing"});
  ASSERT_TRUE(o.value);
  EXPECT_EQ(o.value->stdOut, "ps -NoProfile -Command Get-Thing\n");
}

TEST_F(ProcessRunnerTest, HangingChildIsKilledWithNominalTimeInMessage) {
  const QString pidFile = dir_.filePath("pid");
  // exec puts sleep in the shell's place under the same process id, so the recorded id is that of
  // the very process the runner has to kill. Without it the shell could die and leave sleep
  // running.
  script("powershell.exe", "echo $$ > '" + pidFile.toUtf8() + "'; exec sleep 30\n");
  ScopedPathPrepend path(dir_.path());
  ScopedTimeScale fast(0.005);  // 60 s -> 300 ms
  QElapsedTimer clock;
  clock.start();
  const Outcome o =
      run("powershell.exe", {"-Command", "Get-PhysicalDisk"}, std::chrono::seconds(60));
  // The child sleeps for 30 s and the nominal limit is 60 s, so ending within 10 s shows that the
  // scaled limit was applied, while the message below still has to name the unscaled one.
  EXPECT_LT(clock.elapsed(), 10000);
  ASSERT_TRUE(o.error);
  try {
    std::rethrow_exception(o.error);
  } catch (const ProcessTimeoutError& e) {
    EXPECT_EQ(e.message, "Process timed out after 60s: powershell.exe");
    EXPECT_STREQ(e.what(), "Process timed out after 60s: powershell.exe");
    EXPECT_EQ(e.duration, std::chrono::seconds(60));
  } catch (...) {
    FAIL() << "expected ProcessTimeoutError";
  }
  const QByteArray pid = test::readFile(pidFile).trimmed();
  ASSERT_FALSE(pid.isEmpty());
  // On Linux the /proc entry stays until a dead child has been waited for, so this demands that
  // the child was both killed and reaped by the time the error arrived.
  EXPECT_FALSE(QFileInfo::exists("/proc/" + pid)) << "child left running";
}

TEST_F(ProcessRunnerTest, TimeoutSecondsAreTruncated) {
  // 1900 ms become a real wait of 190 ms. The text cuts 1.9 s down to "1s" instead of rounding it
  // to 2, while the duration field keeps the full 1900 ms.
  ScopedTimeScale fast(0.1);
  const Outcome o = run(script("slow", "exec sleep 30"), {}, std::chrono::milliseconds(1900));
  ASSERT_TRUE(o.error);
  try {
    std::rethrow_exception(o.error);
  } catch (const ProcessTimeoutError& e) {
    EXPECT_TRUE(e.message.startsWith("Process timed out after 1s: ")) << e.message.toStdString();
    EXPECT_EQ(e.duration, std::chrono::milliseconds(1900));
  } catch (...) {
    FAIL() << "expected ProcessTimeoutError";
  }
}

TEST_F(ProcessRunnerTest, MissingProgramIsAStartErrorNotATimeout) {
  // Covers both ways a program can be missing: a full path with no file behind it, and a bare name
  // that the PATH search does not find.
  for (const QString& exe : {dir_.filePath("no-such-tool"), QString("corvell-no-such-tool")}) {
    const Outcome o = run(exe, {});
    ASSERT_TRUE(o.error) << exe.toStdString();
    try {
      std::rethrow_exception(o.error);
    } catch (const ProcessTimeoutError&) {
      ADD_FAILURE() << "a start failure must not look like a time-out";
    } catch (const ProcessStartError& e) {
      // The wording comes from the system and may differ, so only its presence is checked.
      EXPECT_STRNE(e.what(), "");
    } catch (...) {
      ADD_FAILURE() << "expected ProcessStartError";
    }
  }
}

TEST_F(ProcessRunnerTest, SeveralChildrenAtOnce) {
  const QString tool = script("echoer", R"(sleep 0.1; echo "$1")");
  // The lambda captures nothing and takes the path by value, so the coroutine holds all it needs
  // itself and does not depend on the lambda object.
  auto all = [](QString exe) -> QCoro::Task<QStringList> {
    // All the calls are made before the first co_await, so no child has to wait for another's
    // answer. The answers are gathered in call order, whichever child ends first.
    auto a = runWithTimeout(exe, {"a"});
    auto b = runWithTimeout(exe, {"b"});
    auto c = runWithTimeout(exe, {"c"});
    QStringList outs;
    outs << (co_await std::move(a)).stdOut << (co_await std::move(b)).stdOut
         << (co_await std::move(c)).stdOut;
    co_return outs;
  };
  EXPECT_EQ(QCoro::waitFor(all(tool)), (QStringList{"a\n", "b\n", "c\n"}));
}

}  // namespace
}  // namespace corvell
