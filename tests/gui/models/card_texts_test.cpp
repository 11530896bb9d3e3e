// The words, numbers, icons and colour roles of the home screen's cards, as tables.

#include "gui/models/card_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "gui/models/qstring_print.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;

// Checks the functions that turn scan data into card texts, icons and colour roles, calling them
// directly without a scanner or a window. Tables pair inputs with expected results, and a loop
// compares them row by row. Many rows sit just beside a band edge, because the shown figure is
// rounded while the band follows the exact value, so two rows can read the same and differ in
// colour or warning. The drive tests start from one ordinary drive and change only what the case
// is about.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Drives are green from 90 and amber from 80, batteries green from 80 and amber from 50; lower
// values are red. A NaN belongs to the red band, while an absent reading gets the help icon and
// the muted colour.
TEST(HealthIcon, ThresholdsForDrivesAndBatteries) {
  struct Case {
    // An absent value means there is no reading, which must stay distinct from a reading of 0,
    // shown as a red "0%".
    std::optional<double> percent;
    bool battery;
    HealthIconKind icon;
    ColorRole color;
    const char* text;
  };
  const Case cases[] = {
      {90.0, false, HealthIconKind::fullHeart, ColorRole::green, "90%"},
      {100.0, false, HealthIconKind::fullHeart, ColorRole::green, "100%"},
      // Reads 90 but is below the band.
      {89.6, false, HealthIconKind::brokenHeart, ColorRole::amber, "90%"},
      {80.0, false, HealthIconKind::brokenHeart, ColorRole::amber, "80%"},
      {79.99, false, HealthIconKind::brokenHeart, ColorRole::red, "80%"},
      {0.0, false, HealthIconKind::brokenHeart, ColorRole::red, "0%"},
      {kNaN, false, HealthIconKind::brokenHeart, ColorRole::red, "NaN%"},
      {std::nullopt, false, HealthIconKind::help, ColorRole::muted, "Unknown"},
      {80.0, true, HealthIconKind::fullHeart, ColorRole::green, "80%"},
      {79.5, true, HealthIconKind::brokenHeart, ColorRole::amber, "80%"},
      {50.0, true, HealthIconKind::brokenHeart, ColorRole::amber, "50%"},
      {49.9, true, HealthIconKind::brokenHeart, ColorRole::red, "50%"},
      {kNaN, true, HealthIconKind::brokenHeart, ColorRole::red, "NaN%"},
      {std::nullopt, true, HealthIconKind::help, ColorRole::muted, "Unknown"},
  };
  for (const Case& c : cases) {
    // Names the row by its exact value, since the rounded text is the same for 79.99 and 80.
    SCOPED_TRACE(testing::Message() << (c.percent ? std::to_string(*c.percent) : "absent")
                                    << (c.battery ? " battery" : " drive"));
    const HealthIconLook look = healthIconLook(c.percent, c.battery);
    EXPECT_EQ(look.icon, c.icon);
    EXPECT_EQ(look.color, c.color);
    EXPECT_EQ(look.text, QString::fromUtf8(c.text));
  }
}

// Gives a partitioned, formatted drive whose free share is free / capacity, so 199 of 1000 stands
// for 19.9%. Zero capacity is allowed and has its own row below.
DriveInfo formattedDrive(std::int64_t capacity, std::int64_t free) {
  DriveInfo d;
  d.letter = "C:";
  d.capacityBytes = capacity;
  d.freeBytes = free;
  d.hasPartition = true;
  d.hasFileSystem = true;
  d.healthPercent = 95.0;
  return d;
}

// Exactly 20% free gives no warning and exactly 10% is still only low. 199 of 1000 reads "20%
// free" yet warns, and 99 of 1000 reads "10% free" yet is critical, so the warning must not be
// taken from the rounded number.
TEST(DriveCard, TitleSubtitleAndSpaceWarning) {
  // With 10 of 1000 free, 1%, a formatted drive would be critical. Using the same numbers here
  // shows that a drive without a partition or file system gets neither a free-space line nor a
  // warning.
  DriveInfo noPartition = formattedDrive(1000, 10);
  noPartition.hasPartition = false;
  noPartition.hasFileSystem = false;
  DriveInfo unformatted = formattedDrive(1000, 10);
  unformatted.hasFileSystem = false;

  struct Case {
    const char* name;
    DriveInfo drive;
    const char* title;
    // Absent means the card has no such line, which is not the same as an empty string.
    std::optional<QString> subtitle;
    std::optional<QString> warning;
  };
  const QString critical = QString::fromUtf8("Critical \u2014 drive nearly full");
  const QString low = QString::fromUtf8("Low disk space \u2014 consider upgrading");
  const Case cases[] = {
      {"exactly 20% free", formattedDrive(1000, 200), "C:", QString("20% free"), std::nullopt},
      {"exactly 10% free", formattedDrive(1000, 100), "C:", QString("10% free"), low},
      {"just under 10%", formattedDrive(1000, 99), "C:", QString("10% free"), critical},
      {"19.9% free", formattedDrive(1000, 199), "C:", QString("20% free"), low},
      {"zero capacity", formattedDrive(0, 0), "C:", QString("0% free"), critical},
      {"no partition", noPartition, "No partition", std::nullopt, std::nullopt},
      {"unformatted", unformatted, "Unformatted", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriveCardTexts card = driveCardTexts(c.drive, false);
    EXPECT_EQ(card.title, QString::fromUtf8(c.title));
    EXPECT_EQ(card.subtitle, c.subtitle);
    EXPECT_EQ(card.spaceWarning, c.warning);
  }
}

// The same drive is rendered twice and only the benchmarking flag differs, so each difference
// between the two cards comes from that flag.
TEST(DriveCard, SpinnerWhileBenchmarkingHidesIconAndEstimate) {
  DriveInfo d = formattedDrive(1000, 500);
  d.healthEstimated = true;
  d.isUsbFlash = true;

  const DriveCardTexts idle = driveCardTexts(d, false);
  EXPECT_FALSE(idle.spinner);
  ASSERT_TRUE(idle.health);
  EXPECT_EQ(idle.health->text, "95%");
  EXPECT_TRUE(idle.estimated);
  EXPECT_TRUE(idle.removable);

  const DriveCardTexts busy = driveCardTexts(d, true);
  EXPECT_TRUE(busy.spinner);
  EXPECT_FALSE(busy.health);
  EXPECT_FALSE(busy.estimated);
  // Being removable describes the device and not the measurement, so it stays visible while the
  // health figure is being worked out.
  EXPECT_TRUE(busy.removable);
  EXPECT_EQ(texts::kEstimated, QString::fromUtf8("\u26A0 Estimated"));
}

// The comparison line needs a life percentage from the other tool, but not a health figure of our
// own. Our figure is rounded to a whole number: 87.5 reads 88.
TEST(DriveCard, CrystalDiskInfoLine) {
  DriveInfo d = formattedDrive(1000, 500);
  d.healthPercent = 87.5;
  d.cdiComparison = CdiComparison{.lifePercent = 91};
  EXPECT_EQ(driveCardTexts(d, false).cdiLine, "CDI: 91% life | CV: 88% health");

  d.healthPercent.reset();
  const DriveCardTexts unknown = driveCardTexts(d, false);
  EXPECT_EQ(unknown.cdiLine, "CDI: 91% life | CV: Unknown health");
  EXPECT_EQ(unknown.health->text, "Unknown");
  EXPECT_EQ(unknown.health->icon, HealthIconKind::help);

  // This comparison holds a status but no life percentage, so there is nothing to set beside our
  // figure and the line is left out.
  d.cdiComparison = CdiComparison{.healthStatus = 1};
  EXPECT_FALSE(driveCardTexts(d, false).cdiLine);
}

// Capacity is printed with one decimal, so 79.95 reads 80.0 while its colour still follows the
// exact value.
TEST(BatteryCard, TextsAndAbsentBattery) {
  BatteryInfo b;
  b.exists = true;
  b.capacityPercent = 79.95;
  b.issues = {"High cycle count (612)", "Battery wear"};
  const BatteryCardTexts card = batteryCardTexts(b);
  EXPECT_TRUE(card.visible);
  EXPECT_EQ(card.title, "Battery");
  EXPECT_EQ(card.capacityLine, "80.0% of original capacity");
  // The icon reads 80 but the value is below the band.
  EXPECT_EQ(card.health.color, ColorRole::amber);
  EXPECT_EQ(card.issues, (std::vector<QString>{"High cycle count (612)", "Battery wear"}));

  // Only the flag changes; the capacity and issues stay filled in, so visibility must depend on
  // the flag and not on leftover data.
  b.exists = false;
  EXPECT_FALSE(batteryCardTexts(b).visible);
}

// Ages are cut down to whole units, never rounded up: 59 minutes 59 seconds is still "59m ago",
// and 9 days 23 hours is "9d ago". A missing time reads "never".
TEST(TimeAgo, Bands) {
  const Timestamp now = std::chrono::system_clock::now();
  struct Case {
    std::optional<std::chrono::system_clock::duration> age;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, "never"},
      {0s, "0s ago"},
      {59s + 999ms, "59s ago"},
      {60s, "1m ago"},
      {59min + 59s, "59m ago"},
      {60min, "1h ago"},
      {23h + 59min, "23h ago"},
      {24h, "1d ago"},
      {24h * 9 + 23h, "9d ago"},
      {-5min, "0s ago"},  // a time in the future
  };
  for (const Case& c : cases) {
    // Subtracting from one fixed now keeps the edges exact; a negative age of 5 minutes gives a
    // time 5 minutes ahead of it.
    const std::optional<Timestamp> at =
        c.age ? std::optional<Timestamp>(now - *c.age) : std::nullopt;
    EXPECT_EQ(timeAgo(at, now), c.text);
  }
  EXPECT_EQ(lastScannedText(now - 90s, now), "Last scanned: 1m ago");
}

// The colour is chosen from the status text alone, so rewording a status can change its colour.
TEST(HomeTexts, StatusColourAndEmptyState) {
  EXPECT_EQ(uploadStatusColor(QString::fromUtf8("\u2601\uFE0F Upload failed \u2014 will retry")),
            ColorRole::red);
  EXPECT_EQ(uploadStatusColor(QString::fromUtf8("\u2601\uFE0F Sync pending \u2014 will retry")),
            ColorRole::green);
  EXPECT_EQ(uploadStatusColor("No drives detected"), ColorRole::red);
  // Without an error the scanner's own reason stands; an error wins over it.
  EXPECT_EQ(emptyStateText(std::nullopt, "no disks under /sys/block"), "no disks under /sys/block");
  EXPECT_EQ(emptyStateText(QString("Error scanning drives: boom"), "no disks under /sys/block"),
            "Scan error: Error scanning drives: boom");
}

}  // namespace
}  // namespace corvell
