/*
 * Turns bursts of raw volume changes into one callback. Each report from the source restarts a
 * single-shot timer, and only its expiry calls the stored function. Stopping cancels the timer and
 * drops the function before the source is stopped.
 */
#include "gui/os/device_change_listener.h"

#include <chrono>
#include <iostream>
#include <string>

#include "core/base/time_scale.h"

namespace corvell {

namespace {
constexpr std::chrono::seconds kSettleTime{3};
}

DeviceChangeListener::DeviceChangeListener(std::unique_ptr<DeviceChangeSource> source,
                                           QObject* parent)
    : QObject(parent),
      source_(source ? std::move(source) : makePlatformDeviceChangeSource()) {
  debounce_.setSingleShot(true);
  connect(&debounce_, &QTimer::timeout, this, [this] {
    if (onChange_) onChange_();
  });
}

DeviceChangeListener::~DeviceChangeListener() { stop(); }

void DeviceChangeListener::start(std::function<void()> onChange) {
  if (started_ || failed_) return;
  onChange_ = std::move(onChange);
  std::string error;
  if (!source_ || !source_->start([this] { scheduleRescan(); }, error)) {
    failed_ = true;
    onChange_ = nullptr;
    std::cout << "[Devices] Drive changes are not watched: " << error << std::endl;
    return;
  }
  started_ = true;
}

void DeviceChangeListener::stop() {
  debounce_.stop();
  started_ = false;
  onChange_ = nullptr;
  if (source_) source_->stop();
}

void DeviceChangeListener::scheduleRescan() {
  // Starting a running timer begins its wait anew: with an unscaled 3 s, changes at 0 s and 2 s
  // give one callback at 5 s.
  debounce_.start(scaled(kSettleTime));
}

}  // namespace corvell
