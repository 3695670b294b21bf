// The button images: a parcel with an arrow, a question mark, a globe.
#include "RRLauncherImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace RRLauncher {

namespace {

// Install: a parcel that an arrow points into.
void PaintInstall(QPainter& p) {
  p.setPen(QPen(QColor(0x7A, 0x52, 0x2A), 1));
  p.setBrush(QColor(0xD9, 0xA8, 0x6C));
  // Coordinates end in .5 so that the 1-pixel pen, centred on the edge, fills whole pixels and
  // stays crisp under antialiasing: the left edge at 4.5 covers 4 to 5.
  p.drawRect(QRectF(4.5, 15.5, 23, 14));
  p.setBrush(QColor(0xC4, 0x8E, 0x52));
  QPainterPath lid;
  lid.moveTo(4.5, 15.5);
  lid.lineTo(9.5, 11.5);
  lid.lineTo(22.5, 11.5);
  lid.lineTo(27.5, 15.5);
  lid.closeSubpath();
  p.drawPath(lid);
  p.setPen(QPen(QColor(0xF2, 0xE2, 0xC0), 2));
  // The pen's default square cap adds half its width, 1, at both ends, so the strip runs from 15.5
  // to 29.5, the full height of the box.
  p.drawLine(QPointF(16, 16.5), QPointF(16, 28.5));
  QPainterPath arrow;
  arrow.moveTo(12, 1.5);
  arrow.lineTo(20, 1.5);
  arrow.lineTo(20, 10);
  arrow.lineTo(25, 10);
  arrow.lineTo(16, 20);
  arrow.lineTo(7, 10);
  arrow.lineTo(12, 10);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0x1E, 0x6B, 0x1E), 1));
  p.setBrush(QColor(0x3C, 0xB0, 0x3C));
  // Painted last so that the tip at (16, 20) lies over the lid and the box.
  p.drawPath(arrow);
}

// Help: a white question mark on a blue disc.
void PaintHelp(QPainter& p) {
  // Centred up and left of the disc's centre (16, 16), which makes the light seem to fall from
  // there.
  QRadialGradient shade(QPointF(12, 10), 20);
  shade.setColorAt(0, QColor(0x6A, 0xA8, 0xF0));
  shade.setColorAt(1, QColor(0x1A, 0x4E, 0xA8));
  p.setPen(QPen(QColor(0x12, 0x3A, 0x80), 1));
  p.setBrush(shade);
  p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  QPainterPath hook;
  hook.moveTo(11, 12);
  hook.cubicTo(11, 5.5, 21, 5.5, 21, 11.5);
  hook.cubicTo(21, 15.5, 16, 15.5, 16, 20);
  p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Without this the disc's gradient brush would fill the open hook.
  p.setBrush(Qt::NoBrush);
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(16, 25), 2.3, 2.3);
}

// Web page: a globe with meridians and parallels.
void PaintWebPage(QPainter& p) {
  QRadialGradient sea(QPointF(12, 10), 22);
  sea.setColorAt(0, QColor(0x8C, 0xD4, 0xF4));
  sea.setColorAt(1, QColor(0x1C, 0x78, 0xB4));
  const QRectF globe(1.5, 1.5, 29, 29);
  p.setPen(QPen(QColor(0x10, 0x50, 0x80), 1));
  p.setBrush(sea);
  p.drawEllipse(globe);
  // Land masses, clipped to the globe.
  QPainterPath clip;
  clip.addEllipse(globe);
  p.save();
  p.setClipPath(clip);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x4C, 0xA0, 0x3C));
  QPainterPath land;
  land.moveTo(6, 7);
  land.cubicTo(11, 3, 16, 6, 14, 11);
  land.cubicTo(12, 15, 15, 18, 12, 22);
  land.cubicTo(8, 20, 4, 14, 6, 7);
  land.moveTo(19, 14);
  land.cubicTo(24, 12, 29, 16, 27, 22);
  land.cubicTo(25, 27, 20, 28, 19, 23);
  land.cubicTo(18, 20, 17, 16, 19, 14);
  p.drawPath(land);
  // Ends the clip to the globe and brings back the outline's pen and brush.
  p.restore();
  p.setPen(QPen(QColor(255, 255, 255, 170), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(9.5, 1.5, 13, 29));
  p.drawLine(QPointF(16, 1.5), QPointF(16, 30.5));
  p.drawLine(QPointF(1.5, 16), QPointF(30.5, 16));
  // Shorter than the equator to stay inside the rim: at y 8.5 the circle reaches from about 3.6 to
  // 28.4.
  p.drawLine(QPointF(4.5, 8.5), QPointF(27.5, 8.5));
  p.drawLine(QPointF(4.5, 23.5), QPointF(27.5, 23.5));
}

}  // namespace

QPixmap ButtonImage(EButtonImage image) {
  QPixmap pixmap(ButtonImageSize, ButtonImageSize);
  // A new pixmap's content is undefined, and the painters leave the corners untouched.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  switch (image) {
    case EButtonImage::Install:
      PaintInstall(painter);
      break;
    case EButtonImage::Help:
      PaintHelp(painter);
      break;
    case EButtonImage::WebPage:
      PaintWebPage(painter);
      break;
  }
  return pixmap;
}

}  // namespace RRLauncher
