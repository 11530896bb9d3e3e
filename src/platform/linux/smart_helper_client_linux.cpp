/*
 * Judges root rights by the effective user id, so sudo counts.
 */
#include <unistd.h>

#include "platform/linux/smart_helper_client.h"

namespace corvell::linuxsys {

bool runningAsRoot() {
  return ::geteuid() == 0;
}

}  // namespace corvell::linuxsys
