/*
 * Hands out one process-wide flag, created as false on first use.
 */
#include "gui/models/tray_events.h"

namespace corvell {

Observable<bool>& scanNowNotifier() {
  static Observable<bool> notifier(false);
  return notifier;
}

}  // namespace corvell
