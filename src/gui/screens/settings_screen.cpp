/*
 * Shows a spinner until the view-model has loaded, then a scrolling form. Edits go from the
 * widgets' signals to the model's setters; the model's `changed` signal comes back to refresh(),
 * which copies the state into the update row, the section visibility and the check boxes. The
 * stacked body holds the spinner at index 0 and the form at index 1, and its page count tells
 * whether the form exists yet. A theme switch replaces the form, so the member pointers to its
 * widgets hold only until the next build.
 */
#include "gui/screens/settings_screen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/owned_task.h"
#include "gui/theme/app_theme.h"
#include "gui/widgets/app_bar.h"
#include "gui/widgets/cards.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/spinner.h"

namespace corvell {

namespace {

QLabel* sectionTitle(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  styleLabel(label, ColorRole::blue, 14, 700);
  return label;
}

// `label` serves as both placeholder and accessible name, so the field stays identifiable to a
// screen reader once text hides the placeholder. The icon takes its colour from the theme current
// at this moment.
QLineEdit* input(const QString& label, IconKind icon, const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setPlaceholderText(label);
  edit->setAccessibleName(label);
  edit->addAction(makeIcon(icon, currentTheme().muted(), 18), QLineEdit::LeadingPosition);
  edit->setMinimumHeight(36);
  return edit;
}

QCheckBox* toggle(const QString& text, const QString& name, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  box->setCursor(Qt::PointingHandCursor);
  return box;
}

}  // namespace

SettingsScreen::SettingsScreen(SettingsViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("settingsScreen"));
  // As a child, the model is deleted by the base class destructor, after this class's own
  // destructor body has used it.
  model_->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new AppBar(QStringLiteral("Settings"), this));
  body_ = new QStackedWidget(this);
  auto* loading = new QWidget(body_);
  auto* centre = new QVBoxLayout(loading);
  centre->addWidget(new Spinner(28, loading), 0, Qt::AlignCenter);
  body_->addWidget(loading);
  layout->addWidget(body_, 1);

  // Connected before load(), so a change signalled while loading already reaches refresh().
  connect(model_, &SettingsViewModel::changed, this, &SettingsScreen::refresh);
  // The theme colours the form's labels and icons: rebuild it on a switch.
  themeListener_ = themeModeNotifier().addListener([this] {
    // With only the spinner page there is nothing to recolour: the first build will read the new
    // theme anyway.
    if (body_->count() > 1) {
      QWidget* old = body_->widget(1);
      // The old form must leave before the new one is added, so that the new one lands on index 1,
      // which refresh() selects. Removing a page from the stack does not delete it, hence the
      // deleteLater(), which also lets events still running in the old form finish.
      body_->removeWidget(old);
      old->deleteLater();
      body_->addWidget(buildForm());
      refresh();
    }
  });
  model_->load();
  startOwned(model_, "network check", model_->checkNetwork());
}

SettingsScreen::~SettingsScreen() {
  // The listener captures `this`, so it has to go before the screen does.
  themeModeNotifier().removeListener(themeListener_);
  model_->setAttached(false);
}

// Returns the form without a parent; adding it to the stack hands over ownership. Each call points
// the widget members at the new form. The check boxes, update texts and section visibility are not
// set here, so refresh() has to follow every build.
QWidget* SettingsScreen::buildForm() {
  const SettingsState& state = model_->state();
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page"));
  auto* form = new QVBoxLayout(page);
  form->setContentsMargins(18, 16, 18, 16);
  form->setSpacing(10);

  form->addWidget(sectionTitle(QStringLiteral("Contact Information"), page));
  email_ = input(QStringLiteral("Email"), IconKind::mail, QStringLiteral("emailInput"), page);
  // Filled before textChanged is connected further down, so showing the stored address does not
  // count as an edit. The same order holds for the phone and tag fields. refresh() leaves all
  // three alone, so a value changed only in the model appears at the next build.
  email_->setText(state.email);
  form->addWidget(email_);
  phone_ = input(QStringLiteral("Phone"), IconKind::phone, QStringLiteral("phoneInput"), page);
  phone_->setText(state.phone);
  form->addWidget(phone_);
  connect(email_, &QLineEdit::textChanged, model_, &SettingsViewModel::setEmail);
  connect(phone_, &QLineEdit::textChanged, model_, &SettingsViewModel::setPhone);

  updateRow_ = new QPushButton(page);
  updateRow_->setObjectName(QStringLiteral("updateRow"));
  updateRow_->setCursor(Qt::PointingHandCursor);
  updateRow_->setFlat(true);
  updateRow_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; text-align: left; }"));
  updateRow_->setMinimumHeight(52);
  auto* row = new QHBoxLayout(updateRow_);
  row->setContentsMargins(4, 4, 4, 4);
  auto* icon = new QLabel(updateRow_);
  icon->setPixmap(iconPixmap(IconKind::update, currentTheme().text, 22));
  row->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  QLabel* title = plainLabel(texts::kCheckForUpdates, updateRow_);
  styleLabel(title, ColorRole::normal, 14, 500);
  updateSubtitle_ = plainLabel(QString(), updateRow_);
  updateSubtitle_->setObjectName(QStringLiteral("updateSubtitle"));
  styleLabel(updateSubtitle_, ColorRole::muted, 12);
  titles->addWidget(title);
  titles->addWidget(updateSubtitle_);
  row->addLayout(titles, 1);
  updateSpinner_ = new Spinner(18, updateRow_);
  row->addWidget(updateSpinner_);
  updateIcon_ = new QLabel(updateRow_);
  updateIcon_->setPixmap(iconPixmap(IconKind::refresh, currentTheme().muted(), 20));
  row->addWidget(updateIcon_);
  // Lets the mouse through to the button, so the row reacts as one surface wherever it is hit. The
  // loop has to come after the last child is created, because a widget added later would be
  // missed.
  for (QWidget* w : updateRow_->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(updateRow_, &QPushButton::clicked, model_,
          [this] { startOwned(model_, "update check", model_->checkForUpdates()); });
  form->addWidget(updateRow_);
  // A hand-over the system refused says why under the row, in a sentence or two.
  updateFailure_ = plainLabel(QString(), page);
  updateFailure_->setObjectName(QStringLiteral("updateFailure"));
  updateFailure_->setWordWrap(true);
  updateFailure_->setContentsMargins(4, 0, 4, 8);
  styleLabel(updateFailure_, ColorRole::red, 12);
  form->addWidget(updateFailure_);

  // Holds the network check's progress line and the tag input; refresh() shows one of them or
  // hides the whole section.
  tagSection_ = new QWidget(page);
  auto* tag = new QVBoxLayout(tagSection_);
  tag->setContentsMargins(0, 0, 0, 0);
  tag->addWidget(sectionTitle(QStringLiteral("BH Tag"), tagSection_));
  tagChecking_ = new QWidget(tagSection_);
  auto* checking = new QHBoxLayout(tagChecking_);
  checking->setContentsMargins(0, 0, 0, 0);
  checking->addWidget(new Spinner(16, tagChecking_));
  QLabel* checkingText = plainLabel(texts::kCheckingNetwork, tagChecking_);
  styleLabel(checkingText, ColorRole::muted, 13);
  checking->addWidget(checkingText, 1);
  tag->addWidget(tagChecking_);
  tagInputRow_ = new QWidget(tagSection_);
  auto* tagRow = new QHBoxLayout(tagInputRow_);
  tagRow->setContentsMargins(0, 0, 0, 0);
  bhTag_ = input(QStringLiteral("BH Tag"), IconKind::tag, QStringLiteral("bhTagInput"), tagInputRow_);
  bhTag_->setText(state.bhTag);
  connect(bhTag_, &QLineEdit::textChanged, model_, &SettingsViewModel::setBhTag);
  tagRow->addWidget(bhTag_, 1);
  auto* validate = new QPushButton(QStringLiteral("Validate"), tagInputRow_);
  validate->setObjectName(QStringLiteral("validateButton"));
  validate->setMinimumHeight(36);
  connect(validate, &QPushButton::clicked, model_, &SettingsViewModel::validateBhTag);
  tagRow->addWidget(validate);
  tag->addWidget(tagInputRow_);
  form->addWidget(tagSection_);

  form->addWidget(sectionTitle(QStringLiteral("Preferences"), page));
  autoStart_ = toggle(QStringLiteral("Auto-start on login"), QStringLiteral("autoStartSwitch"), page);
  form->addWidget(autoStart_);
  darkMode_ = toggle(QStringLiteral("Dark mode"), QStringLiteral("darkModeSwitch"), page);
  form->addWidget(darkMode_);
  alerts_ = toggle(QStringLiteral("Alert me when a drive gets worse"), QStringLiteral("alertsSwitch"), page);
  form->addWidget(alerts_);
  // `toggled` also fires when code changes a box, not just on a click, which is why refresh()
  // blocks these signals while it sets them.
  connect(autoStart_, &QCheckBox::toggled, model_, &SettingsViewModel::setAutoStart);
  connect(alerts_, &QCheckBox::toggled, model_, &SettingsViewModel::setAlertsEnabled);
  // The theme switch rebuilds this form: let the click finish first.
  connect(darkMode_, &QCheckBox::toggled, model_, [this](bool on) {
    // The delayed call captures the model rather than anything in the form, and uses it as
    // context, so the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, model_, [model = model_, on] { model->setDarkMode(on); });
  });

  testSection_ = new QWidget(page);
  auto* test = new QVBoxLayout(testSection_);
  test->setContentsMargins(0, 0, 0, 0);
  test->addWidget(sectionTitle(QStringLiteral("Test Channel"), testSection_));
  testMode_ = toggle(QStringLiteral("Test mode"), QStringLiteral("testModeSwitch"), testSection_);
  test->addWidget(testMode_);
  QLabel* testHint = plainLabel(QStringLiteral("Use test Kelo endpoints"), testSection_);
  styleLabel(testHint, ColorRole::muted, 12);
  test->addWidget(testHint);
  connect(testMode_, &QCheckBox::toggled, model_, &SettingsViewModel::setTestMode);
  form->addWidget(testSection_);

  auto* save = new QPushButton(QStringLiteral("Save Settings"), page);
  save->setObjectName(QStringLiteral("saveButton"));
  save->setMinimumHeight(40);
  save->setCursor(Qt::PointingHandCursor);
  connect(save, &QPushButton::clicked, model_, [this] { model_->save(); });
  form->addWidget(save);

  // About: what this installation carries besides Corvell's own code, each with its licence and
  // where its source is; the texts themselves are in the folder named last.
  auto* about = new QWidget(page);
  about->setObjectName(QStringLiteral("aboutSection"));
  auto* aboutLayout = new QVBoxLayout(about);
  aboutLayout->setContentsMargins(0, 8, 0, 0);
  aboutLayout->setSpacing(4);
  aboutLayout->addWidget(sectionTitle(QStringLiteral("About"), about));
  // Without components the heading is left out, but the folder line below is still shown.
  if (!state.about.components.empty()) {
    QLabel* product = plainLabel(texts::kAboutComponents, about);
    styleLabel(product, ColorRole::normal, 13, 500);
    aboutLayout->addWidget(product);
  }
  // Read once per build: refresh() does not update this list.
  for (const ThirdPartyComponent& component : state.about.components) {
    QLabel* line = plainLabel(texts::componentLine(component), about);
    line->setObjectName(QStringLiteral("aboutComponent"));
    // Long licence names wrap rather than widen the form past the window.
    line->setWordWrap(true);
    styleLabel(line, ColorRole::normal, 12);
    aboutLayout->addWidget(line);
    QLabel* source = plainLabel(component.source, about);
    source->setWordWrap(true);
    // Selectable, so the source location can be copied.
    source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    source->setContentsMargins(12, 0, 0, 2);
    styleLabel(source, ColorRole::muted, 11);
    aboutLayout->addWidget(source);
  }
  QLabel* folder = plainLabel(texts::noticesFolderText(state.about), about);
  folder->setObjectName(QStringLiteral("aboutFolder"));
  folder->setWordWrap(true);
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  styleLabel(folder, ColorRole::muted, 12);
  aboutLayout->addWidget(folder);
  form->addWidget(about);

  QLabel* footer = plainLabel(texts::versionText(), page);
  footer->setAlignment(Qt::AlignCenter);
  styleLabel(footer, ColorRole::muted, 11);
  form->addWidget(footer);
  // Takes up the spare height in a tall window, keeping the rows together at the top.
  form->addStretch(1);
  scroll->setWidget(page);
  return scroll;
}

// Runs on every `changed` and after a theme rebuild, and sets each value from the state alone, so
// repeated calls do no harm.
void SettingsScreen::refresh() {
  const SettingsState& state = model_->state();
  // The spinner page stays up until loading ends; the widget members may still be null here.
  if (state.loading) return;
  // A count of 1 means only the spinner page exists, so the form is built on the first call after
  // loading.
  if (body_->count() == 1) body_->addWidget(buildForm());
  body_->setCurrentIndex(1);
  // A running check wins over an update already found: with both set, the subtitle shows the
  // checking text, and the available update returns when the check ends.
  updateSubtitle_->setText(state.checkingUpdates  ? texts::kCheckingUpdates
                           : state.availableUpdate ? texts::updateAvailableSubtitle(*state.availableUpdate)
                                                   : texts::versionText());
  // One line under the row: why the last update was not installed, or that it was.
  const std::optional<QString> updateNews =
      state.updateFailure ? state.updateFailure : state.updateInstalled;
  // One label carries both outcomes, so its colour is set anew each time: red for a failure, which
  // takes precedence, otherwise green.
  styleLabel(updateFailure_, state.updateFailure ? ColorRole::red : ColorRole::green, 12);
  updateFailure_->setText(updateNews.value_or(QString()));
  // Old news is hidden while a new check runs.
  updateFailure_->setVisible(updateNews.has_value() && !state.checkingUpdates);
  updateSpinner_->setVisible(state.checkingUpdates);
  updateIcon_->setVisible(!state.checkingUpdates);
  // Disabled during a check, so a second click cannot start another one.
  updateRow_->setEnabled(!state.checkingUpdates);
  // `onMakerNetwork` has three states. Unset, while the answer is pending, shows the tag section
  // with its progress line and hides the test section. True swaps the progress line for the input
  // and shows the test section. False hides both sections.
  tagSection_->setVisible(state.onMakerNetwork.value_or(true));
  tagChecking_->setVisible(!state.onMakerNetwork.has_value());
  tagInputRow_->setVisible(state.onMakerNetwork.value_or(false));
  testSection_->setVisible(state.onMakerNetwork.value_or(false));
  // Showing a stored value is not a change: no handler may run (and write) here.
  const QSignalBlocker a(autoStart_), d(darkMode_), t(testMode_), al(alerts_);
  // A new box starts unchecked, so with a stored value of true this call would emit toggled(true)
  // and run setAutoStart(true) if signals were not blocked. The blockers last until the function
  // returns.
  autoStart_->setChecked(state.autoStart);
  darkMode_->setChecked(state.darkMode);
  testMode_->setChecked(state.testMode);
  alerts_->setChecked(state.alertsEnabled);
}

}  // namespace corvell
