/*
 * Fixes the default to "linux", a name platformServices accepts.
 */
#include "platform/scanner_factory.h"

namespace corvell {

std::string defaultScannerName() {
  return "linux";
}

}  // namespace corvell
