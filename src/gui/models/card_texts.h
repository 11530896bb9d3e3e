#pragma once

// The words and numbers of the home screen and its cards, decided without any widget: the
// widgets paint what these answer. Colours are roles; the theme turns them into colours.

#include <QString>
#include <optional>
#include <vector>

#include "core/base/format.h"
#include "core/model/scan_records.h"
#include "core/store/remaining_life.h"

namespace corvell {

enum class ColorRole {
  normal,  // the theme's text colour
  muted,   // the text colour at half opacity / secondary text
  green,
  amber,
  orange,
  red,
  blue,
};

enum class HealthIconKind { fullHeart, brokenHeart, help };

struct HealthIconLook {
  HealthIconKind icon = HealthIconKind::help;
  ColorRole color = ColorRole::muted;
  QString text;  // "93%" or "Unknown"
  bool bold = true;
  bool operator==(const HealthIconLook&) const = default;
};

// Drives: >= 90 green full heart, >= 80 amber broken heart, else (or NaN) red broken heart.
// Batteries: 80 and 50. Absent: help icon, "Unknown", muted.
HealthIconLook healthIconLook(std::optional<double> percent, bool isBattery);

struct DriveCardTexts {
  QString title;                     // letter, "No partition" or "Unformatted"
  std::optional<QString> subtitle;   // "43% free"
  bool removable = false;            // show the muted "Removable" label
  bool spinner = false;              // benchmarking: a spinner instead of the health icon
  std::optional<HealthIconLook> health;  // absent while the spinner shows
  bool estimated = false;            // show the orange "⚠ Estimated" label
  std::optional<QString> spaceWarning;   // bold red line under the header
  std::optional<QString> cdiLine;        // small muted CDI cross-check line
  double freePercent = 0;
  // Remaining life from the history ("About 6 years left at the current rate, 4.1 TB written,
  // 12 GB/day") and, small and muted, what it rests on.
  std::optional<QString> lifeLine;
  std::optional<QString> lifeBasis;
};

// `life`: the drive's remaining life, when the history has been read.
DriveCardTexts driveCardTexts(const DriveInfo& drive, bool isBenchmarking,
                              const DriveLife* life = nullptr);

struct BatteryCardTexts {
  bool visible = false;  // no card at all when the machine has no battery
  QString title;         // "Battery"
  QString capacityLine;  // "82.0% of original capacity"
  HealthIconLook health;
  std::vector<QString> issues;  // one small red line each
  std::optional<QString> lifeLine;
  std::optional<QString> lifeBasis;
};

BatteryCardTexts batteryCardTexts(const BatteryInfo& battery, const LifeEstimate* life = nullptr);

// "never", "42s ago", "5m ago", "23h ago", "2d ago"; a time in the future reads "0s ago".
QString timeAgo(std::optional<Timestamp> time, Timestamp now);
// "Last scanned: " + timeAgo.
QString lastScannedText(std::optional<Timestamp> time, Timestamp now);

// The upload status line is red when it says "failed" or that no drive was found, green
// otherwise.
bool isFailureStatus(const QString& status);
ColorRole uploadStatusColor(const QString& status);

// The empty state's explanation under "No drives detected": the scan error when there was one,
// else the scanner's own reason why its list can come back empty (each platform has its own).
QString emptyStateText(const std::optional<QString>& diagnosticsError, const QString& emptyListReason);

// Literal texts of the home screen and its cards.
namespace texts {
inline const QString kAppTitle = QStringLiteral("Corvell");
inline const QString kTechnicalDetails = QStringLiteral("Technical Details");
inline const QString kRefresh = QStringLiteral("Refresh");
inline const QString kSettings = QStringLiteral("Settings");
inline const QString kScanFailed = QStringLiteral("Scan failed");
inline const QString kRetry = QStringLiteral("Retry");
inline const QString kScanningDrives = QString::fromUtf8("Scanning drives\u2026");
inline const QString kBattery = QStringLiteral("Battery");
inline const QString kNoDrives = QStringLiteral("No drives detected");
inline const QString kRetryScan = QStringLiteral("Retry Scan");
inline const QString kQuit = QStringLiteral("Quit");
inline const QString kRemovable = QStringLiteral("Removable");
inline const QString kEstimated = QString::fromUtf8("\u26A0 Estimated");
inline const QString kUnknown = QStringLiteral("Unknown");
}  // namespace texts

}  // namespace corvell
