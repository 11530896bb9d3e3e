#pragma once

// The first-run form without widgets: the BH Tag look-up (one second after the last keystroke,
// or at once when the field loses focus) and "Get Started", which stores the tag's digits, the
// contact details and the machine's hardware identifiers.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "core/base/machine_queries.h"

namespace corvell {

class NotificationQueue;

// lookupFailed: the account service could not be asked (no answer, an error, garbage), which
// says nothing about the tag.
enum class BhTagStatus { idle, loading, verified, notFound, lookupFailed };

struct SetupState {
  QString email;
  QString phone;
  QString bhTag;
  BhTagStatus status = BhTagStatus::idle;
  bool autoFilled = false;  // e-mail and phone came from the look-up and are locked
  std::optional<QString> customerName;
  bool saving = false;
  bool saved = false;  // "Get Started" stored everything: the form is done for good
};

// The tag trimmed and reduced to the digits 0 to 9.
QString bhTagDigits(const QString& tag);

class SetupViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDebounce{1000};

  // `machine` answers the hardware fingerprint stored with the customer (none: nothing is asked).
  explicit SetupViewModel(QPointer<NotificationQueue> notifications,
                          std::shared_ptr<MachineQueries> machine = {}, QObject* parent = nullptr);

  const SetupState& state() const { return state_; }
  bool attached() const { return attached_; }
  void setAttached(bool attached);
  // A look-up is waiting for the debounce.
  bool lookupPending() const { return debounce_.isActive(); }

  // Inputs.
  void onBhTagChanged(const QString& text);
  void onBhTagFocusLost();
  void setEmail(const QString& text);
  void setPhone(const QString& text);

  // Looks the current tag's digits up; an answer is used only while it is the newest one and
  // the field still holds those digits.
  QCoro::Task<void> validateBhTag();
  // "Get Started". Answers true when the configuration was stored (finished() then follows,
  // once). A press while a save runs, or after one succeeded, does nothing: however the presses
  // arrive, one press is one save.
  QCoro::Task<bool> saveAndContinue();

 signals:
  void changed();
  // Stored: the home screen takes over.
  void finished();

 private:
  QPointer<NotificationQueue> notifications_;
  std::shared_ptr<MachineQueries> machine_;
  SetupState state_;
  QTimer debounce_;
  int lookupNumber_ = 0;
  bool attached_ = true;
};

namespace texts {
inline const QString kWelcomeHeading = QStringLiteral("Welcome to Corvell");
inline const QString kSetupIntro =
    QStringLiteral("Enter the BH Tag to look up customer details, or fill in manually.");
inline const QString kCustomerVerified = QStringLiteral("Customer verified");
inline const QString kVerified = QStringLiteral("Verified");
inline const QString kTagNotFoundHint =
    QString::fromUtf8("BH Tag not found \u2014 enter details manually");
inline const QString kTagNotFound = QStringLiteral("BH Tag not found");
inline const QString kTagRequired = QStringLiteral("BH Tag is required");
inline const QString kLookupFailed = QStringLiteral("Look-up failed");
inline const QString kLookupFailedHint = QString::fromUtf8(
    "The account service could not be reached \u2014 enter details manually or try again later");
inline const QString kGetStarted = QStringLiteral("Get Started");
inline const QString kWelcomePrefix = QStringLiteral("Welcome, ");
}  // namespace texts

}  // namespace corvell
