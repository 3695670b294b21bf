// The transformation page: world position of the pivot, orientation and uniform scale.
#pragma once

#include "KXMath.h"
#include "ui/RREntityMenu.h"

class QLabel;
class QTimer;
class QToolButton;

class TTransformationMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TTransformationMenu(QWidget* parent);

  // The fields, named as the user reads them: x, y (world Z), z (height).
  TRRNumberEdit* PositionEdit[3];
  TRRNumberEdit* RotationEdit[3];
  TRRNumberEdit* ScaleEdit;
  QToolButton* ScaleBtn;
  QToolButton* ResetBtn;

 protected:
  void Attached() override;
  void UnitsChanged() override;
  void Shown() override;
  void Hidden() override;
  void Refresh() override;

 private:
  void RefreshFields(bool all);
  void PositionCommitted(int field);
  void RotationCommitted();
  void ScaleCommitted();
  TVector3 WorldPivot() const;

  QLabel* FPositionUnit[3];
  QLabel* FRotationUnit[3];
  QLabel* FScaleLabel;
  QTimer* FTimer;
};
