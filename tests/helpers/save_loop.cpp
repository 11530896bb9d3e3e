// Saves one of the program's files over and over, for the crash-safety test, which kills it with
// SIGKILL at random moments. Every save writes generation g (0, 1, 2, ...) in a form the test can
// recognise whole, and prints "g\n" on standard output once that save has returned.
//
//   corvell_save_loop config|reports|state|history|takeover-v3|takeover-v2 [legacy-v2-path]
//
// "history" records one scan into history.sqlite per round (rows accumulate across runs) and
// prints g once its transaction has committed.
//
// The data folder comes from CORVELL_DATA_DIR; the per-user legacy file from HOME.

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/base/app_paths.h"
#include "core/model/assessment_report.h"
#include "core/service/updater_service.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "core/store/report_store.h"
#include "save_loop_content.h"

using namespace corvell;

namespace {

void announce(long generation) {
  const std::string line = std::to_string(generation) + "\n";
  // Straight to the descriptor: nothing may sit in a buffer when the kill comes.
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "takeover-v2" && argc > 2) testing::setCV2LegacyPath(QString::fromLocal8Bit(argv[2]));
  const QString configPath = dataFilePath(QStringLiteral("config.json"));
  std::unique_ptr<HistoryStore> history;
  if (mode == "history") {
    history = std::make_unique<HistoryStore>();
    // A store set aside or not opened is a failure the test must see, not a kill.
    if (!history->isOpen()) return 4;
  }

  for (long g = 0;; ++g) {
    if (mode == "config") {
      save_loop::configFor(g).save();
    } else if (mode == "reports") {
      DriveAssessmentReportStore::saveReports(save_loop::reportsFor(g));
    } else if (mode == "state") {
      UpdaterService::saveUpdateState(save_loop::versionFor(g));
    } else if (mode == "history") {
      if (!history->writeScan(save_loop::historyDrivesFor(g), save_loop::historyBatteryFor(g)))
        return 4;
    } else if (mode == "takeover-v3" || mode == "takeover-v2") {
      // Each round is a first start after an upgrade: no config.json yet, the older file there.
      QFile::remove(configPath);
      CVConfig::load();
    } else {
      return 2;
    }
    announce(g);
  }
}
