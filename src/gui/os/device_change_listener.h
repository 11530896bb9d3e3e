#pragma once

// Tells the home screen when drives came or went: the platform's source reports every raw
// volume change, and the listener calls back once the changes have settled for 3 seconds.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "gui/os/device_change_source.h"

namespace corvell {

class DeviceChangeListener : public QObject {
  Q_OBJECT

 public:
  explicit DeviceChangeListener(std::unique_ptr<DeviceChangeSource> source = nullptr,
                                QObject* parent = nullptr);
  ~DeviceChangeListener() override;

  // Does nothing when started already or after a start failed (failure is final for this
  // listener; the program then simply has no device-change re-scans).
  void start(std::function<void()> onChange);
  // Releases the source; a pending callback is dropped. start may follow again.
  void stop();

  bool isStarted() const { return started_; }
  bool hasFailed() const { return failed_; }

  // Restarts the settle timer (one callback, 3 s after the last change).
  void scheduleRescan();

 private:
  std::unique_ptr<DeviceChangeSource> source_;
  std::function<void()> onChange_;
  QTimer debounce_;
  bool started_ = false;
  bool failed_ = false;
};

}  // namespace corvell
