// Runs a program on the stand-in Windows machine (tests/support/fixture_machine), its output
// passed straight through: the same-answer check runs the Linux and the Windows build of
// corvell-scan this way and compares their scan records; the Windows stage shows Corvell.exe's
// home screen for the stand-in machine this way.
//   corvell_fixture_scan PROGRAM [ARGUMENTS...]
#include <QCoreApplication>
#include <QProcess>
#include <cstdio>

#include "support/fixture_machine.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: corvell_fixture_scan PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  corvell::test::FixtureMachine machine;
  QProcess scan;
  scan.setProcessChannelMode(QProcess::ForwardedChannels);
  scan.start(args[1], args.mid(2));
  if (!scan.waitForFinished(-1)) {
    std::fprintf(stderr, "corvell_fixture_scan: %s did not finish\n", qPrintable(args[1]));
    return 3;
  }
  return scan.exitCode();
}
