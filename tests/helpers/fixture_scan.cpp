// Runs a program on the stand-in Windows machine (tests/support/fixture_machine), its output
// passed straight through: the same-answer check runs the Linux and the Windows build of
// corvell-scan this way and compares their scan records; the Windows stage shows Corvell.exe's
// home screen for the stand-in machine and runs its update hand-over this way.
//   corvell_fixture_scan [--calls FILE] PROGRAM [ARGUMENTS...]
// --calls FILE writes the calls the stand-in tools received, as JSON: a list of
// {"tool", "args", "commandLine"} in the order each tool's calls started.
// The program keeps the system's temporary folder: what it leaves there for later (the update's
// relaunch script) must outlive the stand-in machine.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>

#include "support/fixture_machine.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  QString callsFile;
  if (args.size() >= 2 && args[0] == QLatin1String("--calls")) {
    callsFile = args[1];
    args = args.mid(2);
  }
  if (args.isEmpty()) {
    std::fprintf(stderr, "usage: corvell_fixture_scan [--calls FILE] PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const QProcessEnvironment before = QProcessEnvironment::systemEnvironment();
  corvell::test::FixtureMachine machine;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const QString key = QString::fromLatin1(name);
    if (before.contains(key))
      env.insert(key, before.value(key));
    else
      env.remove(key);
  }
  QProcess scan;
  scan.setProcessEnvironment(env);
  scan.setProcessChannelMode(QProcess::ForwardedChannels);
  scan.start(args[0], args.mid(1));
  if (!scan.waitForFinished(-1)) {
    std::fprintf(stderr, "corvell_fixture_scan: %s did not finish\n", qPrintable(args[0]));
    return 3;
  }
  if (!callsFile.isEmpty()) {
    QJsonArray calls;
    for (const char* tool : {"powershell.exe", "smartctl", "powercfg", "schtasks.exe"}) {
      for (const auto& call : machine.tools().calls(QString::fromLatin1(tool))) {
        calls.append(QJsonObject{{"tool", QString::fromLatin1(tool)},
                                 {"args", QJsonArray::fromStringList(call.args)},
                                 {"commandLine", QString::fromUtf8(call.commandLine)}});
      }
    }
    QFile out(callsFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(calls).toJson()) < 0) {
      std::fprintf(stderr, "corvell_fixture_scan: cannot write %s\n", qPrintable(callsFile));
      return 3;
    }
  }
  return scan.exitCode();
}
