// The battery's two sources: the Win32_Battery answer (JSON) and powercfg's HTML report, and the
// verdict the scan builds from them. The first input byte says which reader gets the rest.

#include <stdexcept>

#include "fuzz_support.h"
#include "platform/windows/system_answers.h"

using namespace corvell;

namespace {

void checkVerdict(const WmiBatteryReading& readings) {
  const BatteryInfo info = rateBattery(readings);
  FUZZ_CHECK(info.exists);
  FUZZ_CHECK(info.capacityPercent >= 0 && info.capacityPercent <= 100);
  const double h = info.capacityPercent;
  FUZZ_CHECK(info.status == (h >= 80   ? HealthStatus::good
                             : h >= 50 ? HealthStatus::caution
                                       : HealthStatus::bad));
  FUZZ_CHECK(info.issues.size() <= 2);
  for (const std::string& issue : info.issues) FUZZ_CHECK(fuzz::isUtf8(issue));
  // A capacity that is known is one of the readings, never made up.
  if (info.designCapacityMwh >= 1) {
    FUZZ_CHECK(info.designCapacityMwh == readings.design ||
               info.designCapacityMwh == readings.full);
  }
}

void checkText(const std::optional<std::string>& text) {
  if (!text) return;
  FUZZ_CHECK(fuzz::isUtf8(*text));
  FUZZ_CHECK(QString::fromStdString(*text).trimmed().toStdString() == *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view rest = fuzz::asText(data + 1, size - 1);
  if (data[0] & 1) {
    WmiBatteryReading readings;
    try {
      readings = parseWmiBatteryAnswer(rest);
    } catch (const std::exception&) {
      return 0;  // the scan logs it and reports no battery
    }
    checkVerdict(readings);
  } else {
    const std::optional<QString> html =
        decodeStrictUtf8(QByteArray(rest.data(), static_cast<qsizetype>(rest.size())));
    if (!html) return 0;
    const BatteryReportReading report = parseBatteryReport(*html);
    checkText(report.name);
    checkText(report.manufacturer);
    checkText(report.serialNumber);
    WmiBatteryReading readings;
    readings.exists = true;
    readings.design = report.designMwh.value_or(0);
    readings.full = report.fullMwh.value_or(0);
    readings.cycles = report.cycles.value_or(0);
    checkVerdict(readings);
  }
  return 0;
}
