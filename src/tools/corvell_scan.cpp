// corvell-scan: one scan cycle without the window, for support staff. Prints a readable summary,
// or with --json the scan's JSON record only. Makes no network request.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/scan_cycle.h"
#include "core/version.h"
#include "platform/scanner_factory.h"

namespace {

constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage: corvell-scan [--json] [--scanner windows|linux] [--benchmark]\n"
    "  --json              print only the scan result as JSON\n"
    "  --scanner NAME      windows (the Windows tools) or linux (this machine's /sys, /proc and\n"
    "                      smartctl); the default is this platform's own\n"
    "  --benchmark         also benchmark the internal SSDs after the scan\n"
    "  --help              show this text\n";

struct Options {
  bool json = false;
  bool benchmark = false;
  bool help = false;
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

QCoro::Task<int> run(Options options) {
  auto scanner = makeScanner(options.scanner);
  // With --json, standard output holds the JSON alone.
  std::ostream& progressStream = options.json ? std::cerr : std::cout;
  corvell::ScanCycle cycle = co_await corvell::runScanCycle(
      scanner, options.benchmark,
      [&progressStream](const std::string& line) { progressStream << line << std::endl; });

  const bool onLinux = options.scanner == "linux";
  // The Windows name comes from COMPUTERNAME; a Linux machine is known by its host name.
  if (onLinux && !qEnvironmentVariableIsSet("COMPUTERNAME")) {
    cycle.result.machineName = co_await scanner->getMachineName();
  }
  if (options.json) {
    std::cout << cycle.result.toJson().dump(2) << std::endl;
  } else {
    std::cout << corvell::scanSummaryText(cycle, onLinux) << std::flush;
  }
  if (cycle.reportsError) {
    std::cerr << "corvell-scan: assessment reports not stored: " << *cycle.reportsError
              << std::endl;
    co_return 1;
  }
  co_return 0;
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
  if (!makeScanner(options->scanner)) {
    std::cerr << "corvell-scan: unknown scanner: " << options->scanner << "\n" << kUsage;
    return kExitUsage;
  }
  return QCoro::waitFor(run(*options));
}
