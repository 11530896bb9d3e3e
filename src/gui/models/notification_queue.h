#pragma once

// Short messages at the bottom of the window: one at a time, each for four seconds, the rest
// waiting in order. One queue per window, owned by the shell, so a message outlives a change of
// screen. The bar widget shows current() and follows currentChanged().

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <optional>

#include "gui/models/card_texts.h"

namespace corvell {

class NotificationQueue : public QObject {
  Q_OBJECT

 public:
  enum class Level { info, success, error };

  struct Notification {
    QString text;
    Level level = Level::info;
    // A file a click on the message opens (the saved report); empty: a click does nothing.
    QString openOnClick{};
    bool operator==(const Notification&) const = default;
  };

  // Nominal time each message stays (shortened in tests through scaled()).
  static constexpr std::chrono::milliseconds kDisplayTime{4000};

  explicit NotificationQueue(QObject* parent = nullptr);

  // Shows `text` now when nothing shows, else after the ones before it.
  void show(QString text, Level level = Level::info, QString openOnClick = QString());
  // The message showing now.
  const std::optional<Notification>& current() const { return current_; }
  // Messages waiting behind the current one.
  int pendingCount() const { return static_cast<int>(pending_.size()); }
  // Drops the current and the waiting messages.
  void clear();

  // Blue for information, green for success, red for failure.
  static ColorRole colorFor(Level level);

 signals:
  // The current message changed (a new one, or none any more).
  void currentChanged();

 private:
  void advance();

  std::optional<Notification> current_;
  std::deque<Notification> pending_;
  QTimer timer_;
};

}  // namespace corvell
