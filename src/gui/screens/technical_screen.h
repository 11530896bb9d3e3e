#pragma once

// Everything the last scan learned about each drive and the battery, one collapsible card each
// with its history chart, and the on-demand speed test of an internal SSD. Works on the
// view-model's copy of the drives.

#include <QWidget>
#include <vector>

#include "gui/models/technical_model.h"
#include "gui/widgets/cards.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvell {

// A card whose body opens and closes from its header (closed at first).
class ExpandableCard : public Card {
  Q_OBJECT

 public:
  explicit ExpandableCard(QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  QToolButton* toggleButton() const { return toggle_; }

 protected:
  // Fills the header (title lines) and the body; called again on every rebuild.
  void setHeader(const QString& title, const QString& subtitle);
  QVBoxLayout* content() const { return content_; }
  void clearContent();
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* header_;
  QLabel* title_;
  QLabel* subtitle_;
  QToolButton* toggle_;
  QWidget* contentBox_;
  QVBoxLayout* content_;
  bool expanded_ = false;
};

class DriveTechnicalCard : public ExpandableCard {
  Q_OBJECT

 public:
  DriveTechnicalCard(TechnicalViewModel* model, int index, QWidget* parent = nullptr);
  void rebuild();
  QPushButton* speedTestButton() const { return speedButton_; }

 private:
  TechnicalViewModel* model_;
  int index_;
  QPushButton* speedButton_ = nullptr;
};

class BatteryTechnicalCard : public ExpandableCard {
  Q_OBJECT

 public:
  BatteryTechnicalCard(const BatteryInfo& battery, const std::vector<TrendPoint>& history,
                       const std::optional<LifeEstimate>& life, QWidget* parent = nullptr);
};

class TechnicalScreen : public QWidget {
  Q_OBJECT

 public:
  // Takes `model` (it becomes a child).
  explicit TechnicalScreen(TechnicalViewModel* model, QWidget* parent = nullptr);
  ~TechnicalScreen() override;

  TechnicalViewModel* model() const { return model_; }
  const std::vector<DriveTechnicalCard*>& driveCards() const { return cards_; }

 private:
  TechnicalViewModel* model_;
  std::vector<DriveTechnicalCard*> cards_;
};

}  // namespace corvell
