// How the program's words reach a Windows tool and how the tool's answer comes back. On Linux the
// sh stand-in receives the argument vector as it is; on Windows (under Wine) the arguments travel
// as one command line that the stand-in splits as PowerShell and the C runtime do.
#include <gtest/gtest.h>

#include "core/base/process_utils.h"
#include "support/await_outcome.h"
#include "support/fake_tools.h"

namespace corvell {
namespace {

using test::FakeTools;

ProcessRunResult runStandIn(const QString& tool, const QStringList& args) {
  auto outcome = QCoro::waitFor(test::capture(runWithTimeout(tool, args, std::chrono::seconds(30))));
  EXPECT_TRUE(outcome.value) << "the stand-in did not run";
  return outcome.value.value_or(ProcessRunResult{});
}

TEST(ToolCommandLine, PowerShellScriptsArriveByteForByte) {
  FakeTools tools;
  tools.onGlob("powershell.exe", "*").out("ok");
  const QStringList scripts = {
      // The shapes the scanner sends: quotes of both kinds, pipes, braces, a line break.
      "Get-Partition -DriveLetter 'C' | Select-Object -ExpandProperty DiskNumber",
      "Get-WmiObject Win32_LogicalDisk | Where-Object { $_.DriveType -eq 3 } | "
      "ConvertTo-Json -Depth 2\n",
      "Write-Output \"a \\\"quoted\\\" word\"",
      // Backslashes before a quote and at the end are where Windows' quoting goes wrong.
      "C:\\Program Files\\Corvell\\",
      "\\\\.\\PhysicalDrive0",
      "ends with a quote\"",
      "%TEMP% & ^ < > ! 'single'",
      "",
      "Données système — 日本語",
  };
  for (const QString& script : scripts) {
    const QStringList args = {"-NoProfile", "-Command", script};
    EXPECT_EQ(runStandIn("powershell.exe", args).stdOut, "ok");
    const auto calls = tools.calls("powershell.exe");
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().args, args) << "sent: " << script.toStdString()
                                       << "\nreceived command line: "
                                       << calls.last().commandLine.toStdString();
  }
}

TEST(ToolCommandLine, SmartctlDeviceArgumentsArriveUnchanged) {
  FakeTools tools;
  const QStringList args = {"-j", "--all", "/dev/sdb", "-d", "sntjmicron"};
  tools.on("smartctl", args).out("{}");
  EXPECT_EQ(runStandIn("smartctl", args).stdOut, "{}");
  ASSERT_EQ(tools.calls("smartctl").size(), 1);
  EXPECT_TRUE(tools.calls("smartctl")[0].matched);
}

TEST(ToolOutput, DecodesUtf16Utf8AndTheConsoleCodePage) {
  const QString name = QString::fromUtf8("Données");
  QByteArray utf16("\xFF\xFE", 2);
  for (QChar c : name) {
    utf16.append(char(c.unicode() & 0xFF));
    utf16.append(char(c.unicode() >> 8));
  }
  EXPECT_EQ(decodeToolOutput(utf16), name);
  EXPECT_EQ(decodeToolOutput("\xEF\xBB\xBF" + name.toUtf8()), name);
  EXPECT_EQ(decodeToolOutput(name.toUtf8()), name);
  EXPECT_EQ(decodeToolOutput("plain ASCII\r\n"), "plain ASCII\r\n");
  // "é" is 0x82 in the OEM code pages of Western Windows (437, 850); PowerShell writes a volume
  // named "Données" that way into a pipe.
  const QString oem = decodeToolOutput(QByteArray("Donn\x82" "es"));
#ifdef Q_OS_WIN
  EXPECT_EQ(oem, name);
#else
  EXPECT_EQ(oem, QString::fromUtf8("Donn\xEF\xBF\xBD" "es"));  // no OEM code page: replaced
#endif
}

TEST(ToolOutput, PowerShellAnswerInTheConsoleCodePageReachesTheScan) {
  FakeTools tools;
  tools.on("powershell.exe", {"-NoProfile", "-Command", "(Get-Volume C).FileSystemLabel"})
      .out(QByteArray("Syst\x8Ame\r\n"));
  const QString label =
      runStandIn("powershell.exe", {"-NoProfile", "-Command", "(Get-Volume C).FileSystemLabel"})
          .stdOut.trimmed();
#ifdef Q_OS_WIN
  EXPECT_EQ(label, QString::fromUtf8("Système"));
#else
  EXPECT_FALSE(label.isEmpty());
#endif
}

}  // namespace
}  // namespace corvell
