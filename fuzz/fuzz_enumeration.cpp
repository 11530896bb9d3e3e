// The disk enumeration's PowerShell answers -> drive entries -> the whole per-drive assessment,
// against SMART sources that answer from the same input.
//
// Input: Get-PhysicalDisk's JSON, NUL, the volume query's JSON, NUL, smartctl's JSON for every
// disk. A volume's "DiskNumber" (when an integer) stands in for the letter-to-disk look-up.

#include <unistd.h>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/scan_logger.h"
#include "core/scan/drive_assessment.h"
#include "fuzz_support.h"
#include "platform/windows/disk_enumeration.h"

using namespace corvell;

namespace {

class ScriptedSources : public SmartSources {
 public:
  explicit ScriptedSources(Json smartctl) : smartctl_(std::move(smartctl)) {}

  QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
      int64_t, std::string, std::optional<std::vector<SmartctlDevice>>) override {
    SmartctlRunResult result;
    result.data = smartctl_;
    co_return result;
  }
  std::optional<NvmeHealthLog> readNvmeHealthLog(int64_t) override { return std::nullopt; }
  QCoro::Task<std::optional<ReliabilityCounters>> getReliabilityCounters(int64_t) override {
    co_return std::nullopt;
  }

 private:
  Json smartctl_;
};

std::vector<std::string_view> splitAtNul(std::string_view text, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  out.push_back(text);
  out.resize(parts);
  return out;
}

void checkDrive(const DriveInfo& drive) {
  if (drive.healthPercent) FUZZ_CHECK(*drive.healthPercent >= 0 && *drive.healthPercent <= 100);
  for (const std::string& issue : drive.issues) FUZZ_CHECK(!issue.empty() && fuzz::isUtf8(issue));
  (void)drive.toJson().dump();  // the scan's JSON must be writable
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static const std::string folder = "/tmp/corvell_fuzz_enumeration_" + std::to_string(::getpid());
  qputenv("CORVELL_DATA_DIR", QByteArray::fromStdString(folder));
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  if (++runs % 1024 == 0) ScanLogger::clear();
  const std::vector<std::string_view> parts = splitAtNul(fuzz::asText(data, size), 3);

  std::vector<Json> disks;
  try {
    disks = asList(parseBoundedJson(parts[0]));
  } catch (const std::exception&) {
    return 0;  // "Phase 1 JSON parse error": no drives
  }
  std::vector<Json> volumes;
  try {
    volumes = asList(parseBoundedJson(parts[1]));
  } catch (const std::exception&) {
  }
  std::vector<std::pair<std::string, int64_t>> letters;
  for (const Json& volume : volumes) {
    if (!volume.is_object()) continue;
    const auto id = volume.find("DeviceID");
    const auto number = volume.find("DiskNumber");
    if (id == volume.end() || !id->is_string() || number == volume.end() ||
        !number->is_number_integer()) {
      continue;
    }
    letters.emplace_back(id->get<std::string>(), number->get<int64_t>());
  }

  const std::vector<DiskEntry> entries = combineDiskAnswers(disks, volumes, letters);
  FUZZ_CHECK(entries.size() >= disks.size());
  for (const DiskEntry& entry : entries) {
    // Logs print the JSON form; reading it back gives the same entry.
    const Json json = entry.toJson();
    (void)json.dump();
    FUZZ_CHECK(DiskEntry::fromJson(json) == entry);
  }

  Json smartctl = Json::object();
  try {
    smartctl = parseBoundedJson(parts[2]);
  } catch (const std::exception&) {
  }
  ScriptedSources sources(smartctl);
  for (size_t i = 0; i < entries.size() && i < 4; ++i) {
    DriveScanInputs inputs;
    inputs.machineName = "FUZZ";
    inputs.smartctlAvailable = true;
    // Named before the wait: g++ 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<std::optional<DriveInfo>> run = assessDrive(entries[i], inputs, sources);
    try {
      const std::optional<DriveInfo> drive = QCoro::waitFor(std::move(run));
      if (drive) checkDrive(*drive);
    } catch (const std::exception&) {
      // Malformed smartctl data ends that drive's run with its error; the scan logs it.
    }
  }
  return 0;
}
