// The icon's figure in a 64 x 64 design grid, scaled to any size.
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace quorvel {

// Paints the figure in grid coordinates that a single scale maps to the requested size, which must
// be positive since a null image cannot be painted on. appIcon calls this once per size, so each
// pixmap is drawn afresh instead of resampled.
QImage appIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);

  QPainterPath tile;
  tile.addRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  painter.fillPath(tile, QColor(0x1f, 0x3a, 0x93));

  const QPointF a(32, 9), b(56, 52), c(8, 52);
  // Edge midpoints (44, 30.5), (32, 52) and (20, 30.5); the four triangles share them.
  const QPointF ab = (a + b) / 2, bc = (b + c) / 2, ca = (c + a) / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xc9, 0xd3, 0xe6));
  painter.drawPolygon(QPolygonF({a, ab, ca}));
  painter.setBrush(QColor(0x9f, 0xae, 0xcc));
  painter.drawPolygon(QPolygonF({ab, b, bc}));
  painter.setBrush(QColor(0x7d, 0x8f, 0xb5));
  painter.drawPolygon(QPolygonF({ca, bc, c}));
  painter.setBrush(QColor(0xe8, 0xed, 0xf5));
  painter.drawPolygon(QPolygonF({ab, bc, ca}));

  // The control triangle's edges in red, as the viewer traces them.
  QPen red(QColor(0xe0, 0x20, 0x20));
  // The width is in grid units and scales too: 0.75 pixel at size 16, 12 at 256.
  red.setWidthF(3.0);
  red.setJoinStyle(Qt::RoundJoin);
  painter.setPen(red);
  painter.setBrush(Qt::NoBrush);
  painter.drawPolygon(QPolygonF({a, b, c}));
  // Detaches the painter before its image is returned.
  painter.end();
  return image;
}

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
  return icon;
}

}  // namespace quorvel
