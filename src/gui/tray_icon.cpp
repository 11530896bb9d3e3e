/*
 * Puts the program in the notification area and turns what the user does there into requests. The
 * open entry and a plain click both end in showRequested, and Quit in quitRequested, for the owner
 * to act on; Scan Now flips a shared notifier instead. Nothing appears until show() is called.
 */
#include "gui/tray_icon.h"

#include <QCursor>

#include "gui/models/tray_events.h"

namespace corvell {

TrayIcon::TrayIcon(const QIcon& icon, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
  icon_.setIcon(icon);
  icon_.setToolTip(QStringLiteral("Corvell — Running"));
  menu_->setTitle(QStringLiteral("Corvell"));
  open_ = menu_->addAction(QStringLiteral("Open Corvell"));
  scanNow_ = menu_->addAction(QStringLiteral("Scan Now"));
  menu_->addSeparator();
  quit_ = menu_->addAction(QStringLiteral("Quit"));
  icon_.setContextMenu(menu_.get());

  connect(open_, &QAction::triggered, this, &TrayIcon::showRequested);
  // The flag is flipped, not set to true, so a second request still changes its value.
  connect(scanNow_, &QAction::triggered, this,
          [] { scanNowNotifier().set(!scanNowNotifier().value()); });
  connect(quit_, &QAction::triggered, this, &TrayIcon::quitRequested);
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) handleEvent(QStringLiteral("click"));
    // A right click opens the context menu through the tray host itself.
  });
}

// menu_ is declared before icon_, so the icon is destroyed first and never points at a dead menu.
TrayIcon::~TrayIcon() { icon_.hide(); }

void TrayIcon::show() { icon_.show(); }
void TrayIcon::hide() { icon_.hide(); }

void TrayIcon::handleEvent(const QString& name) {
  if (name == QLatin1String("click")) {
    emit showRequested();
  } else if (name == QLatin1String("right-click")) {
    menu_->popup(QCursor::pos());
  }
}

}  // namespace corvell
