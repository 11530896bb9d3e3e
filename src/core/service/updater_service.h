#pragma once

// Self-update: reads the published manifest, downloads and verifies the installer package, and
// hands it to the platform's installer hand-over (InstallerHandover), which installs it and
// starts the program again.
//
// Settings (environment variables, see core/base/settings.h):
//   CORVELL_UPDATE_BUCKET_URL  base address of the update bucket; the manifests are
//                              "/cv3/updates/version.json" and "/cv3/updates/version_test.json"
//                              under it (default https://corvell-updates.s3.amazonaws.com)
//
// Diagnostic lines go to the Qt logging category "Updater"; the launch-time check also prints
// "[Updater] " lines on standard output. Neither ever holds an address.

#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/format.h"

class QNetworkAccessManager;
class QObject;
class QTimer;

namespace corvell {

// An update offered by the manifest.
struct UpdateInfo {
  std::string version;
  std::string url;     // the package's download address
  std::string sha256;  // expected digest, hexadecimal in any case; empty when none was given
  bool operator==(const UpdateInfo&) const = default;
};

// The last hand-over to the installer, as kept in update_state.json.
struct UpdateState {
  std::string lastAttemptedVersion;
  Timestamp lastAttemptedAt;
  std::optional<std::string> currentVersionAtAttempt;
};

// Whether `candidate` is a later version than `current`: the first three dot-separated numbers
// decide, a piece that is not a number counts as 0, missing pieces count as 0.
bool isNewer(const std::string& candidate, const std::string& current);

// A manifest's answer: the version and package it names (sha256 empty when none is given).
// Raises std::runtime_error for a body that is not a JSON object or a member of the wrong type;
// nullopt when "version" or "url" is missing.
std::optional<UpdateInfo> parseUpdateManifest(std::string_view body);

// update_state.json's text. Nullopt when the attempt's version or time is missing; raises
// std::runtime_error for text that is not such a JSON object.
std::optional<UpdateState> parseUpdateState(std::string_view text);

// The two automatic checks treat a state without "currentVersionAtAttempt" differently.
enum class UpdateCaller { background, launch };

// The bad-update rule: a package that was handed to the installer less than 24 whole hours ago
// (either direction) and left the running version unchanged is not offered again.
bool shouldSkipUpdate(const std::optional<UpdateState>& state, const std::string& offeredVersion,
                      UpdateCaller caller, Timestamp now);

class InstallerHandover;
class UpdaterService;

// A hand-over that could not be made: the version and why, in a person's words. The program
// keeps running and the next check tries again.
struct HandoverFailure {
  std::string version;
  QString reason;
  bool operator==(const HandoverFailure&) const = default;
};
// The last hand-over failure in this process; none before the first or after a hand-over.
std::optional<HandoverFailure> lastHandoverFailure();
// Hears each failure that differs from the last one said (one listener; empty: none).
void setHandoverFailureListener(std::function<void(const HandoverFailure&)> listener);
// Logs the failure, records it and tells the listener when it is new.
void reportHandoverFailure(const HandoverFailure& failure);
namespace testing {
// Forgets the last failure (each test starts from none).
void forgetHandoverFailure();
}  // namespace testing

// An installUpdate is under way somewhere in the program (one at a time; a second answers false).
bool updateInstallRunning();

// Where no installer hand-over can take a package, an update found is only announced: on standard output,
// and to whoever listens (the window: a notification and the Settings update row). The newest
// version announced in this process; none before the first.
std::optional<std::string> announcedUpdateVersion();
// Hears each version announced for the first time in this process (one listener; empty: none).
void setUpdateAnnouncementListener(std::function<void(const std::string& version)> listener);
// Announces `version` (the line on standard output, the record, the listener).
void announceUpdateWithoutInstaller(const std::string& version);

// The launch-time check, run once before the window is shown: may install and end the program;
// in every other case it returns and start-up goes on. The manifest check gets `limit` in all.
QCoro::Task<> runLaunchUpdateCheck(UpdaterService* service,
                                   std::chrono::milliseconds limit = std::chrono::seconds(15));

// Operations run on the object itself: keep it alive until they complete (start-up keeps its
// instance for the life of the program).
class UpdaterService {
 public:
  // Without a hand-over (or one that is not available here) an update found is only announced.
  explicit UpdaterService(bool testMode, std::shared_ptr<InstallerHandover> installer = nullptr);
  ~UpdaterService();
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  bool testMode() const { return testMode_; }
  // Whether an update found can be installed from here.
  bool canInstall() const;

  // The manifest's offer when it names a newer version than this program; none otherwise or on
  // any problem (logged).
  QCoro::Task<std::optional<UpdateInfo>> checkForUpdates();
  // Why the last check answered none although it could not read the manifest (no answer, an
  // HTTP error, an unreadable manifest); none after a check that read it.
  const std::optional<std::string>& lastCheckError() const { return lastCheckError_; }

  // Downloads (at most 512 MiB, straight to disk), verifies and hands the package over, records
  // the attempt and ends the program with exit code 0. Completes with false when nothing was
  // handed over (a failed hand-over is also reported: reportHandoverFailure); with true only
  // when the exit handler returned (tests).
  QCoro::Task<bool> installUpdate(UpdateInfo info);

  // One automatic check: check, apply the bad-update rule, install.
  QCoro::Task<> backgroundCheckForUpdates();

  // A background check after 60 s, then one every 4 h until stopPeriodicChecks().
  void startPeriodicChecks();
  void stopPeriodicChecks();

  // Stops the periodic checks and closes the HTTP client; requests still running complete with
  // their failure. Later checks answer none.
  void close();

  // What ends the program after a hand-over (std::exit by default).
  void setExitHandler(std::function<void(int)> handler);

  // update_state.json in the data folder. Saving answers whether the file was written.
  static bool saveUpdateState(const std::string& version);
  static std::optional<UpdateState> loadUpdateState();

 private:
  friend QCoro::Task<> runLaunchUpdateCheck(UpdaterService* service,
                                            std::chrono::milliseconds limit);
  struct CheckOutcome {
    std::optional<UpdateInfo> info;
    bool overallLimitHit = false;
  };
  QCoro::Task<CheckOutcome> checkWithin(std::optional<std::chrono::milliseconds> overallLimit);

  bool testMode_;
  std::shared_ptr<InstallerHandover> installer_;
  bool closed_ = false;
  std::unique_ptr<QNetworkAccessManager> http_;
  std::unique_ptr<QObject> timerContext_;  // owns the one-shot first check and the periodic timer
  QTimer* periodic_ = nullptr;
  std::function<void(int)> exitProgram_;
  std::optional<std::string> lastCheckError_;
};

}  // namespace corvell
