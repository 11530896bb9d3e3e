// corvell-scan: one scan cycle without the window, for support staff. Prints a readable summary,
// or with --json the scan's JSON record only, and keeps the scan in the drive history (alerts
// for drives that got worse are printed as lines); --report also writes the health report.
// --history prints the stored history instead.
// Makes no network request unless --upload asks for the report upload and the account filing
// (unattended use).

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/base/command_line.h"
#include "core/base/data_files.h"
#include "core/base/format.h"
#include "core/base/owned_task.h"
#include "core/base/process_utils.h"
#include "core/base/shared_data_copy.h"
#include "core/base/version.h"
#include "core/service/update_trust.h"
#include "core/cycle/cycle_end.h"
#include "core/cycle/scan_cycle.h"
#include "core/scan/benchmark_runner.h"
#include "core/service/account_filing.h"
#include "core/service/http_exchange.h"
#include "core/store/health_report.h"
#include "core/store/history_report.h"
#include "core/store/history_store.h"
#include "platform/scanner_factory.h"

namespace {

// Exit codes, most serious first when several apply (4, then 1, then 3).
constexpr int kExitOk = 0;
constexpr int kExitNotStored = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotFiled = 3;
constexpr int kExitScanFailed = 4;

const char* const kUsage =
    "Usage: corvell-scan [--json] [--scanner windows|linux] [--benchmark] [--upload]\n"
    "                    [--report FILE.html [--report-contact]]\n"
    "       corvell-scan --history [SERIAL] [--json]\n"
    "       corvell-scan --version | --help\n"
    "  --json              print only the scan result as JSON\n"
    "  --scanner NAME      windows (the Windows tools) or linux (this machine's /sys, /proc and\n"
    "                      smartctl); the default is this platform's own\n"
    "  --benchmark         also benchmark the internal SSDs after the scan\n"
    "  --upload            upload the assessment reports and file the scan with the\n"
    "                      customer account (as the window does after every scan)\n"
    "  --report FILE.html  also write the health report (one HTML file to keep, print or hand\n"
    "                      over) after the scan\n"
    "  --report-contact    put the customer's contact details and BH Tag in the report\n"
    "  --history [SERIAL]  print the stored history (of one drive) instead of scanning\n"
    "  --version           print the version\n"
    "  --help              show this text\n"
    "Exit codes:\n"
    "  0  the scan ran and everything was stored (and, with --upload, sent)\n"
    "  1  the scan ran, but a file could not be written (reports, history, settings, scan log,\n"
    "     the health report;\n"
    "     the reason is on standard error, and the file there is unchanged); with --history,\n"
    "     the history file could not be read\n"
    "  2  usage error\n"
    "  3  --upload: a report upload or a part of the account filing (the computer, a drive,\n"
    "     the battery, the laptop or battery model) did not go through; each is named on\n"
    "     standard output and tried again at the next run\n"
    "  4  the scan could not look at the drives (the scan error is printed)\n";

struct Options {
  bool json = false;
  bool benchmark = false;
  bool upload = false;
  bool help = false;
  bool history = false;
  bool version = false;
  std::optional<std::string> historySerial;
  std::optional<QString> report;
  bool reportContact = false;
  std::string scanner = corvell::defaultScannerName();
};

// nullopt on a usage error (the reason is printed).
std::optional<Options> parseArguments(const QStringList& arguments) {
  Options options;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--benchmark") {
      options.benchmark = true;
    } else if (arg == "--upload") {
      options.upload = true;
    } else if (arg == "--history") {
      options.history = true;
      // The serial is optional: the next argument is one unless it is an option.
      if (i + 1 < arguments.size() && !arguments[i + 1].startsWith('-')) {
        options.historySerial = arguments[++i].toStdString();
      }
    } else if (arg.startsWith("--history=")) {
      options.history = true;
      options.historySerial = arg.mid(QStringLiteral("--history=").size()).toStdString();
    } else if (arg == "--report" || arg.startsWith("--report=")) {
      if (arg == "--report") {
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
          std::cerr << "corvell-scan: --report needs a file name\n";
          return std::nullopt;
        }
        options.report = arguments[++i];
      } else {
        options.report = arg.mid(QStringLiteral("--report=").size());
      }
    } else if (arg == "--report-contact") {
      options.reportContact = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--scanner" || arg.startsWith("--scanner=")) {
      QString name;
      if (arg == "--scanner") {
        if (i + 1 >= arguments.size()) {
          std::cerr << "corvell-scan: --scanner needs a name\n";
          return std::nullopt;
        }
        name = arguments[++i];
      } else {
        name = arg.mid(QStringLiteral("--scanner=").size());
      }
      options.scanner = name.toStdString();
    } else {
      std::cerr << "corvell-scan: unknown argument: " << arg.toStdString() << "\n";
      return std::nullopt;
    }
  }
  if (options.reportContact && !options.report) {
    std::cerr << "corvell-scan: --report-contact goes with --report FILE.html\n";
    return std::nullopt;
  }
  return options;
}

// Writes the health report of `result` with the history just recorded; the line that says where
// it went, or why not, goes to `out`. False when it could not be written.
bool writeReport(const Options& options, const corvell::ScanResult& result,
                 const corvell::HistoryStore& history, std::ostream& out) {
  const corvell::Timestamp now = std::chrono::system_clock::now();
  const corvell::HealthReportInput input =
      corvell::healthReportInput(result, options.reportContact);
  const std::string html =
      corvell::healthReportHtml(input, corvell::readReportHistory(history, result), now);
  const QString path = QFileInfo(*options.report).absoluteFilePath();
  if (const std::optional<QString> error = corvell::writeHealthReport(path, html)) {
    std::cerr << "[Report] Health report not written: " << error->toStdString() << std::endl;
    return false;
  }
  out << "Health report: " << QDir::toNativeSeparators(path).toStdString() << std::endl;
  return true;
}

// Sends what the filing and the uploader print (their "[KELO] " lines) to standard error for
// its life, so that with --json standard output still holds the JSON alone.
class StdoutToStderr {
 public:
  StdoutToStderr() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (saved_ >= 0) ::dup2(2, 1);
  }
  ~StdoutToStderr() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved_ = -1;
};

// The line for the account filing: a failure by name, else what was filed and each part that
// was not; "(no BH Tag configured)" only when none is.
std::string filingLine(const corvell::FilingOutcome& outcome) {
  if (outcome.failed) {
    return "Account filing failed: " + outcome.failure.value_or("unknown error") +
           "; it is tried again at the next scan";
  }
  if (const std::optional<QString> status = corvell::filingStatusText(outcome))
    return status->toStdString();
  std::string line = "Account filing: " + std::to_string(outcome.drivesSaved) + " of " +
                     std::to_string(outcome.drivesTried) + " drives filed (no BH Tag configured)";
  if (!outcome.notFiled.empty()) {
    line +=
        "; not filed: " + corvell::notFiledText(outcome) + "; it is tried again at the next scan";
  }
  return line;
}

// One line per report upload: what was sent and accepted, or why it failed. False when a report
// stays pending.
bool sayReportUploads(std::ostream& out) {
  bool allThrough = true;
  for (const corvell::ReportUploadOutcome& upload : corvell::takeReportUploadOutcomes()) {
    const std::string pending = std::to_string(upload.sent - upload.accepted);
    if (upload.failure) {
      allThrough = false;
      out << "Report upload failed: "
          << corvell::plainServiceFailure(QString::fromStdString(*upload.failure)).toStdString()
          << "; " << pending << " report(s) stay pending" << std::endl;
    } else {
      if (upload.accepted < upload.sent) allThrough = false;
      out << "Report upload: " << upload.accepted << " of " << upload.sent << " report(s) accepted"
          << (upload.accepted < upload.sent ? " (HTTP " + std::to_string(upload.status) + "); " +
                                                  pending + " stay pending"
                                            : std::string())
          << std::endl;
    }
  }
  return allThrough;
}

// The filing's line (a scan without drives is not filed, and says so), and one line per report
// upload the cycle started. True when everything went through (or there was nothing to send).
QCoro::Task<bool> sayUploads(std::optional<corvell::FilingOutcome> filing) {
  bool filed = true;
  if (filing) {
    filed = !corvell::filingIncomplete(*filing);
    std::cout << filingLine(*filing) << std::endl;
  } else {
    std::cout << "Account filing: nothing filed, as the scan found no drive" << std::endl;
  }
  co_await corvell::reportUploadsSettled();
  const bool uploaded = sayReportUploads(std::cout);
  co_return filed && uploaded;
}

// Why a --benchmark run measured nothing, or what it measured.
std::string benchmarkLines(const std::vector<corvell::DriveInfo>& drives,
                           [[maybe_unused]] bool onLinux) {
  std::string out;
  int eligible = 0;
  for (const corvell::DriveInfo& d : drives) {
    if (!corvell::benchmarkEligible(d)) continue;
    ++eligible;
    if (d.speedAvgMbps) {
      out += "Benchmark: " + d.letter + " " + corvell::formatFixed(*d.speedAvgMbps, 1) +
             " MB/s read, " + corvell::formatFixed(d.latencyAvgMs.value_or(0), 3) +
             " ms latency\n";
      continue;
    }
    std::string why = "see the scan log";
#ifndef Q_OS_WIN
    if (onLinux && ::geteuid() != 0) why = "direct reads need root (run with sudo)";
#endif
    out += "Benchmark: no result for " + d.letter + " (" + why + ")\n";
  }
  if (eligible == 0) {
    out += drives.empty() ? "Benchmark: nothing to measure (no drive found)\n"
                          : "Benchmark: nothing to measure (no internal SSD: only NVMe and SATA "
                            "SSDs that are not behind USB are benchmarked)\n";
  }
  return out;
}

QCoro::Task<int> run(Options options, corvell::PlatformServices platform) {
  std::shared_ptr<corvell::PlatformScanner> scanner = platform.makeScanner();
  // With --json, standard output holds the JSON alone.
  std::ostream& progressStream = options.json ? std::cerr : std::cout;
  const std::function<void(const std::string&)> progress =
      [&progressStream](const std::string& line) { progressStream << line << std::endl; };
  const corvell::ScanCycleOptions cycleOptions{.runBenchmarks = options.benchmark,
                                               .uploadReports = options.upload};
  corvell::ScanCycle cycle = co_await corvell::runScanCycle(scanner, cycleOptions, progress);

  const bool onLinux = options.scanner == "linux";

  // The end of the cycle: the history is written after every scan (one that cannot be used is
  // said once, not the scan's end), the scan is printed, then the alerts, then with --upload the
  // filing.
  std::optional<StdoutToStderr> quiet;
  corvell::CycleEndSteps steps;
  bool reportWritten = true;
  steps.recorded = [&](corvell::HistoryStore& history) {
    if (options.json) {
      corvell::Json out = cycle.result.toJson();
      // Why the list is empty, for whoever reads the JSON alone.
      out["scanError"] = cycle.scanError ? corvell::Json(*cycle.scanError) : corvell::Json(nullptr);
      std::cout << out.dump(2) << std::endl;
    } else {
      std::cout << corvell::scanSummaryText(cycle, onLinux) << std::flush;
    }
    if (options.benchmark) progressStream << benchmarkLines(cycle.result.drives, onLinux);
    if (options.report) reportWritten = writeReport(options, cycle.result, history, progressStream);
    progressStream << std::flush;
    // What the filing and the uploader print (their "[KELO] " lines) goes where the JSON is not.
    if (options.json && options.upload) quiet.emplace();
  };
  steps.alerts = [&progressStream](const std::vector<corvell::DriveAlert>& alerts) {
    for (const corvell::DriveAlert& alert : alerts)
      progressStream << "Alert: " << alert.text() << "\n";
    progressStream << std::flush;
  };
  steps.file = options.upload;
  steps.machine = platform.machine;
  corvell::CycleEnd end = co_await corvell::endScanCycle(cycle.result, std::move(steps));
  bool sent = true;
  if (options.upload) sent = co_await sayUploads(std::move(end.filing));
  quiet.reset();
  // Each problem was said once, when it happened (standard error); the code sums them up.
  if (cycle.result.drives.empty() && cycle.scanError) co_return kExitScanFailed;
  if (cycle.reportsError || corvell::anyDataWriteProblem() || !reportWritten)
    co_return kExitNotStored;
  co_return sent ? kExitOk : kExitNotFiled;
}

// Queries whose answers the scan no longer wanted (the volume listing after an empty disk list)
// may still be running when the answer is printed: they are ended rather than left behind, and
// their coroutines get up to a second to clean up.
QCoro::Task<void> endLeftoverWork() {
  corvell::killRunningProcesses();
  const QDeadlineTimer deadline(std::chrono::seconds(1));
  while ((corvell::runningProcessCount() > 0 || corvell::ownedTasksRunning() > 0) &&
         !deadline.hasExpired())
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("corvell-scan"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(corvell::kAppVersion));

  const std::optional<Options> options = parseArguments(corvell::programArguments(argc, argv));
  if (!options) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  if (options->version) {
    std::cout << "corvell-scan " << corvell::kAppVersion << "\n"
              << corvell::updateTrustLine() << std::endl;
    return 0;
  }
  {
    // A user's first start after the upgrade takes their files from the folder all users shared,
    // before anything reads settings or history. With --json it is said on standard error.
    std::optional<StdoutToStderr> quiet;
    if (options->json) quiet.emplace();
    corvell::copySharedDataOnce();
  }
  if (options->history) {
    const corvell::HistoryStore store(corvell::HistoryStore::Mode::readOnly);
    if (options->json) {
      std::cout << corvell::historyJson(store, options->historySerial).dump(2) << std::endl;
    } else {
      std::cout << corvell::historyText(store, options->historySerial) << std::flush;
    }
    // A history file that is there but could not be read was said on standard error.
    return corvell::anyDataProblem() ? kExitNotStored : kExitOk;
  }
  std::optional<corvell::PlatformServices> platform = corvell::platformServices(options->scanner);
  if (!platform) {
    std::cerr << "corvell-scan: unknown scanner: " << options->scanner << "\n" << kUsage;
    return kExitUsage;
  }
  const int code = QCoro::waitFor(run(*options, std::move(*platform)));
  QCoro::waitFor(endLeftoverWork());
  return code;
}
