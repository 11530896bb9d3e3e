#pragma once

// The settings screen without widgets: contact details, BH Tag, auto-start, drive alerts, test
// channel, dark theme, the manual update check and About (the third-party notices). Writes go
// through the reload-change-save operation and touch only the fields this screen owns, so a
// machine key stored by a scan meanwhile survives.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/models/about_notices.h"

namespace corvell {

class InstallerHandover;

class NotificationQueue;
using AutoStartWriterFn = std::function<std::string(bool enabled)>;

struct SettingsState {
  bool loading = true;
  std::optional<bool> onMakerNetwork;  // none while the check runs
  bool checkingUpdates = false;
  QString email;
  QString phone;
  QString bhTag;
  bool autoStart = true;
  bool testMode = false;
  bool darkMode = false;
  bool alertsEnabled = true;
  // A newer version that was found but not installed (no installer here): the update row says so.
  std::optional<QString> availableUpdate;
  // Why the last hand-over of an update to the installer failed: the update row says so.
  std::optional<QString> updateFailure;
  // "Updated to 3.1.0": the update service's last request went through.
  std::optional<QString> updateInstalled;
  // The About section: the third-party components this installation carries.
  AboutNotices about;
};

class SettingsViewModel : public QObject {
  Q_OBJECT

 public:
  // Adds or removes the login entry; "" on success, else why not.
  using AutoStartWriter = std::function<std::string(bool enabled)>;
  // Whether the login entry is really there.
  using AutoStartReader = std::function<bool()>;

  // `quit` ends the program cleanly after an update was handed to the installer. The login
  // entry is the program's to pick (gui/os/autostart.h for the real one): the auto-start switch
  // shows what `autoStartPresent` finds, not what the configuration wishes, and saving goes
  // through `autoStart`. Left empty, there is no entry and none can be written.
  SettingsViewModel(QPointer<NotificationQueue> notifications, std::function<void(int)> quit,
                    AutoStartWriter autoStart, AutoStartReader autoStartPresent,
                    QObject* parent = nullptr);

  // What installs an update the manual check finds (none: the update is only announced).
  void setInstaller(std::shared_ptr<InstallerHandover> installer) {
    installer_ = std::move(installer);
  }

  const SettingsState& state() const { return state_; }
  bool attached() const { return attached_; }
  void setAttached(bool attached) { attached_ = attached; }

  // Reads the configuration into the form (writes nothing).
  void load();
  // Whether the machine is on the maker's network (a failed check counts as no).
  QCoro::Task<void> checkNetwork();

  // The inputs and switches: they change this screen's copy only.
  void setEmail(const QString& text) { state_.email = text; }
  void setPhone(const QString& text) { state_.phone = text; }
  void setBhTag(const QString& text) { state_.bhTag = text; }
  void setAutoStart(bool on);
  void setTestMode(bool on);
  void setAlertsEnabled(bool on);
  // Stores the theme (with the switches) at once and switches the window's theme.
  void setDarkMode(bool on);

  // "Save Settings": the trimmed inputs and the switches. Answers whether everything was stored.
  bool save();
  // Local length check of the BH Tag.
  void validateBhTag();
  // The manual update check; does nothing while one runs.
  QCoro::Task<void> checkForUpdates();

 signals:
  void changed();

 private:
  enum class WriteOutcome { saved, autoStartFailed, failed };
  WriteOutcome write(bool withTexts, QString* why);
  void notify(const QString& text, int level);

  QPointer<NotificationQueue> notifications_;
  std::function<void(int)> quit_;
  AutoStartWriter autoStartWriter_;
  AutoStartReader autoStartReader_;
  std::shared_ptr<InstallerHandover> installer_;
  SettingsState state_;
  bool attached_ = true;
};

// The window's first start sets up the login entry when config.json (or its default) wants one
// and `present` does not find it, whichever program wrote config.json first; then it notes in
// the data folder (kAutoStartMarker) that it did, so an entry the person removed later stays
// removed. Answers "" when nothing had to be done or it was done, else why it could not be.
inline constexpr char kAutoStartMarker[] = "autostart_set_up";
std::string applyFirstStartAutoStart(const AutoStartWriterFn& write,
                                     const std::function<bool()>& present = {});

namespace texts {
inline const QString kSettingsSaved = QStringLiteral("Settings saved");
inline const QString kTagTooShort = QStringLiteral("BH tag must be at least 3 characters");
inline const QString kCheckingUpdates = QStringLiteral("Checking...");
inline const QString kCheckForUpdates = QStringLiteral("Check for Updates");
inline const QString kUpdateDownloadFailed = QStringLiteral("Update download failed. Try again later.");
inline const QString kUpdateCheckFailed = QStringLiteral("Update check failed: ");
inline const QString kCheckingNetwork = QStringLiteral("Checking network...");
QString versionText();        // "Version 3.0.55"
QString upToDateText();       // "You're up to date (v3.0.55)"
// The update row's subtitle when `version` is available but not installed.
QString updateAvailableSubtitle(const QString& version);
// The notification for an update found where nothing can install it.
QString updateAvailableText(const QString& version);
// The notification and the update row's subtitle when an update could not be handed over.
QString updateNotInstalledText(const QString& version, const QString& reason);
QString tagLooksValid(const QString& tag);
}  // namespace texts

}  // namespace corvell
