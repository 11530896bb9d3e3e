#pragma once

// The window's two looks, applied at run time over the Fusion style: a palette, one style sheet
// and the colours that painted widgets read when they paint (so a switch never leaves a stale
// colour behind).

#include <QColor>
#include <QString>

#include "gui/models/card_texts.h"
#include "gui/models/theme_mode.h"

class QApplication;

namespace corvell {

struct AppTheme {
  ThemeMode mode;
  QColor primary;            // #2196F3 in both
  QColor pageBackground;     // scaffold
  QColor card;
  QColor appBarBackground;
  QColor appBarForeground;
  QColor onPrimary;
  QColor secondary;
  QColor onSecondary;
  QColor error;
  QColor onError;
  QColor surface;
  QColor onSurface;
  QColor background;
  QColor onBackground;
  QColor text;
  QColor icon;
  QColor divider;
  // Health colours: the meaning is fixed (green good, amber caution, red bad); the shades
  // suit the page they sit on.
  QColor good;
  QColor caution;
  QColor bad;
  QColor warning;  // the "Estimated" label

  // The normal text colour at reduced strength, for secondary lines.
  QColor muted() const;
};

const AppTheme& lightTheme();
// The dark look.
const AppTheme& appTheme();
const AppTheme& themeFor(ThemeMode mode);
// The look in force (follows themeModeNotifier).
const AppTheme& currentTheme();

// The colour a role stands for in `theme` (health green/amber/red, muted text, ...).
QColor roleColour(ColorRole role, const AppTheme& theme = currentTheme());

// Font families, first available wins: "Montserrat", then "Segoe UI", then the system's.
QStringList themeFontFamilies();

// Sets Fusion, the palette, the font and the style sheet of `mode` on the application.
void applyTheme(QApplication& app, ThemeMode mode);

// The application-wide style sheet of a theme (cards, app bar, buttons, notification bar).
QString themeStyleSheet(const AppTheme& theme);

}  // namespace corvell
