#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/drive_alerts.h"
#include "core/scanner.h"
#include "gui/corvell_app.h"

namespace corvell {

class MainWindow;

// Makes the scanner of one scan cycle (the platform layers live above the window's library).
using ScannerMaker = std::function<std::shared_ptr<PlatformScanner>()>;

// Hears the drives that got worse after a scan.
using AlertSink = std::function<void(const std::vector<DriveAlert>&)>;

// The screens the shell routes to, in `window`, scanning with `scanners`.
ScreenFactory makeScreenFactory(MainWindow& window, ScannerMaker scanners, AlertSink alerts = {});

}  // namespace corvell
