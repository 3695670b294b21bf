// The plate's painting and height pages: brush fields, the tool buttons and the ground textures.
#pragma once

#include "ui/RREntityMenu.h"

class QLabel;
class QListWidget;
class QSlider;
class QToolButton;
class TRRPanel;
class TRRPanelModifier;

// What both pages share: the brush size field with its unit, the gradient field and the tool
// that the page's button pushes onto the plate.
class TRRPanelBrushPage : public TRRPropertyPage {
  Q_OBJECT
 public:
  TRRPanelBrushPage(QWidget* parent, const QString& buttonCaption);
  ~TRRPanelBrushPage() override;

  TRRNumberEdit* WidthEdit;
  TRRNumberEdit* GradientEdit;
  QToolButton* ModeBtn;
  TRRPanelModifier* Modifier() const { return FModifier; }

 protected:
  void UnitsChanged() override;
  void Hidden() override;
  TRRPanel* Panel() const;
  void FreeModifier();
  // The settings into the fields, and into the live tool.
  virtual void ShowSettings() = 0;
  virtual void ApplyBrush() = 0;
  virtual void StoreFields() = 0;
  virtual int32_t ToolMode() const = 0;

  QWidget* FBrushBox;
  QLabel* FUnitLbl;
  TRRPanelModifier* FModifier = nullptr;
};

class TPanelHeightMenu : public TRRPanelBrushPage {
  Q_OBJECT
 public:
  explicit TPanelHeightMenu(QWidget* parent);

 protected:
  void Attached() override;
  void ShowSettings() override;
  void ApplyBrush() override;
  void StoreFields() override;
  int32_t ToolMode() const override { return 1; }
};

class TPanelTextureMenu : public TRRPanelBrushPage {
  Q_OBJECT
 public:
  explicit TPanelTextureMenu(QWidget* parent);

  TRRNumberEdit* OpacityEdit;
  QListWidget* TextureList;
  QLabel* PreviewImage;
  QSlider* ScaleBar;
  QLabel* ScaleLbl;

 protected:
  void Attached() override;
  void ShowSettings() override;
  void ApplyBrush() override;
  void StoreFields() override;
  int32_t ToolMode() const override { return 0; }

 private:
  void TextureChosen();
  void ScaleChanged(int position);
  int32_t FTextureIndex = -1;
};
