/*
 * Shows a health percentage as an icon beside its text. healthIconLook turns the percentage into a
 * look once, in the constructor, and restyle() applies that look in the current theme's colours,
 * both at the start and on each theme change. The text and the choice of icon therefore stay fixed
 * for the widget's life.
 */
#include "gui/widgets/health_icon.h"

#include <QHBoxLayout>
#include <QLabel>

#include "gui/theme/app_theme.h"
#include "gui/widgets/icons.h"

namespace corvell {

namespace {

IconKind iconFor(HealthIconKind kind) {
  switch (kind) {
    case HealthIconKind::fullHeart:
      return IconKind::heart;
    case HealthIconKind::brokenHeart:
      return IconKind::brokenHeart;
    case HealthIconKind::help:
      // Help shares the final return, which also covers a value outside the enum.
      break;
  }
  return IconKind::help;
}

}  // namespace

HealthIcon::HealthIcon(std::optional<double> percent, bool isBattery, QWidget* parent)
    : QWidget(parent), look_(healthIconLook(percent, isBattery)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  icon_ = new QLabel(this);
  text_ = new QLabel(look_.text, this);
  text_->setTextFormat(Qt::PlainText);
  text_->setObjectName(QStringLiteral("healthText"));
  row->addWidget(icon_);
  row->addWidget(text_);
  // Both labels must exist by now, because restyle() writes to them.
  restyle();
  themeListener_ = themeModeNotifier().addListener([this] { restyle(); });
}

// The listener captures this and must not outlive it.
HealthIcon::~HealthIcon() { themeModeNotifier().removeListener(themeListener_); }

QString HealthIcon::text() const { return text_->text(); }

void HealthIcon::restyle() {
  QColor colour = roleColour(look_.color);
  icon_->setPixmap(iconPixmap(iconFor(look_.icon), colour, 22));
  text_->setStyleSheet(QStringLiteral("color: %1; font-weight: %2; font-size: 15px;")
                           .arg(colour.name(QColor::HexArgb))
                           .arg(look_.bold ? 700 : 400));
}

}  // namespace corvell
