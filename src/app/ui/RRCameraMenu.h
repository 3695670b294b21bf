// The camera page: field of view, the carrier link and activation.
#pragma once

#include "ui/RREntityMenu.h"

#include <memory>

class QLabel;
class QTimer;
class TRRProjectRenderWindow;
class QPushButton;
class QSlider;
class QToolButton;
class TRREntityModifier;

class TCameraMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TCameraMenu(QWidget* parent);
  ~TCameraMenu() override;

  QSlider* FOVBar;
  QLabel* FOVLbl;
  QPushButton* LinkBtn;
  QToolButton* UnlinkBtn;
  QPushButton* ActivateBtn;
  QLabel* PreviewImage;
  // Draws one frame of the camera's view into the preview.
  void RenderPreview();

  void Message(uint32_t message, TRREntity* entity) override;

 protected:
  void Attached() override;
  void UnitsChanged() override;
  void Shown() override;
  void Hidden() override;
  void Refresh() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowFieldOfView();
  void Activate();
  TRREntityModifier* FLinkModifier = nullptr;
  QTimer* FTimer;
  // Its own viewport on the project's scene; made on first showing.
  std::unique_ptr<TRRProjectRenderWindow> FPreview;
};
