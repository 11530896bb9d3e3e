// Not in the Windows run: it tests the sh stand-in itself; the Windows stand-in is exercised by every other Windows test.
#include "support/fake_tools.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace corvell::test {
namespace {

struct Ran {
  int code;
  QByteArray out, err;
};

Ran runTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  EXPECT_TRUE(p.waitForFinished(10000));
  return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// The stand-ins are the ground truth of every acquisition test: they must match arguments byte
// for byte (multi-line scripts, quotes, blanks) and record what they were given.
TEST(FakeTools, MatchesExactArgumentsAndRecordsCalls) {
  FakeTools tools;
  const QString script = "$x = 'it''s'\n\"quoted\" $env:TEMP\n";
  tools.on("powershell.exe", {"-NoProfile", "-Command", script}).out("[1]\n").exit(0);
  tools.on("powershell.exe", {"-NoProfile", "-Command", "other"}).err("boom").exit(3);
  tools.onGlob("smartctl", "-j --all /dev/sd* -d sat").out("{}").times(1);
  tools.onGlob("smartctl", "*").exit(2);

  Ran a = runTool("powershell.exe", {"-NoProfile", "-Command", script});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.out, "[1]\n");
  Ran b = runTool("powershell.exe", {"-NoProfile", "-Command", "other"});
  EXPECT_EQ(b.code, 3);
  EXPECT_EQ(b.err, "boom");
  Ran c = runTool("powershell.exe", {"-NoProfile", "-Command", script + " "});
  EXPECT_EQ(c.code, 97);

  EXPECT_EQ(runTool("smartctl", {"-j", "--all", "/dev/sdb", "-d", "sat"}).out, "{}");
  EXPECT_EQ(runTool("smartctl", {"-j", "--all", "/dev/sdb", "-d", "sat"}).code, 2);

  const auto calls = tools.calls("powershell.exe");
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls[0].args, (QStringList{"-NoProfile", "-Command", script}));
  EXPECT_TRUE(calls[0].matched);
  EXPECT_FALSE(calls[2].matched);
  EXPECT_EQ(tools.calls("smartctl").size(), 2);
}

TEST(FakeTools, KeepsTheScriptOfAFileArgument) {
  FakeTools tools;
  TempDir tmp;
  const QString ps1 = tmp.filePath("cv3_x.ps1");
  writeFile(ps1, "Write-Output 1\n");
  tools.onGlob("powershell.exe", "*-File *").run("rm -f \"$5\"\necho ran\n");
  EXPECT_EQ(runTool("powershell.exe", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", ps1}).out,
            "ran\n");
  const auto calls = tools.calls("powershell.exe");
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0].script, "Write-Output 1\n");
}

}  // namespace
}  // namespace corvell::test
