#include "core/service/updater_service.h"

#include <qcoro/qcorotimer.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/json_text.h"
#include "core/base/owned_task.h"
#include "core/base/process_utils.h"
#include "core/base/settings.h"
#include "core/base/store_lock.h"
#include "core/base/time_scale.h"
#include "core/base/version.h"
#include "core/model/scan_records.h"
#include "core/service/http_exchange.h"
#include "core/service/installer_handover.h"

namespace corvell {

namespace {

Q_LOGGING_CATEGORY(lcUpdater, "Updater")

using namespace std::chrono_literals;

constexpr auto kManifestLimit = std::chrono::milliseconds(10s);
constexpr auto kDownloadLimit = std::chrono::milliseconds(300s);
constexpr auto kPeriodicInterval = std::chrono::milliseconds(4h);
constexpr auto kFirstCheckDelay = std::chrono::milliseconds(60s);
// A manifest is a few lines; a package a few tens of megabytes. Anything far larger is not ours.
constexpr qint64 kManifestMaxBytes = 64 * 1024;
constexpr qint64 kPackageMaxBytes = 512LL * 1024 * 1024;

void log(const std::string& message) {
  qCInfo(lcUpdater).noquote() << QString::fromStdString(message);
}

// The launch-time check talks to whoever started the program from a console.
void updaterLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

QString bucketBase() {
  QString base = setting("CORVELL_UPDATE_BUCKET_URL",
                         QStringLiteral("https://corvell-updates.s3.amazonaws.com"));
  while (base.endsWith('/')) base.chop(1);
  return base;
}

std::string updateStatePath() {
  return dataFilePath(QStringLiteral("update_state.json")).toStdString();
}

// A manifest key that must be a string when present; null counts as absent.
std::optional<std::string> manifestString(const Json& manifest, const char* key) {
  const auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw std::runtime_error(std::string("manifest \"") + key + "\" is " + it->type_name() +
                             ", not a string");
  return it->get<std::string>();
}

std::vector<long long> versionPieces(const std::string& version) {
  std::vector<long long> pieces;
  for (const QString& piece : QString::fromStdString(version).split('.')) {
    const auto number = parseDecimalInteger(piece.toStdString());
    pieces.push_back(number ? *number : 0);
  }
  while (pieces.size() < 3) pieces.push_back(0);
  return pieces;
}

std::string sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) throw std::runtime_error("cannot read " + path.toStdString());
  return hash.result().toHex().toStdString();
}

std::string toLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<UpdateInfo> parseUpdateManifest(std::string_view body) {
  Json manifest;
  try {
    manifest = parseBoundedJson(body);
  } catch (const std::exception&) {
    throw std::runtime_error("manifest is not JSON");
  }
  if (!manifest.is_object()) throw std::runtime_error("manifest is not a JSON object");
  const auto version = manifestString(manifest, "version");
  const auto packageUrl = manifestString(manifest, "url");
  const auto sha256 = manifestString(manifest, "sha256");
  manifestString(manifest, "releaseNotes");
  if (!version || !packageUrl) return std::nullopt;
  return UpdateInfo{*version, *packageUrl, sha256.value_or("")};
}

std::optional<UpdateState> parseUpdateState(std::string_view text) {
  Json state;
  try {
    state = parseBoundedJson(text);
  } catch (const std::exception&) {
    throw std::runtime_error("not JSON");
  }
  if (!state.is_object()) throw std::runtime_error("not a JSON object");
  const Json* version = jsonMember(state, "lastAttemptedVersion");
  const Json* at = jsonMember(state, "lastAttemptedAt");
  if (!version || !at || !version->is_string() || !at->is_string()) return std::nullopt;
  const auto when = parseIsoTimestamp(at->get<std::string>());
  if (!when) throw std::runtime_error("lastAttemptedAt is not an ISO-8601 time");
  UpdateState result{version->get<std::string>(), *when, std::nullopt};
  const Json* atAttempt = jsonValue(state, "currentVersionAtAttempt");
  if (atAttempt) {
    if (!atAttempt->is_string())
      throw std::runtime_error("currentVersionAtAttempt is not a string");
    result.currentVersionAtAttempt = atAttempt->get<std::string>();
  }
  return result;
}

bool isNewer(const std::string& candidate, const std::string& current) {
  const auto a = versionPieces(candidate);
  const auto b = versionPieces(current);
  for (size_t i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

bool shouldSkipUpdate(const std::optional<UpdateState>& state, const std::string& offeredVersion,
                      UpdateCaller caller, Timestamp now) {
  if (!state || state->lastAttemptedVersion != offeredVersion) return false;
  const auto& atAttempt = state->currentVersionAtAttempt;
  const bool versionUnchanged = caller == UpdateCaller::launch
                                    ? atAttempt == std::string(kAppVersion)
                                    : (!atAttempt || *atAttempt == kAppVersion);
  if (!versionUnchanged) return false;
  // Whole hours, fraction dropped, either direction: a clock set back counts the same.
  const auto elapsed =
      now > state->lastAttemptedAt ? now - state->lastAttemptedAt : state->lastAttemptedAt - now;
  return std::chrono::duration_cast<std::chrono::hours>(elapsed).count() < 24;
}

UpdaterService::UpdaterService(bool testMode, std::shared_ptr<InstallerHandover> installer)
    : testMode_(testMode),
      installer_(std::move(installer)),
      http_(std::make_unique<QNetworkAccessManager>()),
      timerContext_(std::make_unique<QObject>()),
      exitProgram_([](int code) {
        std::fflush(nullptr);
        std::exit(code);
      }) {
  timerContext_->setObjectName(QStringLiteral("UpdaterService"));
}

UpdaterService::~UpdaterService() {
  close();
  // Also drops the pending first check, which would otherwise run on a dead service.
  timerContext_.reset();
}

void UpdaterService::setExitHandler(std::function<void(int)> handler) {
  exitProgram_ = std::move(handler);
}

QCoro::Task<std::optional<UpdateInfo>> UpdaterService::checkForUpdates() {
  CheckOutcome outcome = co_await checkWithin(std::nullopt);
  co_return outcome.info;
}

QCoro::Task<UpdaterService::CheckOutcome> UpdaterService::checkWithin(
    std::optional<std::chrono::milliseconds> overallLimit) {
  CheckOutcome outcome;
  lastCheckError_.reset();
  log(std::string("Checking for updates (current: ") + kAppVersion +
      ", channel: " + (testMode_ ? "test" : "production") + ")");
  try {
    const QString url = bucketBase() + (testMode_ ? QStringLiteral("/cv3/updates/version_test.json")
                                                  : QStringLiteral("/cv3/updates/version.json"));
    std::chrono::milliseconds limit = kManifestLimit;
    const bool overallBinds = overallLimit && *overallLimit < limit;
    if (overallBinds) limit = *overallLimit;
    const QNetworkRequest request{QUrl(url)};
    const QByteArray verb("GET");
    const HttpBodyLimit bound{kManifestMaxBytes, nullptr};
    const QByteArray noBody;
    const HttpResult reply =
        co_await httpExchange(http_.get(), request, verb, noBody, limit, bound);
    if (!reply.answered()) {
      outcome.overallLimitHit = overallBinds && reply.timedOut;
      throw std::runtime_error(reply.failure.toStdString());
    }
    if (reply.status != 200) {
      log("Update check failed: HTTP " + std::to_string(reply.status));
      lastCheckError_ = "HTTP " + std::to_string(reply.status);
      co_return outcome;
    }
    const std::optional<UpdateInfo> offer =
        parseUpdateManifest(decodeHttpBody(reply).toStdString());
    if (!offer) {
      log("Invalid manifest: missing version or url");
      lastCheckError_ = "invalid manifest";
      co_return outcome;
    }
    if (isNewer(offer->version, kAppVersion)) {
      log("Update available: " + offer->version + " (current: " + kAppVersion + ")");
      outcome.info = offer;
    } else {
      log(std::string("Already up to date (") + kAppVersion + " >= " + offer->version + ")");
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

void setUpdateAnnouncementListener(std::function<void(const std::string& version)> listener) {
  announcementListener = std::move(listener);
}

void announceUpdateWithoutInstaller(const std::string& version) {
  updaterLine("[Updater] Update " + version +
              " available; this system has no installer hand-over, so nothing is installed.");
  // The periodic check finds the same version every 4 hours: it is told once.
  const bool isNew = announcedVersion != version;
  announcedVersion = version;
  if (isNew && announcementListener) {
    const auto listener = announcementListener;  // may be replaced while it runs
    listener(version);
  }
}

namespace {
// One hand-over at a time, process-wide: the settings screen's manual install and the periodic
// background install each hold their own service, and two downloads racing for the same
// scheduled task would leave the installer with whichever package lost.
bool installRunning = false;
struct InstallTurn {
  bool held = false;
  InstallTurn() : held(!installRunning) { if (held) installRunning = true; }
  ~InstallTurn() { if (held) installRunning = false; }
  InstallTurn(const InstallTurn&) = delete;
  InstallTurn& operator=(const InstallTurn&) = delete;
};
}  // namespace

bool updateInstallRunning() { return installRunning; }

namespace {
std::optional<HandoverFailure> lastFailure;
std::function<void(const HandoverFailure&)> failureListener;

// The previous update_state.json, put back when a hand-over that was recorded does not start:
// a record of an attempt that never ran would hold the next check back for a day.
struct StateBackup {
  std::optional<QByteArray> bytes;  // none: there was no file
  // The file was there but could not be read: there is nothing to put back, and removing the
  // attempt's record would lose the file for good.
  bool unreadable = false;

  static StateBackup take(const QString& path) {
    StateBackup backup;
    QFile file(path);
    if (!file.exists()) return backup;
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray read = file.readAll();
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
void forgetHandoverFailure() { lastFailure.reset(); }
}  // namespace testing

bool UpdaterService::canInstall() const { return installer_ && installer_->available(); }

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
  // Keeps the hand-over alive across the waits below, whoever else lets go of it.
  const std::shared_ptr<InstallerHandover> installer = installer_;
  QString workDir;
  const auto dropWork = [&workDir] {
    if (!workDir.isEmpty()) QDir(workDir).removeRecursively();
  };
  try {
    if (info.sha256.empty()) throw std::runtime_error("Update file integrity check failed");
    // The package address stays out of the log like every other address.
    log("Downloading update " + info.version);

    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("cv3_update_XXXXXX")));
    if (!work.isValid())
      throw std::runtime_error("cannot create working folder: " + work.errorString().toStdString());
    work.setAutoRemove(false);
    workDir = work.path();
    const QString packagePath = QDir::toNativeSeparators(QDir(workDir).filePath("update.msi"));

    // Streamed to disk: a package of a few hundred megabytes is not held in memory.
    QFile package(packagePath);
    if (!package.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      throw std::runtime_error("cannot write " + packagePath.toStdString() + ": " +
                               package.errorString().toStdString());
    QNetworkRequest request{QUrl(QString::fromStdString(info.url))};
    const QByteArray verb("GET");
    const HttpBodyLimit bound{kPackageMaxBytes, &package};
    const QByteArray noBody;
    const HttpResult download =
        co_await httpExchange(http_.get(), request, verb, noBody, kDownloadLimit, bound);
    const bool written = package.flush();
    package.close();
    if (!download.answered()) {
      dropWork();
      throw std::runtime_error(download.failure.toStdString());
    }
    if (download.status != 200) {
      log("Download failed: HTTP " + std::to_string(download.status));
      dropWork();
      co_return false;
    }
    if (!written || package.error() != QFileDevice::NoError) {
      dropWork();
      throw std::runtime_error("cannot write " + packagePath.toStdString() + ": " +
                               package.errorString().toStdString());
    }
    log("Downloaded " + std::to_string(download.bodyBytes) + " bytes to " +
        packagePath.toStdString());

    const std::string actual = sha256OfFile(packagePath);
    if (actual != toLower(info.sha256)) {
      log("SHA-256 MISMATCH: expected " + info.sha256 + ", got " + actual);
      dropWork();
      throw std::runtime_error("Update file integrity check failed");
    }
    log("SHA-256 verified: " + actual);

    // Registered, recorded, started: a failure at any step leaves this program running, the
    // record as it was, and the next check free to try again.
    const std::optional<QString> notRegistered = co_await installer->prepare(packagePath, actual);
    if (notRegistered) {
      dropWork();
      reportHandoverFailure({info.version, *notRegistered});
      co_return false;
    }
    const QString statePath = QString::fromStdString(updateStatePath());
    const StateBackup previous = StateBackup::take(statePath);
    if (!saveUpdateState(info.version)) {
      co_await installer->withdraw();
      dropWork();
      reportHandoverFailure(
          {info.version, QStringLiteral("The update was not started because update_state.json "
                                        "could not be written in ") +
                             QDir::toNativeSeparators(dataDir()) + QStringLiteral(".")});
      co_return false;
    }
    const std::optional<QString> notStarted = co_await installer->start();
    if (notStarted) {
      previous.restore(statePath);
      co_await installer->withdraw();
      dropWork();
      reportHandoverFailure({info.version, *notStarted});
      co_return false;
    }
    lastFailure.reset();

    co_await QCoro::sleepFor(scaled(2s));
    log("Relaunch script launched. App exiting now.");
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
    if (!canInstall()) {
      announceUpdateWithoutInstaller(info->version);
      co_return;
    }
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

void UpdaterService::startPeriodicChecks() {
  stopPeriodicChecks();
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
  periodic_->deleteLater();
  periodic_ = nullptr;
}

void UpdaterService::close() {
  stopPeriodicChecks();
  if (closed_) return;
  closed_ = true;
  // Requests still running finish (with a failure) before their client goes away.
  abortPendingRequests(http_.get());
  http_.reset();
}

bool UpdaterService::saveUpdateState(const std::string& version) {
  try {
    if (!QDir().mkpath(dataDir())) throw std::runtime_error("cannot create the data folder");
    const std::string at = formatUtcIso(std::chrono::system_clock::now());
    Json state = Json::object();
    state["lastAttemptedVersion"] = version;
    state["lastAttemptedAt"] = at;
    state["currentVersionAtAttempt"] = kAppVersion;
    const QByteArray bytes = QByteArray::fromStdString(state.dump());
    const QString path = QString::fromStdString(updateStatePath());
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

QCoro::Task<> runLaunchUpdateCheck(UpdaterService* service, std::chrono::milliseconds limit) {
  updaterLine("[Updater] Early launch check for updates...");
  try {
    const UpdaterService::CheckOutcome outcome = co_await service->checkWithin(limit);
    if (outcome.overallLimitHit) {
      const auto ms = limit.count();
      throw std::runtime_error("no answer within " +
                               (ms % 1000 == 0 ? std::to_string(ms / 1000)
                                               : formatDouble(static_cast<double>(ms) / 1000.0)) +
                               " s");
    }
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
    const bool handedOver = co_await service->installUpdate(info);
    if (!handedOver) updaterLine("[Updater] Install failed, proceeding to launch.");
  } catch (const std::exception& e) {
    updaterLine(std::string("[Updater] Early update check failed (") + e.what() +
                "), proceeding to launch.");
  }
}

}  // namespace corvell
