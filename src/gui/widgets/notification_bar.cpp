#include "gui/widgets/notification_bar.h"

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
  if (!queue_ || !queue_->current()) {
    clear();
    hide();
    return;
  }
  const auto& message = *queue_->current();
  const QColor background = roleColour(NotificationQueue::colorFor(message.level));
  setText(message.text);
  setStyleSheet(QStringLiteral("QLabel#notificationBar { background: %1; color: white;"
                               " font-size: 13px; font-weight: 600; }")
                    .arg(background.name()));
  show();
}

}  // namespace corvell
