// The track page: bed, the active track-tool mode and terrain adaptation.
#pragma once

#include "ui/RREntityMenu.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class TRREntityModifier;

// Frees a tool a page pushed onto entity, unless the entity already freed it with its stack.
void FreePageModifier(TRREntity* entity, TRREntityModifier*& modifier);

class TTrackMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TTrackMenu(QWidget* parent);
  ~TTrackMenu() override;

  QCheckBox* BedBox;
  QLabel* DescLbl;
  QComboBox* ModeBox;
  QPushButton* AdaptBtn;
  TRREntityModifier* Modifier() const { return FModifier; }

 protected:
  void Attached() override;
  void Shown() override;
  void Hidden() override;
  void Refresh() override;

 private:
  void ModeChanged();

  QLabel* FModeHeading;
  QLabel* FTerrainHeading;
  TRREntityModifier* FModifier = nullptr;
};
