#pragma once

// The home screen's summary cards: one per drive, one for the battery, and the loading cards
// that stand in for them while a scan runs. Built from a record; no state, no operations.

#include <QFrame>
#include <QString>

#include "core/model/scan_records.h"
#include "gui/models/card_texts.h"
#include "gui/models/history_series.h"

class QLabel;
class QVBoxLayout;

namespace corvell {

// A rounded panel in the theme's card colour.
class Card : public QFrame {
  Q_OBJECT

 public:
  explicit Card(QWidget* parent = nullptr);
  QVBoxLayout* body() const { return body_; }

 private:
  QVBoxLayout* body_;
};

class DriveCard : public Card {
  Q_OBJECT

 public:
  // `life`: the drive's remaining life from the history, when it has been read.
  DriveCard(const DriveInfo& drive, bool isBenchmarking, QWidget* parent = nullptr,
            const DriveLife* life = nullptr);
  const DriveCardTexts& texts() const { return texts_; }

 private:
  DriveCardTexts texts_;
};

class BatteryCard : public Card {
  Q_OBJECT

 public:
  // `history`: the capacity over time, drawn under the card's lines when it has a point.
  explicit BatteryCard(const BatteryInfo& battery, const std::vector<TrendPoint>& history = {},
                       QWidget* parent = nullptr, const LifeEstimate* life = nullptr);
  const BatteryCardTexts& texts() const { return texts_; }

 private:
  BatteryCardTexts texts_;
};

// "Scanning drives…" or the bold "Battery" title, with a small spinner.
Card* makeLoadingCard(const QString& text, bool boldTitle, QWidget* parent = nullptr);

// A label that shows outside text literally (never as rich text).
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// Sets a label's text colour by role, size in pixels and weight.
void styleLabel(QLabel* label, ColorRole role, int pixelSize, int weight = 400);

}  // namespace corvell
