/*
 * Draws each icon from lines, arcs and paths whose coordinates are fractions of the icon's side,
 * so one description serves every size. paintIcon does the drawing into any painter, iconPixmap
 * gives it a transparent pixmap to draw on, and makeIcon wraps that pixmap for buttons. The colour
 * is baked into the result, so callers must ask for a new icon when the theme changes. Angles
 * passed to drawArc are in sixteenths of a degree, counted counter-clockwise from three o'clock.
 */
#include "gui/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace corvell {

namespace {

// Starts at the bottom tip, climbs the left side to the notch and comes down the right as its
// mirror image: 0.27 pairs with 0.73 and 0.4 with 0.6. Some control points lie 5% of the width
// outside the box, but the curve itself stays within it.
QPainterPath heartPath(const QRectF& r) {
  const qreal w = r.width();
  const qreal h = r.height();
  const qreal x = r.left();
  const qreal y = r.top();
  QPainterPath path;
  path.moveTo(x + w * 0.5, y + h * 0.9);
  path.cubicTo(x + w * 0.05, y + h * 0.6, x - w * 0.05, y + h * 0.25, x + w * 0.27, y + h * 0.14);
  path.cubicTo(x + w * 0.4, y + h * 0.1, x + w * 0.47, y + h * 0.2, x + w * 0.5, y + h * 0.27);
  path.cubicTo(x + w * 0.53, y + h * 0.2, x + w * 0.6, y + h * 0.1, x + w * 0.73, y + h * 0.14);
  path.cubicTo(x + w * 1.05, y + h * 0.25, x + w * 0.95, y + h * 0.6, x + w * 0.5, y + h * 0.9);
  path.closeSubpath();
  return path;
}

}  // namespace

void paintIcon(QPainter& p, const QRectF& rect, IconKind kind, const QColor& colour) {
  // The pen, brush, font and composition mode change below, and restore() at the end gives the
  // caller's back. A case must therefore leave by break, never by return.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The icon is the largest centred square that fits: a rect of 40 by 20 at the origin gives s =
  // 20 and a square starting at x = 10.
  const qreal s = qMin(rect.width(), rect.height());
  const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
  // The line grows with the icon but never gets thinner than 1.5: s = 22 gives 2, while s = 11
  // would give 1 and is raised.
  const qreal stroke = qMax<qreal>(1.5, s / 11.0);
  QPen pen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF inner = r.adjusted(s * 0.16, s * 0.16, -s * 0.16, -s * 0.16);

  switch (kind) {
    case IconKind::refresh: {
      // The arc runs from 60 to 350 degrees and leaves a gap of 70 on the right, with the arrow
      // head at its 60-degree end.
      p.drawArc(inner, 60 * 16, 290 * 16);
      const qreal a = qDegreesToRadians(60.0);
      // The sine is subtracted because y grows downwards while the angle is counted upwards.
      const QPointF tip(inner.center().x() + inner.width() / 2 * qCos(a),
                        inner.center().y() - inner.height() / 2 * qSin(a));
      QPainterPath arrow;
      arrow.moveTo(tip + QPointF(-s * 0.02, -s * 0.2));
      arrow.lineTo(tip + QPointF(s * 0.1, s * 0.02));
      arrow.lineTo(tip + QPointF(-s * 0.14, s * 0.06));
      arrow.closeSubpath();
      p.setBrush(colour);
      p.drawPath(arrow);
      break;
    }
    case IconKind::settings: {
      p.setBrush(Qt::NoBrush);
      const QPointF c = r.center();
      // Eight teeth, 45 degrees apart, start just outside the ring's radius of 0.25 and reach out
      // to 0.4.
      for (int i = 0; i < 8; ++i) {
        const qreal a = qDegreesToRadians(i * 45.0);
        p.drawLine(c + QPointF(qCos(a), qSin(a)) * s * 0.26, c + QPointF(qCos(a), qSin(a)) * s * 0.4);
      }
      p.drawEllipse(c, s * 0.25, s * 0.25);
      p.drawEllipse(c, s * 0.09, s * 0.09);
      break;
    }
    case IconKind::wrench: {
      QPen thick = pen;
      // Only the handle uses the heavier pen; the jaw goes back to the normal one.
      thick.setWidthF(stroke * 1.6);
      p.setPen(thick);
      const QPointF a(r.left() + s * 0.24, r.bottom() - s * 0.24);
      const QPointF b(r.left() + s * 0.58, r.top() + s * 0.42);
      p.drawLine(a, b);
      p.setPen(pen);
      // The arc ends at 240 degrees, which leaves the jaw open by 90 degrees at the bottom.
      p.drawArc(QRectF(r.left() + s * 0.5, r.top() + s * 0.14, s * 0.36, s * 0.36), -30 * 16,
                270 * 16);
      break;
    }
    case IconKind::back: {
      QPainterPath path;
      path.moveTo(r.left() + s * 0.8, r.center().y());
      path.lineTo(r.left() + s * 0.2, r.center().y());
      // The second moveTo starts a new stroke, so the arrow head is not joined to the end of the
      // shaft.
      path.moveTo(r.left() + s * 0.45, r.top() + s * 0.25);
      path.lineTo(r.left() + s * 0.2, r.center().y());
      path.lineTo(r.left() + s * 0.45, r.bottom() - s * 0.25);
      p.drawPath(path);
      break;
    }
    case IconKind::heart: {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawPath(heartPath(r.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06)));
      break;
    }
    case IconKind::brokenHeart: {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      const QRectF hr = r.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06);
      p.drawPath(heartPath(hr));
      // The crack: a zig-zag cut out of the heart.
      QPen crack(Qt::transparent, stroke * 0.9, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
      // Clear erases whatever the painter has already put under the line, background included, and
      // ignores the pen's colour. The target needs an alpha channel, and the icon a layer of its
      // own, for the crack to show what lies behind; iconPixmap provides both.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.setPen(crack);
      p.setBrush(Qt::NoBrush);
      QPainterPath zig;
      zig.moveTo(hr.left() + hr.width() * 0.5, hr.top() + hr.height() * 0.22);
      zig.lineTo(hr.left() + hr.width() * 0.42, hr.top() + hr.height() * 0.45);
      zig.lineTo(hr.left() + hr.width() * 0.58, hr.top() + hr.height() * 0.58);
      zig.lineTo(hr.left() + hr.width() * 0.5, hr.top() + hr.height() * 0.9);
      p.drawPath(zig);
      break;
    }
    case IconKind::help: {
      p.drawEllipse(inner.adjusted(-s * 0.06, -s * 0.06, s * 0.06, s * 0.06));
      QFont f = p.font();
      // The size is in pixels, not points, so the mark scales with the ring: s = 22 gives 11.
      f.setPixelSize(qRound(s * 0.5));
      f.setBold(true);
      p.setFont(f);
      p.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case IconKind::storage: {
      const QRectF top(r.left() + s * 0.14, r.top() + s * 0.2, s * 0.72, s * 0.26);
      // The boxes are 0.26 high and 0.34 apart, which leaves a gap of 0.08 between them.
      const QRectF bottom = top.translated(0, s * 0.34);
      p.drawRoundedRect(top, s * 0.05, s * 0.05);
      p.drawRoundedRect(bottom, s * 0.05, s * 0.05);
      p.setBrush(colour);
      p.drawEllipse(QPointF(top.right() - s * 0.12, top.center().y()), s * 0.03, s * 0.03);
      p.drawEllipse(QPointF(bottom.right() - s * 0.12, bottom.center().y()), s * 0.03, s * 0.03);
      break;
    }
    case IconKind::error: {
      p.drawEllipse(inner.adjusted(-s * 0.06, -s * 0.06, s * 0.06, s * 0.06));
      p.drawLine(QPointF(r.center().x(), r.top() + s * 0.3), QPointF(r.center().x(), r.top() + s * 0.56));
      p.setBrush(colour);
      p.drawEllipse(QPointF(r.center().x(), r.top() + s * 0.7), stroke * 0.6, stroke * 0.6);
      break;
    }
    case IconKind::battery: {
      const QRectF body(r.left() + s * 0.12, r.top() + s * 0.3, s * 0.66, s * 0.4);
      p.drawRoundedRect(body, s * 0.05, s * 0.05);
      p.setBrush(colour);
      p.drawRect(QRectF(body.right(), body.center().y() - s * 0.08, s * 0.08, s * 0.16));
      // The filling is a fixed 0.29 of the side wide; it is part of the drawing and does not
      // reflect a real charge.
      p.drawRect(body.adjusted(s * 0.07, s * 0.07, -s * 0.3, -s * 0.07));
      break;
    }
    case IconKind::speed: {
      // A gauge: the upper arc and a needle leaning right.
      const QRectF dial = inner.adjusted(0, s * 0.08, 0, s * 0.08);
      p.drawArc(dial, 0, 180 * 16);
      const QPointF c = dial.center();
      p.drawLine(c, c + QPointF(s * 0.2, -s * 0.2));
      p.setBrush(colour);
      p.drawEllipse(c, stroke, stroke);
      break;
    }
    case IconKind::mail: {
      const QRectF env(r.left() + s * 0.14, r.top() + s * 0.26, s * 0.72, s * 0.48);
      p.drawRoundedRect(env, s * 0.04, s * 0.04);
      // The flap runs from corner to corner through a point just below the middle.
      p.drawPolyline(QPolygonF({env.topLeft(), QPointF(env.center().x(), env.center().y() + s * 0.02),
                                env.topRight()}));
      break;
    }
    case IconKind::phone: {
      const QRectF body(r.left() + s * 0.32, r.top() + s * 0.14, s * 0.36, s * 0.72);
      p.drawRoundedRect(body, s * 0.06, s * 0.06);
      p.drawLine(QPointF(body.center().x() - s * 0.05, body.bottom() - s * 0.1),
                 QPointF(body.center().x() + s * 0.05, body.bottom() - s * 0.1));
      break;
    }
    case IconKind::tag: {
      QPainterPath path;
      path.moveTo(r.left() + s * 0.16, r.top() + s * 0.16);
      path.lineTo(r.left() + s * 0.5, r.top() + s * 0.16);
      path.lineTo(r.left() + s * 0.86, r.top() + s * 0.52);
      path.lineTo(r.left() + s * 0.52, r.top() + s * 0.86);
      path.lineTo(r.left() + s * 0.16, r.top() + s * 0.5);
      path.closeSubpath();
      p.drawPath(path);
      p.drawEllipse(QPointF(r.left() + s * 0.32, r.top() + s * 0.32), s * 0.05, s * 0.05);
      break;
    }
    case IconKind::update: {
      // The arc runs from 200 degrees round to 140, leaving a gap of 60 on the left.
      p.drawArc(inner, 200 * 16, 300 * 16);
      const QPointF c = r.center();
      p.drawLine(c + QPointF(0, -s * 0.12), c + QPointF(0, s * 0.12));
      p.drawPolyline(QPolygonF({c + QPointF(-s * 0.1, s * 0.03), c + QPointF(0, s * 0.13),
                                c + QPointF(s * 0.1, s * 0.03)}));
      break;
    }
    case IconKind::checkCircle: {
      p.drawEllipse(inner.adjusted(-s * 0.06, -s * 0.06, s * 0.06, s * 0.06));
      p.drawPolyline(QPolygonF({QPointF(r.left() + s * 0.32, r.top() + s * 0.52),
                                QPointF(r.left() + s * 0.45, r.top() + s * 0.64),
                                QPointF(r.left() + s * 0.68, r.top() + s * 0.38)}));
      break;
    }
    case IconKind::cancel: {
      p.drawEllipse(inner.adjusted(-s * 0.06, -s * 0.06, s * 0.06, s * 0.06));
      p.drawLine(QPointF(r.left() + s * 0.36, r.top() + s * 0.36), QPointF(r.left() + s * 0.64, r.top() + s * 0.64));
      p.drawLine(QPointF(r.left() + s * 0.64, r.top() + s * 0.36), QPointF(r.left() + s * 0.36, r.top() + s * 0.64));
      break;
    }
    case IconKind::power: {
      // An open ring with a bar through its gap.
      p.drawArc(inner.adjusted(-s * 0.02, -s * 0.02, s * 0.02, s * 0.02), 120 * 16, 300 * 16);
      p.drawLine(QPointF(r.center().x(), r.top() + s * 0.16), QPointF(r.center().x(), r.center().y()));
      break;
    }
    case IconKind::report: {
      // A page with a folded corner and an arrow down into it.
      QPainterPath page;
      page.moveTo(r.left() + s * 0.22, r.top() + s * 0.12);
      page.lineTo(r.left() + s * 0.58, r.top() + s * 0.12);
      page.lineTo(r.left() + s * 0.78, r.top() + s * 0.32);
      page.lineTo(r.left() + s * 0.78, r.top() + s * 0.88);
      page.lineTo(r.left() + s * 0.22, r.top() + s * 0.88);
      page.closeSubpath();
      p.drawPath(page);
      const double x = r.left() + s * 0.5;
      p.drawLine(QPointF(x, r.top() + s * 0.36), QPointF(x, r.top() + s * 0.72));
      p.drawPolyline(
          QPolygonF({QPointF(x - s * 0.13, r.top() + s * 0.59), QPointF(x, r.top() + s * 0.72),
                     QPointF(x + s * 0.13, r.top() + s * 0.59)}));
      break;
    }
  }
  p.restore();
}

// `size` is in logical pixels: 22 at a ratio of 2 allocates 44 by 44 real ones. The ratio must be
// set before the painter is opened, so that paintIcon can draw in a 22 by 22 space and still fill
// the pixmap.
QPixmap iconPixmap(IconKind kind, const QColor& colour, int size, qreal devicePixelRatio) {
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintIcon(painter, QRectF(0, 0, size, size), kind, colour);
  return pixmap;
}

QIcon makeIcon(IconKind kind, const QColor& colour, int size) {
  return QIcon(iconPixmap(kind, colour, size));
}

}  // namespace corvell
