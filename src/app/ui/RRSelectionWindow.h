// The selection window: the project's entities as a tree filtered by kind, whose selection
// becomes the project's. Opened in a picking mode it lists only switches, tracks, signals or
// powered vehicles and hands back the one chosen.
#pragma once

#include <cstdint>

#include "ui/RRDialog.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKXNode;
class TRREntity;
class TRRProject;

class TSelectionWindow : public TRRDialog {
  Q_OBJECT
 public:
  enum TPickMode : uint8_t { pmSelect = 0, pmSwitch = 1, pmTrack = 2, pmSignal = 3, pmVehicle = 4 };

  TSelectionWindow(QWidget* parent, TRRProject& project);

  // Runs the window as a picker; the entity chosen, or null when nothing was picked (cancelled,
  // or the root chosen).
  static TRREntity* Pick(QWidget* parent, TRRProject& project, uint8_t mode);

  // Set between creating and showing.
  uint8_t PickMode = pmSelect;
  TRREntity* PickedEntity = nullptr;

  void UpdateSceneView();
  void AllBtnClick();
  void NoneBtnClick();
  // The entity a tree item stands for (null for "Szene").
  static TRREntity* EntityOf(const QTreeWidgetItem* item);

  QTreeWidget* SceneView;
  QCheckBox *LightCheck, *CameraCheck, *TrackCheck, *PanelCheck, *VegetationCheck,
      *RailVehicleCheck, *CatenaryCheck, *SignalCheck, *OtherCheck;
  QLabel *Label1, *Label2;
  QPushButton *AllBtn, *NoneBtn, *CloseBtn;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;

 private:
  bool Listed(TRREntity& entity) const;
  QTreeWidgetItem* AddEntity(TRREntity& entity, QTreeWidgetItem* under);
  void SceneViewChange();
  QCheckBox* Checks(int index) const;

  TRRProject& FProject;
  bool FUpdating = false;
  bool FPrepared = false;
};
