#include "platform/scanner_factory.h"

namespace corvell {

// Everywhere but Linux: the Windows tools are the only other scanner there is.
std::string defaultScannerName() {
  return "windows";
}

}  // namespace corvell
