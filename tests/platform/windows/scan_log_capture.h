#pragma once

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "core/scan_logger.h"
#include "support/test_support.h"

namespace corvell::test {

// Points the scan log (and the data folder with it) at a fresh temporary folder for the life of
// the object, and reads back the messages written meanwhile, without their timestamps.
class ScanLogCapture {
 public:
  ScanLogCapture() : env_("CORVELL_DATA_DIR", dir_.path().toLocal8Bit()) {
    ScanLogger::resetForTesting();
  }
  ~ScanLogCapture() { ScanLogger::resetForTesting(); }

  // One element per log call; a message holding line breaks stays one element.
  std::vector<std::string> lines() const {
    static const QRegularExpression stamp(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\] "));
    std::vector<std::string> messages;
    const QString text = QString::fromUtf8(readFile(dir_.filePath("scan_log.txt")));
    QStringList rows = text.split('\n');
    if (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
    for (const QString& row : rows) {
      const auto match = stamp.match(row);
      if (match.hasMatch()) {
        messages.push_back(row.mid(match.capturedLength()).toStdString());
      } else if (!messages.empty()) {
        messages.back() += "\n" + row.toStdString();
      }
    }
    return messages;
  }
  bool contains(const std::string& message) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  bool containsPrefix(const std::string& prefix) const {
    for (const auto& line : lines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace corvell::test
