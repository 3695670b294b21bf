// The light page: the lighting preset, its colours and headlights, the bulb model.
#pragma once

#include "ui/RREntityMenu.h"

class QCheckBox;
class QComboBox;
class QToolButton;

class TLightMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TLightMenu(QWidget* parent);

  QComboBox* PresetBox;
  QToolButton* SkySwatch;
  QToolButton* AmbientSwatch;
  QToolButton* DiffuseSwatch;
  QCheckBox* SpotlightBox;
  QCheckBox* BulbBox;

 protected:
  void Attached() override;
  void Refresh() override;
  void Message(uint32_t message, TRREntity* entity) override;

 private:
  void PresetChosen(int index);
  void ShowPreset();
  void PickColour(int which);
};
