/*
 * Puts an app bar above a centred, word-wrapped label that takes the remaining height, and returns
 * the page without a parent.
 */
#include "gui/screens/placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "gui/widgets/app_bar.h"

namespace corvell {

QWidget* makePlaceholderScreen(const QString& title, const QString& text) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new AppBar(title, page));
  auto* label = new QLabel(text, page);
  // Plain format keeps markup characters in `text` visible as typed.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  layout->addWidget(label, 1);
  return page;
}

}  // namespace corvell
