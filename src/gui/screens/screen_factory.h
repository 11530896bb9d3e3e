#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/machine_queries.h"
#include "core/scan/scanner.h"
#include "core/store/drive_alerts.h"
#include "gui/corvell_app.h"
#include "gui/models/technical_model.h"

namespace corvell {

class InstallerHandover;
class MainWindow;

// Makes the scanner of one scan cycle (the platform layers live above the window's library).
using ScannerMaker = std::function<std::shared_ptr<PlatformScanner>()>;

// What the screens need from the program around them.
struct ScreenServices {
  // The technical screen's speed test of one drive (none: the test reports no data).
  SpeedTester speedTest;
  // Ends the program cleanly (after an update was handed to the installer).
  std::function<void(int code)> quit;
  // Whether the desktop has a notification area; without one the home screen offers "Quit"
  // (which calls `quit` with 0). Unset: it has one.
  std::function<bool()> notificationArea;
  // The settings screen's login entry: adds or removes it ("" on success, else why not), and
  // whether it is there. The program passes the real one (gui/os/autostart.h).
  std::function<std::string(bool enabled)> autoStart;
  std::function<bool()> autoStartPresent;
  // Hears the drives that got worse after a scan.
  std::function<void(const std::vector<DriveAlert>&)> alerts;
  // What the first route, the setup screen and the filing ask about the machine (none: nothing
  // is asked).
  std::shared_ptr<MachineQueries> machine;
  // What installs an update the settings screen's check finds (none: it is only announced).
  std::shared_ptr<InstallerHandover> installer;
};

// The screens the shell routes to, in `window`, scanning with `scanners`.
ScreenFactory makeScreenFactory(MainWindow& window, ScannerMaker scanners,
                                ScreenServices services = {});

}  // namespace corvell
