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

// 246 x 130 leaves a 200 x 100 plot at (35, 11): the scale's gutter on the left, the dates'
// below, and a point's width between the shaded frame and the plot. One pixel per percent,
// y = 111 - value.
constexpr int kWidth = 246, kHeight = 130;

bool isLine(QColor c) {
  return c.blue() > 150 && c.blue() > c.red() + 60;
}

TEST(TrendChart, KnownSeriesIsDrawnWhereItShouldBeOverTheBands) {
  TrendChart chart;
  chart.resize(kWidth, kHeight);
  chart.setSeries({{kT0 + days(2), 60}, {kT0, 95}, {kT0 + days(1), 85}});  // drawn by time
  EXPECT_EQ(chart.plotRect(), QRectF(35, 11, 200, 100));
  EXPECT_EQ(chart.pointPosition(0), QPointF(35, 16));
  EXPECT_EQ(chart.pointPosition(1), QPointF(135, 26));
  EXPECT_EQ(chart.pointPosition(2), QPointF(235, 51));

  const QImage image = chart.grab().toImage();
  const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
  // The points and the line between them.
  EXPECT_TRUE(isLine(at(135, 26)));
  EXPECT_TRUE(isLine(at(235, 51)));
  EXPECT_TRUE(isLine(at(185, 38)));
  // Away from the line: the good band above 90, caution from 80, bad below.
  const QColor good = at(60, 8), caution = at(60, 28), bad = at(160, 95);
  EXPECT_GT(good.green(), good.red() + 10) << good.name().toStdString();
  EXPECT_GT(caution.red(), caution.blue() + 10) << caution.name().toStdString();
  EXPECT_GT(caution.green(), caution.blue() + 10) << caution.name().toStdString();
  EXPECT_GT(bad.red(), bad.green() + 10) << bad.name().toStdString();

  // The battery's bands move the caution band down to 50..80.
  chart.setBands(TrendBands::battery());
  const QColor nowGood = chart.grab().toImage().pixelColor(200, 27);  // value 84
  EXPECT_GT(nowGood.green(), nowGood.red() + 10) << nowGood.name().toStdString();
}

// What once went wrong: a point at 100 % cut by the top edge, the "90%" label over the newest
// point, no dates. The scale sits in its gutter, the dates under the axis, every point whole
// inside the frame.
TEST(TrendChart, PointsStayInsideAndNoLabelCoversThem) {
  TrendChart chart;
  chart.resize(kWidth, kHeight);
  chart.setSeries({{kT0, 100}, {kT0 + days(30), 96}, {kT0 + days(60), 90}});
  const QRectF frame = chart.frameRect();
  const QImage image = chart.grab().toImage();
  for (std::size_t i = 0; i < chart.series().size(); ++i) {
    const QPointF p = chart.pointPosition(i);
    SCOPED_TRACE(i);
    EXPECT_TRUE(frame.adjusted(3, 3, -3, -3).contains(p));
    EXPECT_TRUE(isLine(image.pixelColor(p.toPoint())));  // nothing written over it
  }
  // The scale's labels left of the frame, the dates below it: text there, none in the plot.
  const auto inked = [&](QRectF area) {
    int n = 0;
    for (int x = static_cast<int>(area.left()); x < area.right(); ++x)
      for (int y = static_cast<int>(area.top()); y < area.bottom(); ++y)
        if (image.pixelColor(x, y).lightness() < 160) ++n;
    return n;
  };
  EXPECT_GT(inked(QRectF(0, 0, frame.left(), kHeight)), 10);
  EXPECT_GT(
      inked(QRectF(frame.left(), frame.bottom() + 1, frame.width(), kHeight - frame.bottom() - 1)),
      10);
  const auto dates = chart.dateLabels();
  ASSERT_EQ(dates.size(), 2u);
  const auto day = [](Timestamp t) {
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count())
        .toString("yyyy-MM-dd");
  };
  EXPECT_EQ(dates.front().second, day(kT0));
  EXPECT_EQ(dates.back().second, day(kT0 + days(60)));
  // A wide chart has room for one between.
  chart.resize(500, kHeight);
  EXPECT_EQ(chart.dateLabels().size(), 3u);
  EXPECT_EQ(chart.dateLabels()[1].second, day(kT0 + days(30)));
}

TEST(TrendChart, HoverShowsTheDateAndValue) {
  TrendChart chart;
  chart.resize(kWidth, kHeight);
  chart.setSeries({{kT0, 95}, {kT0 + days(1), 85}});
  EXPECT_EQ(chart.pointNear({233, 28}), 1u);
  EXPECT_FALSE(chart.pointNear({80, 70}));
  EXPECT_TRUE(chart.pointText(1).endsWith("  85.0%")) << chart.pointText(1).toStdString();
  EXPECT_TRUE(chart.pointText(1).startsWith(
      QDateTime::fromMSecsSinceEpoch(24LL * 20001 * 3600 * 1000).toString("yyyy-MM-dd")));

  chart.show();
  QMouseEvent move(QEvent::MouseMove, QPointF(234, 25), chart.mapToGlobal(QPointF(234, 25)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&chart, &move);
  EXPECT_EQ(QToolTip::text(), chart.pointText(1));
  QToolTip::hideText();
}

TEST(TrendChart, EmptyAndSinglePointSeries) {
  TrendChart chart;
  chart.resize(kWidth, kHeight);
  // Nothing stored yet: the bands alone, and no point to hover.
  const QImage empty = chart.grab().toImage();
  EXPECT_GT(empty.pixelColor(60, 8).green(), empty.pixelColor(60, 8).red());
  EXPECT_FALSE(chart.pointNear({135, 60}));
  EXPECT_TRUE(chart.dateLabels().empty());

  chart.setSeries({{kT0, 72.5}});
  EXPECT_EQ(chart.pointPosition(0), QPointF(135, 38.5));
  EXPECT_EQ(chart.pointNear({136, 39}), 0u);
  const QImage one = chart.grab().toImage();
  const QColor dot = one.pixelColor(135, 38);
  EXPECT_GT(dot.blue(), dot.red() + 60) << dot.name().toStdString();
  EXPECT_EQ(chart.dateLabels().size(), 1u);

  // Two scans an hour apart are not a trend across the chart: the axis spans a day, ending at
  // the newest point.
  chart.setSeries({{kT0, 72.5}, {kT0 + std::chrono::hours(1), 72.5}});
  EXPECT_EQ(chart.pointPosition(1).x(), 235);
  EXPECT_NEAR(chart.pointPosition(0).x(), 235 - 200.0 / 24, 1e-9);
}

// A drive between 95 and 84 would sit in the top sixth of a 0..100 chart: the range is zoomed.
TEST(TrendChart, FitRangeZoomsToTheSeriesAndItsBands) {
  TrendChart chart;
  chart.resize(kWidth, kHeight);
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
  EXPECT_NEAR(chart.pointPosition(1).y(), 111 - 100.0 * 14 / 30, 1e-9);
}

}  // namespace
}  // namespace corvell
