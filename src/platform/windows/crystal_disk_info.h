#pragma once

// The last SMART readings an installed CrystalDiskInfo keeps per drive ("Smart.ini" under its
// "Smart" folder, one subfolder per drive): read once per scan, matched to a drive by model and
// serial. Only read, never written.

#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/smart_sources.h"

namespace corvell {

// One INI section's pairs, in the order first seen (a repeated key replaces its value in place).
using CdiSection = std::vector<std::pair<std::string, std::string>>;

// Every section of every "Smart.ini" in the folder; empty when CrystalDiskInfo is not installed.
// Never fails: a read error ends the reading with one log line and keeps what was read.
QCoro::Task<CdiTable> readCrystalDiskInfo();

// Sections of one "Smart.ini" text (UTF-8). Sections without pairs are left out.
CdiTable parseCdiSmartIni(const std::string& content);

// The readings of one section.
CdiDriveData buildCdiDriveData(const CdiSection& section);

// The entry whose section name is model + serial (blanks and case ignored), else the first
// whose name contains the serial.
std::optional<CdiDriveData> findCdiMatch(const std::string& model, const std::string& serial,
                                         const CdiTable& table);

// The folder read by readCrystalDiskInfo.
QString crystalDiskInfoSmartDir();

namespace testing {
// Reads `dir` in place of CrystalDiskInfo's fixed folder (empty = the fixed folder again).
void setCrystalDiskInfoSmartDir(const QString& dir);
}  // namespace testing

}  // namespace corvell
