// The base plate page: thickness, the outline through the assistant, transparency.
#pragma once

#include "ui/RREntityMenu.h"

class QCheckBox;
class QLabel;
class QPushButton;
struct TRRPanelParams;

class TPanelMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TPanelMenu(QWidget* parent);

  TRRNumberEdit* ThicknessEdit;
  QPushButton* AssistantBtn;
  QCheckBox* TransparentBox;

  // Rebuilds the plate with params as one history entry, keeping its pivot in place.
  void ApplyParams(const TRRPanelParams& params);

 protected:
  void Attached() override;
  void UnitsChanged() override;
  void Refresh() override;

 private:
  void ThicknessCommitted();
  QLabel* FUnitLbl;
};
