/*
 * Lays out a 52-pixel bar as three columns and keeps its icons in step with the theme. setLeading
 * and addAction create a button, record it with its icon kind in buttons_ and call restyle(),
 * which the theme listener also calls to redraw every recorded icon. The buttons belong to the Qt
 * parent; buttons_ only refers to them, so a button must not be deleted while the bar can still
 * restyle.
 */
#include "gui/widgets/app_bar.h"

#include <QHBoxLayout>

#include "gui/theme/app_theme.h"

namespace corvell {

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("appBar"));
  setAttribute(Qt::WA_StyledBackground);
  setFixedHeight(52);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  left_ = new QHBoxLayout;
  right_ = new QHBoxLayout;
  left_->setSpacing(2);
  right_->setSpacing(2);
  title_ = new QLabel(title, this);
  title_->setObjectName(QStringLiteral("appBarTitle"));
  title_->setAlignment(Qt::AlignCenter);
  title_->setTextFormat(Qt::PlainText);
  // Equal side columns keep the title centred whatever sits left and right.
  auto* leftBox = new QWidget(this);
  leftBox->setLayout(left_);
  left_->setContentsMargins(0, 0, 0, 0);
  // The stretch fills the space after the leading button; in the right column it comes first and
  // pushes the actions to the edge.
  left_->addStretch(1);
  auto* rightBox = new QWidget(this);
  rightBox->setLayout(right_);
  right_->setContentsMargins(0, 0, 0, 0);
  right_->addStretch(1);
  leftBox->setFixedWidth(96);
  rightBox->setFixedWidth(96);
  row->addWidget(leftBox);
  row->addWidget(title_, 1);
  row->addWidget(rightBox);
  themeListener_ = themeModeNotifier().addListener([this] { restyle(); });
}

// The listener captures this, so it must be gone before the bar is.
AppBar::~AppBar() { themeModeNotifier().removeListener(themeListener_); }

QToolButton* AppBar::setLeading(IconKind icon, const QString& toolTip) {
  auto* button = new QToolButton(this);
  button->setToolTip(toolTip);
  button->setAccessibleName(toolTip);
  button->setIconSize(QSize(22, 22));
  button->setCursor(Qt::PointingHandCursor);
  left_->insertWidget(0, button);
  buttons_.emplace_back(button, icon);
  restyle();
  return button;
}

QToolButton* AppBar::addAction(IconKind icon, const QString& toolTip) {
  auto* button = new QToolButton(this);
  button->setToolTip(toolTip);
  button->setAccessibleName(toolTip);
  button->setIconSize(QSize(22, 22));
  button->setCursor(Qt::PointingHandCursor);
  right_->addWidget(button);
  buttons_.emplace_back(button, icon);
  restyle();
  return button;
}

// The widget is not recorded in buttons_, so restyle() leaves its colours to the caller.
void AppBar::addActionWidget(QWidget* widget) { right_->addWidget(widget); }

void AppBar::restyle() {
  const QColor colour = currentTheme().appBarForeground;
  for (auto& [button, icon] : buttons_) button->setIcon(makeIcon(icon, colour, 22));
}

}  // namespace corvell
