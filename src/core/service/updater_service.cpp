/*
 * Looks for a signed manifest that names a newer version and hands that version to the installer,
 * on a timer or once at launch. Both routes go through checkWithin, which fetches and verifies,
 * then ask canInstall and the bad-update rule before installUpdate records the attempt and calls
 * the installer. Problems along the way become log lines and stored reasons, so a failed update
 * leaves the program running. The announced version, the last failure, the told result and the
 * install flag are process-wide variables without a lock, so this code has to be called from one
 * thread.
 */
#include "core/service/updater_service.h"

#include <qcoro/qcorotimer.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/json_text.h"
#include "core/base/owned_task.h"
#include "core/base/settings.h"
#include "core/base/store_lock.h"
#include "core/base/time_scale.h"
#include "core/base/version.h"
#include "core/model/scan_records.h"
#include "core/service/http_exchange.h"
#include "core/service/installer_handover.h"
#include "core/service/signed_manifest.h"
#include "core/service/update_trust.h"

namespace corvell {

namespace {

Q_LOGGING_CATEGORY(lcUpdater, "Updater")

using namespace std::chrono_literals;

constexpr auto kManifestLimit = std::chrono::milliseconds(10s);
constexpr auto kPeriodicInterval = std::chrono::milliseconds(4h);
constexpr auto kFirstCheckDelay = std::chrono::milliseconds(60s);

// Without noquote() a QString would be written in quotation marks with its special characters
// escaped.
void log(const std::string& message) {
  qCInfo(lcUpdater).noquote() << QString::fromStdString(message);
}

// Holds one line only, shared by the missing-key message and the refused manifests: refusals A, A,
// B, A are logged as A, B, A. A good check in between does not clear it.
std::string lastRefusalLogged;
void logRefusalOnce(const std::string& line) {
  if (line == lastRefusalLogged) return;
  lastRefusalLogged = line;
  log(line);
}

// The launch-time check talks to whoever started the program from a console.
void updaterLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Output to a pipe or file is buffered in blocks, so without the flush the line could stay
  // unseen while the check waits on the network.
  std::fflush(stdout);
}

QString bucketBase() {
  // Trailing slashes go because the paths from manifestPath begin with one; a base ending in two
  // slashes loses both.
  QString base = setting("CORVELL_UPDATE_BUCKET_URL",
                         QStringLiteral("https://corvell-updates.s3.amazonaws.com"));
  while (base.endsWith('/')) base.chop(1);
  return base;
}

std::string updateStatePath() {
  return dataFilePath(QStringLiteral("update_state.json")).toStdString();
}

}  // namespace

UpdaterService::UpdaterService(bool testMode, std::shared_ptr<InstallerHandover> installer)
    : testMode_(testMode),
      installer_(std::move(installer)),
      http_(std::make_unique<QNetworkAccessManager>()),
      timerContext_(std::make_unique<QObject>()),
      exitProgram_([](int code) {
        // A null argument flushes the open output streams before exit handlers and static
        // destructors get to run.
        std::fflush(nullptr);
        std::exit(code);
      }) {
  timerContext_->setObjectName(QStringLiteral("UpdaterService"));
}

// close() has to come first: it still uses periodic_, which is a child of timerContext_ and would
// dangle once that object is gone.
UpdaterService::~UpdaterService() {
  close();
  // Also drops the pending first check, which would otherwise run on a dead service.
  timerContext_.reset();
}

void UpdaterService::setExitHandler(std::function<void(int)> handler) {
  exitProgram_ = std::move(handler);
}

// With no overall limit only kManifestLimit applies, so overallLimitHit stays false and can be
// dropped here.
QCoro::Task<std::optional<UpdateInfo>> UpdaterService::checkForUpdates() {
  CheckOutcome outcome = co_await checkWithin(std::nullopt);
  co_return outcome.info;
}

// Failures thrown inside come back as an outcome without info, with the reason in lastCheckError_.
// An up-to-date answer also has no info but leaves lastCheckError_ empty, which is how a caller
// tells the two apart.
QCoro::Task<UpdaterService::CheckOutcome> UpdaterService::checkWithin(
    std::optional<std::chrono::milliseconds> overallLimit) {
  CheckOutcome outcome;
  lastCheckError_.reset();
  log(std::string("Checking for updates (current: ") + kAppVersion +
      ", channel: " + (testMode_ ? "test" : "production") + ")");
  try {
    if (builtInUpdateKeys().empty()) {
      // Nothing could be trusted, so nothing is fetched.
      logRefusalOnce("Update check skipped: this build has no update key");
      lastCheckError_ = "this build of Corvell has no update key";
      co_return outcome;
    }
    std::chrono::milliseconds limit = kManifestLimit;
    // The shorter limit wins, and overallBinds remembers whether it was the caller's. The launch
    // default of 15 s is above 10 s, so the fetch gets 10 s and a timeout counts as an ordinary
    // failure; a caller's 5 s would replace the 10 s, and a timeout would then set
    // overallLimitHit.
    const bool overallBinds = overallLimit && *overallLimit < limit;
    if (overallBinds) limit = *overallLimit;
    const ManifestFetch fetched = co_await fetchSignedManifest(http_.get(), bucketBase(), testMode_,
                                                               limit);
    // Looked at before ok() so that the stored reason is the short form, such as "HTTP 404", and
    // not the text of fetched.failure.
    if (fetched.httpStatus != 0) {
      log("Update check failed: HTTP " + std::to_string(fetched.httpStatus));
      lastCheckError_ = "HTTP " + std::to_string(fetched.httpStatus);
      co_return outcome;
    }
    if (!fetched.ok()) {
      // Set before the throw: outcome lives outside the try block, so the flag survives the
      // handler and reaches runLaunchUpdateCheck.
      outcome.overallLimitHit = overallBinds && fetched.timedOut;
      throw std::runtime_error(fetched.failure);
    }
    // The signature covers the manifest's exact bytes, so they are passed with their size and
    // without any text conversion. Both views borrow from fetched, which must stay alive until the
    // verdict is made.
    const ManifestVerdict verdict = verifySignedManifest(
        std::string_view(fetched.manifest.constData(), static_cast<size_t>(fetched.manifest.size())),
        std::string_view(fetched.signature.constData(),
                         static_cast<size_t>(fetched.signature.size())),
        builtInUpdateKeys(), std::chrono::system_clock::now(), kAppVersion);
    switch (verdict.kind) {
      case ManifestVerdict::Kind::offered:
        log("Update available: " + verdict.offer->version + " (current: " + kAppVersion + ")");
        outcome.info = verdict.offer;
        break;
      case ManifestVerdict::Kind::notNewer:
        log(std::string("Already up to date (") + kAppVersion + " >= " + verdict.offer->version +
            ")");
        break;
      case ManifestVerdict::Kind::incomplete:
        log("Invalid manifest: missing version or url");
        lastCheckError_ = "invalid manifest";
        break;
      case ManifestVerdict::Kind::refused:
        // Every check finds the same manifest: a refusal is logged once, not every 4 hours.
        logRefusalOnce("Update check error: " + verdict.refusal);
        lastCheckError_ = verdict.refusal;
        break;
    }
  } catch (const std::exception& e) {
    log(std::string("Update check error: ") + e.what());
    lastCheckError_ = e.what();
  }
  co_return outcome;
}

namespace {
std::optional<std::string> announcedVersion;
std::function<void(const std::string&)> announcementListener;
}  // namespace

std::optional<std::string> announcedUpdateVersion() { return announcedVersion; }

// A listener set after an announcement is not called for it; announcedUpdateVersion() gives the
// version already recorded.
void setUpdateAnnouncementListener(std::function<void(const std::string& version)> listener) {
  announcementListener = std::move(listener);
}

void announceUpdateWithoutInstaller(const std::string& version) {
  updaterLine("[Updater] Update " + version +
              " available; this system has no installer hand-over, so nothing is installed.");
  // The periodic check finds the same version every 4 hours: it is told once.
  const bool isNew = announcedVersion != version;
  // Stored before the listener runs, so a listener that calls announcedUpdateVersion() sees the
  // new version. An empty record differs from any version, which makes the first announcement new:
  // 1.2.0, 1.2.0, 1.3.0 calls the listener twice.
  announcedVersion = version;
  if (isNew && announcementListener) {
    const auto listener = announcementListener;  // may be replaced while it runs
    listener(version);
  }
}

namespace {
// One install at a time, process-wide: the settings screen's manual install and the periodic
// background install each hold their own service, and the installer takes one request at a
// time.
bool installRunning = false;
// Declared as a local in installUpdate, it lives in the coroutine's frame and so holds the turn
// across the wait for the installer, on whichever path the coroutine ends.
struct InstallTurn {
  bool held = false;
  InstallTurn() : held(!installRunning) { if (held) installRunning = true; }
  // Only the holder clears the flag; otherwise a second, turned-away install would free the turn
  // of the one still running.
  ~InstallTurn() { if (held) installRunning = false; }
  InstallTurn(const InstallTurn&) = delete;
  InstallTurn& operator=(const InstallTurn&) = delete;
};
}  // namespace

bool updateInstallRunning() { return installRunning; }

namespace {
std::optional<UpdateResult> toldResult;
}  // namespace

std::optional<UpdateResult> toldUpdateResult() { return toldResult; }

// A call that finds nothing new answers none but leaves toldResult as it was, so
// toldUpdateResult() keeps the last one heard.
std::optional<UpdateResult> takeInstallerResult(const InstallerHandover* installer) {
  if (!installer) return std::nullopt;
  std::optional<UpdateResult> result = takeUntoldUpdateResult(installer->resultFile());
  if (result) {
    log("The update service's last result: " + updateResultText(*result).toStdString());
    toldResult = result;
  }
  return result;
}

namespace testing {
void forgetToldUpdateResult() { toldResult.reset(); }
}  // namespace testing

namespace {
std::optional<HandoverFailure> lastFailure;
std::function<void(const HandoverFailure&)> failureListener;

// The previous update_state.json, put back when an install that was recorded does not happen:
// a record of an attempt that never ran would hold the next check back for a day.
struct StateBackup {
  std::optional<QByteArray> bytes;  // none: there was no file
  // The file was there but could not be read: there is nothing to put back, and removing the
  // attempt's record would lose the file for good.
  bool unreadable = false;

  // Three cases come out of this: no file (bytes empty, restore removes the new record), a file
  // read in full (bytes set, restore writes them back), and a file that fails to open or read
  // (unreadable, restore does nothing).
  static StateBackup take(const QString& path) {
    StateBackup backup;
    QFile file(path);
    if (!file.exists()) return backup;
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray read = file.readAll();
      // readAll() returns whatever it got and reports trouble only through error(); without this
      // test a partial read would later be written back as the whole file.
      if (file.error() == QFileDevice::NoError) {
        backup.bytes = read;
        return backup;
      }
    }
    backup.unreadable = true;
    return backup;
  }
  void restore(const QString& path) const {
    if (unreadable) return;
    const StoreLock lock(path);
    if (lock.refused()) {
      log("Could not put the previous update state back: " + lock.refused()->toStdString());
      return;
    }
    // Tests whether there was a file, not whether it had content: an existing empty file is put
    // back as an empty file.
    if (bytes) {
      if (const std::optional<QString> error = replaceFile(path, *bytes))
        log("Could not put the previous update state back: " + error->toStdString());
    } else if (QFile::exists(path) && !QFile::remove(path)) {
      log("Could not remove the update state of the attempt that did not start");
    }
  }
};
}  // namespace

std::optional<HandoverFailure> lastHandoverFailure() { return lastFailure; }

void setHandoverFailureListener(std::function<void(const HandoverFailure&)> listener) {
  failureListener = std::move(listener);
}

// The comparison takes in both version and reason, so the same version failing for another reason
// is told again, while the log line is written on each call.
void reportHandoverFailure(const HandoverFailure& failure) {
  log("Update hand-over failed: " + failure.reason.toStdString() +
      " Corvell keeps running and tries again at the next check.");
  // Every check finds the same version and may fail the same way: the window is told once.
  const bool isNew = lastFailure != failure;
  lastFailure = failure;
  if (isNew && failureListener) {
    const auto listener = failureListener;  // may be replaced while it runs
    listener(failure);
  }
}

namespace testing {
void forgetHandoverFailure() {
  lastFailure.reset();
  // Cleared as well, so that a refusal already logged in one test is logged again in the next.
  lastRefusalLogged.clear();
}
}  // namespace testing

bool UpdaterService::canInstall() const { return installer_ && installer_->available(); }

// The steps depend on their order: the turn is taken before the state file is touched, so a second
// install cannot overwrite the first one's record. info is taken by value because the coroutine
// suspends, and a reference could outlive the caller's object.
QCoro::Task<bool> UpdaterService::installUpdate(UpdateInfo info) {
  if (!canInstall()) {
    announceUpdateWithoutInstaller(info.version);
    co_return false;
  }
  const InstallTurn turn;
  if (!turn.held) {
    log("Another update install is running; this one is skipped");
    co_return false;
  }
  // Keeps the installer alive across the wait below, whoever else lets go of it.
  const std::shared_ptr<InstallerHandover> installer = installer_;
  try {
    // Recorded first: the installer ends this program when it installs, and a package that
    // installs without changing the version must not be asked for again for a day.
    const QString statePath = QString::fromStdString(updateStatePath());
    // Has to be read before saveUpdateState, which replaces the file this copy is meant to bring
    // back.
    const StateBackup previous = StateBackup::take(statePath);
    if (!saveUpdateState(info.version)) {
      reportHandoverFailure(
          {info.version, QStringLiteral("The update was not started because update_state.json "
                                        "could not be written in ") +
                             QDir::toNativeSeparators(dataDir()) + QStringLiteral(".")});
      co_return false;
    }
    log("Asking the installer for update " + info.version);
    const std::optional<QString> refused =
        co_await installer->install(testMode_ ? "test" : "production", info.version);
    if (refused) {
      // Nothing was installed: the record of an attempt that never ran would hold the next
      // check back for a day.
      previous.restore(statePath);
      reportHandoverFailure({info.version, *refused});
      co_return false;
    }
    // With the record empty, a later failure counts as new and reaches the listener even if it
    // equals an earlier one.
    lastFailure.reset();
    log("Update installed. App exiting now.");
    // std::exit does not unwind, so with the default handler nothing after this line runs and the
    // turn is not released. A handler that returns leads on to true.
    exitProgram_(0);
    co_return true;
  } catch (const std::exception& e) {
    log(std::string("Install update error: ") + e.what());
  }
  co_return false;
}

QCoro::Task<> UpdaterService::backgroundCheckForUpdates() {
  try {
    const std::optional<UpdateInfo> info = co_await checkForUpdates();
    if (!info) co_return;
    // Asked before the bad-update rule, so where nothing can be installed the version is announced
    // whatever update_state.json says.
    if (!canInstall()) {
      announceUpdateWithoutInstaller(info->version);
      co_return;
    }
    // For example, if 1.3.0 was handed over an hour ago and the running version is still the one
    // recorded then, 1.3.0 is skipped now and may be tried again once 24 hours have passed.
    if (shouldSkipUpdate(loadUpdateState(), info->version, UpdateCaller::background,
                         std::chrono::system_clock::now())) {
      log("Skipping update to " + info->version +
          " — attempted within 24h and version unchanged (still " + kAppVersion +
          "). Possible bad update package.");
      co_return;
    }
    log("Background update found: " + info->version + ". Installing...");
    const bool handedOver = co_await installUpdate(*info);
    if (!handedOver) log("Background update install failed. Will retry next cycle.");
  } catch (const std::exception& e) {
    log(std::string("Background update check error: ") + e.what());
  }
}

// Stopping first keeps a repeated call from leaving two periodic timers. Both delays count from
// this call: before scaling, checks fall at 60 s, 4 h, 8 h and so on.
void UpdaterService::startPeriodicChecks() {
  stopPeriodicChecks();
  // timerContext_ is the context object, so the lambda cannot fire once it is destroyed; that is
  // what makes capturing this workable.
  QTimer::singleShot(scaled(kFirstCheckDelay), timerContext_.get(), [this] {
    startOwned(timerContext_.get(), "background update check", backgroundCheckForUpdates());
  });
  periodic_ = new QTimer(timerContext_.get());
  QObject::connect(periodic_, &QTimer::timeout, timerContext_.get(), [this] {
    startOwned(timerContext_.get(), "background update check", backgroundCheckForUpdates());
  });
  periodic_->start(scaled(kPeriodicInterval));
}

void UpdaterService::stopPeriodicChecks() {
  if (!periodic_) return;
  periodic_->stop();
  // Deleted later, not at once, because this may be called while the timer's own timeout signal is
  // being delivered.
  periodic_->deleteLater();
  periodic_ = nullptr;
}

void UpdaterService::close() {
  // Comes before the closed_ test so that timers started after an earlier close() are stopped too;
  // the HTTP client is torn down once.
  stopPeriodicChecks();
  if (closed_) return;
  closed_ = true;
  // Requests still running finish (with a failure) before their client goes away.
  abortPendingRequests(http_.get());
  http_.reset();
}

// Failures, including a refused lock, are turned into false, on which installUpdate gives up
// without asking the installer.
bool UpdaterService::saveUpdateState(const std::string& version) {
  try {
    if (!QDir().mkpath(dataDir())) throw std::runtime_error("cannot create the data folder");
    const std::string at = formatUtcIso(std::chrono::system_clock::now());
    Json state = Json::object();
    state["lastAttemptedVersion"] = version;
    state["lastAttemptedAt"] = at;
    // The version running now, not the offered one: the bad-update rule compares it later to see
    // whether the install changed anything.
    state["currentVersionAtAttempt"] = kAppVersion;
    const QByteArray bytes = QByteArray::fromStdString(state.dump());
    const QString path = QString::fromStdString(updateStatePath());
    // Held until the end of the try block, so it covers the replacement. It is released before
    // this returns, which lets StateBackup::restore take a lock on the same path afterwards.
    const StoreLock lock(path);
    if (lock.refused()) throw std::runtime_error(lock.refused()->toStdString());
    if (const std::optional<QString> error = replaceFile(path, bytes))
      throw std::runtime_error(error->toStdString());
    log("Saved update state: attempted " + version + " at " + at);
    return true;
  } catch (const std::exception& e) {
    log(std::string("Failed to save update state: ") + e.what());
    noteDataProblem(DataProblem::Kind::write, QStringLiteral("Updater"),
                    QStringLiteral("Update state not stored: ") + QString::fromUtf8(e.what()) +
                        QStringLiteral(" (the file there is unchanged)"));
  }
  return false;
}

// A missing file gives none silently, an unreadable or malformed one gives none with a log line.
// Either way the bad-update rule sees no earlier attempt.
std::optional<UpdateState> UpdaterService::loadUpdateState() {
  const QString path = QString::fromStdString(updateStatePath());
  if (!QFile::exists(path)) return std::nullopt;
  try {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    return parseUpdateState(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  } catch (const std::exception& e) {
    log(std::string("Failed to load update state (treating as none): ") + e.what());
  }
  return std::nullopt;
}

// Exceptions end in the handler below, so that start-up goes on after a failed check.
QCoro::Task<> runLaunchUpdateCheck(UpdaterService* service, std::chrono::milliseconds limit) {
  updaterLine("[Updater] Early launch check for updates...");
  try {
    const UpdaterService::CheckOutcome outcome = co_await service->checkWithin(limit);
    if (outcome.overallLimitHit) {
      // Whole seconds are printed as an integer, so 15000 ms reads "15 s"; 2500 ms goes through
      // formatDouble as 2.5. The throw is caught in this same function, which gives a timeout the
      // common failure line.
      const auto ms = limit.count();
      throw std::runtime_error("no answer within " +
                               (ms % 1000 == 0 ? std::to_string(ms / 1000)
                                               : formatDouble(static_cast<double>(ms) / 1000.0)) +
                               " s");
    }
    // An HTTP error or a refused manifest arrives here too, because checkWithin has already caught
    // and logged it; only the overall timeout takes the path above.
    if (!outcome.info) {
      updaterLine("[Updater] No update available, proceeding to launch.");
      co_return;
    }
    const UpdateInfo info = *outcome.info;
    if (!service->canInstall()) {
      announceUpdateWithoutInstaller(info.version);
      co_return;
    }
    if (shouldSkipUpdate(UpdaterService::loadUpdateState(), info.version, UpdateCaller::launch,
                         std::chrono::system_clock::now())) {
      updaterLine("[Updater] Skipping early update to " + info.version +
                  " — attempted within 24h and version unchanged. Possible bad update.");
      co_return;
    }
    updaterLine("[Updater] Update available, installing before launch...");
    // With the default exit handler a successful install does not come back here, so the line
    // below speaks only for a false answer.
    const bool handedOver = co_await service->installUpdate(info);
    if (!handedOver) updaterLine("[Updater] Install failed, proceeding to launch.");
  } catch (const std::exception& e) {
    updaterLine(std::string("[Updater] Early update check failed (") + e.what() +
                "), proceeding to launch.");
  }
}

}  // namespace corvell
