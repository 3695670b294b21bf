// The widget that shows the project's 3D view: it presents the engine's frames, turns Qt mouse,
// wheel and key events into the internal input record, and takes catalog entries dropped on it.
#pragma once

#include <QImage>
#include <QWidget>

#include "core/RRInput.h"
#include "view/RRProjectRenderWindow.h"

class QMouseEvent;
class QWheelEvent;
class TRREntity;
class TRRProject;

namespace RRDragMime {
// A catalog entry, named by its path in the catalog tree (folder names and the entry's name
// joined by backslashes).
inline constexpr const char* CatalogEntry = "application/x-trassimo-catalog-entry";
}  // namespace RRDragMime

// An engine picture (RGBA8) as a QImage with its own pixels; null when it holds no complete
// picture.
QImage ToQImage(const TKXImage& image);

// The input record of a Qt mouse event, at its position in the widget or, with onScreen, on the
// screen; Message 0 for a button the records have no message for.
TRRInputMessage ToInputMessage(const QMouseEvent& event, bool onScreen = false);
// The input record of a Qt wheel event: the delta of its vertical turn.
TRRInputMessage ToInputMessage(const QWheelEvent& event);

class TRRViewWidget : public QWidget, public IRRViewSurface {
  Q_OBJECT
 public:
  TRRViewWidget(TRRProject& project, QWidget* parent);

  // IRRViewSurface
  void Present(const TKXImage& frame) override;
  void CaptureMouse(bool on) override;
  void ShowFrameRate(int32_t frames) override;

  // The picture shown last (what a screenshot holds).
  const QImage& Frame() const { return FFrame; }
  // The internal record of a Qt key; 0 for keys the program does not know.
  static uint32_t VirtualKey(int qtKey);

 signals:
  void FrameRate(int frames);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Arrow keys and Tab belong to the view, not to the focus chain.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void SendMouse(const QMouseEvent& event);
  void Send(const TRRInputMessage& message);

  TRRProject& FProject;
  QImage FFrame;
  TRREntity* FDragEntity = nullptr;
};
