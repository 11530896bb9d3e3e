#include "platform/linux/smart_helper_client.h"

namespace corvell::linuxsys {

// No pkexec outside Linux: SMART data is read with the program's own rights.
bool runningAsRoot() {
  return true;
}

}  // namespace corvell::linuxsys
