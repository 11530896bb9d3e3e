#pragma once

// A flat bar with a centred title, an optional leading button and action buttons on the right.
// Its icons are drawn in the theme's foreground and redrawn when the theme changes.

#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "gui/widgets/icons.h"

class QHBoxLayout;

namespace corvell {

class AppBar : public QWidget {
  Q_OBJECT

 public:
  explicit AppBar(const QString& title, QWidget* parent = nullptr);
  ~AppBar() override;

  QToolButton* setLeading(IconKind icon, const QString& toolTip);
  QToolButton* addAction(IconKind icon, const QString& toolTip);
  // Any widget on the right (a spinner in place of a button, say).
  void addActionWidget(QWidget* widget);
  QLabel* titleLabel() const { return title_; }

 private:
  void restyle();

  QLabel* title_;
  QHBoxLayout* left_;
  QHBoxLayout* right_;
  std::vector<std::pair<QToolButton*, IconKind>> buttons_;
  int themeListener_ = 0;
};

}  // namespace corvell
