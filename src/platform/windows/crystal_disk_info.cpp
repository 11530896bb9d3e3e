#include "platform/windows/crystal_disk_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/scan_logger.h"

namespace corvell {

namespace {

QString& smartDirOverride() {
  static QString dir;
  return dir;
}

// Optional sign and decimal digits within 64 bits; nothing else ("0A", "1.5", "" are not).
std::optional<int64_t> parseDecimal(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Attribute keys are exactly two hexadecimal digits ("05", "C5").
std::optional<int> parseAttributeId(const std::string& key) {
  if (key.size() != 2) return std::nullopt;
  int id = 0;
  for (const char c : key) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    id = id * 16 + digit;
  }
  return id;
}

std::optional<int> namedRawCountId(const std::string& key) {
  static const std::array<std::pair<const char*, int>, 4> kNamed{{
      {"ReallocatedSectorsCount", 5},
      {"CurrentPendingSectorCount", 197},
      {"UncorrectableSectorCount", 198},
      {"ReallocationEventCount", 196},
  }};
  for (const auto& [name, id] : kNamed)
    if (key == name) return id;
  return std::nullopt;
}

std::optional<int64_t> lookupDecimal(const CdiSection& section, const char* key) {
  for (const auto& [k, v] : section)
    if (k == key) return parseDecimal(v);
  return std::nullopt;
}

void setPair(CdiSection& section, std::string key, std::string value) {
  for (auto& pair : section) {
    if (pair.first == key) {
      pair.second = std::move(value);
      return;
    }
  }
  section.emplace_back(std::move(key), std::move(value));
}

QString normalised(const QString& text) {
  static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
  QString out = text;
  out.remove(kBlanks);
  return out.toUpper();
}

CdiTable readSmartFolder() {
  CdiTable table;
  const QDir smartDir(QDir::fromNativeSeparators(crystalDiskInfoSmartDir()));
  if (!smartDir.exists()) {
    ScanLogger::log(QStringLiteral("CrystalDiskInfo directory not found"));
    return table;
  }
  try {
    const QFileInfoList entries = smartDir.entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
      const QFileInfo ini(QDir(entry.absoluteFilePath()).filePath(QStringLiteral("Smart.ini")));
      if (!ini.isFile()) continue;
      const QString path = QDir::toNativeSeparators(ini.absoluteFilePath());
      ScanLogger::log(QStringLiteral("Reading CDI Smart.ini: ") + path);

      QFile file(ini.absoluteFilePath());
      if (!file.open(QIODevice::ReadOnly))  // read only: CrystalDiskInfo owns these files
        throw std::runtime_error(("Cannot open " + path + ": " + file.errorString()).toStdString());
      const QByteArray bytes = file.readAll();
      if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(("Cannot read " + path + ": " + file.errorString()).toStdString());
      QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      const QString text = utf8.decode(bytes);
      if (utf8.hasError()) throw std::runtime_error(("Invalid UTF-8 in " + path).toStdString());

      const CdiTable sections = parseCdiSmartIni(text.toStdString());
      for (const auto& [name, data] : sections) table.insertOrReplace(name, data);
      ScanLogger::log(QStringLiteral("Parsed %1 CDI entries from ").arg(sections.size()) + path);
    }
  } catch (const std::exception& e) {
    // What was read before the failure stays usable.
    ScanLogger::log(QStringLiteral("Error reading CrystalDiskInfo: ") +
                    QString::fromUtf8(e.what()));
  }
  ScanLogger::log(QStringLiteral("Total CDI entries read: %1").arg(table.size()));
  return table;
}

}  // namespace

QString crystalDiskInfoSmartDir() {
  if (!smartDirOverride().isEmpty()) return smartDirOverride();
  return QStringLiteral("C:\\Program Files\\CrystalDiskInfo\\Smart");
}

namespace testing {
void setCrystalDiskInfoSmartDir(const QString& dir) {
  smartDirOverride() = dir;
}
}  // namespace testing

QCoro::Task<CdiTable> readCrystalDiskInfo() {
  // Local files only, read in one go; the body is a plain function because g++ 12 miscompiles
  // string literals inside coroutines.
  co_return readSmartFolder();
}

CdiTable parseCdiSmartIni(const std::string& content) {
  CdiTable table;
  std::optional<std::string> name;
  CdiSection pairs;
  const auto store = [&] {
    if (name && !pairs.empty()) table.insertOrReplace(*name, buildCdiDriveData(pairs));
  };

  QString text = QString::fromStdString(content);
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);  // byte order mark of Notepad-saved files
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();  // also drops the '\r' of Windows line ends
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      store();
      name = line.mid(1, line.size() - 2).toStdString();
      pairs.clear();
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || !name) continue;
    QString value = line.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = value.mid(1, value.size() - 2);
    setPair(pairs, line.left(eq).trimmed().toStdString(), value.toStdString());
  }
  store();
  return table;
}

CdiDriveData buildCdiDriveData(const CdiSection& section) {
  CdiDriveData data;
  for (const auto& [key, value] : section) {
    const std::optional<int64_t> number = parseDecimal(value);
    if (!number) continue;
    if (const auto id = parseAttributeId(key)) {
      data.attributes[*id] = *number;
    } else if (const auto rawId = namedRawCountId(key)) {
      data.rawCounts[*rawId] = *number;
    }
  }
  data.healthStatus = lookupDecimal(section, "HealthStatus").value_or(0);
  data.life = lookupDecimal(section, "Life");
  data.temperature = lookupDecimal(section, "Temperature");
  data.powerOnHours = lookupDecimal(section, "PowerOnHours");
  return data;
}

std::optional<CdiDriveData> findCdiMatch(const std::string& model, const std::string& serial,
                                         const CdiTable& table) {
  const QString target = normalised(QString::fromStdString(model + serial));
  for (const auto& [name, data] : table)
    if (normalised(QString::fromStdString(name)) == target) return data;

  // CrystalDiskInfo sometimes names a drive differently from Windows ("Disk <serial> (old)").
  const QString serialOnly = normalised(QString::fromStdString(serial));
  if (serialOnly.isEmpty()) return std::nullopt;
  for (const auto& [name, data] : table)
    if (normalised(QString::fromStdString(name)).contains(serialOnly)) return data;
  return std::nullopt;
}

}  // namespace corvell
