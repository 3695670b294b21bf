// launcherlogo: paints the launcher's logo (a train crossing a landscape) into a PNG at build
// time; the launcher takes it up as a resource. No text, so no fonts and no display are needed.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// Draws a fixed scene with QPainter and saves it as a PNG at the path given on the command line.
// main calls the painters from back to front, so what comes later covers what came before. Wheels,
// track and the signal's foot are placed from RailTop, but the bodies of coaches and locomotive
// use fixed heights, so changing RailTop alone would pull the train apart. Each painter sets its
// own pen and brush before it draws shapes, because the one before leaves its last ones behind.
constexpr int Width = 480;
constexpr int Height = 124;
constexpr double RailTop = 104;

void PaintLandscape(QPainter& p) {
  QLinearGradient sky(0, 0, 0, 96);
  sky.setColorAt(0, QColor(0x1C, 0x46, 0x7E));
  sky.setColorAt(1, QColor(0xB4, 0xD8, 0xF2));
  // Covers the whole image, which main creates without clearing it. Below y 96 the gradient stays
  // at its last colour.
  p.fillRect(0, 0, Width, Height, sky);

  QRadialGradient sun(QPointF(418, 30), 46);
  sun.setColorAt(0, QColor(0xFF, 0xF4, 0xC0));
  sun.setColorAt(0.3, QColor(0xFF, 0xE0, 0x80, 220));
  // Fully transparent at radius 46, the size of the ellipse, so the glow fades out without a
  // visible rim.
  sun.setColorAt(1, QColor(0xFF, 0xE0, 0x80, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(sun);
  p.drawEllipse(QPointF(418, 30), 46, 46);

  QPainterPath mountains;
  mountains.moveTo(0, 78);
  const QPointF peaks[] = {{40, 52},  {78, 66},  {130, 40}, {180, 62}, {230, 48},
                           {286, 70}, {340, 44}, {392, 64}, {440, 50}, {480, 62}};
  for (const QPointF& peak : peaks) mountains.lineTo(peak);
  mountains.lineTo(Width, 96);
  // The flat base at 96 never shows: the far hill's curve has no control point below 90 and is
  // filled down to the image's bottom.
  mountains.lineTo(0, 96);
  mountains.closeSubpath();
  p.setBrush(QColor(0x82, 0x9C, 0xBC));
  p.drawPath(mountains);

  QPainterPath far;
  far.moveTo(0, 84);
  far.cubicTo(80, 66, 150, 90, 240, 76);
  // The control points on both sides of (240, 76) lie nearly on one line through it, which keeps
  // the ridge free of a kink. The near hill does the same at (330, 90).
  far.cubicTo(320, 64, 400, 86, 480, 72);
  far.lineTo(Width, Height);
  far.lineTo(0, Height);
  far.closeSubpath();
  p.setBrush(QColor(0x76, 0xA8, 0x52));
  p.drawPath(far);

  QPainterPath near;
  near.moveTo(0, 96);
  near.cubicTo(120, 84, 220, 100, 330, 90);
  near.cubicTo(400, 84, 440, 92, 480, 88);
  near.lineTo(Width, Height);
  near.lineTo(0, Height);
  near.closeSubpath();
  p.setBrush(QColor(0x52, 0x8C, 0x38));
  p.drawPath(near);

  // Trees on the far hill.
  p.setBrush(QColor(0x2E, 0x5E, 0x2A));
  // Each point is the middle of a fir's base; the tree is 12 wide and 16 high, so (404, 80) spans
  // x 398 to 410 and y 64 to 80.
  for (const QPointF& tree :
       {QPointF(404, 80), QPointF(416, 78), QPointF(460, 76), QPointF(24, 84), QPointF(196, 80)}) {
    QPainterPath fir;
    fir.moveTo(tree.x(), tree.y() - 16);
    fir.lineTo(tree.x() + 6, tree.y());
    fir.lineTo(tree.x() - 6, tree.y());
    fir.closeSubpath();
    p.drawPath(fir);
  }
}

void PaintTrack(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x8E, 0x86, 0x78));
  QPainterPath bed;
  bed.moveTo(0, RailTop + 3);
  bed.lineTo(Width, RailTop + 3);
  bed.lineTo(Width, RailTop + 12);
  bed.lineTo(0, RailTop + 12);
  bed.closeSubpath();
  p.drawPath(bed);
  p.setBrush(QColor(0x5A, 0x3E, 0x2A));
  // Sleepers 7 wide every 12 leave gaps of 5; the last starts at 470 and ends at 477, inside the
  // image.
  for (int x = 2; x < Width; x += 12) p.drawRect(QRectF(x, RailTop + 3, 7, 4));
  p.setBrush(QColor(0xD0, 0xD0, 0xD8));
  p.drawRect(QRectF(0, RailTop, Width, 3));
  p.setBrush(QColor(0x60, 0x60, 0x68));
  p.drawRect(QRectF(0, RailTop + 2, Width, 1));
}

// To stand on the rail, a wheel needs its centre at RailTop minus its radius, as the callers pass
// it.
void PaintWheel(QPainter& p, QPointF centre, double radius) {
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.5));
  p.setBrush(QColor(0xA8, 0x24, 0x1C));
  p.drawEllipse(centre, radius, radius);
  p.setBrush(QColor(0x30, 0x30, 0x30));
  p.drawEllipse(centre, radius / 3, radius / 3);
}

void PaintCoach(QPainter& p, double left) {
  const double right = left + 100;
  p.setPen(QPen(QColor(0x40, 0x10, 0x10), 1));
  p.setBrush(QColor(0x9E, 0x1E, 0x22));
  p.drawRoundedRect(QRectF(left, 72, 100, 26), 3, 3);
  p.setBrush(QColor(0x50, 0x50, 0x54));
  p.drawRoundedRect(QRectF(left - 1, 68, 102, 6), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF0, 0xE4, 0xC8));
  p.drawRect(QRectF(left + 2, 76, 96, 12));
  p.setBrush(QColor(0x3A, 0x5A, 0x78));
  // Draws six windows, from left + 6 to left + 81; the next, at left + 96, would stick out of the
  // body.
  for (double x = left + 6; x + 10 < right; x += 15) p.drawRect(QRectF(x, 78, 10, 8));
  PaintWheel(p, {left + 16, RailTop - 5}, 5);
  PaintWheel(p, {left + 28, RailTop - 5}, 5);
  PaintWheel(p, {right - 28, RailTop - 5}, 5);
  PaintWheel(p, {right - 16, RailTop - 5}, 5);
}

void PaintLocomotive(QPainter& p) {
  const QColor green(0x1E, 0x4E, 0x30), dark(0x18, 0x18, 0x1C);
  p.setPen(QPen(dark, 1));
  // Tender.
  p.setBrush(green);
  p.drawRect(QRectF(232, 80, 40, 18));
  p.setBrush(dark);
  p.drawRect(QRectF(234, 76, 36, 5));
  // Cab with window and roof.
  p.setBrush(green);
  p.drawRect(QRectF(276, 68, 30, 30));
  p.setBrush(QColor(0xE8, 0xC8, 0x60));
  p.drawRect(QRectF(282, 72, 14, 10));
  p.setBrush(dark);
  p.drawRect(QRectF(273, 64, 36, 5));
  // Boiler, dome, chimney, smoke box, buffer beam.
  p.setBrush(green);
  p.drawRoundedRect(QRectF(304, 74, 64, 20), 8, 8);
  p.setPen(QPen(QColor(0xC8, 0xA0, 0x40), 1.5));
  for (double x : {318.0, 336.0, 354.0}) p.drawLine(QPointF(x, 75), QPointF(x, 93));
  p.setPen(QPen(dark, 1));
  p.setBrush(QColor(0xC8, 0xA0, 0x40));
  p.drawRoundedRect(QRectF(324, 67, 12, 9), 5, 4);
  p.setBrush(dark);
  p.drawRect(QRectF(352, 60, 8, 15));
  p.drawRect(QRectF(350, 58, 12, 4));
  p.drawRoundedRect(QRectF(360, 74, 12, 20), 4, 4);
  p.setBrush(QColor(0xB0, 0x20, 0x1C));
  p.drawRect(QRectF(368, 90, 8, 8));
  p.setBrush(QColor(0xFF, 0xF0, 0xA0));
  p.drawEllipse(QPointF(372, 80), 2.5, 2.5);
  p.setBrush(dark);
  // The frame comes before the wheels so that the drivers, which reach up to y 88, cover it.
  p.drawRect(QRectF(300, 94, 72, 4));
  // Drivers and their rod.
  for (double x : {316.0, 335.0, 354.0}) PaintWheel(p, {x, RailTop - 8}, 8);
  PaintWheel(p, {286, RailTop - 5}, 5);
  PaintWheel(p, {242, RailTop - 5}, 5);
  PaintWheel(p, {262, RailTop - 5}, 5);
  p.setPen(QPen(QColor(0xD8, 0xD8, 0xE0), 2.5, Qt::SolidLine, Qt::RoundCap));
  // The rod joins the first and last driver 3 below their centres, well within their radius of 8,
  // as if held by crank pins at the same angle.
  p.drawLine(QPointF(316, RailTop - 5), QPointF(354, RailTop - 5));
  // Couplings.
  p.setPen(QPen(dark, 2));
  // These fill the gaps between vehicles and depend on the positions main passes: coaches at 20
  // and 126 end at 120 and 226, and the tender starts at 232. Moving a coach means moving these
  // too.
  p.drawLine(QPointF(120, 92), QPointF(126, 92));
  p.drawLine(QPointF(226, 92), QPointF(232, 92));

  // Steam, trailing behind the running train.
  p.setPen(Qt::NoPen);
  const struct {
    double X, Y, R;
    int Alpha;
  } puffs[] = {{354, 50, 7, 230},  {340, 42, 10, 200}, {318, 36, 12, 170},
               {292, 32, 13, 130}, {264, 30, 14, 90},  {236, 30, 14, 50}};
  for (const auto& puff : puffs) {
    p.setBrush(QColor(255, 255, 255, puff.Alpha));
    p.drawEllipse(QPointF(puff.X, puff.Y), puff.R * 1.3, puff.R);
  }
}

void PaintSignal(QPainter& p) {
  const double x = 440;
  p.setPen(QPen(QColor(0x40, 0x40, 0x44), 2.5));
  p.drawLine(QPointF(x, RailTop), QPointF(x, 52));
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  p.setBrush(QColor(0xC0, 0x20, 0x20));
  p.save();
  // Moves the origin to the arm's pivot before turning, so the arm swings about the mast and not
  // about the image's corner. With y pointing down, a negative angle lifts it: its end, 22 along,
  // comes to about (455.6, 40.4).
  p.translate(x, 56);
  p.rotate(-45);  // the arm raised: the way is clear
  p.drawRect(QRectF(0, -2.5, 22, 5));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(17, -2.5, 4, 5));
  // Back to image coordinates, which the pivot below is given in.
  p.restore();
  p.setBrush(QColor(0x30, 0x30, 0x30));
  p.drawEllipse(QPointF(x, 56), 2.5, 2.5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: launcherlogo OUT.png\n");
    return 2;
  }
  QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
  {
    // The inner block ends the painter before the image is converted and saved.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintLandscape(painter);
    PaintTrack(painter);
    PaintSignal(painter);
    PaintCoach(painter, 20);
    PaintCoach(painter, 126);
    PaintLocomotive(painter);
  }
  // The sky has made every pixel opaque, so dropping the alpha channel loses nothing. The explicit
  // format makes the file a PNG whatever its name ends in.
  if (!image.convertToFormat(QImage::Format_RGB32).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "launcherlogo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
