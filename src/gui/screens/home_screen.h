#pragma once

// The main screen: one card per drive and the battery card, how long ago the scan began and how
// the filing with the account service went. Scans when it appears, on Refresh (also F5 and
// Ctrl+R), Retry, the tray's "Scan Now" and after drives came or went. All decisions live in
// the view-model; this widget only draws its state.

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/model/scan_records.h"
#include "gui/models/home_model.h"

class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace corvell {

class DeviceChangeListener;
class Spinner;

class HomeScreen : public QWidget {
  Q_OBJECT

 public:
  struct Navigation {
    // The technical details screen, handed the last result (absent before the first cycle).
    std::function<void(std::optional<ScanResult>)> openTechnical;
    std::function<void()> openSettings;
    // Set where nothing outside the window can end the program (no notification area): the app
    // bar then offers "Quit".
    std::function<void()> quit;
    // A message at the bottom of the window; `openOnClick` names a file a click opens.
    std::function<void(const QString& text, bool failure, const QString& openOnClick)> notify;
  };

  // Where "Save report…" writes, and whether the person wants their contact details in:
  // asked with a file dialog by default; none when they cancelled.
  struct ReportChoice {
    QString path;
    bool withContact = false;
  };
  using ReportChooser = std::function<std::optional<ReportChoice>(const QString& suggested)>;

  // Takes `model` (it becomes a child). `deviceChanges` may be null (no re-scans on drive
  // changes); it is taken as well.
  HomeScreen(HomeViewModel* model, DeviceChangeListener* deviceChanges, Navigation navigation,
             QWidget* parent = nullptr);
  ~HomeScreen() override;

  HomeViewModel* model() const { return model_; }
  // How long the last rebuild of the body took (for the benchmark).
  qint64 lastRebuildNs() const { return lastRebuildNs_; }
  // What "Last scanned" counts from (tests); the system clock by default.
  void setClock(std::function<Timestamp()> clock) { clock_ = std::move(clock); }
  // What "Save report…" asks where to write (tests and screenshots answer without a dialog).
  void setReportChooser(ReportChooser chooser) { chooser_ = std::move(chooser); }
  // "Save report…": asks where, writes the report of the last scan, says where it went. Does
  // nothing before the first scan has finished.
  void saveReport();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // "Last scanned" counts while the window is shown and not minimised.
  void followWindowState();
  void updateAge();
  void rebuild();
  QWidget* buildList();
  QWidget* buildFailure(const QString& error);
  QWidget* buildEmptyState();

  HomeViewModel* model_;
  DeviceChangeListener* deviceChanges_;
  Navigation navigation_;
  QToolButton* refresh_ = nullptr;
  QToolButton* saveReport_ = nullptr;
  ReportChooser chooser_;
  Spinner* refreshSpinner_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  // "Last scanned" keeps counting while the screen is seen; hidden in the tray it costs nothing.
  QPointer<QLabel> lastScanned_;
  QTimer ageTimer_;
  QPointer<QWidget> watchedWindow_;
  std::function<Timestamp()> clock_;
  int scanNowListener_ = 0;
  int themeListener_ = 0;
  qint64 lastRebuildNs_ = 0;
};

}  // namespace corvell
