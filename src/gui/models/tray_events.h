#pragma once

#include "gui/models/observable.h"

namespace corvell {

// The tray's "Scan Now" inverts this value; the home screen scans on every change. The value
// itself means nothing.
Observable<bool>& scanNowNotifier();

}  // namespace corvell
