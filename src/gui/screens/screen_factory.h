#pragma once

#include <functional>
#include <memory>

#include "core/scanner.h"
#include "gui/corvell_app.h"

namespace corvell {

class MainWindow;

// Makes the scanner of one scan cycle (the platform layers live above the window's library).
using ScannerMaker = std::function<std::shared_ptr<PlatformScanner>()>;

// The screens the shell routes to, in `window`, scanning with `scanners`.
ScreenFactory makeScreenFactory(MainWindow& window, ScannerMaker scanners);

}  // namespace corvell
