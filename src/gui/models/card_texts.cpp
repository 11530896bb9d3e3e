/*
 * Turns scan records and optional life estimates into the strings, colour roles and flags that the
 * home screen's cards show. The drive and battery builders share one health rating, with stricter
 * limits for drives, and fill optional fields only when there is something to show. The remaining
 * functions word the scan's age, the upload status colour and the empty state. Nothing is kept
 * between calls, and the current time is passed in by the caller.
 */
#include "gui/models/card_texts.h"

#include <chrono>
#include <cmath>

namespace corvell {

namespace {

QString whole(double value) {
  return QString::fromStdString(formatFixed(value, 0));
}

}  // namespace

HealthIconLook healthIconLook(std::optional<double> percent, bool isBattery) {
  if (!percent) return {HealthIconKind::help, ColorRole::muted, texts::kUnknown, true};
  const double good = isBattery ? 80.0 : 90.0;
  const double fair = isBattery ? 50.0 : 80.0;
  // Starts from the worst look and upgrades it. At 85 a drive misses 90 but reaches 80, so it
  // turns amber and keeps the broken heart; a battery at 85 passes its limit of 80 and gets the
  // green full heart.
  HealthIconLook look{HealthIconKind::brokenHeart, ColorRole::red, whole(*percent) + "%", true};
  // NaN fails both comparisons and stays red.
  if (*percent >= good) {
    look.icon = HealthIconKind::fullHeart;
    look.color = ColorRole::green;
  } else if (*percent >= fair) {
    look.color = ColorRole::amber;
  }
  return look;
}

DriveCardTexts driveCardTexts(const DriveInfo& drive, bool isBenchmarking, const DriveLife* life) {
  DriveCardTexts card;
  if (life) {
    card.lifeLine = QString::fromStdString(life->line());
    // The estimate's own basis comes first; the sector trend fills the line only when there is no
    // such basis.
    if (const std::optional<std::string> basis = life->life.shortBasis()) {
      card.lifeBasis = QString::fromStdString(*basis);
    } else if (life->sectorTrend) {
      card.lifeBasis = QString::fromStdString(*life->sectorTrend);
    }
  }
  // Against what the free space was measured on: the whole disk on Windows, its file systems
  // on Linux.
  card.freePercent = drive.capacityBytes <= 0 ? 0.0 : drive.freePercent();
  // The partition is checked before the file system, so a drive without a partition is titled that
  // way whatever its other flags say. Only a drive with both gets a letter and a free-space
  // subtitle.
  if (!drive.hasPartition) {
    card.title = QStringLiteral("No partition");
  } else if (drive.hasFileSystem) {
    card.title = QString::fromStdString(drive.letter);
    card.subtitle = whole(card.freePercent) + QStringLiteral("% free");
  } else {
    card.title = QStringLiteral("Unformatted");
  }
  card.removable = drive.isUsbFlash;
  card.spinner = isBenchmarking;
  // While the benchmark runs, health stays absent and the estimated flag stays false, so the
  // spinner stands alone.
  if (!isBenchmarking) {
    card.health = healthIconLook(drive.healthPercent, false);
    card.estimated = drive.hasHealthEstimate();
  }
  if (drive.hasFileSystem) {
    // Both limits are exclusive and use the unformatted percentage: 9.9 is critical, 10.0 is low,
    // and 20.0 gives no warning.
    if (card.freePercent < 10.0) {
      card.spaceWarning = QString::fromUtf8("Critical \u2014 drive nearly full");
    } else if (card.freePercent < 20.0) {
      card.spaceWarning = QString::fromUtf8("Low disk space \u2014 consider upgrading");
    }
  }
  if (drive.cdiComparison) {
    // A comparison can exist without a life figure; the line is then left out.
    if (const std::optional<std::int64_t> lifePercent = drive.cdiComparison->lifePercent) {
      const QString life = QString::number(*lifePercent);
      // "Unknown" is not a percentage.
      const QString health = drive.healthPercent ? whole(*drive.healthPercent) + QStringLiteral("%")
                                                 : texts::kUnknown;
      card.cdiLine = QStringLiteral("CDI: ") + life + QStringLiteral("% life | CV: ") + health +
                     QStringLiteral(" health");
    }
  }
  return card;
}

BatteryCardTexts batteryCardTexts(const BatteryInfo& battery, const LifeEstimate* life) {
  BatteryCardTexts card;
  // The default card has visible set to false, so the other fields need no filling.
  if (!battery.exists) return card;
  if (life) {
    card.lifeLine = QString::fromStdString(life->headline);
    if (const std::optional<std::string> basis = life->shortBasis())
      card.lifeBasis = QString::fromStdString(*basis);
  }
  card.visible = true;
  card.title = texts::kBattery;
  card.capacityLine = QString::fromStdString(formatFixed(battery.capacityPercent, 1)) +
                      QStringLiteral("% of original capacity");
  card.health = healthIconLook(battery.capacityPercent, true);
  for (const std::string& issue : battery.issues) card.issues.push_back(QString::fromStdString(issue));
  return card;
}

QString timeAgo(std::optional<Timestamp> time, Timestamp now) {
  using namespace std::chrono;
  if (!time) return QStringLiteral("never");
  // A clock set back since the scan would give a negative age.
  const auto age = now > *time ? now - *time : Timestamp::duration::zero();
  // Each unit is truncated, not rounded: 119 seconds reads "1m ago" and 47 hours reads "1d ago".
  const auto secs = duration_cast<seconds>(age).count();
  if (secs < 60) return QString::number(secs) + QStringLiteral("s ago");
  const auto mins = duration_cast<minutes>(age).count();
  if (mins < 60) return QString::number(mins) + QStringLiteral("m ago");
  const auto hrs = duration_cast<hours>(age).count();
  if (hrs < 24) return QString::number(hrs) + QStringLiteral("h ago");
  return QString::number(hrs / 24) + QStringLiteral("d ago");
}

QString lastScannedText(std::optional<Timestamp> time, Timestamp now) {
  return QStringLiteral("Last scanned: ") + timeAgo(time, now);
}

bool isFailureStatus(const QString& status) {
  // The match is case-sensitive, so status wording must keep a lowercase "failed" to be shown in
  // red.
  return status.contains(QStringLiteral("failed"));
}

ColorRole uploadStatusColor(const QString& status) {
  // Nothing found is not good news either.
  return isFailureStatus(status) || status == texts::kNoDrives ? ColorRole::red : ColorRole::green;
}

QString emptyStateText(const std::optional<QString>& diagnosticsError, const QString& emptyListReason) {
  if (diagnosticsError) return QStringLiteral("Scan error: ") + *diagnosticsError;
  return emptyListReason;
}

}  // namespace corvell
