// corvell-scan: one scan cycle without the window, for support staff. Prints a readable summary,
// or with --json the scan's JSON record only, and keeps the scan in the drive history (alerts
// for drives that got worse are printed as lines). --history prints the stored history instead.
// Makes no network request unless --upload asks for the report upload and the account filing
// (unattended use).

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <memory>
#include <functional>
#include <optional>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/account_filing.h"
#include "core/drive_alerts.h"
#include "core/history_report.h"
#include "core/history_store.h"
#include "core/scan_cycle.h"
#include "core/version.h"
#include "platform/scanner_factory.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNotFiled = 3;

const char* const kUsage =
    "Usage: corvell-scan [--json] [--scanner windows|linux] [--benchmark] [--upload]\n"
    "       corvell-scan --history [SERIAL] [--json]\n"
    "  --json              print only the scan result as JSON\n"
    "  --scanner NAME      windows (the Windows tools) or linux (this machine's /sys, /proc and\n"
    "                      smartctl); the default is this platform's own\n"
    "  --benchmark         also benchmark the internal SSDs after the scan\n"
    "  --upload            upload the assessment reports and file the scan with the\n"
    "                      customer account (as the window does after every scan)\n"
    "  --history [SERIAL]  print the stored history (of one drive) instead of scanning\n"
    "  --help              show this text\n";

struct Options {
  bool json = false;
  bool benchmark = false;
  bool upload = false;
  bool help = false;
  bool history = false;
  std::optional<std::string> historySerial;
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
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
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
  return options;
}

using corvell::makeScanner;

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

// The report upload the cycle started, and the filing of a scan that found drives. True when
// the scan was filed (or there was nothing to file).
QCoro::Task<bool> uploadAndFile(corvell::ScanResult result, bool json) {
  std::optional<StdoutToStderr> quiet;
  if (json) quiet.emplace();
  bool filed = true;
  if (!result.drives.empty()) {
    const corvell::FilingOutcome outcome = co_await corvell::fileScanWithAccount(result);
    filed = !outcome.failed && outcome.drivesSaved == outcome.drivesTried;
    const std::optional<QString> status = corvell::filingStatusText(outcome);
    std::cout << (status ? status->toStdString()
                         : "Account filing: " + std::to_string(outcome.drivesSaved) + " of " +
                               std::to_string(outcome.drivesTried) +
                               " drives filed (no BH Tag configured)")
              << std::endl;
  }
  co_await corvell::reportUploadsSettled();
  co_return filed;
}

QCoro::Task<int> run(Options options) {
  auto scanner = makeScanner(options.scanner);
  corvell::useIdentityOf(options.scanner);
  // With --json, standard output holds the JSON alone.
  std::ostream& progressStream = options.json ? std::cerr : std::cout;
  // Named, not a temporary of the co_await: g++ 12 destroys those twice.
  const std::function<void(const std::string&)> progress =
      [&progressStream](const std::string& line) { progressStream << line << std::endl; };
  const corvell::ScanCycleOptions cycleOptions{.runBenchmarks = options.benchmark,
                                               .uploadReports = options.upload};
  corvell::ScanCycle cycle = co_await corvell::runScanCycle(scanner, cycleOptions, progress);

  const bool onLinux = options.scanner == "linux";
  // The Windows name comes from COMPUTERNAME; a Linux machine is known by its host name.
  if (onLinux && !qEnvironmentVariableIsSet("COMPUTERNAME")) {
    cycle.result.machineName = co_await scanner->getMachineName();
  }

  // Written after every scan; a history that cannot be used costs one log line, not the scan.
  const std::vector<corvell::DriveAlert> alerts =
      corvell::recordScan(cycle.result, corvell::alertsEnabledSetting());
  if (options.json) {
    std::cout << cycle.result.toJson().dump(2) << std::endl;
  } else {
    std::cout << corvell::scanSummaryText(cycle, onLinux) << std::flush;
  }
  for (const corvell::DriveAlert& alert : alerts)
    progressStream << "Alert: " << alert.text() << "\n";
  progressStream << std::flush;
  bool filed = true;
  if (options.upload) filed = co_await uploadAndFile(cycle.result, options.json);
  if (cycle.reportsError) {
    std::cerr << "corvell-scan: assessment reports not stored: " << *cycle.reportsError
              << std::endl;
    co_return 1;
  }
  co_return filed ? 0 : kExitNotFiled;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("corvell-scan"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(corvell::kAppVersion));

  const std::optional<Options> options = parseArguments(QCoreApplication::arguments());
  if (!options) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  if (options->history) {
    const corvell::HistoryStore store(corvell::HistoryStore::Mode::readOnly);
    if (options->json) {
      std::cout << corvell::historyJson(store, options->historySerial).dump(2) << std::endl;
    } else {
      std::cout << corvell::historyText(store, options->historySerial) << std::flush;
    }
    return 0;
  }
  if (!makeScanner(options->scanner)) {
    std::cerr << "corvell-scan: unknown scanner: " << options->scanner << "\n" << kUsage;
    return kExitUsage;
  }
  return QCoro::waitFor(run(*options));
}
