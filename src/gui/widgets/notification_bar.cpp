/*
 * Mirrors the queue's current message in a label and opens the file it names when clicked.
 * refresh() rebuilds text, cursor and colour from the queue, and runs at construction, on
 * currentChanged and on a theme change. The bar keeps no copy of the message, so a click acts on
 * whatever is current at that moment.
 */
#include "gui/widgets/notification_bar.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "gui/theme/app_theme.h"

namespace corvell {

NotificationBar::NotificationBar(NotificationQueue& queue, QWidget* parent)
    : QLabel(parent), queue_(&queue) {
  setObjectName(QStringLiteral("notificationBar"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  setMargin(12);
  connect(&queue, &NotificationQueue::currentChanged, this, &NotificationBar::refresh);
  themeListener_ = themeModeNotifier().addListener([this] { refresh(); });
  refresh();
}

NotificationBar::~NotificationBar() { themeModeNotifier().removeListener(themeListener_); }

void NotificationBar::refresh() {
  // queue_ is a QPointer and turns null if the queue is destroyed first, which hides the bar at
  // the next refresh.
  if (!queue_ || !queue_->current()) {
    clear();
    hide();
    return;
  }
  const auto& message = *queue_->current();
  const QColor background = roleColour(NotificationQueue::colorFor(message.level));
  setText(message.text);
  setCursor(message.openOnClick.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral("QLabel#notificationBar { background: %1; color: white;"
                               " font-size: 13px; font-weight: 600; }")
                    .arg(background.name()));
  show();
}

void NotificationBar::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !queue_ || !queue_->current()) return;
  // The path is copied, so it stays valid even if the opener changes the queue.
  const QString path = queue_->current()->openOnClick;
  if (path.isEmpty()) return;
  if (opener_) {
    opener_(path);
  } else {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
}

}  // namespace corvell
