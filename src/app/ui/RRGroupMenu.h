// The group page: the selection group's or a static group's bed, tool mode and terrain fit.
#pragma once

#include <vector>

#include "ui/RREntityMenu.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class TRREntityModifier;
class TRRTrack;

class TEntityGroupMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TEntityGroupMenu(QWidget* parent);
  ~TEntityGroupMenu() override;

  QCheckBox* BedBox;
  QComboBox* ModeBox;
  QPushButton* AdaptBtn;
  TRREntityModifier* Modifier() const { return FModifier; }

 protected:
  void Attached() override;
  void Shown() override;
  void Hidden() override;
  void Refresh() override;

 private:
  std::vector<TRRTrack*> MemberTracks() const;
  void ModeChanged();

  QLabel* FBedHeading;
  QLabel* FModeHeading;
  QLabel* FTerrainHeading;
  TRREntityModifier* FModifier = nullptr;
};
