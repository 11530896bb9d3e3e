/*
 * Builds the summary cards by turning a record into ready-made texts and then laying out a label
 * for each text that is present. The wording and the choice of lines come from driveCardTexts and
 * batteryCardTexts; the constructors here decide order, size and colour role. Everything is built
 * once in the constructor, so a changed record needs a new card. Labels go through plainLabel and
 * then styleLabel, which fixes the colour of the theme in force at that moment. Child widgets get
 * the card as parent and are deleted with it.
 */
#include "gui/widgets/cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/theme/app_theme.h"
#include "gui/widgets/health_icon.h"
#include "gui/widgets/spinner.h"
#include "gui/widgets/trend_chart.h"

namespace corvell {

// The format is set before the text, so the text is never examined for markup, and a name such as
// "<b>C</b>" shows its tags as typed.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// Replaces the label's whole style sheet, so anything set on it earlier is lost. HexArgb writes
// the colour as #AARRGGBB, which keeps the alpha that a reduced-strength colour may carry; the
// plain #RRGGBB form would drop it.
void styleLabel(QLabel* label, ColorRole role, int pixelSize, int weight) {
  // The role is kept on the label so a theme switch can recolour it.
  label->setProperty("colorRole", static_cast<int>(role));
  label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3;")
                           .arg(roleColour(role).name(QColor::HexArgb))
                           .arg(pixelSize)
                           .arg(weight));
}

// Subclasses and makeLoadingCard add their content through body(), which stacks it from top to
// bottom inside these margins. The object name is what a style sheet can select the panel by.
Card::Card(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("card"));
  setAttribute(Qt::WA_StyledBackground);
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(16, 14, 16, 14);
  body_->setSpacing(6);
}

namespace {

// The remaining-life line and, small and muted, what it rests on.
void addLifeLines(Card* card, const std::optional<QString>& line,
                  const std::optional<QString>& basis) {
  if (line) {
    QLabel* label = plainLabel(*line, card);
    label->setObjectName(QStringLiteral("lifeLine"));
    label->setWordWrap(true);
    styleLabel(label, ColorRole::normal, 13, 500);
    card->body()->addWidget(label);
  }
  if (basis) {
    QLabel* label = plainLabel(*basis, card);
    label->setObjectName(QStringLiteral("lifeBasis"));
    label->setWordWrap(true);
    styleLabel(label, ColorRole::muted, 11);
    card->body()->addWidget(label);
  }
}

}  // namespace

// texts_ is filled before the body runs and is kept for texts(), so `life` is read only during
// construction and may be null.
DriveCard::DriveCard(const DriveInfo& drive, bool isBenchmarking, QWidget* parent,
                     const DriveLife* life)
    : Card(parent), texts_(driveCardTexts(drive, isBenchmarking, life)) {
  setObjectName(QStringLiteral("card"));
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  QLabel* title = plainLabel(texts_.title, this);
  title->setObjectName(QStringLiteral("driveTitle"));
  styleLabel(title, ColorRole::normal, 20, 700);
  header->addWidget(title);
  if (texts_.subtitle) {
    QLabel* subtitle = plainLabel(*texts_.subtitle, this);
    subtitle->setObjectName(QStringLiteral("driveSubtitle"));
    styleLabel(subtitle, ColorRole::muted, 14);
    header->addWidget(subtitle);
  }
  if (texts_.removable) {
    QLabel* removable = plainLabel(texts::kRemovable, this);
    styleLabel(removable, ColorRole::muted, 12);
    header->addWidget(removable);
  }
  // The stretch pushes what follows to the right edge of the header.
  header->addStretch(1);
  // The spinner takes the place of the health figure, so while it turns neither a percentage nor
  // the estimated label is shown.
  if (texts_.spinner) {
    header->addWidget(new Spinner(18, this));
  } else {
    header->addWidget(new HealthIcon(drive.healthPercent, false, this));
    if (texts_.estimated) {
      QLabel* estimated = plainLabel(texts::kEstimated, this);
      estimated->setObjectName(QStringLiteral("estimated"));
      styleLabel(estimated, ColorRole::orange, 12, 600);
      header->addWidget(estimated);
    }
  }
  body()->addLayout(header);

  // The model names the drive when the letter alone does not.
  if (!drive.model.empty()) {
    QLabel* model = plainLabel(QString::fromStdString(drive.model), this);
    styleLabel(model, ColorRole::muted, 12);
    model->setWordWrap(true);
    body()->addWidget(model);
  }
  if (texts_.spaceWarning) {
    QLabel* warning = plainLabel(*texts_.spaceWarning, this);
    warning->setObjectName(QStringLiteral("spaceWarning"));
    styleLabel(warning, ColorRole::red, 13, 700);
    body()->addWidget(warning);
  }
  if (texts_.cdiLine) {
    QLabel* cdi = plainLabel(*texts_.cdiLine, this);
    cdi->setObjectName(QStringLiteral("cdiLine"));
    styleLabel(cdi, ColorRole::muted, 12);
    body()->addWidget(cdi);
  }
  addLifeLines(this, texts_.lifeLine, texts_.lifeBasis);
}

BatteryCard::BatteryCard(const BatteryInfo& battery, const std::vector<TrendPoint>& history,
                         QWidget* parent, const LifeEstimate* life)
    : Card(parent), texts_(batteryCardTexts(battery, life)) {
  // texts() still works on such a card, but its body stays empty.
  if (!texts_.visible) {
    // No battery: no card, and no space taken.
    setVisible(false);
    setFixedHeight(0);
    return;
  }
  QLabel* title = plainLabel(texts_.title, this);
  styleLabel(title, ColorRole::normal, 18, 700);
  body()->addWidget(title);
  auto* row = new QHBoxLayout;
  QLabel* capacity = plainLabel(texts_.capacityLine, this);
  capacity->setObjectName(QStringLiteral("capacityLine"));
  styleLabel(capacity, ColorRole::muted, 14);
  row->addWidget(capacity);
  row->addStretch(1);
  row->addWidget(new HealthIcon(battery.capacityPercent, true, this));
  body()->addLayout(row);
  for (const QString& issue : texts_.issues) {
    QLabel* line = plainLabel(issue, this);
    line->setWordWrap(true);
    styleLabel(line, ColorRole::red, 12);
    body()->addWidget(line);
  }
  addLifeLines(this, texts_.lifeLine, texts_.lifeBasis);
  // With no points the chart is left out altogether rather than drawn empty.
  if (!history.empty()) {
    auto* chart = new TrendChart(this);
    chart->setObjectName(QStringLiteral("capacityChart"));
    chart->setBands(TrendBands::battery());
    chart->setSeries(history);
    // The range is fitted after the series is set, so that the fit has these points to work from.
    chart->fitRange();
    chart->setFixedHeight(96);
    body()->addWidget(chart);
  }
}

// The caller owns the returned card when `parent` is null; otherwise the parent deletes it.
Card* makeLoadingCard(const QString& text, bool boldTitle, QWidget* parent) {
  auto* card = new Card(parent);
  auto* row = new QHBoxLayout;
  QLabel* label = plainLabel(text, card);
  // A bold title matches the battery card's own title, 18 pixels at weight 700, so the heading
  // keeps its look when the real card takes over.
  styleLabel(label, ColorRole::normal, boldTitle ? 18 : 14, boldTitle ? 700 : 400);
  row->addWidget(label);
  row->addStretch(1);
  row->addWidget(new Spinner(18, card));
  card->body()->addLayout(row);
  return card;
}

}  // namespace corvell
