#pragma once

// Self-update, the person's side: reads the published manifest and its signature, and when the
// maker signed a newer version, asks the platform's installer (InstallerHandover: on Windows the
// service that installs at administrator rights, which fetches and checks everything again
// itself) to install it. Without an installer an update found is only announced.
//
// Settings (environment variables, see core/base/settings.h):
//   CORVELL_UPDATE_BUCKET_URL  base address of the update bucket this side reads; the manifests
//                              are "/cv3/updates/version.json" and "/cv3/updates/version_test.json"
//                              under it, each with its signature beside it (".sig"). The service
//                              that installs reads only the bucket built into it, so this
//                              setting can make Corvell ask, never change what is installed.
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
#include "core/service/update_result.h"
#include "core/service/update_rules.h"

class QNetworkAccessManager;
class QObject;
class QTimer;

namespace corvell {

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

// The installer's outcome of an earlier request, told to this person once (the window: a
// notification and the Settings update row). None before it is told.
std::optional<UpdateResult> toldUpdateResult();
// Takes the installer's result when this person has not heard it yet, records it and answers it.
std::optional<UpdateResult> takeInstallerResult(const InstallerHandover* installer);
namespace testing {
void forgetToldUpdateResult();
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

  // Records the attempt and asks the installer for the channel's signed update, which ends every
  // running Corvell, this one too, while it installs. Completes with false when nothing was
  // installed (the reason is also reported: reportHandoverFailure); with true when the installer
  // went through and the exit handler returned (tests).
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
