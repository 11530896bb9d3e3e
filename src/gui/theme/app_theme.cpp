/*
 * Defines a light and a dark set of colours and turns one of them into the application's font,
 * palette and style sheet. Both sets are built on first use and then shared by reference. Widgets
 * that draw or style themselves ask currentTheme() or roleColour(), while standard controls follow
 * what applyTheme() installs. Colours already baked into icons and labels do not change by
 * themselves; their owners have to draw them again.
 */
#include "gui/theme/app_theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleFactory>

namespace corvell {

namespace {

// Replaces the alpha and does not scale it. The colour is a copy, so the caller's value is
// unchanged.
QColor withAlpha(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

// Text, icons and the app bar's foreground share one translucent black, so they blend with
// whatever lies behind them.
AppTheme makeLight() {
  const QColor black87 = withAlpha(Qt::black, 0.87);
  AppTheme t{};
  t.mode = ThemeMode::light;
  t.primary = QColor("#2196F3");
  t.pageBackground = QColor("#F5F5F5");
  t.card = Qt::white;
  t.appBarBackground = QColor("#F5F5F5");
  t.appBarForeground = black87;
  t.onPrimary = Qt::white;
  t.secondary = QColor("#2196F3");
  t.onSecondary = Qt::black;
  t.error = QColor("#B00020");
  t.onError = Qt::white;
  t.surface = Qt::white;
  t.onSurface = black87;
  t.background = QColor("#F5F5F5");
  t.onBackground = black87;
  t.text = black87;
  t.icon = black87;
  t.divider = withAlpha(Qt::black, 0.12);
  t.good = QColor("#2E7D32");
  t.caution = QColor("#F9A825");
  t.bad = QColor("#D32F2F");
  t.warning = QColor("#EF6C00");
  return t;
}

// Keeps the primary colour of the light set but puts black on it where the light set puts white.
AppTheme makeDark() {
  AppTheme t{};
  t.mode = ThemeMode::dark;
  t.primary = QColor("#2196F3");
  t.pageBackground = QColor("#1E1E1E");
  t.card = QColor("#2D2D2D");
  t.appBarBackground = QColor("#1E1E1E");
  t.appBarForeground = Qt::white;
  t.onPrimary = Qt::black;
  t.secondary = QColor("#2196F3");
  t.onSecondary = Qt::black;
  t.error = QColor("#CF6679");
  t.onError = Qt::black;
  t.surface = QColor("#2D2D2D");
  t.onSurface = Qt::white;
  t.background = QColor("#1E1E1E");
  t.onBackground = Qt::white;
  t.text = Qt::white;
  t.icon = Qt::white;
  t.divider = withAlpha(Qt::white, 0.24);
  t.good = QColor("#66BB6A");
  t.caution = QColor("#FFCA28");
  t.bad = QColor("#EF5350");
  t.warning = QColor("#FFA726");
  return t;
}

// For colours with transparency, since QColor::name() gives only red, green and blue by default.
// The light divider becomes "rgba(0, 0, 0, 0.12)".
QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 2));
}

QPalette paletteFor(const AppTheme& t) {
  QPalette p;
  p.setColor(QPalette::Window, t.pageBackground);
  p.setColor(QPalette::WindowText, t.text);
  p.setColor(QPalette::Base, t.surface);
  p.setColor(QPalette::AlternateBase, t.pageBackground);
  p.setColor(QPalette::Text, t.text);
  p.setColor(QPalette::PlaceholderText, t.muted());
  p.setColor(QPalette::Button, t.card);
  p.setColor(QPalette::ButtonText, t.text);
  p.setColor(QPalette::BrightText, t.error);
  p.setColor(QPalette::Highlight, t.primary);
  p.setColor(QPalette::HighlightedText, t.onPrimary);
  p.setColor(QPalette::Link, t.primary);
  p.setColor(QPalette::ToolTipBase, t.card);
  p.setColor(QPalette::ToolTipText, t.text);
  p.setColor(QPalette::Mid, t.divider);
  // Setting a role without a group writes all groups, so the disabled colours must come after the
  // general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, t.muted());
  p.setColor(QPalette::Disabled, QPalette::WindowText, t.muted());
  p.setColor(QPalette::Disabled, QPalette::ButtonText, t.muted());
  return p;
}

}  // namespace

QColor AppTheme::muted() const { return withAlpha(text, text.alphaF() * 0.65); }

const AppTheme& lightTheme() {
  static const AppTheme theme = makeLight();
  return theme;
}

// Holds the dark set. The local static is built once, on the first call, and the reference stays
// valid while the program runs.
const AppTheme& appTheme() {
  static const AppTheme theme = makeDark();
  return theme;
}

const AppTheme& themeFor(ThemeMode mode) {
  // Any mode other than dark gets the light set.
  return mode == ThemeMode::dark ? appTheme() : lightTheme();
}

// Reads the mode on each call, so a caller that keeps the reference across a mode change goes on
// using the old set.
const AppTheme& currentTheme() { return themeFor(themeModeNotifier().value()); }

QColor roleColour(ColorRole role, const AppTheme& theme) {
  switch (role) {
    case ColorRole::normal:
      return theme.text;
    case ColorRole::muted:
      return theme.muted();
    case ColorRole::green:
      return theme.good;
    case ColorRole::amber:
      return theme.caution;
    case ColorRole::orange:
      return theme.warning;
    case ColorRole::red:
      return theme.bad;
    case ColorRole::blue:
      return theme.primary;
  }
  // Reached only by a value outside the listed roles, which then looks like normal text.
  return theme.text;
}

// In order of preference: a later family is used when an earlier one is not installed or lacks a
// character.
QStringList themeFontFamilies() {
  return {QStringLiteral("Montserrat"), QStringLiteral("Segoe UI")};
}

// The first arg() call fills %1 to %9 in one pass, and the second fills the lowest marker left,
// %10. A new colour therefore needs the next number and a place in the matching order. Opaque
// colours go in by name(), translucent ones through rgba() to keep their alpha. The page
// background rule depends on the object name "page", which screens give to their scrolled widget.
QString themeStyleSheet(const AppTheme& t) {
  return QStringLiteral(
             "QMainWindow, QStackedWidget, QScrollArea, QScrollArea > QWidget > QWidget#page "
             "{ background: %1; }\n"
             "QFrame#card { background: %2; border-radius: 10px; border: 1px solid %3; }\n"
             "QWidget#appBar { background: %4; border-bottom: 1px solid %3; }\n"
             "QWidget#appBar QLabel#appBarTitle { color: %5; font-size: 17px; font-weight: 700; }\n"
             "QToolButton { border: none; border-radius: 16px; padding: 4px; }\n"
             "QToolButton:hover { background: %3; }\n"
             "QPushButton { background: %6; color: %7; border: none; border-radius: 6px;"
             " padding: 7px 16px; font-weight: 600; }\n"
             "QPushButton:disabled { background: %3; color: %8; }\n"
             "QPushButton:hover { background: %9; }\n"
             "QLineEdit { background: %2; color: %10; border: 1px solid %3; border-radius: 6px;"
             " padding: 6px 8px; }\n"
             "QLineEdit:focus { border: 1px solid %6; }\n"
             "QFrame#divider { background: %3; max-height: 1px; min-height: 1px; border: none; }\n"
             "QToolTip { background: %2; color: %10; border: 1px solid %3; }\n")
      .arg(t.pageBackground.name(), t.card.name(), rgba(t.divider), t.appBarBackground.name(),
           rgba(t.appBarForeground), t.primary.name(), t.onPrimary.name(), rgba(t.muted()),
           t.primary.lighter(115).name())
      .arg(rgba(t.text));
}

void applyTheme(QApplication& app, ThemeMode mode) {
  const AppTheme& theme = themeFor(mode);
  // compare() returns 0 for equal names, so a new style is made only when there is none or a
  // different one.
  if (!app.style() || app.style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive))
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QFont font = app.font();
  QStringList families = themeFontFamilies();
  // The default family comes last as a fallback. The list is made anew on each call, so repeated
  // theme changes do not lengthen it.
  families.append(QFont().defaultFamily());
  font.setFamilies(families);
  app.setFont(font);
  app.setPalette(paletteFor(theme));
  app.setStyleSheet(themeStyleSheet(theme));
  // Icons drawn for the other look must not come back from the cache.
  QPixmapCache::clear();
}

}  // namespace corvell
