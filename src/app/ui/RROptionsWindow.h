// The options window: start behaviour, display units, display quality and sound, written to the
// settings file and applied at once.
#pragma once

#include "ui/RRDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class TRRProject;

class TOptionsWindow : public TRRDialog {
  Q_OBJECT
 public:
  explicit TOptionsWindow(QWidget* parent);

  // Records the controls as applied, writes and stores the settings and hands them to the
  // program and the open project.
  void Apply();
  void done(int result) override;

  QTabWidget* PageControl;
  QCheckBox *WelcomeCheck, *LastProjectCheck, *VSyncCheck, *FPSCheck, *SoundCheck;
  QComboBox *LengthCombo, *AngleCombo, *AACombo;
  QSlider *TextureSlider, *ViewSlider, *SoundSlider;
  QLabel *TextureValueLbl, *ViewValueLbl, *SoundValueLbl;
  QPushButton *OkBtn, *CancelBtn, *ApplyBtn;
  QWidget* GraphicsPage;

 private:
  void UpdateValueLabels();
  void UpdateApplyButton();
  void RecordApplied();
};

// Hands the settings of the global context to an open project: the texture quality to the
// graphics adapter and the sound switch and volume to the vehicles.
void ApplySettingsToProject(TRRProject& project);
