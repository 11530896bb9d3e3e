#include "platform/linux/sysroot.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace corvell::linuxsys {

QString sysroot() {
  const QString root = qEnvironmentVariable("CORVELL_SYSROOT");
  return root.isEmpty() ? QString() : QDir::cleanPath(root);
}

QString hostPath(const QString& absolute) {
  const QString root = qEnvironmentVariable("CORVELL_SYSROOT");
  if (root.isEmpty()) return absolute;
  return QDir::cleanPath(root + QLatin1Char('/') + absolute);
}

std::optional<std::string> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // sysfs files report a size of 4096 whatever they hold: read to the end instead.
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes.toStdString();
}

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string readTrimmed(const QString& path) {
  const std::optional<std::string> text = readFile(path);
  return text ? validUtf8(trim(*text)) : std::string();
}

std::string validUtf8(std::string text) {
  // The decoder replaces what is malformed and gives valid text back byte for byte.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

}  // namespace corvell::linuxsys
