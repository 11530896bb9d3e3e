/*
 * Shows a stack of pages above a notification bar, and reports closing and minimising as signals
 * so that the owner decides what happens. The pages_ list follows the order of pushing, its last
 * entry being the page on show, and its QPointers read as null once a page has been deleted
 * elsewhere.
 */
#include "gui/main_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/models/notification_queue.h"
#include "gui/widgets/notification_bar.h"

namespace corvell {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  auto* central = new QWidget(this);
  layout_ = new QVBoxLayout(central);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  stack_ = new QStackedWidget(central);
  // The stretch of 1 gives the pages the spare height; the bar below has none.
  layout_->addWidget(stack_, 1);
  notifications_ = new NotificationQueue(this);
  layout_->addWidget(new NotificationBar(*notifications_, central));
  setCentralWidget(central);
  setWindowTitle(QStringLiteral("Corvell"));
}

void MainWindow::applyWindowOptions() {
  // Qt hides a visible window when its flags change, so the caller has to show it afterwards, as
  // bringToFront does.
  setWindowFlags((windowFlags() & ~Qt::FramelessWindowHint) | Qt::Window |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized |
                                   Qt::WindowMinimized));
  resize(kInitialSize);
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  // No screen is found when the cursor lies outside them all.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    QRect frame(QPoint(), kInitialSize);
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  setMinimumSize(kMinimumSize);
  setWindowTitle(QStringLiteral("Corvell"));
}

void MainWindow::bringToFront() {
  // A window that was minimised and then hidden would come back as a taskbar entry only.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::setRootPage(QWidget* page) {
  for (const QPointer<QWidget>& old : pages_) {
    if (!old) continue;
    stack_->removeWidget(old);
    // Deletion waits for the event loop, because the call may come from a handler of the page
    // being replaced.
    old->deleteLater();
  }
  pages_.clear();
  pushPage(page);
}

void MainWindow::pushPage(QWidget* page) {
  stack_->addWidget(page);
  stack_->setCurrentWidget(page);
  pages_.emplace_back(page);
}

void MainWindow::popPage() {
  // The root page stays: with root, A and B, two calls lead back to root and a third does nothing.
  if (pages_.size() <= 1) return;
  QPointer<QWidget> top = pages_.back();
  pages_.pop_back();
  if (pages_.back()) stack_->setCurrentWidget(pages_.back());
  if (top) {
    stack_->removeWidget(top);
    top->deleteLater();
  }
}

QWidget* MainWindow::currentPage() const { return stack_->currentWidget(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open; allowing the close is a separate, earlier step.
  if (preventClose_) {
    event->ignore();
    emit closeRequested();
    return;
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    emit minimized();
  }
}

}  // namespace corvell
