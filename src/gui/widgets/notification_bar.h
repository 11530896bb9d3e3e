#pragma once

// The strip at the bottom of the window that shows the notification queue's current message in
// blue, green or red, and nothing (no space) when there is none.

#include <QLabel>
#include <QPointer>

#include "gui/models/notification_queue.h"

namespace corvell {

class NotificationBar : public QLabel {
  Q_OBJECT

 public:
  explicit NotificationBar(NotificationQueue& queue, QWidget* parent = nullptr);
  ~NotificationBar() override;

 private:
  void refresh();

  QPointer<NotificationQueue> queue_;
  int themeListener_ = 0;
};

}  // namespace corvell
