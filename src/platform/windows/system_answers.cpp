#include "platform/windows/system_answers.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/base/json_text.h"
#include "core/health/battery_monitor.h"
#include "platform/windows/system_scan.h"

namespace corvell {
namespace {

// A decimal integer and nothing else (an optional sign, then digits).
std::optional<int> parseDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last || (*first == '-' && first + 1 == last)) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

// WMI members arrive as numbers or strings; either way their text must be a whole number.
int wmiInteger(const Json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end()) return 0;
  const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  return parseDecimal(text).value_or(0);
}

std::optional<std::string> reportText(const QString& html, const QRegularExpression& pattern) {
  const auto match = pattern.match(html);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).trimmed().toStdString();
}

// The report prints capacities with thousands separators ("50,000 mWh").
std::optional<int> reportInteger(const QString& html, const QRegularExpression& pattern) {
  const auto match = pattern.match(html);
  if (!match.hasMatch()) return std::nullopt;
  return parseDecimal(match.captured(1).remove(',').toStdString());
}

}  // namespace

WmiBatteryReading parseWmiBatteryAnswer(std::string_view text) {
  const Json answer = parseBoundedJson(text);
  if (!answer.is_object()) throw std::runtime_error("battery answer is not a JSON object");
  WmiBatteryReading battery;
  const auto flag = answer.find("batteryExists");
  battery.exists = flag != answer.end() && *flag == true;
  battery.design = wmiInteger(answer, "designCapacity");
  battery.full = wmiInteger(answer, "fullChargeCapacity");
  battery.cycles = wmiInteger(answer, "cycleCount");
  battery.charge = wmiInteger(answer, "estimatedCharge");
  return battery;
}

BatteryReportReading parseBatteryReport(const QString& html) {
  static const QRegularExpression kName(
      R"re(<span class="label">NAME</span></td><td>(.*?)</td>)re");
  static const QRegularExpression kManufacturer(
      R"re(<span class="label">MANUFACTURER</span></td><td>(.*?)</td>)re");
  static const QRegularExpression kSerial(
      R"re(<span class="label">SERIAL NUMBER</span></td><td>(.*?)</td>)re");
  static const QRegularExpression kDesign(
      R"re(DESIGN CAPACITY</span></td>\s*<td[^>]*>\s*([\d,]+)\s*mWh)re");
  static const QRegularExpression kFull(
      R"re(FULL CHARGE CAPACITY</span></td>\s*<td[^>]*>\s*([\d,]+)\s*mWh)re");
  static const QRegularExpression kCycles(R"re(CYCLE COUNT</span></td>\s*<td[^>]*>\s*(\d+))re");
  BatteryReportReading r;
  r.name = reportText(html, kName);
  r.manufacturer = reportText(html, kManufacturer);
  r.serialNumber = reportText(html, kSerial);
  r.designMwh = reportInteger(html, kDesign);
  r.fullMwh = reportInteger(html, kFull);
  r.cycles = reportInteger(html, kCycles);
  return r;
}

std::optional<QString> decodeStrictUtf8(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

BatteryInfo rateBattery(const WmiBatteryReading& readings) {
  int design = readings.design;
  int full = readings.full;
  if (full < 1) full = design;
  if (design < 1) design = full;
  double health;
  if (design >= 1) {
    health = std::clamp(static_cast<double>(full) / design * 100, 1.0, 100.0);
  } else {
    // Neither WMI nor the report knows the capacities: the charge level is the best hint left.
    health = readings.charge >= 1 ? static_cast<double>(readings.charge) : 0.0;
  }
  // Gauges read a few percent low on new packs; do not alarm anyone over it.
  if (health >= 95) health = 100.0;

  BatteryInfo info;
  info.exists = true;
  info.capacityPercent = health;
  // The battery's own bands, gentler than the drives'.
  info.status = health >= 80   ? HealthStatus::good
                : health >= 50 ? HealthStatus::caution
                               : HealthStatus::bad;
  info.cycleCount = readings.cycles;
  info.designCapacityMwh = design;
  info.currentCapacityMwh = full;
  info.issues = BatteryMonitor::batteryIssues(readings.cycles, health);
  return info;
}

SystemInfo parseSystemInfoAnswer(std::string_view text) {
  const Json answer = parseBoundedJson(text);
  if (!answer.is_object()) throw std::runtime_error("system info is not a JSON object");
  // A member that is not text raises a type error: the answer is not to be trusted then.
  const auto member = [&answer](const char* key) -> std::string {
    const auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return "";
    return QString::fromStdString(it->get<std::string>()).trimmed().toStdString();
  };
  SystemInfo info;
  info.cpuName = member("cpuName");
  info.cpuSpeed = member("cpuSpeed");
  info.ramCapacity = member("ramCapacity");
  info.osName = member("osName");
  info.buildVersion = mapOsBuildVersion(member("osVersion"));
  return info;
}

}  // namespace corvell
