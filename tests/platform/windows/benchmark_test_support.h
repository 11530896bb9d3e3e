#pragma once

// Shared set-up of the benchmark tests: a stand-in powershell.exe that answers the benchmark
// script of one disk by writing a prepared output file, a private temporary folder (to see that
// nothing is left behind) and a scan log in a private data folder.

#include <qcoro/qcorotask.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

#include "core/base/scan_logger.h"
#include "support/await_outcome.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell::test {

inline std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "?";
  }
}

class BenchmarkEnvironment {
 public:
  BenchmarkEnvironment()
      : tmpEnv_(tmp_.path()),
        dataEnv_("CORVELL_DATA_DIR", data_.path().toLocal8Bit()) {
    writeFile(scanLogPath(), "");
    ScanLogger::resetForTesting();
  }
  ~BenchmarkEnvironment() { ScanLogger::resetForTesting(); }
  BenchmarkEnvironment(const BenchmarkEnvironment&) = delete;
  BenchmarkEnvironment& operator=(const BenchmarkEnvironment&) = delete;

  FakeTools& tools() { return tools_; }
  QString tempDir() const { return tmp_.path(); }
  QString scanLogPath() const { return data_.filePath("scan_log.txt"); }

  // Files left in the temporary folder.
  QStringList leftovers() const {
    return QDir(tmp_.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }

  // Scan log messages, without their timestamps.
  QStringList logMessages() const {
    QStringList messages;
    for (const QString& line : QString::fromUtf8(readFile(scanLogPath())).split('\n')) {
      if (line.isEmpty()) continue;
      const int end = line.indexOf("] ");
      messages << (line.startsWith('[') && end > 0 ? line.mid(end + 2) : line);
    }
    return messages;
  }

  // The benchmark call for `disk`, with whatever capacity and paths.
  static QString callPattern(int disk) {
    return QStringLiteral(
               "-NoProfile -ExecutionPolicy Bypass -File *.ps1 -DiskNumber %1 -CapacityBytes * "
               "-OutPath *.json")
        .arg(disk);
  }

  // Answers the benchmark of `disk` by writing `json` to the output path the script was given.
  FakeCase answer(int disk, const QByteArray& json) {
    const QString source = answers_.filePath(QStringLiteral("answer_%1.json").arg(next_++));
    writeFile(source, json);
    return tools_.onGlob("powershell.exe", callPattern(disk)).copyToArg(11, source);
  }

 private:
  FakeTools tools_{{"powershell.exe"}};
  TempDir tmp_;
  TempDir data_;
  TempDir answers_;
  ScopedTempPath tmpEnv_;
  ScopedEnv dataEnv_;
  int next_ = 0;
};

// The script's answer for a drive whose three zones read `speeds` MB/s with `latencies` ms.
inline QByteArray successJson(const QString& speeds, const QString& latencies, double avgLat,
                              double p95, double avgSpeed) {
  return QStringLiteral(
             R"({"zoneSequentialMbps":[%1],"zoneRandomLatencyMs":[%2],"overallAvgLatencyMs":%3,)"
             R"("overallP95LatencyMs":%4,"overallAvgSpeedMbps":%5,"success":true,"error":null})")
      .arg(speeds, latencies)
      .arg(avgLat)
      .arg(p95)
      .arg(avgSpeed)
      .toUtf8();
}

}  // namespace corvell::test
