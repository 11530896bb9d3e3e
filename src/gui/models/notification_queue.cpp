/*
 * Runs a message queue on a single-shot timer: show() appends, and advance() moves the front
 * message into current_ and restarts the timer, whose timeout calls advance() again until nothing
 * is waiting.
 */
#include "gui/models/notification_queue.h"

#include "core/base/time_scale.h"

namespace corvell {

NotificationQueue::NotificationQueue(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may cut a message short
  connect(&timer_, &QTimer::timeout, this, &NotificationQueue::advance);
}

void NotificationQueue::show(QString text, Level level, QString openOnClick) {
  pending_.push_back({std::move(text), level, std::move(openOnClick)});
  // While a message shows, its running timer will fetch this one; calling advance() now would cut
  // the current message short.
  if (!current_) advance();
}

void NotificationQueue::clear() {
  pending_.clear();
  timer_.stop();
  if (current_) {
    current_.reset();
    emit currentChanged();
  }
}

void NotificationQueue::advance() {
  if (pending_.empty()) {
    current_.reset();
  } else {
    current_ = std::move(pending_.front());
    pending_.pop_front();
    timer_.start(scaled(kDisplayTime));
  }
  emit currentChanged();
}

ColorRole NotificationQueue::colorFor(Level level) {
  switch (level) {
    case Level::success:
      return ColorRole::green;
    case Level::error:
      return ColorRole::red;
    case Level::info:
      break;
  }
  return ColorRole::blue;
}

}  // namespace corvell
