#pragma once

#include <QRegularExpression>
#include <QString>
#include <string>
#include <vector>

#include "core/scan_logger.h"
#include "support/test_support.h"

namespace corvell::test {

// The scan log's messages without their time stamps; a line without a stamp continues the
// message before it.
// std::string, so failures print readably.
inline std::vector<std::string> scanLogMessages() {
  static const QRegularExpression kStamp(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+\] )");
  std::vector<std::string> messages;
  QString text = QString::fromUtf8(readFile(ScanLogger::ensureFile()));
  if (text.endsWith('\n')) text.chop(1);
  for (const QString& line : text.split('\n')) {
    const auto m = kStamp.match(line);
    if (m.hasMatch())
      messages.push_back(line.mid(m.capturedLength()).toStdString());
    else if (!messages.empty())
      messages.back() += "\n" + line.toStdString();
  }
  return messages;
}

}  // namespace corvell::test
