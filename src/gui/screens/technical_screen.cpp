/*
 * Lays out scan results as a scrolling list of cards that open and close, one for each drive and
 * one for a battery if there is one. The free helpers append rows, issues, life estimates, charts
 * and tables to a card's content layout, so the order of the calls is the order on the page. When
 * the model reports a changed card, only that drive card empties its content and fills it again
 * from the model. A click on the speed test can cause such a rebuild while the button is still
 * handling it, which is why old widgets are deleted later.
 */
#include "gui/screens/technical_screen.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "core/base/format.h"
#include "core/base/owned_task.h"
#include "core/health/health_calculator.h"
#include "gui/theme/app_theme.h"
#include "gui/widgets/app_bar.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/spinner.h"
#include "gui/widgets/trend_chart.h"

namespace corvell {

namespace {

// The HexArgb form keeps the divider colour's alpha, which the plain colour name would drop. The
// colour is fixed when the line is made.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(currentTheme().divider.name(QColor::HexArgb)));
  return line;
}

QLabel* heading(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  styleLabel(label, ColorRole::normal, 14, 700);
  return label;
}

// Each row is a horizontal layout nested directly in `layout`, while its labels are children of
// `parent`. clearContent() relies on this single level of nesting. The value label is named after
// its row, for example "value_Speed Health", so rows with equal labels share a name.
void addRows(QVBoxLayout* layout, const std::vector<LabelValue>& rows, QWidget* parent) {
  for (const LabelValue& row : rows) {
    auto* line = new QHBoxLayout;
    QLabel* label = plainLabel(row.label, parent);
    styleLabel(label, ColorRole::muted, 13);
    QLabel* value = plainLabel(row.value, parent);
    styleLabel(value, ColorRole::normal, 13, 500);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setWordWrap(true);
    value->setObjectName(QStringLiteral("value_") + row.label);
    line->addWidget(label);
    line->addWidget(value, 1);
    layout->addLayout(line);
  }
}

// `isInformation` picks the lines that only inform (a normal temperature): muted, not red.
void addIssues(QVBoxLayout* layout, const std::vector<std::string>& issues, QWidget* parent,
               const std::function<bool(const std::string&)>& isInformation = {}) {
  // Returns before the heading, so an empty list leaves no trace.
  if (issues.empty()) return;
  layout->addWidget(heading(texts::kIssues, parent));
  for (const std::string& issue : issues) {
    QLabel* line = plainLabel(QStringLiteral("\u2022 ") + QString::fromStdString(issue), parent);
    line->setWordWrap(true);
    // The first test matters: calling an empty std::function throws. Without a predicate every
    // issue is shown in red.
    const bool information = isInformation && isInformation(issue);
    if (information) line->setObjectName(QStringLiteral("issueInformation"));
    styleLabel(line, information ? ColorRole::muted : ColorRole::red, 12);
    layout->addWidget(line);
  }
}

// "Remaining life": the estimate's rows, then, small and muted, what it rests on.
void addLife(QVBoxLayout* layout, const std::vector<LabelValue>& rows, const std::string& basis,
             QWidget* parent) {
  layout->addWidget(divider(parent));
  layout->addWidget(heading(texts::kRemainingLife, parent));
  addRows(layout, rows, parent);
  // The rows stand on their own; without a basis no blank line is added below them.
  if (basis.empty()) return;
  QLabel* line = plainLabel(QString::fromStdString(basis), parent);
  line->setObjectName(QStringLiteral("lifeBasis"));
  line->setWordWrap(true);
  styleLabel(line, ColorRole::muted, 12);
  layout->addWidget(line);
}

// A heading and the chart of `points`, or a muted line while there is nothing to draw.
// `emptyText` says why there is no chart.
void addHistory(QVBoxLayout* layout, const QString& title, const std::vector<TrendPoint>& points,
                TrendBands bands, QWidget* parent, const QString& emptyText = texts::kNoHistoryYet) {
  layout->addWidget(divider(parent));
  layout->addWidget(heading(title, parent));
  // The divider and title are already in place, so a missing chart is explained under its own
  // heading.
  if (points.empty()) {
    QLabel* none = plainLabel(emptyText, parent);
    none->setObjectName(QStringLiteral("noHistory"));
    styleLabel(none, ColorRole::muted, 12);
    layout->addWidget(none);
    return;
  }
  auto* chart = new TrendChart(parent);
  chart->setObjectName(QStringLiteral("historyChart"));
  chart->setBands(bands);
  chart->setSeries(points);
  chart->fitRange();
  chart->setFixedHeight(130);
  layout->addWidget(chart);
}

// The caller gets a read-only table at its full height, meant to sit inside a page that scrolls.
// The number of columns appears in the constructor, the header labels, the cell array and the
// loop, so all four must change together.
QTableWidget* attributeTable(const std::vector<ShownAttribute>& attributes, QWidget* parent) {
  auto* table = new QTableWidget(static_cast<int>(attributes.size()), 5, parent);
  table->setObjectName(QStringLiteral("smartTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Value"),
                                    QStringLiteral("Worst"), QStringLiteral("Raw")});
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->verticalHeader()->hide();
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setWordWrap(false);
  int row = 0;
  for (const ShownAttribute& a : attributes) {
    const QString cells[] = {QString::number(a.id), QString::fromStdString(a.name), QString::number(a.value),
                             QString::number(a.worst), QString::fromStdString(a.raw)};
    for (int column = 0; column < 5; ++column)
      table->setItem(row, column, new QTableWidgetItem(cells[column]));
    ++row;
  }
  // Sizes must be settled before the height is added up below, since that sum reads the final row
  // heights.
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
  // The page scrolls up and down; the table only sideways.
  int height = table->horizontalHeader()->height() + 2 * table->frameWidth() + 16;
  // With the vertical scroll bar off, the table has to be tall enough for its rows, or the last
  // ones would be cut off. For example, a header of 26, a frame of 1 and ten rows of 24 give 26 +
  // 2 + 16 + 240 = 284 pixels.
  for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
  table->setFixedHeight(height);
  return table;
}

}  // namespace

// Stacks a clickable header above a content box in the card's body. Subclasses fill the content
// layout, and opening or closing changes only the box's visibility, so hidden content stays built.
ExpandableCard::ExpandableCard(QWidget* parent) : Card(parent) {
  header_ = new QWidget(this);
  header_->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(0, 0, 0, 0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = plainLabel(QString(), header_);
  title_->setObjectName(QStringLiteral("cardTitle"));
  subtitle_ = plainLabel(QString(), header_);
  subtitle_->setObjectName(QStringLiteral("cardSubtitle"));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  row->addLayout(titles, 1);
  toggle_ = new QToolButton(header_);
  toggle_->setObjectName(QStringLiteral("expandButton"));
  toggle_->setAutoRaise(true);
  toggle_->setArrowType(Qt::DownArrow);
  toggle_->setToolTip(QStringLiteral("Show details"));
  row->addWidget(toggle_);
  body()->addWidget(header_);
  // Makes the whole header clickable, not just the arrow. The tool button accepts its own mouse
  // events, so a click on it reaches its clicked signal and does not toggle a second time here.
  header_->installEventFilter(this);
  connect(toggle_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });

  contentBox_ = new QWidget(this);
  content_ = new QVBoxLayout(contentBox_);
  content_->setContentsMargins(0, 8, 0, 0);
  content_->setSpacing(6);
  // Matches the initial false of expanded_ and the down arrow set above.
  contentBox_->setVisible(false);
  body()->addWidget(contentBox_);
}

// The only place that changes expanded_ after construction, which keeps the flag, the arrow and
// the box in step. Repeating the same value has no further effect.
void ExpandableCard::setExpanded(bool expanded) {
  expanded_ = expanded;
  toggle_->setArrowType(expanded ? Qt::UpArrow : Qt::DownArrow);
  contentBox_->setVisible(expanded);
}

// Styles are applied again with the texts, so a rebuilt card also picks up the current theme's
// colours.
void ExpandableCard::setHeader(const QString& title, const QString& subtitle) {
  title_->setText(title);
  styleLabel(title_, ColorRole::normal, 16, 700);
  subtitle_->setText(subtitle);
  styleLabel(subtitle_, ColorRole::muted, 12);
}

namespace {
// The speed-test button rebuilds its own card from its click: widgets go later, not at once.
void discard(QWidget* widget) {
  // Layout items that hold a nested layout or a spacer have no widget. Dropping the parent takes
  // the old widget out of the card at once, so a look-up by object name finds the rebuilt one and
  // not its predecessor. Deletion then waits for the event loop.
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}
}  // namespace

// takeAt() passes ownership of the item but leaves its widget alive, so both need handling. The
// walk goes one level down, enough for the rows of addRows() and the speed test line; widgets in
// deeper layouts would stay behind in the box.
void ExpandableCard::clearContent() {
  while (QLayoutItem* item = content_->takeAt(0)) {
    discard(item->widget());
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        discard(inner->widget());
        delete inner;
      }
    }
    // For a nested row the item and the layout are the same object, so this also frees the layout,
    // which has been emptied by now.
    delete item;
  }
}

bool ExpandableCard::eventFilter(QObject* watched, QEvent* event) {
  // The event type is tested before the cast, because only a mouse event may be read as
  // QMouseEvent. Returning true ends the handling of that release here.
  if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    setExpanded(!expanded_);
    return true;
  }
  return Card::eventFilter(watched, event);
}

DriveTechnicalCard::DriveTechnicalCard(TechnicalViewModel* model, int index, QWidget* parent)
    : ExpandableCard(parent), model_(model), index_(index) {
  setObjectName(QStringLiteral("card"));
  rebuild();
}

// Fills the card from the model's current data, both at construction and after each change. An
// index outside the drive list makes at() throw. Whether the card is open is left alone, so a
// finished speed test does not close it.
void DriveTechnicalCard::rebuild() {
  const DriveInfo& drive = model_->drives().at(static_cast<std::size_t>(index_));
  const TechnicalCardState& state = model_->card(static_cast<std::size_t>(index_));
  setHeader(technicalDriveTitle(drive), QString::fromStdString(drive.model));
  clearContent();
  // The old button is on its way to deletion. The pointer stays null when the drive cannot run a
  // speed test, so callers of speedTestButton() must expect that.
  speedButton_ = nullptr;
  QWidget* box = content()->parentWidget();
  addRows(content(), driveRows(drive), box);

  if (drive.hasHealthEstimate()) {
    QLabel* note = plainLabel(texts::kEstimatedNote, box);
    note->setWordWrap(true);
    styleLabel(note, ColorRole::orange, 12);
    content()->addWidget(note);
  }
  if (drive.speedHealthPercent) {
    addRows(content(), {{QStringLiteral("Speed Health"),
                         QString::fromStdString(formatFixed(*drive.speedHealthPercent, 1)) + QStringLiteral("%")}},
            box);
  }
  if (canRunSpeedTest(drive)) {
    speedButton_ = new QPushButton(state.speedTestRunning ? texts::kRunning : texts::kRunSpeedTest, box);
    speedButton_->setObjectName(QStringLiteral("speedTestButton"));
    speedButton_->setCursor(Qt::PointingHandCursor);
    // While a test runs the button is disabled, says so and shares its line with a spinner. The
    // rebuild that follows the end of the test brings back the enabled button with its icon.
    speedButton_->setEnabled(!state.speedTestRunning);
    if (!state.speedTestRunning) speedButton_->setIcon(makeIcon(IconKind::speed, currentTheme().onPrimary, 18));
    if (state.speedTestRunning) {
      auto* line = new QHBoxLayout;
      line->addWidget(speedButton_, 1);
      line->addWidget(new Spinner(16, box));
      content()->addLayout(line);
    } else {
      content()->addWidget(speedButton_);
    }
    // The click handler captures copies of the model pointer and the index, not the card, so it
    // reads nothing from a card that is being rebuilt during the call.
    TechnicalViewModel* model = model_;
    const auto index = static_cast<std::size_t>(index_);
    connect(speedButton_, &QPushButton::clicked, model_,
            [model, index] { startOwned(model, "speed test", model->runSpeedTest(index)); });
    // The error of a failed test appears right under the button, and goes with the first rebuild
    // whose state no longer has one.
    if (state.speedTestError) {
      QLabel* error = plainLabel(*state.speedTestError, box);
      error->setObjectName(QStringLiteral("speedTestError"));
      error->setWordWrap(true);
      styleLabel(error, ColorRole::red, 12);
      content()->addWidget(error);
    }
  }
  addHistory(content(), texts::kHealthHistory, model_->healthHistory(static_cast<std::size_t>(index_)),
             TrendBands::drive(), box,
             historyWithoutChartText(model_->historyScans(static_cast<std::size_t>(index_))));
  if (const std::optional<DriveLife>& life = model_->driveLife(static_cast<std::size_t>(index_))) {
    // A drive without a wear figure rests on its sector trend, which has a row of its own.
    addLife(content(), lifeRows(*life), life->sectorTrend ? std::string() : life->life.basis, box);
  }
  // This section and those below bring their own divider and heading, and only when there is
  // something to show.
  if (const auto cdi = cdiRows(drive)) {
    content()->addWidget(divider(box));
    content()->addWidget(heading(texts::kCdiHeading, box));
    addRows(content(), *cdi, box);
  }
  if (const auto speed = speedRows(drive)) {
    content()->addWidget(divider(box));
    content()->addWidget(heading(texts::kSpeedHeading, box));
    addRows(content(), *speed, box);
  }
  // addIssues() already ignores an empty list, but the divider would still be drawn without this
  // test. The drive type is copied into the predicate, which decides line by line whether an issue
  // is muted or red.
  if (!drive.issues.empty()) {
    content()->addWidget(divider(box));
    addIssues(content(), drive.issues, box, [type = drive.type](const std::string& issue) {
      return isInformationOnly(issue, type);
    });
  }
  const SmartView smart = smartView(drive);
  // The table has priority: raw JSON is shown only when there are no parsed attributes. With
  // neither, the card ends without this section.
  if (!smart.attributes.empty()) {
    content()->addWidget(divider(box));
    content()->addWidget(heading(texts::kSmartAttributes, box));
    content()->addWidget(attributeTable(smart.attributes, box));
  } else if (smart.rawJson) {
    content()->addWidget(divider(box));
    content()->addWidget(heading(texts::kRawSmartData, box));
    QLabel* raw = plainLabel(*smart.rawJson, box);
    raw->setObjectName(QStringLiteral("rawSmartData"));
    raw->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    raw->setFont(mono);
    raw->setWordWrap(true);
    content()->addWidget(raw);
  }
}

// Built once from the values passed in, with no rebuild of its own. Issues get no predicate here,
// so they are all red, and a missing life estimate leaves out its whole section.
BatteryTechnicalCard::BatteryTechnicalCard(const BatteryInfo& battery,
                                           const std::vector<TrendPoint>& history,
                                           const std::optional<LifeEstimate>& life, QWidget* parent)
    : ExpandableCard(parent) {
  setObjectName(QStringLiteral("card"));
  setHeader(QStringLiteral("Battery"), batterySubtitle(battery));
  QWidget* box = content()->parentWidget();
  addRows(content(), batteryRows(battery), box);
  addIssues(content(), battery.issues, box);
  addHistory(content(), texts::kCapacityHistory, history, TrendBands::battery(), box);
  if (life) {
    addLife(content(), {{QStringLiteral("Estimate"), QString::fromStdString(life->headline)}},
            life->basis, box);
  }
}

TechnicalScreen::TechnicalScreen(TechnicalViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("technicalScreen"));
  // The cards keep plain pointers to this model. As a child it lives until the base class
  // destructor runs, after the body of ~TechnicalScreen().
  model_->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new AppBar(QStringLiteral("Technical Details"), this));

  // Without a result the constructor stops here: cards_ stays empty and no signal is connected.
  if (!model_->hasResult()) {
    QLabel* empty = plainLabel(texts::kNoScanData, this);
    empty->setObjectName(QStringLiteral("noScanData"));
    empty->setAlignment(Qt::AlignCenter);
    styleLabel(empty, ColorRole::muted, 14);
    layout->addWidget(empty, 1);
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page"));
  auto* list = new QVBoxLayout(page);
  list->setContentsMargins(14, 14, 14, 14);
  list->setSpacing(10);
  for (std::size_t i = 0; i < model_->drives().size(); ++i) {
    // The loop index becomes both the card's drive index and its position in cards_. The slot
    // below relies on the two being equal, so no drive may be skipped here.
    auto* card = new DriveTechnicalCard(model_, static_cast<int>(i), page);
    cards_.push_back(card);
    list->addWidget(card);
  }
  if (model_->battery().exists) {
    auto* battery = new BatteryTechnicalCard(model_->battery(), model_->batteryHistory(),
                                             model_->batteryLife(), page);
    list->addWidget(battery);
  }
  list->addStretch(1);
  scroll->setWidget(page);
  layout->addWidget(scroll, 1);
  // Rebuilds just the card that changed. An index outside the list is ignored; with two drives, -1
  // and 2 do nothing.
  connect(model_, &TechnicalViewModel::cardChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(cards_.size())) cards_[static_cast<std::size_t>(index)]->rebuild();
  });
}

TechnicalScreen::~TechnicalScreen() {
  // A speed test finishing from now on changes nothing on screen.
  model_->setAttached(false);
}

}  // namespace corvell
