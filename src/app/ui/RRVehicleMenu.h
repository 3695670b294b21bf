// The vehicle page: the set and actual speed of a powered vehicle and its switches.
#pragma once

#include "ui/RREntityMenu.h"

class QCheckBox;
class QLabel;
class QTimer;
class QWidget;

class TTrackVehicleMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TTrackVehicleMenu(QWidget* parent);

  TRRNumberEdit* TargetSpeedEdit;
  QLabel* CurrentSpeedLbl;
  QCheckBox* DirectionBox;
  QCheckBox* UnlockBox;
  QCheckBox* SoundBox;

 protected:
  void Attached() override;
  void UnitsChanged() override;
  void Shown() override;
  void Hidden() override;
  void Refresh() override;

 private:
  void RefreshSpeeds();
  void SpeedCommitted();

  QWidget* FSpeedPanel;
  QWidget* FSwitchPanel;
  QLabel* FTargetUnitLbl;
  QTimer* FTimer;
};
