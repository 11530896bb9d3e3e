/*
 * Asks PowerShell for one disk's reliability counters and turns the JSON it prints into a
 * ReliabilityCounters. getWindowsNvmeHealth writes the generated script to a temporary file,
 * awaits PowerShell on it, and lets readCounters judge the exit code and output before
 * countersFromJson picks out the fields. The parsing helpers throw on an answer of the wrong
 * shape; the catch in getWindowsNvmeHealth logs that and returns nullopt. The script's key names
 * are the ones the parser looks up, so both must change together, as a missing key passes silently
 * as an absent value.
 */
#include "platform/windows/reliability_counter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "platform/windows/system_tools.h"
#include "platform/windows/temp_script.h"
#include "platform/windows/tool_slots.h"

namespace corvell {

namespace {

// A JSON number as an integer: reals are truncated, values beyond 64 bits saturate.
std::optional<int64_t> integerOrNull(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned has to be tested first, because is_number_integer is true for unsigned values too.
  // 18446744073709551615 would otherwise be converted straight to int64_t and come out as -1; here
  // it becomes 9223372036854775807.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double v = std::trunc(it->get<double>());
    // As a double this limit rounds up to 2^63, so >= catches every value too large for the cast
    // below, which would be undefined behaviour. In range, 41.9 gives 41 and -3.7 gives -3.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
  }
  // Strings, booleans and null end up here; only a key that is missing altogether counts as
  // absent.
  throw std::runtime_error(std::string("\"") + key + "\" is not a number but " + it->type_name());
}

ReliabilityCounters countersFromJson(const Json& object) {
  if (!object.is_object()) throw std::runtime_error("the counters are not a JSON object");
  ReliabilityCounters result;
  const auto wearPresent = object.find("wearPresent");
  result.wearPresent = wearPresent != object.end() && *wearPresent == true;
  const auto wear = object.find("wear");
  // The script writes null when Windows reports no wear, so null is accepted and leaves the field
  // at its default, while a string or boolean is an error.
  if (wear != object.end() && !wear->is_null()) {
    if (!wear->is_number()) {
      throw std::runtime_error(std::string("\"wear\" is not a number but ") + wear->type_name());
    }
    result.wear = wear->get<double>();
  }
  result.temperature = integerOrNull(object, "temperature");
  result.readErrorsUncorrected = integerOrNull(object, "readErrorsUncorrected");
  result.writeErrorsUncorrected = integerOrNull(object, "writeErrorsUncorrected");
  result.powerOnHours = integerOrNull(object, "powerOnHours");
  return result;
}

// -NoProfile keeps a user's profile from running and printing ahead of the JSON, and the Bypass
// policy lets the unsigned temporary script run.
QStringList scriptArguments(const QString& scriptPath) {
  return {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
          QStringLiteral("Bypass"), QStringLiteral("-File"), scriptPath};
}

// The counters of a finished run; throws on output that is not the script's JSON.
std::optional<ReliabilityCounters> readCounters(const ProcessRunResult& run) {
  const QString output = run.stdOut.trimmed();
  // Output counts only together with exit code 0: JSON printed by a run that then failed is
  // dropped, and the exit code and standard error are logged instead.
  if (run.exitCode == 0 && !output.isEmpty()) {
    ScanLogger::log(QStringLiteral("Windows NVMe raw output: ") + output);
    // A warning printed ahead of the JSON makes the answer unusable.
    if (!output.startsWith(QLatin1Char('{'))) return std::nullopt;
    return countersFromJson(Json::parse(output.toStdString()));
  }
  // Exit 0 with nothing printed: Windows keeps no counter for this disk.
  ScanLogger::log(QStringLiteral("Windows NVMe health query failed: exitCode=") +
                  QString::number(run.exitCode) + QStringLiteral(", stderr=") + run.stdErr);
  return std::nullopt;
}

void logException(const std::exception& e) {
  ScanLogger::log(QStringLiteral("Windows NVMe health fallback exception: ") +
                  QString::fromUtf8(e.what()));
}

}  // namespace

// A disk without a counter skips the whole if block and prints nothing, which readCounters takes
// as absent. Wear keeps null apart from a real 0, but the other four values fall back to 0, so a
// temperature of 0 can also mean that none was reported.
QString reliabilityCounterScript(int64_t diskNumber) {
  const QStringList lines = {
      QStringLiteral("$counter = Get-PhysicalDisk -DeviceNumber %1 | Get-StorageReliabilityCounter")
          .arg(diskNumber),
      QStringLiteral("if ($counter) {"),
      QStringLiteral("  $wear = $counter.Wear"),
      QStringLiteral("  $temperature = $counter.Temperature"),
      QStringLiteral("  $readErrors = $counter.ReadErrorsUncorrected"),
      QStringLiteral("  $writeErrors = $counter.WriteErrorsUncorrected"),
      QStringLiteral("  $powerOnHours = $counter.PowerOnHours"),
      QStringLiteral("  @{"),
      QStringLiteral("    wearPresent = ($null -ne $wear)"),
      QStringLiteral("    wear = if ($null -ne $wear) { [double]$wear } else { $null }"),
      QStringLiteral("    temperature = if ($null -ne $temperature) { $temperature } else { 0 }"),
      QStringLiteral("    readErrorsUncorrected = if ($null -ne $readErrors) { $readErrors } else "
                     "{ 0 }"),
      QStringLiteral("    writeErrorsUncorrected = if ($null -ne $writeErrors) { $writeErrors } "
                     "else { 0 }"),
      QStringLiteral(
          "    powerOnHours = if ($null -ne $powerOnHours) { $powerOnHours } else { 0 }"),
      QStringLiteral("  } | ConvertTo-Json"),
      QStringLiteral("}"),
  };
  return lines.join(QLatin1Char('\n'));
}

QCoro::Task<std::optional<ReliabilityCounters>> getWindowsNvmeHealth(int64_t diskNumber) {
  // The per-drive pipelines start together, so several of these scripts exist at once: each
  // has a name of its own, removed however the call ends, even when its task is dropped mid-run.
  TempScript script;
  try {
    // The script is plain ASCII apart from the disk number, which is digits, so toLatin1 loses
    // nothing.
    script.create(QStringLiteral("cv3_wmi_"), reliabilityCounterScript(diskNumber).toLatin1());
    const QString powerShell = powerShellExe();
    const QStringList arguments = scriptArguments(script.nativePath());
    const ProcessRunResult run = co_await runTool(powerShell, arguments, std::chrono::seconds(60));
    // PowerShell reads the file by its path, so it may go only after the awaited run has ended.
    script.remove();
    co_return readCounters(run);
  } catch (const std::exception& e) {
    // Failures to write the script, run the tool or parse its answer all arrive here, so one
    // unreadable disk does not throw into the awaiting caller.
    logException(e);
    co_return std::nullopt;
  }
}

}  // namespace corvell
