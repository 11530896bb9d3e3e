#pragma once

// A small line chart of a percentage over time (drive health, battery capacity) with the status
// bands shaded behind it, drawn with QPainter. Hovering a point shows its date and value.

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/format.h"
#include "gui/models/history_series.h"

namespace corvell {

class TrendChart : public QWidget {
  Q_OBJECT

 public:
  explicit TrendChart(QWidget* parent = nullptr);

  // Points in any order; they are drawn by time.
  void setSeries(std::vector<TrendPoint> points);
  void setBands(TrendBands bands);
  // The values drawn from the plot's bottom to its top; 0..100 unless set.
  void setRange(double low, double high);
  // Zooms to the series: from 10 below its lowest value or the caution band (whichever is
  // lower), in tens, up to 100, so a drop of a few points is visible.
  void fitRange();
  const std::vector<TrendPoint>& series() const { return points_; }
  TrendBands bands() const { return bands_; }
  double rangeLow() const { return low_; }
  double rangeHigh() const { return high_; }

  // The shaded area, between the scale on the left and the dates below.
  QRectF frameRect() const;
  // Inside the frame by a point's size: where values rangeLow()..rangeHigh() are drawn.
  QRectF plotRect() const;
  // The dates under the time axis: where (x) and what ("2026-05-04"), oldest first.
  std::vector<std::pair<double, QString>> dateLabels() const;
  // Where point `index` (of series()) is drawn. A single point sits in the middle; the time
  // axis spans a day at least, ending at the newest point.
  QPointF pointPosition(size_t index) const;
  // The point within a few pixels of `pos`, the nearest one.
  std::optional<size_t> pointNear(QPointF pos) const;
  // "2026-12-15 07:00  90.0%" (local time).
  QString pointText(size_t index) const;

  QSize sizeHint() const override { return {320, 120}; }
  QSize minimumSizeHint() const override { return {120, 60}; }

  // Band and line colours, shared with the tests.
  static QColor goodBandColor();
  static QColor cautionBandColor();
  static QColor badBandColor();
  static QColor lineColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  double yFor(double value) const;

  std::vector<TrendPoint> points_;
  TrendBands bands_ = TrendBands::drive();
  double low_ = 0;
  double high_ = 100;
  std::optional<size_t> hovered_;
};

}  // namespace corvell
