/*
 * Rates one enumerated disk by asking its SMART sources in turn until one of them yields a health
 * figure. Each run keeps its findings in a RunState of its own: the helpers write a source's
 * result into it, and later stages read its usable flag and health to see whether they still have
 * work to do. The drive type may be settled on the way, by smartctl's data or by the NVMe log, and
 * what follows goes by the settled type. At the end the state becomes the drive record, and also
 * an assessment report if the verdict is doubtful.
 */
#include "core/scan/drive_assessment.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/base/scan_logger.h"
#include "core/health/health_calculator.h"
#include "core/smart/cdi_parser.h"
#include "core/smart/smart_parser.h"

namespace corvell {

namespace {

void assessmentLog(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

// Strips whitespace at both ends and keeps it inside the text. The detour through QString decodes
// UTF-8, so bytes that are not valid UTF-8 come back as replacement characters.
std::string trimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

std::string upperCase(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values, and the
  // bytes of non-ASCII text can be negative as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool containsText(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

std::string boolText(bool value) {
  return value ? "true" : "false";
}

std::string joinedText(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  }
  return keys;
}

std::string healthText(std::optional<double> health) {
  return health ? formatFixed(*health, 1) : "Unknown";
}

std::string optionalInteger(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

// Keeps the ids and brings each 64-bit figure to int with saturatedInt, since
// calculateHealthFromCdi is handed int maps.
std::map<int, int> narrowed(const std::map<int, int64_t>& figures) {
  std::map<int, int> out;
  for (const auto& [id, value] : figures) out.emplace(id, saturatedInt(value));
  return out;
}

// Both lists hold the ids as text because recordAttributes looks them up among the strings in
// attrsPresent, where the two NVMe names stand beside the numeric ids.
const char* const kWearIds[] = {"177", "231", "233"};
const char* const kErrorIds[] = {"5", "187", "197", "198"};

// The working state of one run; fields start at the values the stages expect.
struct RunState {
  // Empty until a source has rated the drive. Stages 4 to 6 run only while it is empty, so the
  // stage that fills it shuts out those after it.
  std::optional<double> health;
  HealthStatus status = HealthStatus::unknown;
  int temperature = 0;
  std::vector<std::string> issues;
  // Set together with the health, or by the predictor floor when no figure was found, so it has a
  // value by the time the record is built.
  std::optional<HealthSource> source;
  bool estimated = false;
  std::optional<Json> smartMap;  // written out as the drive's raw SMART data
  SmartReport report;            // what the rules and the counters read
  SmartCounters counters;
  // Speaks for smartctl's answer alone; the other sources leave it false even when they rate the
  // drive. detectUsbFlash is given it as well.
  bool usable = false;
  std::vector<std::string> attrsPresent;
  std::vector<std::string> attrsMissing;
  bool hasWearIndicator = false;
  bool hasErrorCounters = false;
  // This field and the bridge fields below are filled only when smartctl's data is not empty after
  // normalising; otherwise they reach the report as they start here.
  int64_t exitCode = 0;
  std::string bridgeProtocol;
  bool bridgeRetried = false;
  std::optional<std::string> bridgeRetryProtocol;
};

// Lists which attributes smartctl delivered and which of the watched ids are absent, as evidence
// for the assessment report. With just ids 5 and 177 present, both flags become true and
// attrsMissing receives 231, 233, 187, 197 and 198, in that order. The NVMe names are added to
// attrsPresent whatever the type, but they raise the flags only for a drive typed as NVMe, so the
// type must be settled before the call.
void recordAttributes(RunState& s, DriveType type, const SmartAttributeMap& attributes) {
  for (const auto& [id, attribute] : attributes) {
    s.attrsPresent.push_back(std::to_string(id));
  }
  const std::optional<NvmeHealthLog>& nvmeLog = s.report.nvmeLog;
  const bool hasNvmeLog = nvmeLog.has_value();
  const bool percentageUsed = hasNvmeLog && nvmeLog->percentageUsed;
  const bool mediaErrors = hasNvmeLog && nvmeLog->mediaErrors;
  if (percentageUsed) s.attrsPresent.push_back("nvme_percentage_used");
  if (mediaErrors) s.attrsPresent.push_back("nvme_media_errors");

  // Compares text, not pointers: the elements are std::string, so the const char* is matched by
  // its characters.
  auto present = [&](const char* id) {
    return std::find(s.attrsPresent.begin(), s.attrsPresent.end(), id) != s.attrsPresent.end();
  };
  s.hasWearIndicator = std::any_of(std::begin(kWearIds), std::end(kWearIds), present);
  s.hasErrorCounters = std::any_of(std::begin(kErrorIds), std::end(kErrorIds), present);
  if (type == DriveType::nvme && hasNvmeLog) {
    s.hasWearIndicator = s.hasWearIndicator || percentageUsed;
    s.hasErrorCounters = s.hasErrorCounters || mediaErrors;
  }
  for (const char* id : kWearIds)
    if (!present(id)) s.attrsMissing.push_back(id);
  for (const char* id : kErrorIds)
    if (!present(id)) s.attrsMissing.push_back(id);
}

// Rates the drive from the log page and turns an unknown type into NVMe through the reference, so
// the later stages see the change. Fields missing from the page read as 0 in the rating, the
// issues and the log line, while the counters at the end keep them empty, so absent and zero stay
// distinct there.
void applyNvmeLog(RunState& s, DriveType& type, const NvmeHealthLog& page) {
  // Percentage Used may exceed 100 on worn drives; health never goes below 0.
  const double health =
      std::clamp(100.0 - static_cast<double>(page.percentageUsed.value_or(0)), 0.0, 100.0);
  const int64_t kelvin = page.temperature.value_or(0);
  // 310 K gives 37 °C. From 200 to 273 K the result is zero or below: it is still stored as the
  // temperature, but adds no issue line, which needs a value above 0.
  const int64_t celsius = kelvin < 200 ? 0 : kelvin - 273;  // 0 K means "not reported"
  // One data unit is 1,000 blocks of 512 bytes; wraps like the signed counter it comes from.
  const auto writtenBytes =
      static_cast<int64_t>(static_cast<uint64_t>(page.dataUnitsWritten.value_or(0)) * 512000ULL);
  const int64_t mediaErrors = page.mediaErrors.value_or(0);
  const int64_t criticalWarning = page.criticalWarning.value_or(0);
  const int64_t spare = page.availableSpare.value_or(0);
  const int64_t spareThreshold = page.availableSpareThreshold.value_or(0);

  s.health = health;
  // The percentage sets the first status and the checks below build on it through worseStatus, so
  // this assignment has to come before them or it would wipe out their findings.
  s.status = healthStatusFromPercent(health);
  if (type == DriveType::unknown) type = DriveType::nvme;
  if (celsius > 0) {
    s.issues.push_back("Drive temperature: " + std::to_string(celsius) + "°C");
  }
  if (criticalWarning != 0) s.status = worseStatus(s.status, HealthStatus::bad);
  if (mediaErrors > 0) s.status = worseStatus(s.status, HealthStatus::caution);
  // A threshold of 0, or none reported, switches the check off. With a threshold of 10, a spare of
  // 8 is noted as an issue and a spare of 10 is not.
  if (spareThreshold > 0 && spare < spareThreshold) {
    s.status = worseStatus(s.status, HealthStatus::caution);
    s.issues.push_back("NVMe available spare " + std::to_string(spare) +
                       "% below threshold " + std::to_string(spareThreshold) + "%");
  }
  if (criticalWarning != 0) {
    s.issues.push_back("NVMe critical warning flag: 0x" +
                       QString::number(criticalWarning, 16).toStdString());
  }
  if (mediaErrors > 0) {
    s.issues.push_back("NVMe media/data-integrity errors: " + std::to_string(mediaErrors));
  }
  // writtenBytes serves this log line only; the stored counter is worked out separately by
  // SmartParser::nvmeBytesWritten, and only if the page has the figure.
  assessmentLog(
      "NVMe VMD IOCTL: health=" + formatFixed(health, 1) + "%, temp=" + std::to_string(celsius) +
      "°C, poh=" + std::to_string(page.powerOnHours.value_or(0)) +
      ", dwBytes=" + std::to_string(writtenBytes) + ", mediaErr=" + std::to_string(mediaErrors) +
      ", critWarn=" + std::to_string(criticalWarning));
  s.temperature = saturatedInt(celsius);
  s.estimated = false;
  s.source = HealthSource::nvmeLog;
  // The log read straight from the drive gives the same counters smartctl's answer would.
  s.counters.mediaErrors = page.mediaErrors;
  s.counters.percentageUsed = page.percentageUsed;
  if (!s.counters.powerOnHours) s.counters.powerOnHours = page.powerOnHours;
  if (page.dataUnitsWritten)
    s.counters.dataWrittenBytes = SmartParser::nvmeBytesWritten(*page.dataUnitsWritten);
}

// A counter that is there and above zero.
std::optional<int64_t> positive(const std::optional<int64_t>& counter) {
  return counter && *counter > 0 ? counter : std::nullopt;
}

// counters.wear must hold a value, since it is dereferenced unchecked; stage 4 tests that before
// calling. Temperature, error counts and hours go through positive(), so a zero is treated like a
// missing reading and neither adds an issue nor overwrites the state.
void applyReliabilityCounters(RunState& s, const ReliabilityCounters& counters) {
  const double wear = *counters.wear;
  // Wear of 12 gives 88%, and wear of 100 or more stops at 1%, whereas the NVMe log's rating can
  // reach 0.
  const double health = std::clamp(100.0 - wear, 1.0, 100.0);
  s.health = health;
  s.status = healthStatusFromPercent(health);
  if (const auto t = positive(counters.temperature)) {
    s.issues.push_back("Drive temperature: " + std::to_string(*t) + "°C");
    s.temperature = saturatedInt(*t);
  }
  if (const auto n = positive(counters.readErrorsUncorrected)) {
    s.issues.push_back("Read errors (uncorrected): " + std::to_string(*n));
  }
  if (const auto n = positive(counters.writeErrorsUncorrected)) {
    s.issues.push_back("Write errors (uncorrected): " + std::to_string(*n));
  }
  assessmentLog("StorageReliabilityCounter: wear=" + formatDouble(wear) +
                "% => health=" + formatFixed(health, 1) + "%, temp=" +
                (counters.temperature ? std::to_string(*counters.temperature) : "null") +
                ", source=storage_reliability_counter (real wear, not estimated)");
  s.estimated = false;
  s.source = HealthSource::reliabilityCounters;
  // Kept for the history's projection as a SMART source's figures are.
  s.counters.percentageUsed = std::llround(std::clamp(wear, 0.0, 100.0));
  if (const auto hours = positive(counters.powerOnHours)) s.counters.powerOnHours = hours;
}

struct PredictorFloor {
  // Has to be lower case, since the OS verdict is lowered before the comparison and a capital here
  // would never match.
  const char* osHealth;
  const char* issue;
  const char* logLine;
  HealthStatus status;
};

const PredictorFloor kPredictorFloors[] = {
    {"healthy",
     "Drive reports Healthy (OS predictor). Detailed wear data unavailable for this controller.",
     "Physical-disk predictor floor: Healthy -> good (estimated, no %)", HealthStatus::good},
    {"warning", "Drive health predictor reports Warning (OS predictor).",
     "Physical-disk predictor floor: Warning -> caution (estimated)", HealthStatus::caution},
    {"unhealthy", "Drive health predictor reports Unhealthy (OS predictor).",
     "Physical-disk predictor floor: Unhealthy -> bad (estimated)", HealthStatus::bad},
};

// Leaves the health empty: the OS verdict gives a status, not a percentage. Source and status are
// first set to unavailable and unknown, and a matching row replaces both, so "Warning" becomes
// caution from osPredictor, while an absent or unlisted verdict keeps the defaults. The result is
// marked estimated either way.
void applyPredictorFloor(RunState& s, const std::optional<std::string>& osHealth,
                         bool hasFileSystem, double usedPercent) {
  const NoSmartHealth floor = resolveHealthWithoutSmartData(hasFileSystem, usedPercent);
  if (floor.fullnessIssue) s.issues.push_back(*floor.fullnessIssue);
  const std::string verdict = lowerCase(osHealth.value_or(""));
  s.source = HealthSource::unavailable;
  s.status = HealthStatus::unknown;
  for (const auto& row : kPredictorFloors) {
    if (verdict == row.osHealth) {
      s.issues.push_back(row.issue);
      assessmentLog(row.logLine);
      s.source = HealthSource::osPredictor;
      s.status = row.status;
      break;
    }
  }
  s.estimated = true;
}

// healthDelta is our figure minus the tool's: 92 against a life of 95 gives -3. If the tool has no
// life figure the delta is 0, and if the drive has no health there is no delta at all.
CdiComparison cdiComparison(const CdiDriveData& match, std::optional<double> health) {
  CdiComparison comparison;
  comparison.healthStatus = match.healthStatus;
  comparison.lifePercent = match.life;
  comparison.temperature = match.temperature;
  comparison.powerOnHours = match.powerOnHours;
  if (health) {
    const double life = match.life ? static_cast<double>(*match.life) : *health;
    comparison.healthDelta = *health - life;
  }
  return comparison;
}

// entry and inputs are taken by value so the coroutine frame owns them across each co_await, when
// the caller's objects may be gone. sources is a bare pointer and gets no such protection. The
// order of the stages matters, since they test what earlier ones left in s and in type.
QCoro::Task<std::optional<DriveInfo>> runAssessment(DiskEntry entry, DriveScanInputs inputs,
                                                    SmartSources* sources) {
  std::string letter = entry.letter;
  // A disk without a letter goes by "-" in the record as well as in the log, so driveLetterLess
  // sorts it as that character and not as an empty letter.
  if (letter.empty()) letter = "-";
  const int64_t capacity = entry.size;
  const int64_t freeBytes = entry.freeSpace;
  const std::string model = trimmed(entry.model);
  const std::string serial = trimmed(entry.serialNumber);
  const std::string mediaType = trimmed(entry.mediaType);
  const std::string busType = trimmed(entry.busType);
  const std::optional<int64_t> diskNumber = entry.diskNumber;
  std::optional<int64_t> pcieGen = entry.pcieGen;
  const bool hasPartition = entry.hasPartition;
  const bool hasFileSystem = entry.hasFileSystem;
  std::optional<std::string> osHealth;
  if (entry.physicalDiskHealthStatus) osHealth = trimmed(*entry.physicalDiskHealthStatus);

  const bool isUsb = upperCase(busType) == "USB";
  DriveType type = mapDriveType(busType, mediaType);
  // Used and free come from the same place: the file systems where they measured the free
  // space (Linux), else the disk against its volume's free space (Windows). Subtracted as
  // doubles: a nonsense free-space figure from PowerShell must not overflow.
  const std::optional<int64_t> volumeSize =
      entry.volumeSize && *entry.volumeSize > 0 ? entry.volumeSize : std::nullopt;
  const int64_t spaceBasis = volumeSize ? *volumeSize : capacity;
  // With 1,000 bytes as the basis and 150 free this gives 85. A basis below 1 gives 0, which
  // avoids dividing by zero for a disk of unknown size.
  const double usedPercent =
      spaceBasis < 1 ? 0.0
                     : (static_cast<double>(spaceBasis) - static_cast<double>(freeBytes)) /
                           static_cast<double>(spaceBasis) * 100.0;
  // Needs strictly more than 80, so a drive at exactly 80% is not too full.
  const bool isTooFull = hasFileSystem && usedPercent > 80;

  RunState s;
  SmartAttributeMap attributes;

  // Stage 1: smartctl.
  if (inputs.smartctlAvailable && diskNumber) {
    const std::string step =
        "Running smartctl for disk " + std::to_string(*diskNumber) + " (" + letter + ")...";
    if (inputs.diagnostics) {
      inputs.diagnostics->diagStep(QString::fromStdString(step));
    } else {
      assessmentLog(step);
    }
    const SmartctlRunResult run =
        co_await sources->runSmartctlForDisk(*diskNumber, busType, inputs.smartctlDevices);
    // An empty object counts as no answer. The whole block is then skipped, and the USB exit
    // inside it too, so a silent USB drive still reaches the disk-info tool and the OS verdict.
    const bool hasData = run.data.is_object() && !run.data.empty();
    if (hasData) {
      assessmentLog("smartJson.data keys: " + joinedText(keysOf(run.data), ", "));
      Json normalised = SmartParser::normalise(run.data);
      s.usable = hasUsableSmartData(normalised);
      assessmentLog("_hasUsableSmartData: " + boolText(s.usable) +
                    ", keys: " + joinedText(keysOf(normalised), ", "));
      // An answer without figures has nothing to read: it is neither rated nor counted.
      if (s.usable) {
        s.report = SmartParser::readReport(normalised);
        s.counters = SmartParser::countersOf(s.report);
      }
      if (!normalised.empty()) {
        // The move gives up normalised, so usability, report and counters had to be taken from it
        // first. The map is kept as raw data even when it holds no usable figures.
        s.smartMap = std::move(normalised);
        if (s.usable) {
          // Only an unknown type is replaced; a type known from the enumeration stands. This comes
          // before the wear counter and recordAttributes, which both depend on the type.
          if (type == DriveType::unknown) {
            type = detectDriveType(s.report);
            assessmentLog("Drive type overridden from smartctl: " + toString(type));
          }
          // The wear the SSD rule reads, kept for the history's projection as NVMe's is.
          if (type == DriveType::sataSsd && !s.counters.percentageUsed)
            s.counters.percentageUsed = ataWearUsedPercent(s.report);
          DriveHealthResult rated = calculateHealth(s.report, usedPercent);
          s.health = rated.healthPercent;
          s.status = rated.status;
          s.temperature = rated.temperature;
          s.issues.insert(s.issues.end(), rated.issues.begin(), rated.issues.end());
          s.estimated = rated.healthEstimated;
          s.source = HealthSource::smartctl;
          assessmentLog("calculateHealth: health=" + formatDouble(rated.healthPercent) +
                        ", estimated=" + boolText(rated.healthEstimated));
        } else {
          assessmentLog("calculateHealth SKIPPED - no usable SMART data");
          // Only USB ends here. A drive on another bus goes on to the later sources, with the
          // unusable answer kept as its raw data.
          if (isUsb) {
            // A bridge that answers without figures is usually a card reader or a stick.
            assessmentLog("Skipping USB drive " + letter + " - no usable SMART data");
            co_return std::nullopt;
          }
        }
        attributes = SmartParser::attributesOf(s.report);
        recordAttributes(s, type, attributes);
        s.exitCode = run.exitCode;
        s.bridgeProtocol = run.protocol.value_or("");
        s.bridgeRetried = run.retried;
        s.bridgeRetryProtocol = run.retryProtocol;
      }
      // Stage 2: PCIe generation from the model, for NVMe drives Windows gave none for.
      if (!pcieGen && type == DriveType::nvme) pcieGen = pcieGenerationFromModel(model);
    }
  }

  // Computed after smartctl had its chance to settle the type, and only once: a type set later by
  // the NVMe log does not change it. Unknown types are let in because they may still turn out to
  // be NVMe. It also guarantees a diskNumber, which stages 3 and 4 dereference without a further
  // check.
  const bool internal =
      diskNumber && !isUsb &&
      (type == DriveType::nvme || type == DriveType::sataSsd || type == DriveType::unknown);

  // Stage 3: the NVMe health log through the storage query interface.
  if (!s.usable && internal) {
    // Declared outside the try so that a read that throws leaves it empty and the run moves on to
    // the reliability counters.
    std::optional<NvmeHealthLog> page;
    try {
      page = sources->readNvmeHealthLog(*diskNumber);
    } catch (const std::exception& e) {
      assessmentLog(std::string("NVMe VMD IOCTL fallback failed: ") + e.what());
    }
    if (page) applyNvmeLog(s, type, *page);
  }

  // Stage 4: the OS storage reliability counters.
  if (!s.usable && !s.health && internal) {
    // The co_await stands inside the try, so an error raised in the awaited task is caught here
    // too and leads on to the next source instead of ending the run.
    try {
      const std::optional<ReliabilityCounters> counters =
          co_await sources->getReliabilityCounters(*diskNumber);
      // Wear of 0 is a valid reading and rates 100%; only a missing one is turned away.
      if (counters && counters->wearPresent && counters->wear) {
        applyReliabilityCounters(s, *counters);
      } else {
        assessmentLog("StorageReliabilityCounter: no usable .Wear for disk " +
                      std::to_string(*diskNumber) +
                      " (null/unsupported) — leaving to predictor floor");
      }
    } catch (const std::exception& e) {
      assessmentLog(std::string("StorageReliabilityCounter fallback failed: ") + e.what());
    }
  }

  // The disk-info tool's readings serve both as a fallback and for the comparison.
  std::optional<CdiDriveData> cdiMatch;
  // The match is looked up even when the drive already has a health, because stage 7 compares
  // against it. Without a serial number no lookup is made, so such a drive gets neither the
  // fallback nor the comparison.
  if (!inputs.cdiTable.empty() && !serial.empty()) {
    cdiMatch = findCdiMatch(model, serial, inputs.cdiTable);
  }

  // Stage 5: the disk-info tool's figures.
  if (!s.health && cdiMatch && !cdiMatch->attributes.empty()) {
    // A missing temperature enters the rating as 0, but s.temperature is overwritten below only by
    // a real reading.
    const int cdiTemperature = saturatedInt(cdiMatch->temperature.value_or(0));
    DriveHealthResult rated =
        calculateHealthFromCdi(narrowed(cdiMatch->attributes), type, narrowed(cdiMatch->rawCounts),
                               cdiTemperature, usedPercent);
    s.health = rated.healthPercent;
    s.status = rated.status;
    s.issues.insert(s.issues.end(), rated.issues.begin(), rated.issues.end());
    s.estimated = false;
    s.source = HealthSource::cdi;
    assessmentLog("CDI fallback for " + letter + ": health=" + formatFixed(rated.healthPercent, 1) +
                  "%, attrs=" + std::to_string(cdiMatch->attributes.size()) +
                  ", rawCounts=" + std::to_string(cdiMatch->rawCounts.size()));
    if (cdiMatch->temperature) s.temperature = cdiTemperature;
  }

  // Stage 6: the OS verdict is all that is left.
  if (!s.health) applyPredictorFloor(s, osHealth, hasFileSystem, usedPercent);

  // Stage 7: comparison with the disk-info tool, whatever the source.
  std::optional<CdiComparison> comparison;
  if (cdiMatch) {
    // By now the health is final, and it may still be empty if just the OS verdict was left. If
    // smartctl left no raw data, an empty object is created to hold the comparison alone.
    comparison = cdiComparison(*cdiMatch, s.health);
    if (!s.smartMap) s.smartMap = Json::object();
    (*s.smartMap)["cdi_comparison"] = comparison->toJson();
    assessmentLog("CDI match for " + letter + ": health=" + std::to_string(cdiMatch->healthStatus) +
                  ", life=" + optionalInteger(cdiMatch->life) + "%, delta=" +
                  (comparison->healthDelta ? formatDouble(*comparison->healthDelta) : "null"));
  }

  // Stage 8: summary, flash detection and the assessment report.
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  assessmentLog(
      "Drive " + letter + ": " + model + ", " + toString(type) + ", " +
      formatFixed(static_cast<double>(capacity) / kGiB, 1) + " GB, health=" + healthText(s.health) +
      "%, hasPartition=" + boolText(hasPartition) + ", hasFileSystem=" + boolText(hasFileSystem));
  const bool isUsbFlash = detectUsbFlash(capacity, s.usable, isUsb, model);
  // Both flags are raised only in recordAttributes, from smartctl's answer. A drive smartctl said
  // nothing about is therefore weak here, however well another source rated it.
  const bool weakAttributes = !s.hasWearIndicator && !s.hasErrorCounters;
  const bool doubtful =
      s.estimated || !s.health || type == DriveType::unknown || weakAttributes || s.bridgeRetried;
  // One doubt is enough. A smartctl rating that is not estimated, for a known type, with attribute
  // 5 present and no bridge retry, files no report. Neither does a flash stick or a drive without
  // a serial number, whatever the doubt.
  if (!serial.empty() && !isUsbFlash && doubtful) {
    DriveAssessmentReport report;
    report.driveModel = model;
    report.driveSerial = serial;
    report.capacityBytes = capacity;
    report.interfaceType = upperCase(toString(type));
    report.busType = busType;
    report.smartctlExitCode = saturatedInt(s.exitCode);
    report.bridgeProtocol = s.bridgeProtocol;
    report.bridgeRetryNeeded = s.bridgeRetried;
    report.bridgeRetryProtocol = s.bridgeRetryProtocol;
    report.attrsPresent = s.attrsPresent;
    report.attrsMissing = s.attrsMissing;
    report.hasWearIndicator = s.hasWearIndicator;
    report.hasErrorCounters = s.hasErrorCounters;
    report.healthEstimated = s.estimated;
    if (s.source) report.healthSource = toString(*s.source);
    report.healthPercent = s.health;
    // One reason code for each condition in doubtful, tested in the same order. A condition added
    // there needs its code here, or a report could arrive with no reason.
    if (s.estimated) report.reasonCodes.push_back(reason_codes::kHealthEstimated);
    if (!s.health) report.reasonCodes.push_back(reason_codes::kHealthNull);
    if (type == DriveType::unknown) report.reasonCodes.push_back(reason_codes::kUnknownType);
    if (weakAttributes) report.reasonCodes.push_back(reason_codes::kWeakSmartAttrs);
    if (s.bridgeRetried) report.reasonCodes.push_back(reason_codes::kBridgeRetry);
    report.bhTag = "";
    report.machineNameHash = DriveAssessmentReport::hashMachineName(inputs.machineName);
    report.machineName = inputs.machineName;
    report.osName = "";
    report.appVersion = "";
    report.reportedAt = std::chrono::system_clock::now();
    // inputs is this run's own copy, but reports is a shared pointer, so every run of the scan
    // adds to the same vector, which runDriveScan reads at the end.
    inputs.reports->push_back(std::move(report));
  }

  // Stage 9: the drive record.
  DriveInfo drive;
  drive.letter = letter;
  drive.model = model.empty() ? "Unknown Drive" : model;
  drive.capacityBytes = capacity;
  drive.freeBytes = freeBytes;
  drive.volumeBytes = volumeSize;
  drive.type = type;
  drive.serialNumber = serial;
  drive.healthPercent = s.health;
  drive.status = s.status;
  drive.temperature = s.temperature;
  // The moves in this block give up s.issues, s.smartMap and comparison, so whatever reads them
  // has to come earlier.
  drive.issues = std::move(s.issues);
  drive.isTooFull = isTooFull;
  drive.usedPercent = usedPercent;
  drive.rawSmartData = std::move(s.smartMap);
  drive.smartCounters = s.counters;
  for (const auto& [id, attribute] : attributes) drive.smartAttributes.push_back(attribute);
  drive.hasPartition = hasPartition;
  drive.hasFileSystem = hasFileSystem;
  drive.cdiComparison = std::move(comparison);
  drive.healthEstimated = s.estimated;
  drive.healthSource = s.source;
  if (pcieGen) drive.pcieGen = saturatedInt(*pcieGen);
  drive.isUsbBridge = isUsb;
  drive.isUsbFlash = isUsbFlash;
  if (diskNumber) drive.physicalDiskNumber = saturatedInt(*diskNumber);
  co_return drive;
}

}  // namespace

// Looks for keywords in the lowered name, so the keywords must be lower case. Groups are tried
// from top to bottom and the first hit decides: a name with both "gen4" and "970" answers 4. The
// drive type is not checked here, and a short keyword such as "970" can occur in other names, so
// stage 2 asks only for NVMe drives.
std::optional<int> pcieGenerationFromModel(const std::string& model) {
  struct Group {
    int generation;
    std::vector<const char*> keywords;
  };
  static const Group kGroups[] = {
      {5, {"9100", "gen5", "990 pro", "990 evo"}},
      {4, {"rocket 4", "rkt4p", "980", "gen4", "sn850", "wd_black"}},
      {3, {"tm8fp", "mp33", "gen3", "sn550", "970"}},
  };
  const std::string m = lowerCase(model);
  for (const auto& group : kGroups) {
    for (const char* keyword : group.keywords) {
      if (containsText(m, keyword)) return group.generation;
    }
  }
  return std::nullopt;
}

// Not a coroutine itself: it moves its arguments into runAssessment and hands back that task, so
// entry and inputs live on in the inner frame.
QCoro::Task<std::optional<DriveInfo>> assessDrive(DiskEntry entry, DriveScanInputs inputs,
                                                  SmartSources& sources) {
  // The coroutine keeps a pointer: the caller's sources outlive every run of its scan.
  return runAssessment(std::move(entry), std::move(inputs), &sources);
}

}  // namespace corvell
