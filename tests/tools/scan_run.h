#pragma once

// Runs the built corvell-scan as a child process and keeps its exit code and both outputs.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace corvell::test {

struct ScanRun {
  int exitCode = -1;
  QString out;
  QString err;
};

inline ScanRun runScan(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(CORVELL_SCAN_EXE), arguments);
  EXPECT_TRUE(process.waitForFinished(60000)) << "corvell-scan did not finish";
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace corvell::test
