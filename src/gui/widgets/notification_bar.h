#pragma once

// The strip at the bottom of the window that shows the notification queue's current message in
// blue, green or red, and nothing (no space) when there is none.

#include <QLabel>
#include <QPointer>
#include <functional>

#include "gui/models/notification_queue.h"

namespace corvell {

class NotificationBar : public QLabel {
  Q_OBJECT

 public:
  explicit NotificationBar(NotificationQueue& queue, QWidget* parent = nullptr);
  ~NotificationBar() override;

  // What a click on a message that names a file does with it (tests); by default the desktop
  // opens it with the program it uses for that kind of file.
  void setOpener(std::function<void(const QString&)> opener) { opener_ = std::move(opener); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void refresh();

  QPointer<NotificationQueue> queue_;
  int themeListener_ = 0;
  std::function<void(const QString&)> opener_;
};

}  // namespace corvell
