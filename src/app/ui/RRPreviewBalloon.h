// The balloon beside a hovered catalog entry: a live 3D preview of the entry made by the balloon's
// own entity manager in its own scene, turned by dragging on it and brought nearer by the wheel,
// with the entry's name and description.
#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QTimer;
class TRREntity;
class TRREntityDescription;
class TRREntityManager;
class TRRPreviewCamera;
struct TRRPreviewWorld;

class TPreviewBalloon : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewBalloon(QWidget* parent);
  ~TPreviewBalloon() override;

  // Shows description at the point (top left, in screen coordinates); the same description again
  // changes nothing.
  void ShowEntry(const TRREntityDescription* description, const QPoint& at);
  void HideEntry();
  const TRREntityDescription* Shown() const { return FDescription; }
  // The preview's manager and entity (null without graphics or before the first entry).
  TRREntityManager* Manager() const;
  TRREntity* PreviewEntity() const;
  TRRPreviewCamera* Camera() const;
  // Draws one frame of the preview into the picture.
  void RenderPreview();

  QLabel* NameLbl;
  QLabel* DescLbl;
  QLabel* RenderPanel;
  QTimer* RenderTimer;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Drags and the wheel on the 3D panel turn and move the preview's camera.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Leaving the balloon ends the preview, unless a drag on its panel still holds the mouse.
  void leaveEvent(QEvent* event) override;

 private:
  bool MakeWorld();
  void FreeEntity();
  // A frame in two halves (see TRRProjectRenderWindow::Draw): false when there is nothing to
  // draw.
  bool DrawPreview();
  void PresentPreview();

  const TRREntityDescription* FDescription = nullptr;
  std::unique_ptr<TRRPreviewWorld> FWorld;
};
