// The model page: name and the animation switch.
#pragma once

#include "ui/RREntityMenu.h"

class QCheckBox;
class QLabel;

class TModelMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TModelMenu(QWidget* parent);
  QCheckBox* AnimationBox;

 protected:
  void Attached() override;
  void Refresh() override;

 private:
  QLabel* FHeading;
};
