#pragma once

#include <QString>

class QWidget;

namespace corvell {

// A plain page with an app bar and one line of text, for destinations still being built.
QWidget* makePlaceholderScreen(const QString& title, const QString& text);

}  // namespace corvell
