#pragma once

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "core/base/scan_logger.h"
#include "support/test_support.h"

namespace corvell::test {

// The messages of a scan log file without their time stamps; a line without a stamp continues
// the message before it (a stack trace). std::string, so failures print readably.
inline std::vector<std::string> logMessages(const QString& path) {
  static const QRegularExpression kStamp(
      QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\] "));
  std::vector<std::string> messages;
  QString text = QString::fromUtf8(readFile(path));
  if (text.endsWith('\n')) text.chop(1);
  if (text.isEmpty()) return messages;
  for (const QString& line : text.split('\n')) {
    const auto m = kStamp.match(line);
    if (m.hasMatch())
      messages.push_back(line.mid(m.capturedLength()).toStdString());
    else if (!messages.empty())
      messages.back() += "\n" + line.toStdString();
  }
  return messages;
}

// The current scan log's messages.
inline std::vector<std::string> scanLogMessages() { return logMessages(ScanLogger::ensureFile()); }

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
    return logMessages(dir_.filePath(QStringLiteral("scan_log.txt")));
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
