/*
 * Drives the settings form: load() copies the stored configuration, the login entry's real state
 * and the latest update results into state_, setters change that copy, and write() sends it back.
 * save() and the dark-theme switch both go through write(), which tries the login entry before the
 * configuration; changed() tells the view to read state_ again. The network and update checks are
 * coroutines that may outlast the model, so they hold what they need themselves and test whether
 * it still exists. Apart from the class, a start-up helper sets up the login entry once.
 */
#include "gui/models/settings_model.h"

#include <QFile>
#include <exception>
#include <memory>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/format.h"
#include "core/base/version.h"
#include "core/service/http_exchange.h"
#include "core/service/kelo_client.h"
#include "core/service/updater_service.h"
#include "core/store/config.h"
#include "gui/models/notification_queue.h"
#include "gui/models/theme_mode.h"

namespace corvell {

namespace texts {
QString versionText() { return QStringLiteral("Version ") + QString::fromLatin1(kAppVersion); }
QString upToDateText() {
  return QStringLiteral("You're up to date (v") + QString::fromLatin1(kAppVersion) + QStringLiteral(")");
}
QString updateAvailableSubtitle(const QString& version) {
  return versionText() + QString::fromUtf8(" \u2014 update ") + version + QStringLiteral(" available");
}
QString updateAvailableText(const QString& version) {
  return QStringLiteral("Update ") + version + QStringLiteral(" available");
}
QString updateNotInstalledText(const QString& version, const QString& reason) {
  return QStringLiteral("Update ") + version + QStringLiteral(" was not installed: ") + reason;
}
QString tagLooksValid(const QString& tag) {
  return QStringLiteral("BH tag \"") + tag + QStringLiteral("\" looks valid");
}
}  // namespace texts

std::string applyFirstStartAutoStart(const AutoStartWriterFn& write,
                                     const std::function<bool()>& present) {
  // The console scan writes config.json too: whether the window ever set up the entry is kept
  // apart, so the window's first start does it whichever program ran first.
  const QString marker = dataFilePath(QString::fromLatin1(kAutoStartMarker));
  // Without a writer the function returns before the marker is written, so a later start that has
  // one can still set up the entry.
  if (QFile::exists(marker) || !write) return {};
  const QString configPath = CVConfig::defaultPath();
  bool wanted = CVConfig().autoStart;
  if (QFile::exists(configPath)) {
    const ConfigFile file = CVConfig::readFile(configPath);
    // A file that cannot be read says nothing of the wish: ask again at the next start.
    if (!file.record) return {};
    wanted = file.record->autoStart;
  }
  std::string why;
  // An unwanted or already present entry leaves why empty, so the marker is written and later
  // starts leave the entry alone. A failed write fills why, which skips the marker and lets the
  // next start try again.
  if (wanted && !(present && present())) why = write(true);
  if (why.empty()) {
    const QByteArray note =
        "Corvell set up its login entry here on " +
        QByteArray::fromStdString(formatLocalIso(std::chrono::system_clock::now()).substr(0, 10)) +
        " (or found it there); the Settings switch changes it.\n";
    // Not kept: the next start looks again, and finds the entry there.
    replaceFile(marker, wanted ? note : QByteArray("The login entry was off at the first start.\n"));
  }
  return why;
}

SettingsViewModel::SettingsViewModel(QPointer<NotificationQueue> notifications,
                                     std::function<void(int)> quit, AutoStartWriter autoStart,
                                     AutoStartReader autoStartPresent, QObject* parent)
    : QObject(parent),
      notifications_(std::move(notifications)),
      quit_(std::move(quit)),
      autoStartWriter_(std::move(autoStart)),
      autoStartReader_(std::move(autoStartPresent)) {}

// The level travels as an int because the header only forward-declares NotificationQueue, and a
// nested enum cannot be named through that. The QPointer turns null when the queue is destroyed,
// and the message is then dropped.
void SettingsViewModel::notify(const QString& text, int level) {
  if (notifications_) notifications_->show(text, static_cast<NotificationQueue::Level>(level));
}

void SettingsViewModel::load() {
  const CVConfig config = CVConfig::load();
  state_.email = config.email.value_or(QString());
  state_.phone = config.phone.value_or(QString());
  state_.bhTag = config.bhTag.value_or(QString());
  // What really happens at login, whatever the stored wish says.
  state_.autoStart = autoStartReader_ && autoStartReader_();
  state_.testMode = config.testMode;
  state_.darkMode = config.theme == QLatin1String("dark");
  state_.alertsEnabled = config.alertsEnabled;
  if (const std::optional<std::string> version = announcedUpdateVersion())
    state_.availableUpdate = QString::fromStdString(*version);
  // A failed hand-over comes before a failed result from the update service, since both fill the
  // same field.
  if (const std::optional<HandoverFailure> failure = lastHandoverFailure())
    state_.updateFailure =
        texts::updateNotInstalledText(QString::fromStdString(failure->version), failure->reason);
  else if (const std::optional<UpdateResult> result = toldUpdateResult(); result && !result->installed)
    state_.updateFailure = updateResultText(*result);
  if (const std::optional<UpdateResult> result = toldUpdateResult(); result && result->installed)
    state_.updateInstalled = updateResultText(*result);
  state_.about = readAboutNotices(executableDir());
  state_.loading = false;
  emit changed();
}

QCoro::Task<void> SettingsViewModel::checkNetwork() {
  QPointer<SettingsViewModel> self(this);
  // The client belongs to this task, not the screen: it must outlive a screen closed meanwhile.
  auto client = std::make_shared<KeloClient>();
  const std::optional<bool> answer = co_await client->checkIp();
  // The model may have been destroyed or detached during the wait, so nothing is touched before
  // this test. A missing answer is stored as false, which takes the field out of its none state.
  if (self && self->attached_) {
    self->state_.onMakerNetwork = answer.value_or(false);
    emit self->changed();
  }
}

// Nothing is stored yet, but the next write() takes this value along, even when setDarkMode()
// starts it.
void SettingsViewModel::setAutoStart(bool on) {
  state_.autoStart = on;
  emit changed();
}

void SettingsViewModel::setTestMode(bool on) {
  state_.testMode = on;
  emit changed();
}

void SettingsViewModel::setAlertsEnabled(bool on) {
  state_.alertsEnabled = on;
  emit changed();
}

SettingsViewModel::WriteOutcome SettingsViewModel::write(bool withTexts, QString* why) {
  // Auto-start first: when the login entry cannot be changed, the stored preference keeps
  // telling the truth about what happens at login.
  const std::string autoStartError = autoStartWriter_
                                         ? autoStartWriter_(state_.autoStart)
                                         : std::string("no login entry can be written");
  const bool autoStartOk = autoStartError.empty();
  const SettingsState s = state_;
  try {
    // A configuration failure outranks an auto-start failure: the catch returns first, so
    // autoStartFailed means the other fields were stored.
    CVConfig::update([&](CVConfig& c) {
      // A theme change passes false, which keeps half-typed contact details out of the file until
      // save().
      if (withTexts) {
        c.email = s.email.trimmed();
        c.phone = s.phone.trimmed();
        c.bhTag = s.bhTag.trimmed();
      }
      // With true stored and the switch now off, a writer error leaves true in the file.
      if (autoStartOk) c.autoStart = s.autoStart;
      c.testMode = s.testMode;
      c.alertsEnabled = s.alertsEnabled;
      c.theme = s.darkMode ? QStringLiteral("dark") : QStringLiteral("light");
    });
  } catch (const std::exception& e) {
    if (why) *why = QString::fromUtf8(e.what());
    return WriteOutcome::failed;
  }
  if (!autoStartOk) {
    if (why) *why = QString::fromStdString(autoStartError);
    return WriteOutcome::autoStartFailed;
  }
  return WriteOutcome::saved;
}

bool SettingsViewModel::save() {
  QString why;
  switch (write(true, &why)) {
    case WriteOutcome::saved:
      notify(texts::kSettingsSaved, int(NotificationQueue::Level::info));
      return true;
    case WriteOutcome::autoStartFailed:
      notify(QStringLiteral("Settings saved, but auto-start could not be changed: ") + why,
             int(NotificationQueue::Level::error));
      return false;
    case WriteOutcome::failed:
      notify(QStringLiteral("Settings could not be saved: ") + why, int(NotificationQueue::Level::error));
      return false;
  }
  return false;
}

void SettingsViewModel::setDarkMode(bool on) {
  const bool before = state_.darkMode;
  state_.darkMode = on;
  QString why;
  const WriteOutcome outcome = write(false, &why);
  if (outcome == WriteOutcome::failed) {
    // Nothing was stored: the switch goes back so it does not claim a theme that a restart loses.
    state_.darkMode = before;
    notify(QStringLiteral("Settings could not be saved: ") + why, int(NotificationQueue::Level::error));
  } else {
    if (outcome == WriteOutcome::autoStartFailed)
      notify(QStringLiteral("Auto-start could not be changed: ") + why, int(NotificationQueue::Level::error));
    // A failed login entry still gets here, because the theme itself was stored. The notifier
    // stays silent when the mode is unchanged.
    themeModeNotifier().set(on ? ThemeMode::dark : ThemeMode::light);
  }
  emit changed();
}

void SettingsViewModel::validateBhTag() {
  const QString tag = state_.bhTag.trimmed();
  // Blanks around the tag do not count: " ab " trims to two characters and is too short, while
  // "abc" passes. No request is sent.
  if (tag.size() < 3) {
    notify(texts::kTagTooShort, int(NotificationQueue::Level::error));
  } else {
    notify(texts::tagLooksValid(tag), int(NotificationQueue::Level::success));
  }
}

QCoro::Task<void> SettingsViewModel::checkForUpdates() {
  // The flag is set below before the first co_await, so a second press finds it and returns
  // without starting another service.
  if (state_.checkingUpdates) co_return;
  QPointer<SettingsViewModel> self(this);
  // Copied into the coroutine's frame, since members cannot be read once the model is gone.
  const QPointer<NotificationQueue> notifications = notifications_;
  const std::function<void(int)> quit = quit_;
  state_.checkingUpdates = true;
  emit changed();
  // Captures locals by reference, which live in the coroutine's frame across each wait. It stays
  // silent once the screen is gone or detached, so callers need no test of their own.
  const auto tell = [&](const QString& text, NotificationQueue::Level level) {
    if (self && self->attached_ && notifications) notifications->show(text, level);
  };

  // The stored channel counts, not an unsaved switch.
  const bool testMode = CVConfig::load().testMode;
  // Owned by this task: a screen closed during the download must not take the service along.
  auto service = std::make_shared<UpdaterService>(testMode, installer_);
  // Captures the copied quit and not this, so the program can still be ended when the model was
  // destroyed during the install.
  service->setExitHandler([quit](int code) {
    if (quit) quit(code);
  });
  try {
    const std::optional<UpdateInfo> update = co_await service->checkForUpdates();
    if (!self || !self->attached_) {
      service->close();
      co_return;
    }
    // An empty answer has two meanings, told apart by lastCheckError(). Only a check that worked
    // and found nothing removes the announced version; after a failed one it stays.
    if (!update && !service->lastCheckError()) self->state_.availableUpdate.reset();
    if (!update) {
      if (service->lastCheckError()) {
        tell(texts::kUpdateCheckFailed +
                 plainServiceFailure(QString::fromStdString(*service->lastCheckError())),
             NotificationQueue::Level::error);
      } else {
        tell(texts::upToDateText(), NotificationQueue::Level::info);
      }
    } else if (!service->canInstall()) {
      // Nothing here can install the package: say that it exists and leave it at that.
      self->state_.availableUpdate = QString::fromStdString(update->version);
      tell(texts::updateAvailableText(QString::fromStdString(update->version)),
           NotificationQueue::Level::success);
    } else {
      tell(QStringLiteral("Update ") + QString::fromStdString(update->version) +
               QStringLiteral(" found. Installing..."),
           NotificationQueue::Level::success);
      const UpdateInfo info = *update;
      const bool handedOver = co_await service->installUpdate(info);
      // On success the exit handler has already begun the clean quit.
      const std::optional<HandoverFailure> failure = lastHandoverFailure();
      // The kept failure may concern another version: with one for 3.1.0 in store, a failed
      // download of 3.2.0 does not match and gives the download message. The install also
      // suspended, so self is tested again before the state changes.
      if (handedOver) {
        if (self) self->state_.updateFailure.reset();
      } else if (failure && failure->version == info.version) {
        // The download was fine; the system would not take it: say why, here and in the row.
        const QString text =
            texts::updateNotInstalledText(QString::fromStdString(failure->version), failure->reason);
        if (self) self->state_.updateFailure = text;
        tell(text, NotificationQueue::Level::error);
      } else {
        tell(texts::kUpdateDownloadFailed, NotificationQueue::Level::error);
      }
    }
  } catch (const std::exception& e) {
    tell(texts::kUpdateCheckFailed + QString::fromUtf8(e.what()), NotificationQueue::Level::error);
  }
  service->close();
  if (self && self->attached_) {
    self->state_.checkingUpdates = false;
    emit self->changed();
  }
}

}  // namespace corvell
