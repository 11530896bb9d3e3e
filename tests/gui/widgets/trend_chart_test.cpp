#include "gui/widgets/trend_chart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QToolTip>

namespace corvell {
namespace {

using std::chrono::days;

const Timestamp kT0 = Timestamp(std::chrono::hours(24 * 20000));

// 220 x 112 leaves a 208 x 100 plot at (6, 6): one pixel per percent, y = 106 - value.
TEST(TrendChart, KnownSeriesIsDrawnWhereItShouldBeOverTheBands) {
  TrendChart chart;
  chart.resize(220, 112);
  chart.setSeries({{kT0 + days(2), 60}, {kT0, 95}, {kT0 + days(1), 85}});  // drawn by time
  EXPECT_EQ(chart.plotRect(), QRectF(6, 6, 208, 100));
  EXPECT_EQ(chart.pointPosition(0), QPointF(6, 11));
  EXPECT_EQ(chart.pointPosition(1), QPointF(110, 21));
  EXPECT_EQ(chart.pointPosition(2), QPointF(214, 46));

  const QImage image = chart.grab().toImage();
  const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
  const auto isLine = [](QColor c) { return c.blue() > 150 && c.blue() > c.red() + 60; };
  // The points and the line between them.
  EXPECT_TRUE(isLine(at(110, 21)));
  EXPECT_TRUE(isLine(at(214, 46)));
  EXPECT_TRUE(isLine(at(160, 33)));
  // Away from the line: the good band above 90, caution from 80, bad below.
  const QColor good = at(40, 8), caution = at(40, 22), bad = at(160, 90);
  EXPECT_GT(good.green(), good.red() + 10) << good.name().toStdString();
  EXPECT_GT(caution.red(), caution.blue() + 10) << caution.name().toStdString();
  EXPECT_GT(caution.green(), caution.blue() + 10) << caution.name().toStdString();
  EXPECT_GT(bad.red(), bad.green() + 10) << bad.name().toStdString();

  // The battery's bands move the caution band down to 50..80.
  chart.setBands(TrendBands::battery());
  const QColor nowGood = chart.grab().toImage().pixelColor(160, 22);  // value 84
  EXPECT_GT(nowGood.green(), nowGood.red() + 10) << nowGood.name().toStdString();
}

TEST(TrendChart, HoverShowsTheDateAndValue) {
  TrendChart chart;
  chart.resize(220, 112);
  chart.setSeries({{kT0, 95}, {kT0 + days(1), 85}});
  EXPECT_EQ(chart.pointNear({212, 23}), 1u);
  EXPECT_FALSE(chart.pointNear({60, 60}));
  EXPECT_TRUE(chart.pointText(1).endsWith("  85.0%")) << chart.pointText(1).toStdString();
  EXPECT_TRUE(chart.pointText(1).startsWith(
      QDateTime::fromMSecsSinceEpoch(24LL * 20001 * 3600 * 1000).toString("yyyy-MM-dd")));

  chart.show();
  QMouseEvent move(QEvent::MouseMove, QPointF(213, 20), chart.mapToGlobal(QPointF(213, 20)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&chart, &move);
  EXPECT_EQ(QToolTip::text(), chart.pointText(1));
  QToolTip::hideText();
}

TEST(TrendChart, EmptyAndSinglePointSeries) {
  TrendChart chart;
  chart.resize(220, 112);
  // Nothing stored yet: the bands alone, and no point to hover.
  const QImage empty = chart.grab().toImage();
  EXPECT_GT(empty.pixelColor(20, 8).green(), empty.pixelColor(20, 8).red());
  EXPECT_FALSE(chart.pointNear({110, 56}));

  chart.setSeries({{kT0, 72.5}});
  EXPECT_EQ(chart.pointPosition(0), QPointF(110, 33.5));
  EXPECT_EQ(chart.pointNear({111, 34}), 0u);
  const QImage one = chart.grab().toImage();
  const QColor dot = one.pixelColor(110, 33);
  EXPECT_GT(dot.blue(), dot.red() + 60) << dot.name().toStdString();

  // Two scans an hour apart are not a trend across the chart: the axis spans a day, ending at
  // the newest point.
  chart.setSeries({{kT0, 72.5}, {kT0 + std::chrono::hours(1), 72.5}});
  EXPECT_EQ(chart.pointPosition(1).x(), 214);
  EXPECT_NEAR(chart.pointPosition(0).x(), 214 - 208.0 / 24, 1e-9);
}

// A drive between 95 and 84 would sit in the top sixth of a 0..100 chart: the range is zoomed.
TEST(TrendChart, FitRangeZoomsToTheSeriesAndItsBands) {
  TrendChart chart;
  chart.resize(220, 112);
  const struct {
    std::vector<TrendPoint> series;
    TrendBands bands;
    double low;
  } cases[] = {
      {{{kT0, 95}, {kT0 + days(1), 84}}, TrendBands::drive(), 70},  // the caution band, less 10
      {{{kT0, 41}}, TrendBands::drive(), 30},                       // the lowest value, less 10
      {{{kT0, 3}}, TrendBands::drive(), 0},
      {{{kT0, 79}}, TrendBands::battery(), 40},
      {{}, TrendBands::drive(), 70},
  };
  for (const auto& c : cases) {
    chart.setBands(c.bands);
    chart.setSeries(c.series);
    chart.fitRange();
    EXPECT_EQ(chart.rangeLow(), c.low);
    EXPECT_EQ(chart.rangeHigh(), 100);
  }
  // 70..100 over 100 pixels: 84 is 14/30 of the way up.
  chart.setBands(TrendBands::drive());
  chart.setSeries({{kT0, 95}, {kT0 + days(1), 84}});
  chart.fitRange();
  EXPECT_NEAR(chart.pointPosition(1).y(), 106 - 100.0 * 14 / 30, 1e-9);
}

}  // namespace
}  // namespace corvell
