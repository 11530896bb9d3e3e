/*
 * Turns CrystalDiskInfo's INI text into readings per section and picks the entry that belongs to a
 * given drive. The parser walks the lines once, gathering the pairs of the current section, and
 * hands them to buildCdiDriveData when the next header or the end of the text closes that section.
 * findCdiMatch later searches the finished table by section name, first for equality and then for
 * the serial alone. Lines and values that cannot be read are passed over without an error.
 */
#include "core/smart/cdi_parser.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "core/base/json_text.h"

namespace corvell {

namespace {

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
    // "C5" gives 12 after the first digit, then 12 * 16 + 5 = 197.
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
    if (k == key) return parseDecimalInteger(v);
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

}  // namespace

CdiTable parseCdiSmartIni(const std::string& content) {
  CdiTable table;
  std::optional<std::string> name;
  CdiSection pairs;
  // A section has no end mark, so this runs at each header and once more after the loop; without
  // that last call the final section would be lost.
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
    // Pairs ahead of the first header belong to no section and are dropped. The split is at the
    // first '=', so a value may contain more of them.
    if (eq < 0 || !name) continue;
    QString value = line.mid(eq + 1).trimmed();
    // The length check keeps a value that is a single quote mark from counting as both the opening
    // and the closing one.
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
    const std::optional<int64_t> number = parseDecimalInteger(value);
    if (!number) continue;
    if (const auto id = parseAttributeId(key)) {
      data.attributes[*id] = *number;
    } else if (const auto rawId = namedRawCountId(key)) {
      data.rawCounts[*rawId] = *number;
    }
  }
  // A missing or unreadable health status becomes 0, while the three readings below stay absent.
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
  // Every name contains the empty text, so without this check a drive with no serial would get the
  // first entry of the table.
  if (serialOnly.isEmpty()) return std::nullopt;
  for (const auto& [name, data] : table)
    if (normalised(QString::fromStdString(name)).contains(serialOnly)) return data;
  return std::nullopt;
}

}  // namespace corvell
