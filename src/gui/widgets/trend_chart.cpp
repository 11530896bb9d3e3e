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
constexpr double kPointRadius = 3;
constexpr double kHoverDistance = 8;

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

QRectF TrendChart::plotRect() const {
  return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

double TrendChart::yFor(double value) const {
  const QRectF plot = plotRect();
  return plot.bottom() - std::clamp(value, 0.0, 100.0) / 100.0 * plot.height();
}

QPointF TrendChart::pointPosition(size_t index) const {
  const QRectF plot = plotRect();
  const TrendPoint& p = points_.at(index);
  const qint64 first = msOf(points_.front().time);
  const qint64 span = msOf(points_.back().time) - first;
  const double x = span <= 0
                       ? plot.center().x()
                       : plot.left() + plot.width() * static_cast<double>(msOf(p.time) - first) /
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

  const auto band = [&](double from, double to, const QColor& color) {
    painter.fillRect(QRectF(QPointF(plot.left(), yFor(to)), QPointF(plot.right(), yFor(from))),
                     color);
  };
  band(bands_.good, 100, goodBandColor());
  band(bands_.caution, bands_.good, cautionBandColor());
  band(0, bands_.caution, badBandColor());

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
