// The event editors: the event manager window lists, adds, edits and deletes the project's
// events; the event window edits one event on a private copy that replaces the original only on
// OK.
#pragma once

#include <memory>

#include "ui/RRDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class TRRAction;
class TRREntity;
class TRREvent;
class TRRProject;

class TEventWindow : public TRRDialog {
  Q_OBJECT
 public:
  // target: the event to edit, or null for a new one.
  TEventWindow(QWidget* parent, TRRProject& project, TRREvent* target);
  ~TEventWindow() override;

  // Appends an action of the registry's class at index and selects it.
  void AddAction(int registryIndex);
  void MoveAction(int delta);
  void DeleteAction();
  void done(int result) override;

  // After OK for a new event: the event made from the edited copy, for the caller to add.
  std::unique_ptr<TRREvent> NewEvent;
  TRREvent& Working() { return *FWorking; }

  QLineEdit* NameEdit;
  QCheckBox* ActiveBox;
  QComboBox* ConditionBox;
  QStackedWidget *ConditionPages, *ActionPages;
  QWidget *SwitchCondPanel, *TrackCondPanel;
  QPushButton *CondSelectSwitchBtn, *CondSelectTrackBtn;
  QComboBox* CondSwitchCombo;
  QListWidget* ActionList;
  QToolButton *AddActionBtn, *UpActionBtn, *DeleteActionBtn, *DownActionBtn;
  QMenu* ActionMenu;
  QWidget *EmptyPanel, *SwitchActionPanel, *SignalActionPanel, *VehicleSpeedPanel, *EventPanel;
  QPushButton *ActionSelectSwitchBtn, *ActionSelectSignalBtn, *ActionVehicleBtn;
  QComboBox *ActionSwitchCombo, *SignalActionCombo, *EventCombo, *StateCombo;
  QLineEdit* SpeedEdit;
  QLabel* SpeedUnitLbl;
  QPushButton *OkBtn, *CancelBtn;

 private:
  void ShowCondition();
  void ConditionKindChosen(int index);
  void PickConditionTarget();
  void ShowAction();
  void PickActionTarget(uint8_t mode);
  void UpdateActionButtons();
  TRRAction* SelectedAction() const;
  QString EntityName(int32_t id) const;
  TRREntity* Entity(int32_t id) const;
  // Rebuilds the working event's action order from the list.
  void ReorderActions();
  bool eventFilter(QObject* watched, QEvent* event) override;

  TRRProject& FProject;
  TRREvent* FTarget;
  std::unique_ptr<TRREvent> FWorking;
  bool FFilling = false;
};

class TEventManagerWindow : public TRRDialog {
  Q_OBJECT
 public:
  TEventManagerWindow(QWidget* parent, TRRProject& project);

  void AddEvent();
  void EditEvent(int row);
  void DeleteEvents();
  void Rebuild();

  QTreeWidget* EventView;
  QToolButton *AddEventBtn, *EditEventBtn, *DeleteEventBtn;
  QPushButton* CloseBtn;

 private:
  void UpdateButtons();

  TRRProject& FProject;
};
