#pragma once

// The notification-area icon: tool tip, the four-entry menu, and what a click asks for. It only
// emits; the program decides.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

namespace corvell {

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(const QIcon& icon, QObject* parent = nullptr);
  ~TrayIcon() override;

  void show();
  void hide();
  QSystemTrayIcon& icon() { return icon_; }
  QMenu& menu() { return *menu_; }
  QAction* openAction() const { return open_; }
  QAction* scanNowAction() const { return scanNow_; }
  QAction* quitAction() const { return quit_; }

  // The tray host's events by name: "click" shows the window, "right-click" pops up the menu;
  // anything else is ignored.
  void handleEvent(const QString& name);

 signals:
  void showRequested();  // a click on the icon, or "Open Corvell"
  void quitRequested();

 private:
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon icon_;
  QAction* open_ = nullptr;
  QAction* scanNow_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace corvell
