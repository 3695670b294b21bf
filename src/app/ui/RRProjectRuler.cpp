// Ruler painting and cursor tracking.
#include "ui/RRProjectRuler.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPalette>
#include <cstring>

#include "KXCamera.h"
#include "KXRenderTarget.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "ui/RRViewWidget.h"
#include "view/RRProjectRenderWindow.h"
#include "view/RRRuler.h"

namespace {

// Shows one of the ruler's pictures with the cursor marker on top.
class TRulerImage : public QWidget {
 public:
  // Image and marker are kept by reference, so the ruler can replace a picture or move a marker
  // and then only needs to call update(); both referenced objects must outlive the widget's
  // painting.
  TRulerImage(const QImage& image, const int& marker, bool vertical, QWidget* parent)
      : QWidget(parent), FImage(image), FMarker(marker), FVertical(vertical) {
    // Clicks and mouse moves go through to whatever lies beneath the strip.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, FImage);
    // A negative marker draws no line; the corner is bound to NoMarker and so shows just its
    // picture.
    if (FMarker < 0) return;
    painter.setPen(Qt::black);
    if (FVertical)
      painter.drawLine(0, FMarker, width() - 1, FMarker);
    else
      painter.drawLine(FMarker, 0, FMarker, height() - 1);
  }

 private:
  const QImage& FImage;
  const int& FMarker;
  bool FVertical;
};

// A named constant, because TRulerImage stores a reference: a literal -1 would be a temporary that
// is gone once the constructor returns.
const int NoMarker = -1;

}  // namespace

TRRProjectRuler::TRRProjectRuler(TRRProject& project, TRRViewWidget& view, QWidget* parent)
    : QObject(parent), FProject(project), FView(view) {
  Corner = new TRulerImage(CornerImage, NoMarker, false, parent);
  Corner->setObjectName("RulerCorner");
  TopStrip = new TRulerImage(TopImage, MarkerX, false, parent);
  TopStrip->setObjectName("RulerTop");
  LeftStrip = new TRulerImage(LeftImage, MarkerY, true, parent);
  LeftStrip->setObjectName("RulerLeft");
  // 40 ms gives about 25 checks a second; the timer runs only between SetVisible(true) and
  // SetVisible(false).
  FTimer.setInterval(40);
  connect(&FTimer, &QTimer::timeout, this, &TRRProjectRuler::TrackCursor);
}

void TRRProjectRuler::SetBounds(int left, int top, int width, int height) {
  Corner->setGeometry(left, top, RRRuler::Thickness, RRRuler::Thickness);
  // At least one pixel long, since a QImage of width or height 0 is null and Redraw could not
  // paint on it.
  TopStrip->setGeometry(left + RRRuler::Thickness, top, std::max(1, width), RRRuler::Thickness);
  LeftStrip->setGeometry(left, top + RRRuler::Thickness, RRRuler::Thickness, std::max(1, height));
  Redraw();
}

void TRRProjectRuler::SetVisible(bool flag) {
  // The widgets must be shown before Redraw below, which returns at once while the top strip is
  // hidden.
  for (QWidget* image : {Corner, TopStrip, LeftStrip}) {
    image->setVisible(flag);
    if (flag) image->raise();
  }
  if (flag) {
    FTimer.start();
    Redraw();
    // Sets the markers now instead of waiting for the first timer tick.
    TrackCursor();
  } else {
    FTimer.stop();
  }
}

bool TRRProjectRuler::Visible() const {
  return TopStrip->isVisible();
}

void TRRProjectRuler::Redraw() {
  // isVisibleTo ignores whether the parent itself is on screen, so the pictures are also made
  // ahead of the parent's first show; Visible() is stricter and needs the whole chain shown.
  if (!TopStrip->isVisibleTo(TopStrip->parentWidget())) return;
  const QPalette palette = QApplication::palette();
  const QColor face = palette.color(QPalette::Button);
  const QColor shadow = palette.color(QPalette::Dark);
  TRRGlobal* global = TRRGlobal::Instance();
  const QString unit = global ? QString::fromStdString(global->LengthUnitName) : QString("cm");
  const float factor = global ? global->LengthFactor : 1.0f;
  const int width = TopStrip->width(), height = LeftStrip->height();
  const int t = RRRuler::Thickness;

  QFont font = QApplication::font();
  font.setPointSize(7);
  CornerImage = QImage(t, t, QImage::Format_ARGB32);
  CornerImage.fill(face);
  {
    QPainter painter(&CornerImage);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, t, t), Qt::AlignCenter, unit);
  }
  TopImage = QImage(width, t, QImage::Format_ARGB32);
  TopImage.fill(face);
  LeftImage = QImage(t, height, QImage::Format_ARGB32);
  LeftImage.fill(face);
  QPainter top(&TopImage), left(&LeftImage);
  top.setPen(shadow);
  top.drawLine(0, t - 1, width - 1, t - 1);
  left.setPen(shadow);
  left.drawLine(t - 1, 0, t - 1, height - 1);

  float x0 = 0, w = 0, z0 = 0, h = 0;
  TRRProjectRenderWindow* window = FProject.IsOpen ? FProject.RenderWindow.get() : nullptr;
  TKXSceneCamera* camera = window && window->Viewport ? window->Viewport->Camera : nullptr;
  if (camera) {
    TVector3 origin, direction;
    window->RayThrough(0, 0, origin, direction);  // brings the camera to the view's size
    RulerSpans(window->Width(), window->Height(), *camera->GetProjection(), *camera->GetView(),
               factor, x0, w, z0, h);
  }
  // Kept for TrackCursor, which compares them with the camera's current spans. Without a camera
  // they are zeros.
  FLastSpans[0] = x0;
  FLastSpans[1] = w;
  FLastSpans[2] = z0;
  FLastSpans[3] = h;
  FLastUnit = unit;
  const TRRRulerScale scale = RulerTicks(x0, w, width, z0, h, height);
  top.setFont(font);
  top.setPen(Qt::black);
  const QFontMetrics metrics(font);
  for (const TRRRulerTick& tick : scale.Top) {
    // Ticks grow from the strip's inner edge: with a thickness of 20, a tick of length 5 runs from
    // y 14 to 19.
    top.drawLine(tick.Pixel, t - 1 - tick.Length, tick.Pixel, t - 1);
    if (tick.Labelled) {
      const QString text = QString::number(tick.Value);
      const int textWidth = metrics.horizontalAdvance(text);
      top.drawText(tick.Pixel - textWidth / 2, 1 + metrics.ascent(), text);
    }
  }
  QFont turned = font;
  left.setFont(turned);
  left.setPen(Qt::black);
  for (const TRRRulerTick& tick : scale.Left) {
    left.drawLine(t - 1 - tick.Length, tick.Pixel, t - 1, tick.Pixel);
    if (tick.Labelled) {
      const QString text = QString::number(tick.Value);
      const int textWidth = metrics.horizontalAdvance(text);
      // Saved and restored for each label, or the shifts and turns would add up. For a tick at 100
      // and a text 18 wide the origin lies at y 109, and the turned text runs up to 91.
      left.save();
      // Read from below: the label runs upwards, centred on its tick.
      left.translate(metrics.ascent(), tick.Pixel + textWidth / 2);
      left.rotate(-90);
      left.drawText(0, 0, text);
      left.restore();
    }
  }
  // Both painters finish before the widgets are asked to show the images.
  top.end();
  left.end();
  for (QWidget* image : {Corner, TopStrip, LeftStrip}) image->update();
}

void TRRProjectRuler::TrackCursor() {
  if (!Visible()) return;
  // The view changed its size: the strips follow.
  if (TopStrip->width() != FView.width() || LeftStrip->height() != FView.height()) {
    SetBounds(FView.x() - RRRuler::Thickness, FView.y() - RRRuler::Thickness, FView.width(),
              FView.height());
  }
  const QPoint at = FView.mapFromGlobal(QCursor::pos());
  // The two axes are judged separately, so a cursor left of the view still marks its height. In a
  // strip 800 wide, 799 is the last valid place and 800 gives -1.
  MarkerX = at.x() >= 0 && at.x() < TopStrip->width() ? at.x() : -1;
  MarkerY = at.y() >= 0 && at.y() < LeftStrip->height() ? at.y() : -1;
  // The top view may have moved or zoomed, or the unit changed, since the last picture.
  TRRProjectRenderWindow* window = FProject.IsOpen ? FProject.RenderWindow.get() : nullptr;
  TKXSceneCamera* camera = window && window->Viewport ? window->Viewport->Camera : nullptr;
  TRRGlobal* global = TRRGlobal::Instance();
  if (camera) {
    float spans[4] = {0, 0, 0, 0};
    RulerSpans(window->Width(), window->Height(), *camera->GetProjection(), *camera->GetView(),
               global ? global->LengthFactor : 1.0f, spans[0], spans[1], spans[2], spans[3]);
    const QString unit = global ? QString::fromStdString(global->LengthUnitName) : QString("cm");
    // A bytewise comparison: the smallest change redraws, while an unchanged NaN counts as equal
    // and does not cause a redraw on each tick.
    if (std::memcmp(spans, FLastSpans, sizeof spans) != 0 || unit != FLastUnit) {
      // Redraw stores the new spans and updates all three widgets, so the markers set above are
      // repainted with it.
      Redraw();
      return;
    }
  }
  // Only the marker can have changed, so the stored pictures are painted again without being
  // rebuilt.
  TopStrip->update();
  LeftStrip->update();
}
