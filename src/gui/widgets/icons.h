#pragma once

// The window's few icons, drawn as vectors in the colour asked for, so they follow the theme
// and stay sharp at any scale. No icon theme is needed on the machine.

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace corvell {

enum class IconKind {
  refresh,
  settings,
  wrench,
  back,
  heart,
  brokenHeart,
  help,
  storage,
  error,
  battery,
  speed,
  mail,
  phone,
  tag,
  update,
  checkCircle,
  cancel,
  power,
  report,  // "Save report…"
};

// Paints `kind` into `rect` with `colour`.
void paintIcon(QPainter& painter, const QRectF& rect, IconKind kind, const QColor& colour);
QPixmap iconPixmap(IconKind kind, const QColor& colour, int size, qreal devicePixelRatio = 2.0);
QIcon makeIcon(IconKind kind, const QColor& colour, int size = 24);

}  // namespace corvell
