/*
 * Shows a form whose texts, colours and enabled states come from one view-model state. Typing goes
 * to the model through textEdited, and the model's changed signal brings the result back through
 * refresh(). build() makes the page and runs again on a theme change, because icon and label
 * colours are fixed when they are drawn. It ends in refresh(), so a new page shows the current
 * state. The finished signal leads to the completion callback on a later turn of the event loop.
 */
#include "gui/screens/setup_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/owned_task.h"
#include "gui/models/theme_mode.h"
#include "gui/theme/app_theme.h"
#include "gui/widgets/app_bar.h"
#include "gui/widgets/cards.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/spinner.h"

namespace corvell {

namespace {

// The label serves as both placeholder and accessible name, since the form has no separate caption
// beside the field. The icon takes its colour from the theme at the time of the call.
QLineEdit* setupInput(const QString& label, IconKind icon, const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setPlaceholderText(label);
  edit->setAccessibleName(label);
  edit->addAction(makeIcon(icon, currentTheme().muted(), 18), QLineEdit::LeadingPosition);
  edit->setMinimumHeight(38);
  return edit;
}

// Puts a model value into a field without moving the cursor when it is already there.
void setTextIfDifferent(QLineEdit* edit, const QString& text) {
  // setText() moves the cursor to the end, which would disturb someone typing in the middle. It
  // emits textChanged but not textEdited, so values written here do not travel back to the model.
  if (edit->text() != text) edit->setText(text);
}

}  // namespace

SetupScreen::SetupScreen(SetupViewModel* model, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), model_(model), onDone_(std::move(onDone)) {
  setObjectName(QStringLiteral("setupScreen"));
  // As a child, the model is deleted by the base class destructor, after the body of
  // ~SetupScreen() has run.
  model_->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new AppBar(QStringLiteral("Setup"), this));
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("setupScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(scroll, 1);
  // Must come before the connections: refresh() uses the field pointers without a null check, and
  // build() is what sets them.
  build();

  connect(model_, &SetupViewModel::changed, this, &SetupScreen::refresh);
  // The timer's lambda holds its own copy of the callback, so the call does not depend on the
  // member of a screen that it may delete. With `this` as context, the call is dropped if the
  // screen goes first.
  connect(model_, &SetupViewModel::finished, this, [this] {
    // Replacing the root deletes this screen: leave the signal first.
    if (onDone_) QTimer::singleShot(0, this, [done = onDone_] { done(); });
  });
  // The listener captures `this`, so its id is kept for the destructor to remove it.
  themeListener_ = themeModeNotifier().addListener([this] { build(); });
}

SetupScreen::~SetupScreen() {
  themeModeNotifier().removeListener(themeListener_);
  model_->setAttached(false);
}

// Builds a complete new page, points the members at its widgets and only then swaps it in. Nothing
// is carried over from the old widgets; the texts come from the model's state.
void SetupScreen::build() {
  auto* scroll = findChild<QScrollArea*>(QStringLiteral("setupScroll"));
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("page"));
  auto* form = new QVBoxLayout(page);
  form->setContentsMargins(22, 22, 22, 22);
  form->setSpacing(12);

  QLabel* heading = plainLabel(texts::kWelcomeHeading, page);
  styleLabel(heading, ColorRole::normal, 22, 700);
  form->addWidget(heading);
  QLabel* intro = plainLabel(texts::kSetupIntro, page);
  intro->setWordWrap(true);
  styleLabel(intro, ColorRole::muted, 13);
  form->addWidget(intro);

  bhTag_ = setupInput(QStringLiteral("BH Tag"), IconKind::tag, QStringLiteral("bhTagInput"), page);
  // Filling the field from code does not emit textEdited, so a rebuild does not call
  // onBhTagChanged().
  bhTag_->setText(model_->state().bhTag);
  // The indicator sits inside the field, on the right.
  auto* trailing = new QHBoxLayout(bhTag_);
  trailing->setContentsMargins(0, 0, 10, 0);
  trailing->addStretch(1);
  tagSpinner_ = new Spinner(16, bhTag_);
  tagSpinner_->setObjectName(QStringLiteral("tagSpinner"));
  tagIndicatorIcon_ = new QLabel(bhTag_);
  tagIndicatorText_ = plainLabel(QString(), bhTag_);
  tagIndicatorText_->setObjectName(QStringLiteral("tagIndicator"));
  trailing->addWidget(tagSpinner_);
  trailing->addWidget(tagIndicatorIcon_);
  trailing->addWidget(tagIndicatorText_);
  // Each new field needs its own filter. When the old page is deleted below, bhTag_ already points
  // to the new field, so a FocusOut from the old one does not match in eventFilter().
  bhTag_->installEventFilter(this);
  connect(bhTag_, &QLineEdit::textEdited, model_, &SetupViewModel::onBhTagChanged);
  form->addWidget(bhTag_);

  hint_ = plainLabel(QString(), page);
  hint_->setObjectName(QStringLiteral("tagHint"));
  hint_->setWordWrap(true);
  form->addWidget(hint_);
  greeting_ = plainLabel(QString(), page);
  greeting_->setObjectName(QStringLiteral("greeting"));
  form->addWidget(greeting_);

  email_ = setupInput(QStringLiteral("Email"), IconKind::mail, QStringLiteral("emailInput"), page);
  phone_ = setupInput(QStringLiteral("Phone"), IconKind::phone, QStringLiteral("phoneInput"), page);
  connect(email_, &QLineEdit::textEdited, model_, &SetupViewModel::setEmail);
  connect(phone_, &QLineEdit::textEdited, model_, &SetupViewModel::setPhone);
  form->addWidget(email_);
  form->addWidget(phone_);

  getStarted_ = new QPushButton(texts::kGetStarted, page);
  getStarted_->setObjectName(QStringLiteral("getStartedButton"));
  getStarted_->setMinimumHeight(42);
  getStarted_->setCursor(Qt::PointingHandCursor);
  // The layout centres the spinner over the button's face; refresh() blanks the caption while it
  // shows.
  auto* inButton = new QHBoxLayout(getStarted_);
  inButton->setContentsMargins(0, 0, 0, 0);
  saveSpinner_ = new Spinner(18, getStarted_);
  saveSpinner_->setObjectName(QStringLiteral("saveSpinner"));
  inButton->addWidget(saveSpinner_, 0, Qt::AlignCenter);
  connect(getStarted_, &QPushButton::clicked, model_,
          [this] { startOwned(model_, "save and continue", model_->saveAndContinue()); });
  form->addWidget(getStarted_);
  form->addStretch(1);

  // takeWidget() hands the old page to the caller, so it has to be deleted here. On the first
  // build it returns null, and deleting null does nothing.
  delete scroll->takeWidget();
  scroll->setWidget(page);
  refresh();
}

bool SetupScreen::eventFilter(QObject* watched, QEvent* event) {
  // Only watches: the event still goes on to the field, which needs it for its own focus handling.
  if (watched == bhTag_ && event->type() == QEvent::FocusOut) model_->onBhTagFocusLost();
  return QWidget::eventFilter(watched, event);
}

void SetupScreen::refresh() {
  const SetupState& state = model_->state();
  setTextIfDifferent(bhTag_, state.bhTag);
  setTextIfDifferent(email_, state.email);
  setTextIfDifferent(phone_, state.phone);
  // Both contact fields lock together. A locked field still takes the texts set above, because
  // setText() also works on a disabled one.
  email_->setEnabled(!state.autoFilled);
  phone_->setEnabled(!state.autoFilled);

  const AppTheme& theme = currentTheme();
  tagSpinner_->setVisible(state.status == BhTagStatus::loading);
  const bool verified = state.status == BhTagStatus::verified;
  const bool notFound = state.status == BhTagStatus::notFound;
  const bool failed = state.status == BhTagStatus::lookupFailed;
  // At most one of the three flags is true. With loading, or a status that is none of these, the
  // icon, text and hint are hidden and keep their old contents, which the next outcome overwrites.
  tagIndicatorIcon_->setVisible(verified || notFound || failed);
  tagIndicatorText_->setVisible(verified || notFound || failed);
  hint_->setVisible(verified || notFound || failed);
  if (verified) {
    tagIndicatorIcon_->setPixmap(iconPixmap(IconKind::checkCircle, roleColour(ColorRole::green, theme), 18));
    tagIndicatorText_->setText(texts::kVerified);
    styleLabel(tagIndicatorText_, ColorRole::green, 12, 600);
    hint_->setText(texts::kCustomerVerified);
    styleLabel(hint_, ColorRole::green, 12);
  } else if (notFound) {
    tagIndicatorIcon_->setPixmap(iconPixmap(IconKind::cancel, roleColour(ColorRole::red, theme), 18));
    tagIndicatorText_->setText(texts::kTagNotFound);
    styleLabel(tagIndicatorText_, ColorRole::red, 12, 600);
    hint_->setText(texts::kTagNotFoundHint);
    styleLabel(hint_, ColorRole::red, 12);
  } else if (failed) {
    // Not a verdict on the tag: amber, and it says the service is what failed.
    tagIndicatorIcon_->setPixmap(iconPixmap(IconKind::error, roleColour(ColorRole::orange, theme), 18));
    tagIndicatorText_->setText(texts::kLookupFailed);
    styleLabel(tagIndicatorText_, ColorRole::orange, 12, 600);
    hint_->setText(texts::kLookupFailedHint);
    styleLabel(hint_, ColorRole::orange, 12);
  }
  // A missing name and an empty one are treated alike, so the prefix does not appear alone.
  const bool greet = state.customerName && !state.customerName->isEmpty();
  greeting_->setVisible(greet);
  if (greet) {
    greeting_->setText(texts::kWelcomePrefix + *state.customerName);
    styleLabel(greeting_, ColorRole::green, 14, 600);
  }
  // The button stays disabled after a save as well, which prevents a second one before the
  // callback runs. With saving false and saved true, the caption is back but clicks do nothing.
  getStarted_->setEnabled(!state.saving && !state.saved);
  getStarted_->setText(state.saving ? QString() : texts::kGetStarted);
  saveSpinner_->setVisible(state.saving);
}

}  // namespace corvell
