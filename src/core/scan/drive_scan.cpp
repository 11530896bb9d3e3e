/*
 * Runs one drive scan from start to finish for whichever platform it is given. The platform lists
 * the disks and fills the shared inputs, the assessments run side by side, and their results are
 * awaited in list order, annotated and sorted. An error from listing or rating is caught and
 * recorded in the diagnostics, so the caller gets a DriveScan all the same.
 */
#include "core/scan/drive_scan.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace corvell {

namespace {

void scanLog(const QString& message) {
  ScanLogger::log(message);
}

QString number(size_t n) {
  return QString::number(static_cast<qulonglong>(n));
}

// What the scan log can say about an error: its text and, as the nearest thing C++ keeps of
// where it came from, its type.
struct ErrorDescription {
  QString text;
  QString type;
};

// Rethrows to get at the error's type. The demangled name comes from malloc, hence std::free, and
// the raw name stands in if demangling fails.
ErrorDescription describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return {QString::fromUtf8(e.what()),
            QString::fromUtf8(status == 0 && demangled ? demangled.get() : typeid(e).name())};
  } catch (...) {
    return {QStringLiteral("unknown error"), QStringLiteral("(not a std::exception)")};
  }
}

}  // namespace

// Two empty letters compare as equal, which a sort's strict ordering needs.
bool driveLetterLess(const DriveInfo& a, const DriveInfo& b) {
  if (a.letter.empty() || b.letter.empty()) return !a.letter.empty() && b.letter.empty();
  return a.letter < b.letter;
}

QCoro::Task<DriveScan> runDriveScan(DriveScanPlatform* platform) {
  ScanLogger::clear();
  scanLog(QStringLiteral("Scanning drives..."));

  DriveScan scan;
  DriveScanInputs inputs;
  inputs.diagnostics = &scan.diagnostics;
  scan.machineName = co_await platform->machineName();
  inputs.machineName = scan.machineName;

  try {
    const std::optional<std::vector<DiskEntry>> listed =
        co_await platform->listDisks(&inputs, &scan.diagnostics);
    if (!listed) co_return scan;
    const std::vector<DiskEntry>& entries = *listed;
    if (entries.empty()) {
      scanLog(QStringLiteral("No physical disks found"));
      co_return scan;
    }

    // Every drive at once. All runs finish before an error is passed on, since they use the
    // platform's sources and this frame's inputs.
    std::vector<QCoro::Task<std::optional<DriveInfo>>> runs;
    runs.reserve(entries.size());
    for (const DiskEntry& entry : entries) {
      // A QCoro::Task starts when it is created, so this loop sets all runs going and the loop
      // below merely collects them.
      runs.push_back(assessDrive(entry, inputs, platform->sources()));
    }
    std::vector<std::optional<DriveInfo>> results;
    std::exception_ptr firstError;
    for (auto& run : runs) {
      try {
        results.push_back(co_await std::move(run));
      } catch (...) {
        // Keeps results in step with entries, whose index is used again for annotate.
        results.emplace_back();
        if (!firstError) firstError = std::current_exception();
      }
    }
    // One failed run drops the whole list, as no drive has been added yet; the reports already
    // filed are still copied below.
    if (firstError) std::rethrow_exception(firstError);

    for (size_t i = 0; i < results.size(); ++i) {
      std::optional<DriveInfo>& result = results[i];
      if (!result || result->isUsbFlash) continue;
      platform->annotate(entries[i], inputs, *result);
      scan.drives.push_back(std::move(*result));
    }
    platform->conclude(scan.diagnostics);
  } catch (...) {
    const ErrorDescription error = describe(std::current_exception());
    scan.diagnostics.diagError(QStringLiteral("Error scanning drives: ") + error.text);
    scanLog(QStringLiteral("Stack trace:\n") + error.type);
  }

  scan.reports = *inputs.reports;
  std::stable_sort(scan.drives.begin(), scan.drives.end(), driveLetterLess);
  scanLog("Scan complete. " + number(scan.drives.size()) + " drives found.");
  co_return scan;
}

}  // namespace corvell
