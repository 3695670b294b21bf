// The camera page: field of view, the carrier link and activation.
#pragma once

#include "ui/RREntityMenu.h"

class QLabel;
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

  void Message(uint32_t message, TRREntity* entity) override;

 protected:
  void Attached() override;
  void UnitsChanged() override;
  void Hidden() override;
  void Refresh() override;

 private:
  void ShowFieldOfView();
  TRREntityModifier* FLinkModifier = nullptr;
};
