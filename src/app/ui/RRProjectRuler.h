// The rulers of the technical drawing: a corner showing the length unit, a strip along the top
// and one down the left edge of the view, with ticks and labels in the chosen length unit and a
// marker following the cursor.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

class TRRProject;
class TRRViewWidget;

class TRRProjectRuler : public QObject {
  Q_OBJECT
 public:
  // The three images are children of parent, hidden at start.
  TRRProjectRuler(TRRProject& project, TRRViewWidget& view, QWidget* parent);

  // Corner at (left, top); the strips beside and below it, as long as the view.
  void SetBounds(int left, int top, int width, int height);
  void SetVisible(bool flag);
  bool Visible() const;
  // Draws both strips anew from the top view's camera.
  void Redraw();
  // Puts the markers at the cursor's place over the view; redraws when the view moved.
  void TrackCursor();

  QWidget* Corner = nullptr;
  QWidget* TopStrip = nullptr;
  QWidget* LeftStrip = nullptr;
  // The pictures shown (what a screenshot holds).
  QImage CornerImage, TopImage, LeftImage;
  // The cursor markers, in strip pixels (−1: none).
  int MarkerX = -1, MarkerY = -1;

 private:
  TRRProject& FProject;
  TRRViewWidget& FView;
  QTimer FTimer;
  // The view drawn last, to redraw only when it moved.
  float FLastSpans[4] = {0, 0, 0, 0};
  QString FLastUnit;
};
