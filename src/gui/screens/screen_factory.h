#pragma once

#include "gui/corvell_app.h"
#include "gui/desktop_program.h"

namespace corvell {

// The screens the shell routes to, built for the options the program was started with (the
// scanner to use).
ScreenFactory makeScreenFactory(const DesktopOptions& options);

}  // namespace corvell
