/*
 * Builds the home page and keeps it in step with its model. Each change the model signals discards
 * the scrolled page and builds a new one from the current state: a failure page, or a list of
 * drives, battery, scan age and upload status. Scans are requested by buttons, shortcuts, the
 * scan-now notifier and a first zero-delay timer, while drive changes go to the model's own
 * handler. A separate timer refreshes just the age label, and runs only while the window is shown
 * and not minimised.
 */
#include "gui/screens/home_screen.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "core/base/time_scale.h"
#include "gui/models/report_saver.h"
#include "gui/models/tray_events.h"
#include "gui/os/device_change_listener.h"
#include "gui/theme/app_theme.h"
#include "gui/widgets/app_bar.h"
#include "gui/widgets/cards.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/spinner.h"

namespace corvell {

namespace {

// Despite the general name the icon is fixed to the refresh symbol, which suits the two retry
// buttons built with it.
QPushButton* iconButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setIcon(makeIcon(IconKind::refresh, currentTheme().onPrimary, 18));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// The file dialog, with a box to tick for the contact details (Qt's own dialog: a native one
// takes no extra widgets).
std::optional<HomeScreen::ReportChoice> askForReportPath(QWidget* parent,
                                                         const QString& suggested) {
  QFileDialog dialog(parent, texts::kSaveReportTitle, suggested, texts::kReportFilter);
  dialog.setObjectName(QStringLiteral("saveReportDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A name typed without an extension gets this one: "report" becomes "report.html".
  dialog.setDefaultSuffix(QStringLiteral("html"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.selectFile(suggested);
  auto* contact = new QCheckBox(texts::kIncludeContact, &dialog);
  contact->setObjectName(QStringLiteral("includeContact"));
  // rowCount() is the index just past the last row, so the box gets a new row across all columns:
  // with 4 rows it lands in row 4.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(contact, grid->rowCount(), 0, 1, grid->columnCount());
  }
  // A cancelled dialog returns nothing, which saveReport treats as a silent end.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return HomeScreen::ReportChoice{dialog.selectedFiles().front(), contact->isChecked()};
}

// Hands the same label back, so it can wrap the call that creates the label.
QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// Takes ownership of the model and, when one is given, of the device listener by becoming their
// parent. The model must not be null; the listener may be. The widgets and connections are set up
// before the first rebuild, because rebuild uses the toolbar buttons, the busy bar and the scroll
// area.
HomeScreen::HomeScreen(HomeViewModel* model, DeviceChangeListener* deviceChanges,
                       Navigation navigation, QWidget* parent)
    : QWidget(parent),
      model_(model),
      deviceChanges_(deviceChanges),
      navigation_(std::move(navigation)) {
  setObjectName(QStringLiteral("homeScreen"));
  model_->setParent(this);
  if (deviceChanges_) deviceChanges_->setParent(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new AppBar(texts::kAppTitle, this);
  QToolButton* technical = bar->setLeading(IconKind::wrench, texts::kTechnicalDetails);
  technical->setObjectName(QStringLiteral("technicalButton"));
  refreshSpinner_ = new Spinner(20, bar);
  refreshSpinner_->setObjectName(QStringLiteral("refreshSpinner"));
  bar->addActionWidget(refreshSpinner_);
  refresh_ = bar->addAction(IconKind::refresh, texts::kRefresh);
  refresh_->setObjectName(QStringLiteral("refreshButton"));
  saveReport_ = bar->addAction(IconKind::report, texts::kSaveReport);
  saveReport_->setObjectName(QStringLiteral("saveReportButton"));
  connect(saveReport_, &QToolButton::clicked, this, &HomeScreen::saveReport);
  QToolButton* settings = bar->addAction(IconKind::settings, texts::kSettings);
  settings->setObjectName(QStringLiteral("settingsButton"));
  // The button exists only if a quit callback was supplied at construction; setting one later
  // would not add it.
  if (navigation_.quit) {
    QToolButton* quit = bar->addAction(IconKind::power, texts::kQuit);
    quit->setObjectName(QStringLiteral("quitButton"));
    connect(quit, &QToolButton::clicked, this, [this] {
      if (navigation_.quit) navigation_.quit();
    });
  }
  layout->addWidget(bar);

  busy_ = new QProgressBar(this);
  // An empty range makes Qt show a moving busy indicator instead of a percentage.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedHeight(3);
  busy_->setObjectName(QStringLiteral("busyBar"));
  layout->addWidget(busy_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(scroll_, 1);

  connect(technical, &QToolButton::clicked, this, [this] {
    // The result is read at the moment of the click, so it is that of the latest state and may be
    // empty before a scan has finished.
    if (navigation_.openTechnical) navigation_.openTechnical(model_->state().lastResult);
  });
  connect(settings, &QToolButton::clicked, this, [this] {
    if (navigation_.openSettings) navigation_.openSettings();
  });
  connect(refresh_, &QToolButton::clicked, model_, &HomeViewModel::runScan);
  // Desktop users have no pull gesture: F5 and Ctrl+R refresh.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(QStringLiteral("Ctrl+R"))}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, model_, &HomeViewModel::runScan);
  }
  connect(model_, &HomeViewModel::changed, this, &HomeScreen::rebuild);
  ageTimer_.setInterval(scaled(std::chrono::seconds(1)));
  connect(&ageTimer_, &QTimer::timeout, this, &HomeScreen::updateAge);

  // The callbacks below hold a weak pointer and also ask whether the model is still attached, so a
  // late notification does not start work for a screen that is being torn down.
  QPointer<HomeViewModel> weakModel(model_);
  scanNowListener_ = scanNowNotifier().addListener([weakModel] {
    if (weakModel && weakModel->attached()) weakModel->runScan();
  });
  // This listener captures the bare screen pointer, so the destructor has to remove it. A rebuild
  // is needed because icons are drawn with the theme's colours when a page is built.
  themeListener_ = themeModeNotifier().addListener([this] { rebuild(); });
  if (deviceChanges_) {
    deviceChanges_->start([weakModel] {
      if (weakModel && weakModel->attached()) weakModel->onDeviceChange();
    });
  }
  rebuild();
  // The first scan starts once the screen is in place, whether the window shows or not.
  QTimer::singleShot(0, model_, &HomeViewModel::runScan);
}

// Cuts the outside callbacks before detaching the model. The model and listener are children of
// this widget, so they are still alive here: Qt deletes children after this body has run.
HomeScreen::~HomeScreen() {
  scanNowNotifier().removeListener(scanNowListener_);
  themeModeNotifier().removeListener(themeListener_);
  if (deviceChanges_) deviceChanges_->stop();
  // Whatever the model's tasks finish from now on changes nothing on screen.
  model_->setAttached(false);
}

void HomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window first shown minimised (no notification area to hide in) shows its screens too, and
  // restoring it later sends them nothing: its own state changes say when it is seen.
  if (watchedWindow_ != window()) {
    // The screen can be moved to another top-level window. The old one's filter is removed first,
    // so state changes are followed for the current window alone.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
  followWindowState();
}

void HomeScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hidden label needs no ticking; the next show event updates the age and starts the timer
  // again.
  ageTimer_.stop();
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
  // The visibility test keeps a state change of the window from starting the timer while this
  // screen itself is hidden, for example behind another screen.
  if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange && isVisible())
    followWindowState();
  return QWidget::eventFilter(watched, event);
}

void HomeScreen::followWindowState() {
  if (window()->isMinimized()) {
    ageTimer_.stop();
    return;
  }
  // The age is refreshed before the timer starts, since the text may have gone stale while ticking
  // was paused and the first tick is a full interval away.
  updateAge();
  ageTimer_.start();
}

void HomeScreen::updateAge() {
  if (!lastScanned_) return;
  const Timestamp now = clock_ ? clock_() : std::chrono::system_clock::now();
  const QString text = lastScannedText(model_->state().lastScanTime, now);
  // Ticks come far more often than the wording need change, so the label is touched only when its
  // text differs.
  if (lastScanned_->text() != text) lastScanned_->setText(text);
}

// Runs on each model change and on theme changes. The new page is complete before the old one is
// deleted, and the time taken by the whole swap is recorded in lastRebuildNs_.
void HomeScreen::rebuild() {
  QElapsedTimer clock;
  clock.start();
  const HomeState& state = model_->state();
  refresh_->setVisible(!state.scanning);
  // The report is of a finished scan.
  saveReport_->setEnabled(state.lastResult.has_value());
  refreshSpinner_->setVisible(state.scanning);
  busy_->setVisible(state.scanning);

  QWidget* content = state.scanError ? buildFailure(*state.scanError) : buildList();
  // Keep the reader's place across rebuilds.
  const int position = scroll_->verticalScrollBar()->value();
  // takeWidget passes ownership of the old page to the caller, so it must be deleted here;
  // setWidget then gives the new page to the scroll area.
  delete scroll_->takeWidget();
  scroll_->setWidget(content);
  // The scroll bar clamps the value to its range, so an old position beyond the end of a shorter
  // page is cut to the maximum.
  scroll_->verticalScrollBar()->setValue(position);
  lastRebuildNs_ = clock.nsecsElapsed();
}

void HomeScreen::saveReport() {
  if (!model_->state().lastResult) return;
  // The scan may be replaced while the dialog is open: the report is of the one seen when asked.
  const ScanResult result = *model_->state().lastResult;
  const QString suggested = defaultReportPath(result, std::chrono::system_clock::now());
  // The dialog runs its own event loop, in which this screen may be destroyed. The guard is tested
  // before any member is used again.
  QPointer<HomeScreen> self(this);
  // A chooser_ that is set takes the place of the dialog.
  const std::optional<ReportChoice> choice =
      chooser_ ? chooser_(suggested) : askForReportPath(this, suggested);
  if (!self || !choice) return;
  const std::optional<QString> error = saveHealthReport(result, choice->path, choice->withContact);
  // The report has been written, or has failed, by this point; without a notify callback the
  // outcome is simply not shown.
  if (!navigation_.notify) return;
  if (error) {
    navigation_.notify(texts::kReportNotSaved + *error, true, QString());
  } else {
    navigation_.notify(texts::reportSavedText(choice->path), false, choice->path);
  }
}

// Returns a page without a parent, which rebuild hands to the scroll area. Drives and battery have
// separate loaded flags, so one can show its card while the other still shows a loading card.
QWidget* HomeScreen::buildList() {
  const HomeState& state = model_->state();
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page"));
  auto* list = new QVBoxLayout(page);
  list->setContentsMargins(14, 14, 14, 14);
  list->setSpacing(10);

  if (!state.drivesLoaded) {
    list->addWidget(makeLoadingCard(texts::kScanningDrives, false, page));
  } else if (state.drives.empty()) {
    list->addWidget(buildEmptyState());
  } else {
    for (const DriveInfo& drive : state.drives) {
      // A drive without an entry under its history key still gets a card, with a null life
      // pointer.
      const auto life = state.driveLife.find(DriveHistoryRow::keyOf(drive));
      list->addWidget(new DriveCard(drive, state.benchmarking, page,
                                    life == state.driveLife.end() ? nullptr : &life->second));
    }
  }

  if (!state.batteryLoaded) {
    list->addWidget(makeLoadingCard(texts::kBattery, true, page));
  } else if (state.battery.exists) {
    list->addWidget(new BatteryCard(state.battery, state.batteryHistory, page,
                                    state.batteryLife ? &*state.batteryLife : nullptr));
  }

  const Timestamp now = clock_ ? clock_() : std::chrono::system_clock::now();
  QLabel* last = centred(plainLabel(lastScannedText(state.lastScanTime, now), page));
  last->setObjectName(QStringLiteral("lastScanned"));
  // Remembered so that updateAge can rewrite this label between rebuilds. Both use clock_ when it
  // is set and system time otherwise, so their texts agree.
  lastScanned_ = last;
  styleLabel(last, ColorRole::muted, 12);
  list->addWidget(last);
  if (state.uploadStatus) {
    QLabel* status = centred(plainLabel(*state.uploadStatus, page));
    status->setObjectName(QStringLiteral("uploadStatus"));
    styleLabel(status, state.uploadStatusIsFailure ? ColorRole::red : ColorRole::green, 12, 500);
    list->addWidget(status);
  }
  // The stretch takes the spare height, keeping the cards together at the top.
  list->addStretch(1);
  return page;
}

// Replaces the whole list, so drives from an earlier scan are not shown beside the error. The
// stretches above and below centre the column vertically.
QWidget* HomeScreen::buildFailure(const QString& error) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(10);
  column->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setPixmap(iconPixmap(IconKind::error, currentTheme().error, 48));
  column->addWidget(icon, 0, Qt::AlignCenter);
  QLabel* title = centred(plainLabel(texts::kScanFailed, page));
  styleLabel(title, ColorRole::normal, 18, 700);
  column->addWidget(title);
  QLabel* text = centred(plainLabel(error, page));
  text->setObjectName(QStringLiteral("scanError"));
  styleLabel(text, ColorRole::red, 13);
  column->addWidget(text);
  QPushButton* retry = iconButton(texts::kRetry, page);
  retry->setObjectName(QStringLiteral("retryButton"));
  connect(retry, &QPushButton::clicked, model_, &HomeViewModel::runScan);
  column->addWidget(retry, 0, Qt::AlignCenter);
  column->addStretch(1);
  return page;
}

// Stands in for the drive cards only; the battery card and scan age still follow it in the list.
// The box gets its parent when buildList adds it to the layout.
QWidget* HomeScreen::buildEmptyState() {
  const HomeState& state = model_->state();
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 24, 12, 24);
  column->setSpacing(10);
  auto* icon = new QLabel(box);
  icon->setPixmap(iconPixmap(IconKind::storage, currentTheme().muted(), 48));
  column->addWidget(icon, 0, Qt::AlignCenter);
  QLabel* title = centred(plainLabel(texts::kNoDrives, box));
  styleLabel(title, ColorRole::normal, 18, 700);
  column->addWidget(title);
  QLabel* text =
      centred(plainLabel(emptyStateText(state.diagnosticsError, state.emptyListReason), box));
  text->setObjectName(QStringLiteral("emptyStateText"));
  styleLabel(text, ColorRole::muted, 13);
  column->addWidget(text);
  QPushButton* retry = iconButton(texts::kRetryScan, box);
  retry->setObjectName(QStringLiteral("retryScanButton"));
  connect(retry, &QPushButton::clicked, model_, &HomeViewModel::runScan);
  column->addWidget(retry, 0, Qt::AlignCenter);
  return box;
}

}  // namespace corvell
