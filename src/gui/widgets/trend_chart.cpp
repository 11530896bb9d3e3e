#include "gui/widgets/trend_chart.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvell {

namespace {

constexpr double kMargin = 6;
// The gutters outside the shaded frame: the band limits on the left, the dates below. Nothing
// is written over the plot, so no label covers a point.
constexpr double kAxisLeft = 30;
constexpr double kAxisBottom = 14;
constexpr double kPointRadius = 3;
// Between the frame's edge and the values' extremes: a point at 100 % or at the newest time is
// drawn whole, inside the frame.
constexpr double kInset = kPointRadius + 2;
constexpr double kHoverDistance = 8;
constexpr qint64 kMinSpanMs = 24LL * 60 * 60 * 1000;

qint64 msOf(Timestamp t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Translucent, so the bands read on the light and the dark theme alike.
QColor TrendChart::goodBandColor() {
  return QColor(46, 160, 67, 48);
}
QColor TrendChart::cautionBandColor() {
  return QColor(230, 160, 0, 56);
}
QColor TrendChart::badBandColor() {
  return QColor(215, 58, 73, 56);
}
QColor TrendChart::lineColor() {
  return QColor(33, 110, 200);
}

void TrendChart::setSeries(std::vector<TrendPoint> points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const TrendPoint& a, const TrendPoint& b) { return a.time < b.time; });
  points_ = std::move(points);
  hovered_.reset();
  update();
}

void TrendChart::setBands(TrendBands bands) {
  bands_ = bands;
  update();
}

void TrendChart::setRange(double low, double high) {
  if (!(high > low)) return;
  low_ = low;
  high_ = high;
  update();
}

void TrendChart::fitRange() {
  double lowest = bands_.caution;
  for (const TrendPoint& p : points_) lowest = std::min(lowest, p.value);
  setRange(std::clamp(std::floor((lowest - 10) / 10) * 10, 0.0, 90.0), 100);
}

QRectF TrendChart::frameRect() const {
  return QRectF(rect()).adjusted(kAxisLeft, kMargin, -kMargin, -kAxisBottom);
}

QRectF TrendChart::plotRect() const {
  return frameRect().adjusted(kInset, kInset, -kInset, -kInset);
}

double TrendChart::yFor(double value) const {
  const QRectF plot = plotRect();
  return plot.bottom() - (std::clamp(value, low_, high_) - low_) / (high_ - low_) * plot.height();
}

std::vector<std::pair<double, QString>> TrendChart::dateLabels() const {
  std::vector<std::pair<double, QString>> labels;
  if (points_.empty()) return labels;
  const auto dateAt = [](qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd"));
  };
  const QRectF plot = plotRect();
  const qint64 last = msOf(points_.back().time);
  if (points_.size() == 1) return {{plot.center().x(), dateAt(last)}};
  const qint64 span = std::max<qint64>(last - msOf(points_.front().time), kMinSpanMs);
  // The newest date at the right end, the oldest the axis shows at the left, one between when
  // the chart is wide enough to keep them apart.
  const int count = plot.width() >= 300 ? 3 : 2;
  for (int k = 0; k < count; ++k) {
    const double share = static_cast<double>(k) / (count - 1);
    labels.emplace_back(
        plot.left() + share * plot.width(),
        dateAt(last - static_cast<qint64>((1 - share) * static_cast<double>(span))));
  }
  return labels;
}

QPointF TrendChart::pointPosition(size_t index) const {
  const QRectF plot = plotRect();
  const TrendPoint& p = points_.at(index);
  const qint64 last = msOf(points_.back().time);
  // A day at least: scans minutes apart (a Refresh or two) gather at the right end instead of
  // reading as a trend across the whole chart.
  const qint64 span = std::max<qint64>(last - msOf(points_.front().time), kMinSpanMs);
  const double x = points_.size() == 1
                       ? plot.center().x()
                       : plot.right() - plot.width() * static_cast<double>(last - msOf(p.time)) /
                                            static_cast<double>(span);
  return {x, yFor(p.value)};
}

std::optional<size_t> TrendChart::pointNear(QPointF pos) const {
  std::optional<size_t> best;
  double bestDistance = kHoverDistance;
  for (size_t i = 0; i < points_.size(); ++i) {
    const QPointF d = pointPosition(i) - pos;
    const double distance = std::hypot(d.x(), d.y());
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

QString TrendChart::pointText(size_t index) const {
  const TrendPoint& p = points_.at(index);
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(msOf(p.time));
  return at.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral("  ") +
         QString::fromStdString(formatFixed(p.value, 1)) + QLatin1Char('%');
}

void TrendChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plot = plotRect();
  const QRectF frame = frameRect();

  // The bands fill the frame; the top and bottom bands reach its edges past the inset.
  const auto yOrEdge = [&](double value) {
    if (value >= high_) return frame.top();
    if (value <= low_) return frame.bottom();
    return yFor(value);
  };
  const auto band = [&](double from, double to, const QColor& color) {
    painter.fillRect(
        QRectF(QPointF(frame.left(), yOrEdge(to)), QPointF(frame.right(), yOrEdge(from))), color);
  };
  band(bands_.good, high_, goodBandColor());
  band(bands_.caution, bands_.good, cautionBandColor());
  band(low_, bands_.caution, badBandColor());

  // The scale in the left gutter (it is zoomed, so the reader needs it), the dates below.
  QFont small = font();
  small.setPixelSize(9);
  painter.setFont(small);
  painter.setPen(palette().color(QPalette::PlaceholderText));
  std::vector<double> limits{high_};
  for (const double limit : {bands_.good, bands_.caution})
    if (limit > low_ && limit < high_) limits.push_back(limit);
  limits.push_back(low_);
  double lastBottom = -1e9;
  for (const double limit : limits) {
    const QRectF box(0, yFor(limit) - 6, kAxisLeft - 4, 12);
    if (box.top() < lastBottom) continue;  // too close to the one above to be read
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(limit, 'f', 0) + QLatin1Char('%'));
    lastBottom = box.bottom();
  }
  const std::vector<std::pair<double, QString>> dates = dateLabels();
  for (std::size_t k = 0; k < dates.size(); ++k) {
    const double width = 70;
    double left = dates[k].first - width / 2;
    Qt::Alignment align = Qt::AlignHCenter;
    if (dates.size() > 1 && k == 0) {
      left = frame.left();
      align = Qt::AlignLeft;
    } else if (dates.size() > 1 && k + 1 == dates.size()) {
      left = frame.right() - width;
      align = Qt::AlignRight;
    }
    painter.drawText(QRectF(left, frame.bottom() + 1, width, kAxisBottom - 1),
                     align | Qt::AlignVCenter, dates[k].second);
  }

  if (points_.empty()) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(plot, Qt::AlignCenter, tr("No history yet"));
    return;
  }

  QPen line(lineColor(), 2);
  painter.setPen(line);
  if (points_.size() > 1) {
    QPainterPath path(pointPosition(0));
    for (size_t i = 1; i < points_.size(); ++i) path.lineTo(pointPosition(i));
    painter.drawPath(path);
  }
  // Dots only where they can be told apart; a long series reads as its line.
  const bool dots = points_.size() == 1 || plot.width() / static_cast<double>(points_.size()) >= 6;
  painter.setBrush(lineColor());
  for (size_t i = 0; i < points_.size(); ++i) {
    if (!dots && hovered_ != i) continue;
    const double r = hovered_ == i ? kPointRadius + 1.5 : kPointRadius;
    painter.drawEllipse(pointPosition(i), r, r);
  }
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
  const std::optional<size_t> near = pointNear(event->position());
  if (near != hovered_) {
    hovered_ = near;
    update();
  }
  if (near) {
    QToolTip::showText(event->globalPosition().toPoint(), pointText(*near), this);
  } else {
    QToolTip::hideText();
  }
  QWidget::mouseMoveEvent(event);
}

void TrendChart::leaveEvent(QEvent* event) {
  hovered_.reset();
  QToolTip::hideText();
  update();
  QWidget::leaveEvent(event);
}

}  // namespace corvell
