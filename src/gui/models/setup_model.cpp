/*
 * Runs the first-setup form, in which a tag can fill in the customer's details. Typing restarts a
 * debounce timer; its timeout, or leaving the field, starts validateBhTag(), which asks the
 * account service and writes the answer into state_. saveAndContinue() stores the details with the
 * machine's hardware ids and emits finished(). Both coroutines hold a QPointer to the model and
 * test it after waiting, since the screen may close meanwhile.
 */
#include "gui/models/setup_model.h"

#include <exception>
#include <memory>

#include "core/base/owned_task.h"
#include "core/base/time_scale.h"
#include "core/service/kelo_client.h"
#include "core/store/config.h"
#include "gui/models/notification_queue.h"

namespace corvell {

// Keeps ASCII digits alone, in order and as text: "AB-00 42" becomes "0042" with its leading
// zeros. Digits of other scripts are dropped.
QString bhTagDigits(const QString& tag) {
  QString digits;
  for (const QChar c : tag.trimmed())
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
  return digits;
}

SetupViewModel::SetupViewModel(QPointer<NotificationQueue> notifications,
                               std::shared_ptr<MachineQueries> machine, QObject* parent)
    : QObject(parent), notifications_(std::move(notifications)), machine_(std::move(machine)) {
  debounce_.setSingleShot(true);
  connect(&debounce_, &QTimer::timeout, this,
          [this] { startOwned(this, "BH Tag check", validateBhTag()); });
}

void SetupViewModel::setAttached(bool attached) {
  attached_ = attached;
  // Otherwise the timer could still start a look-up for a screen that is no longer attached.
  if (!attached_) debounce_.stop();
}

void SetupViewModel::onBhTagChanged(const QString& text) {
  debounce_.stop();
  state_.bhTag = text;
  state_.status = BhTagStatus::idle;
  state_.customerName.reset();
  // Details filled in from the old tag must not stay beside a new one; those typed by hand are
  // kept.
  if (state_.autoFilled) {
    state_.email.clear();
    state_.phone.clear();
    state_.autoFilled = false;
  }
  emit changed();
  if (!text.trimmed().isEmpty()) debounce_.start(scaled(kDebounce));
}

void SetupViewModel::onBhTagFocusLost() {
  // Without the stop, a pending timeout would look up the same tag a second time.
  debounce_.stop();
  startOwned(this, "BH Tag check", validateBhTag());
}

void SetupViewModel::setEmail(const QString& text) {
  // Details filled in by a look-up are locked; a change of tag unlocks them through
  // onBhTagChanged().
  if (!state_.autoFilled) state_.email = text;
}

void SetupViewModel::setPhone(const QString& text) {
  if (!state_.autoFilled) state_.phone = text;
}

QCoro::Task<void> SetupViewModel::validateBhTag() {
  const QString digits = bhTagDigits(state_.bhTag);
  if (digits.isEmpty()) co_return;
  QPointer<SetupViewModel> self(this);
  // If look-up 2 starts while 1 is waiting, answer 1 no longer equals lookupNumber_ and is
  // dropped, whichever arrives first.
  const int number = ++lookupNumber_;
  state_.status = BhTagStatus::loading;
  emit changed();

  // The client belongs to this look-up, so a screen closed meanwhile takes nothing with it.
  auto client = std::make_shared<KeloClient>();
  const std::string tag = digits.toStdString();
  const KeloClient::CustomerLookup lookup = co_await client->lookupCustomer(tag);
  if (!self || !self->attached_) co_return;
  // An older answer, or one for digits no longer in the field, fills nothing.
  if (number != self->lookupNumber_ || bhTagDigits(self->state_.bhTag) != digits) co_return;
  SetupState& s = self->state_;
  const std::optional<CustomerRecord>& record = lookup.record;
  if (lookup.outcome == KeloClient::LookupOutcome::failed) {
    s.status = BhTagStatus::lookupFailed;
  } else if (!record || !record->valid) {
    s.status = BhTagStatus::notFound;
  } else {
    s.status = BhTagStatus::verified;
    s.email = QString::fromStdString(record->email.value_or(""));
    s.phone = QString::fromStdString(record->phone.value_or(""));
    s.customerName = record->name ? std::optional<QString>(QString::fromStdString(*record->name))
                                  : std::nullopt;
    s.autoFilled = true;
  }
  emit self->changed();
}

QCoro::Task<bool> SetupViewModel::saveAndContinue() {
  // A press queued behind the one that saved may still reach the button before the home screen
  // replaces this one: it must not save again.
  if (state_.saving || state_.saved) co_return false;
  QPointer<SetupViewModel> self(this);
  const QPointer<NotificationQueue> notifications = notifications_;
  const QString email = state_.email.trimmed();
  const QString phone = state_.phone.trimmed();
  const QString tag = bhTagDigits(state_.bhTag);
  // Only a tag without digits is refused: a failed or fruitless look-up does not block saving, and
  // email and phone may be blank.
  if (tag.isEmpty()) {
    if (notifications) notifications->show(texts::kTagRequired, NotificationQueue::Level::error);
    co_return false;
  }
  state_.saving = true;
  emit changed();

  // A local: the model may be gone by the time the first answer comes.
  const std::shared_ptr<MachineQueries> machine = machine_;
  const QString uuid = co_await CVConfig::readSystemUuid(machine);
  const QString serial = co_await CVConfig::readBaseboardSerial(machine);
  std::optional<QString> failure;
  try {
    // Blank values are stored as nullopt, so they read as absent and not as empty text.
    CVConfig::update([&](CVConfig& c) {
      c.email = email.isEmpty() ? std::nullopt : std::optional<QString>(email);
      c.phone = phone.isEmpty() ? std::nullopt : std::optional<QString>(phone);
      c.bhTag = tag;
      c.hwSystemUuid = uuid.isEmpty() ? std::nullopt : std::optional<QString>(uuid);
      c.hwBaseboardSerial = serial.isEmpty() ? std::nullopt : std::optional<QString>(serial);
    });
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  // The configuration may have been stored although the model is gone, so the answer comes from
  // the local failure alone.
  if (!self) co_return !failure;
  if (!failure) self->state_.saved = true;  // the button stays off until the screen goes
  if (!self->attached_) co_return !failure;
  self->state_.saving = false;
  emit self->changed();
  if (failure) {
    // The form stays, with its button usable again.
    if (notifications)
      notifications->show(QStringLiteral("Setup could not be saved: ") + *failure,
                          NotificationQueue::Level::error);
    co_return false;
  }
  emit self->finished();
  co_return true;
}

}  // namespace corvell
