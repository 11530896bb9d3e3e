#pragma once

// The last SMART readings an installed CrystalDiskInfo keeps per drive ("Smart.ini" under its
// "Smart" folder, one subfolder per drive): read once per scan, matched to a drive by model and
// serial. Only read, never written.

#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/scan/smart_sources.h"
#include "core/smart/cdi_parser.h"

namespace corvell {

// Every section of every "Smart.ini" in the folder; empty when CrystalDiskInfo is not installed.
// Never fails: a read error ends the reading with one log line and keeps what was read.
QCoro::Task<CdiTable> readCrystalDiskInfo();

// The folder read by readCrystalDiskInfo.
QString crystalDiskInfoSmartDir();

namespace testing {
// Reads `dir` in place of CrystalDiskInfo's fixed folder (empty = the fixed folder again).
void setCrystalDiskInfoSmartDir(const QString& dir);
}  // namespace testing

}  // namespace corvell
