// The primitive page (size, colour, texture) and the vehicle building page (bend of the halls).
#pragma once

#include <functional>

#include "ui/RREntityMenu.h"

class QLabel;
class QSlider;
class QToolButton;
class QLineEdit;
class QWidget;

class TPrimitiveMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TPrimitiveMenu(QWidget* parent);

  TRRNumberEdit* SizeEdit[3];
  QToolButton* ColorSwatch;
  QLineEdit* TextureEdit;
  QToolButton* OpenBtn;
  QToolButton* DeleteBtn;
  QSlider* TuBar;
  QSlider* TvBar;
  // Tests answer the open dialog here; null: the user does.
  static inline std::function<QString()> TextureChooser;

 protected:
  void Attached() override;
  void UnitsChanged() override;
  void Refresh() override;

 private:
  void SizeCommitted(int row);
  void ShowTexture();

  QLabel* FSizeLabel[3];
  QLabel* FSizeUnit[3];
  QLabel* FTuLbl;
  QLabel* FTvLbl;
};

class TVehicleBuildingMenu : public TRRPropertyPage {
  Q_OBJECT
 public:
  explicit TVehicleBuildingMenu(QWidget* parent);

  QSlider* BendBar;
  QLabel* BendLbl;

 protected:
  void Attached() override;
  void UnitsChanged() override;

 private:
  QWidget* FPanel;
};
