// How many PowerShell starts a console scan waits for, one after another. On a customer's PC a
// Windows scan's time is almost all PowerShell start-ups, so the stand-in tools here take a fixed
// time to answer (1.0 s as powershell.exe, 0.05 s as smartctl or powercfg by default) and the
// scan's wall time divided by the PowerShell start is the number of starts on its critical path.
//
//   scan_starts_bench [--powershell-start S] [--tool-start S] [--runs N] [--log FILE]
//                     [--record FILE] PROGRAM [ARGUMENTS...]
//
// PROGRAM is corvell-scan (arguments default to "--scanner windows --json"), run on the
// stand-in laptop of tests/support/timed_laptop.h: NVMe, hard disk, a SATA SSD behind a USB
// bridge, an NVMe disk without a partition, a battery. Per run: the wall time, the tools
// started (PowerShell, smartctl, powercfg), the most running at once, the wall time in
// PowerShell starts, and the longest chain of PowerShell calls each started after the one before
// it ended (what the wall time shows on a quiet machine, counted from the calls themselves, so
// that a busy machine's slower process starts do not blur it). --log and --record keep the last
// run's scan log and standard output, for comparing two builds. Built on Windows too, so that
// corvell-scan.exe can be measured under Wine.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/timed_laptop.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: scan_starts_bench [--powershell-start S] [--tool-start S] [--runs N] "
               "[--log FILE] [--record FILE] PROGRAM [ARGUMENTS...]\n");
  return 2;
}

bool copyOut(const QString& from, const QString& to) {
  QFile::remove(to);
  return QFile::copy(from, to);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  double powerShellStart = 1.0;
  double toolStart = 0.05;
  int runs = 3;
  QString logFile;
  QString recordFile;
  while (args.size() >= 2 && args[0].startsWith(QLatin1String("--"))) {
    const QString option = args.takeFirst();
    const QString value = args.takeFirst();
    if (option == QLatin1String("--powershell-start")) {
      powerShellStart = value.toDouble();
    } else if (option == QLatin1String("--tool-start")) {
      toolStart = value.toDouble();
    } else if (option == QLatin1String("--runs")) {
      runs = std::max(1, value.toInt());
    } else if (option == QLatin1String("--log")) {
      logFile = value;
    } else if (option == QLatin1String("--record")) {
      recordFile = value;
    } else {
      return usage();
    }
  }
  if (args.isEmpty() || powerShellStart <= 0) return usage();
  const QString program = args.takeFirst();
  if (args.isEmpty()) args = QStringList{"--scanner", "windows", "--json"};

  std::printf("PowerShell start %.2f s, other tools %.2f s: %s %s\n", powerShellStart, toolStart,
              qPrintable(QDir::toNativeSeparators(program)), qPrintable(args.join(' ')));
  std::printf("%4s %9s %6s %10s %8s %8s %8s %13s %9s\n", "run", "wall (s)", "tools", "PowerShell",
              "smartctl", "powercfg", "at once", "in PS starts", "PS chain");
  std::vector<double> walls;
  for (int run = 1; run <= runs; ++run) {
    corvell::test::TimedLaptop laptop(powerShellStart, toolStart);
    QProcess scan;
    QElapsedTimer clock;
    clock.start();
    scan.start(program, args);
    if (!scan.waitForFinished(600000)) {
      std::fprintf(stderr, "scan_starts_bench: %s did not finish\n", qPrintable(program));
      return 3;
    }
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const QByteArray output = scan.readAllStandardOutput();
    if (scan.exitStatus() != QProcess::NormalExit || scan.exitCode() != 0) {
      std::fprintf(stderr, "scan_starts_bench: %s exited with %d: %s\n", qPrintable(program),
                   scan.exitCode(), scan.readAllStandardError().constData());
      return 3;
    }
    const corvell::test::ToolRuns tools = corvell::test::toolRuns(laptop.tools());
    std::printf("%4d %9.2f %6d %10d %8d %8d %8d %13.2f %9d\n", run, wall, tools.started,
                tools.powerShell, tools.smartctl, tools.powercfg, tools.mostAtOnce,
                wall / powerShellStart, tools.powerShellChain);
    std::fflush(stdout);
    walls.push_back(wall);
    if (run == runs) {
      if (!logFile.isEmpty() &&
          !copyOut(QDir(laptop.dataDir()).filePath(QStringLiteral("scan_log.txt")), logFile)) {
        std::fprintf(stderr, "scan_starts_bench: cannot write %s\n", qPrintable(logFile));
      }
      if (!recordFile.isEmpty()) {
        QFile out(recordFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(output) != output.size())
          std::fprintf(stderr, "scan_starts_bench: cannot write %s\n", qPrintable(recordFile));
      }
    }
  }
  std::sort(walls.begin(), walls.end());
  const double median = walls[walls.size() / 2];
  std::printf("median wall %.2f s = %.2f PowerShell starts\n", median, median / powerShellStart);
  return 0;
}
