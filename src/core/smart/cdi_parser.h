#pragma once

// CrystalDiskInfo's "Smart.ini" grammar and the matching of its sections to a drive: pure, so
// every platform's pipeline can use the readings however they were read.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/source_records.h"

namespace corvell {

// One INI section's pairs, in the order first seen (a repeated key replaces its value in place).
using CdiSection = std::vector<std::pair<std::string, std::string>>;

// Sections of one "Smart.ini" text (UTF-8). Sections without pairs are left out.
CdiTable parseCdiSmartIni(const std::string& content);

// The readings of one section.
CdiDriveData buildCdiDriveData(const CdiSection& section);

// The entry whose section name is model + serial (blanks and case ignored), else the first
// whose name contains the serial.
std::optional<CdiDriveData> findCdiMatch(const std::string& model, const std::string& serial,
                                         const CdiTable& table);

}  // namespace corvell
