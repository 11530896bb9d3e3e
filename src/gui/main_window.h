#pragma once

// The one window: a stack of screens (a root page and pages opened on top of it) above a
// notification bar. Closing and minimising only tell the shell, which hides the window; the
// program ends from the tray.

#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>
#include <vector>

class QVBoxLayout;

namespace corvell {

class NotificationQueue;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr QSize kInitialSize{450, 600};
  static constexpr QSize kMinimumSize{400, 500};

  explicit MainWindow(QWidget* parent = nullptr);

  // While set, the close button only emits closeRequested (the window stays).
  void setPreventClose(bool prevent) { preventClose_ = prevent; }
  // A real quit: the next close goes through.
  void allowClose() { preventClose_ = false; }

  // Title, sizes, the screen under the mouse cursor, taskbar entry.
  void applyWindowOptions();
  // Shows the window un-minimised, on top, with the focus.
  void bringToFront();

  // Screens. The root page replaces every page (they are deleted); pushed pages sit on top of
  // it until popped.
  void setRootPage(QWidget* page);
  void pushPage(QWidget* page);
  void popPage();
  QWidget* currentPage() const;
  int pageCount() const { return static_cast<int>(pages_.size()); }

  // Short messages at the bottom of the window; they outlive a change of screen.
  NotificationQueue& notifications() { return *notifications_; }

 signals:
  void closeRequested();
  void minimized();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QStackedWidget* stack_;
  QVBoxLayout* layout_;
  NotificationQueue* notifications_;
  std::vector<QPointer<QWidget>> pages_;
  bool preventClose_ = false;
};

}  // namespace corvell
