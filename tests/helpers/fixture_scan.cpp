// Runs a corvell-scan program on the stand-in Windows machine (tests/support/fixture_machine)
// and prints what it wrote: the same-answer check runs the Linux and the Windows build of
// corvell-scan this way and compares their scan records.
//   corvell_fixture_scan SCAN_EXE [ARGUMENTS...]
#include <QCoreApplication>
#include <QProcess>
#include <cstdio>

#include "support/fixture_machine.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: corvell_fixture_scan SCAN_EXE [ARGUMENTS...]\n");
    return 2;
  }
  corvell::test::FixtureMachine machine;
  QProcess scan;
  scan.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  scan.start(args[1], args.mid(2));
  if (!scan.waitForFinished(300000)) {
    std::fprintf(stderr, "corvell_fixture_scan: %s did not finish\n", qPrintable(args[1]));
    return 3;
  }
  const QByteArray out = scan.readAllStandardOutput();
  std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
  return scan.exitCode();
}
