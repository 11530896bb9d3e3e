/*
 * Draws a turning three-quarter arc, driven by a timer that runs only while the widget is shown,
 * so a hidden spinner causes no wake-ups.
 */
#include "gui/widgets/spinner.h"

#include <QPainter>

namespace corvell {

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
  setFixedSize(diameter, diameter);
  timer_.setInterval(40);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 40 ms make a full turn in about 480 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

QSize Spinner::sizeHint() const { return {diameter_, diameter_}; }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal width = qMax(2.0, diameter_ / 9.0);
  p.setPen(QPen(QColor("#2196F3"), width, Qt::SolidLine, Qt::RoundCap));
  const QRectF r = QRectF(rect()).adjusted(width, width, -width, -width);
  // Positive angles run counter-clockwise, so the minus sign turns the arc clockwise.
  p.drawArc(r, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace corvell
