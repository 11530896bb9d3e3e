#pragma once

// A health percentage as a coloured heart and its number ("93%"), or a muted question mark and
// "Unknown". Repaints in the new colours when the theme switches.

#include <QWidget>
#include <optional>

#include "gui/models/card_texts.h"

class QLabel;

namespace corvell {

class HealthIcon : public QWidget {
  Q_OBJECT

 public:
  HealthIcon(std::optional<double> percent, bool isBattery, QWidget* parent = nullptr);
  ~HealthIcon() override;

  const HealthIconLook& look() const { return look_; }
  QString text() const;

 private:
  void restyle();

  HealthIconLook look_;
  QLabel* icon_;
  QLabel* text_;
  int themeListener_ = 0;
};

}  // namespace corvell
