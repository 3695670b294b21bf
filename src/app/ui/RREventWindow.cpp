// The event editors.
#include "ui/RREventWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "KXStream.h"
#include "core/RREntity.h"
#include "core/RREntityManager.h"
#include "operation/RREvents.h"
#include "operation/RRSignal.h"
#include "operation/RRTrackVehicle.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "track/RRTrack.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRSelectionWindow.h"

namespace {

// Edits a project's events in two windows: one for a single event with its condition and actions,
// and one that lists them all. The event editor changes only FWorking, and done copies that into
// the target or into NewEvent when the user accepts. Rows of the action list hold raw pointers to
// actions that FWorking owns, so both have to be added, moved and removed together. The manager
// window opens the editor, hands new events to the project's EventManager, marks the project
// modified and rebuilds its table.
QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Copies an event through its stored form, so the copy shares nothing with the original.
void CopyEvent(const TRREvent& from, TRREvent& to) {
  // Used in both directions, from the target to the working copy and back. Whatever Write and Read
  // do not carry is lost on the way, so a new field of an event or action has to be stored to
  // survive editing.
  TKXMemoryStream stream;
  from.Write(stream);
  // Writing leaves the position at the end; without the step back Read would find no data.
  stream.Seek(0, TKXSeekOrigin::Begin);
  to.Clear();
  to.Read(stream);
}

float LengthFactor() {
  TRRGlobal* global = TRRGlobal::Instance();
  // Display units per centimetre; without a TRRGlobal it is 10, which matches the unit name "mm"
  // used for the speed field.
  return global ? global->LengthFactor : 10.0f;
}

void SelectData(QComboBox* combo, int value) {
  // findData returns -1 for a value that is not in the list, and the combo then shows no entry,
  // not a wrong one. The activated signal does not fire for this, so the handlers that store the
  // user's choice stay quiet.
  combo->setCurrentIndex(combo->findData(value));
}

}  // namespace

// ---- event window

TEventWindow::TEventWindow(QWidget* parent, TRRProject& project, TRREvent* target)
    : TRRDialog(parent, "Ereignis", "Legen Sie Auslösebedingung und Aktionen des Ereignisses fest.",
                RRHelpTopic::Event),
      FProject(project),
      FTarget(target),
      FWorking(std::make_unique<TRREvent>()) {
  setObjectName("EventWindow");
  resize(520, 560);
  if (FTarget) {
    // A private copy: cancelling leaves the target as it was.
    CopyEvent(*FTarget, *FWorking);
  } else {
    FWorking->Name = "Neues Ereignis";
    FWorking->Enabled = true;
    // The code that fills the controls asks the condition for its name, so a new event gets one
    // right away.
    FWorking->SetCondition(std::make_unique<TRRSwitchCondition>());
  }

  auto* properties = new QGroupBox("Eigenschaften", this);
  auto* propertiesLayout = new QFormLayout(properties);
  NameEdit = new QLineEdit(properties);
  NameEdit->setObjectName("NameEdit");
  ActiveBox = new QCheckBox("Ereignis aktivieren", properties);
  ActiveBox->setObjectName("ActiveBox");
  propertiesLayout->addRow("Name:", NameEdit);
  propertiesLayout->addRow("", ActiveBox);
  BodyLayout()->addWidget(properties);

  // The condition.
  auto* condition = new QGroupBox("Auslösebedingung", this);
  auto* conditionLayout = new QVBoxLayout(condition);
  ConditionBox = new QComboBox(condition);
  ConditionBox->setObjectName("ConditionBox");
  // Filled in registry order, because ConditionKindChosen uses the row as an index into
  // AvailableConditions.
  for (const TRRAvailableCondition& available : AvailableConditions())
    ConditionBox->addItem(Text(available.DisplayName));
  conditionLayout->addWidget(ConditionBox);
  ConditionPages = new QStackedWidget(condition);
  SwitchCondPanel = new QWidget(ConditionPages);
  SwitchCondPanel->setObjectName("SwitchCondPanel");
  auto* switchCond = new QFormLayout(SwitchCondPanel);
  CondSelectSwitchBtn = new QPushButton(SwitchCondPanel);
  CondSelectSwitchBtn->setObjectName("CondSelectSwitchBtn");
  CondSwitchCombo = new QComboBox(SwitchCondPanel);
  CondSwitchCombo->setObjectName("CondSwitchCombo");
  switchCond->addRow("Weiche:", CondSelectSwitchBtn);
  switchCond->addRow("Position:", CondSwitchCombo);
  TrackCondPanel = new QWidget(ConditionPages);
  TrackCondPanel->setObjectName("TrackCondPanel");
  auto* trackCond = new QFormLayout(TrackCondPanel);
  CondSelectTrackBtn = new QPushButton(TrackCondPanel);
  CondSelectTrackBtn->setObjectName("CondSelectTrackBtn");
  trackCond->addRow("Gleis:", CondSelectTrackBtn);
  ConditionPages->addWidget(SwitchCondPanel);
  ConditionPages->addWidget(TrackCondPanel);
  conditionLayout->addWidget(ConditionPages);
  BodyLayout()->addWidget(condition);

  // The actions.
  auto* actions = new QGroupBox("Aktionen", this);
  auto* actionsLayout = new QHBoxLayout(actions);
  auto* listSide = new QVBoxLayout();
  ActionList = new QListWidget(actions);
  ActionList->setObjectName("ActionList");
  listSide->addWidget(ActionList);
  auto* bar = new QToolBar(actions);
  auto tool = [&](const char* name, QStyle::StandardPixmap icon, const char* hint) {
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setIcon(style()->standardIcon(icon));
    button->setToolTip(hint);
    bar->addWidget(button);
    return button;
  };
  AddActionBtn = tool("AddActionBtn", QStyle::SP_FileDialogNewFolder, "Aktion hinzufügen");
  UpActionBtn = tool("UpActionBtn", QStyle::SP_ArrowUp, "Nach oben");
  DeleteActionBtn = tool("DeleteActionBtn", QStyle::SP_TrashIcon, "Aktion löschen");
  DownActionBtn = tool("DownActionBtn", QStyle::SP_ArrowDown, "Nach unten");
  listSide->addWidget(bar);
  actionsLayout->addLayout(listSide, 1);
  ActionMenu = new QMenu(this);
  ActionMenu->setObjectName("ActionMenu");
  for (size_t i = 0; i < AvailableActions().size(); ++i) {
    QAction* entry = ActionMenu->addAction(Text(AvailableActions()[i].DisplayName));
    // The index is captured by value since the entry is clicked long after the loop has ended. It
    // is the position in AvailableActions that AddAction expects.
    connect(entry, &QAction::triggered, this, [this, i] { AddAction(static_cast<int>(i)); });
  }

  ActionPages = new QStackedWidget(actions);
  // Shown when no action is selected or the action is of a kind without a page.
  EmptyPanel = new QWidget(ActionPages);
  SwitchActionPanel = new QWidget(ActionPages);
  SwitchActionPanel->setObjectName("SwitchActionPanel");
  auto* switchAction = new QFormLayout(SwitchActionPanel);
  ActionSelectSwitchBtn = new QPushButton(SwitchActionPanel);
  ActionSelectSwitchBtn->setObjectName("ActionSelectSwitchBtn");
  ActionSwitchCombo = new QComboBox(SwitchActionPanel);
  ActionSwitchCombo->setObjectName("ActionSwitchCombo");
  switchAction->addRow("Weiche:", ActionSelectSwitchBtn);
  switchAction->addRow("Position:", ActionSwitchCombo);
  SignalActionPanel = new QWidget(ActionPages);
  SignalActionPanel->setObjectName("SignalActionPanel");
  auto* signalAction = new QFormLayout(SignalActionPanel);
  ActionSelectSignalBtn = new QPushButton(SignalActionPanel);
  ActionSelectSignalBtn->setObjectName("ActionSelectSignalBtn");
  SignalActionCombo = new QComboBox(SignalActionPanel);
  SignalActionCombo->setObjectName("SignalActionCombo");
  signalAction->addRow("Signal:", ActionSelectSignalBtn);
  signalAction->addRow("Zustand:", SignalActionCombo);
  VehicleSpeedPanel = new QWidget(ActionPages);
  VehicleSpeedPanel->setObjectName("VehicleSpeedPanel");
  auto* speedAction = new QFormLayout(VehicleSpeedPanel);
  ActionVehicleBtn = new QPushButton(VehicleSpeedPanel);
  ActionVehicleBtn->setObjectName("ActionVehicleBtn");
  auto* speedRow = new QHBoxLayout();
  SpeedEdit = new QLineEdit(VehicleSpeedPanel);
  SpeedEdit->setObjectName("SpeedEdit");
  SpeedUnitLbl = new QLabel(VehicleSpeedPanel);
  SpeedUnitLbl->setObjectName("SpeedUnitLbl");
  speedRow->addWidget(SpeedEdit);
  speedRow->addWidget(SpeedUnitLbl);
  speedAction->addRow("Lok:", ActionVehicleBtn);
  speedAction->addRow("Geschwindigkeit:", speedRow);
  EventPanel = new QWidget(ActionPages);
  EventPanel->setObjectName("EventPanel");
  auto* eventAction = new QFormLayout(EventPanel);
  EventCombo = new QComboBox(EventPanel);
  EventCombo->setObjectName("EventCombo");
  StateCombo = new QComboBox(EventPanel);
  StateCombo->setObjectName("StateCombo");
  // The number beside each text is what the action stores as its Mode.
  StateCombo->addItem("Aktivieren", 0);
  StateCombo->addItem("Deaktivieren", 1);
  StateCombo->addItem("Umschalten", 2);
  eventAction->addRow("Ereignis:", EventCombo);
  eventAction->addRow("Zustand:", StateCombo);
  for (QWidget* page :
       {EmptyPanel, SwitchActionPanel, SignalActionPanel, VehicleSpeedPanel, EventPanel})
    ActionPages->addWidget(page);
  actionsLayout->addWidget(ActionPages, 1);
  BodyLayout()->addWidget(actions, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  OkBtn = new QPushButton("OK", this);
  OkBtn->setObjectName("OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = new QPushButton("Abbrechen", this);
  CancelBtn->setObjectName("CancelBtn");
  buttons->addWidget(OkBtn);
  buttons->addWidget(CancelBtn);
  BodyLayout()->addLayout(buttons);

  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ConditionBox, &QComboBox::currentIndexChanged, this, &TEventWindow::ConditionKindChosen);
  connect(CondSelectSwitchBtn, &QPushButton::clicked, this, &TEventWindow::PickConditionTarget);
  connect(CondSelectTrackBtn, &QPushButton::clicked, this, &TEventWindow::PickConditionTarget);
  // activated reports only choices made by the user, so ShowCondition can clear and refill the
  // combo without changing the stored route. The combos on the action pages rely on the same.
  connect(CondSwitchCombo, &QComboBox::activated, this, [this] {
    if (auto* c = dynamic_cast<TRRSwitchCondition*>(FWorking->Condition()))
      c->RouteIndex = CondSwitchCombo->currentData().toInt();
  });
  connect(AddActionBtn, &QToolButton::clicked, this, [this] { ActionMenu->popup(QCursor::pos()); });
  connect(UpActionBtn, &QToolButton::clicked, this, [this] { MoveAction(-1); });
  connect(DownActionBtn, &QToolButton::clicked, this, [this] { MoveAction(1); });
  connect(DeleteActionBtn, &QToolButton::clicked, this, &TEventWindow::DeleteAction);
  // Also fires when code changes the row, so AddAction needs no calls of its own to show the new
  // action.
  connect(ActionList, &QListWidget::currentRowChanged, this, [this] {
    ShowAction();
    UpdateActionButtons();
  });
  connect(ActionSelectSwitchBtn, &QPushButton::clicked, this,
          [this] { PickActionTarget(TSelectionWindow::pmSwitch); });
  connect(ActionSelectSignalBtn, &QPushButton::clicked, this,
          [this] { PickActionTarget(TSelectionWindow::pmSignal); });
  connect(ActionVehicleBtn, &QPushButton::clicked, this,
          [this] { PickActionTarget(TSelectionWindow::pmVehicle); });
  connect(ActionSwitchCombo, &QComboBox::activated, this, [this] {
    if (auto* a = dynamic_cast<TRRSwitchTrackRouteAction*>(SelectedAction()))
      a->RouteIndex = ActionSwitchCombo->currentData().toInt();
  });
  connect(SignalActionCombo, &QComboBox::activated, this, [this] {
    if (auto* a = dynamic_cast<TRRSetSignalAction*>(SelectedAction()))
      a->State = SignalActionCombo->currentData().toInt();
  });
  connect(SpeedEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    auto* a = dynamic_cast<TRRSetVehicleSpeedAction*>(SelectedAction());
    bool ok = false;
    double value = QLocale().toDouble(text.trimmed(), &ok);
    // As in the other number fields, the C notation is the fallback. Text that is no number, such
    // as a field just emptied, leaves the action's last speed in place.
    if (!ok) value = QLocale::c().toDouble(text.trimmed(), &ok);
    // The field holds display units per second, the action centimetres: with the factor 10, a
    // typed 125 is handed over as 12.5.
    if (a && ok) a->SetSpeed(static_cast<float>(value / LengthFactor()));
  });
  // Lets eventFilter see the key presses before the field does.
  SpeedEdit->installEventFilter(this);
  connect(EventCombo, &QComboBox::activated, this, [this] {
    if (auto* a = dynamic_cast<TRREnableEventAction*>(SelectedAction()))
      a->EventID = EventCombo->currentData().toInt();
  });
  connect(StateCombo, &QComboBox::activated, this, [this] {
    if (auto* a = dynamic_cast<TRREnableEventAction*>(SelectedAction()))
      a->Mode = static_cast<uint8_t>(StateCombo->currentData().toInt());
  });
  // Enter in the speed field selects its text instead of closing the window.
  OkBtn->setAutoDefault(false);
  CancelBtn->setAutoDefault(false);

  // Fill the controls.
  FFilling = true;
  NameEdit->setText(QString::fromStdString(FWorking->Name));
  ActiveBox->setChecked(FWorking->Enabled);
  // The kind is found by its display name, so the names in the registry have to be distinct and
  // agree with ConditionDisplayName.
  ConditionBox->setCurrentIndex(
      ConditionBox->findText(Text(ConditionDisplayName(*FWorking->Condition()))));
  for (int32_t i = 0; i < FWorking->ActionCount(); ++i) {
    auto* item = new QListWidgetItem(Text(ActionDisplayName(*FWorking->Action(i))), ActionList);
    // Ties the row to its action without owning it. The pointer holds as long as the action object
    // lives, wherever it stands in the event's order.
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(FWorking->Action(i))));
  }
  FFilling = false;
  ShowCondition();
  if (ActionList->count() > 0) ActionList->setCurrentRow(0);
  // Setting the row has already done this through the row signal; with an empty list no signal
  // comes, and these calls select the empty page and disable the buttons.
  ShowAction();
  UpdateActionButtons();
  NameEdit->setFocus();
}

TEventWindow::~TEventWindow() = default;

bool TEventWindow::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the speed field selects its text; it does not close the window.
  if (watched == SpeedEdit && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      SpeedEdit->selectAll();
      // Returning true ends the key press here, so QDialog does not get to press its default
      // button.
      return true;
    }
  }
  return TRRDialog::eventFilter(watched, event);
}

TRREntity* TEventWindow::Entity(int32_t id) const {
  // The ID 0 means that nothing is chosen. Callers put the result through dynamic_cast, which
  // treats null and an entity of the wrong type alike.
  return id != 0 && FProject.EntityManager ? FProject.EntityManager->EntityByID(id) : nullptr;
}

QString TEventWindow::EntityName(int32_t id) const {
  TRREntity* entity = Entity(id);
  return entity ? QString::fromStdString(entity->Name) : QString("[Leer]");
}

void TEventWindow::ConditionKindChosen(int index) {
  // The index is -1 when the box has no selection. The index must also fit the registry, since it
  // picks the factory in the next step.
  if (FFilling || index < 0 || index >= static_cast<int>(AvailableConditions().size())) return;
  // The replaced condition is not kept: whoever switches to another kind and back starts again
  // with fresh values.
  FWorking->SetCondition(AvailableConditions()[index].Create());
  ShowCondition();
}

void TEventWindow::ShowCondition() {
  TRRCondition* condition = FWorking->Condition();
  if (auto* c = dynamic_cast<TRRSwitchCondition*>(condition)) {
    ConditionPages->setCurrentWidget(SwitchCondPanel);
    CondSelectSwitchBtn->setText(EntityName(c->TrackID));
    CondSwitchCombo->clear();
    // This entry is offered even without a switch; the numbered ones need an existing track. For a
    // track with two routes the combo holds the values -1, 0 and 1.
    CondSwitchCombo->addItem("Jede Position", -1);
    if (auto* track = dynamic_cast<TRRTrack*>(Entity(c->TrackID)))
      for (int32_t r = 0; r < track->RouteCount(); ++r)
        CondSwitchCombo->addItem(QString::number(r), r);
    // If the track no longer exists, a stored route 1 has no entry and the combo stays blank,
    // while the condition keeps its value.
    SelectData(CondSwitchCombo, c->RouteIndex);
  } else if (auto* t = dynamic_cast<TRRTrackCondition*>(condition)) {
    ConditionPages->setCurrentWidget(TrackCondPanel);
    CondSelectTrackBtn->setText(EntityName(t->TrackID));
  }
}

void TEventWindow::PickConditionTarget() {
  // Both pick buttons lead here; the type of the condition decides what may be picked, not the
  // button. A null or unsuitable result changes nothing.
  TRRCondition* condition = FWorking->Condition();
  if (auto* c = dynamic_cast<TRRSwitchCondition*>(condition)) {
    auto* track =
        dynamic_cast<TRRTrack*>(TSelectionWindow::Pick(this, FProject, TSelectionWindow::pmSwitch));
    if (track && track->IsSwitch) {
      c->TrackID = track->ID;
      // The old index belonged to the former switch, which may have had more routes, so the choice
      // starts over at the first one.
      c->RouteIndex = 0;
    }
  } else if (auto* t = dynamic_cast<TRRTrackCondition*>(condition)) {
    if (auto* track = dynamic_cast<TRRTrack*>(
            TSelectionWindow::Pick(this, FProject, TSelectionWindow::pmTrack)))
      t->TrackID = track->ID;
  }
  ShowCondition();
}

TRRAction* TEventWindow::SelectedAction() const {
  QListWidgetItem* item = ActionList->currentItem();
  // The void pointer was made from a TRRAction pointer and must be cast back to exactly that type
  // before a dynamic_cast can find the real class. An empty list has no current item and yields
  // null, which the casts in ShowAction and PickActionTarget pass through.
  return item ? static_cast<TRRAction*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

void TEventWindow::ShowAction() {
  TRRAction* action = SelectedAction();
  if (auto* a = dynamic_cast<TRRSwitchTrackRouteAction*>(action)) {
    ActionPages->setCurrentWidget(SwitchActionPanel);
    ActionSelectSwitchBtn->setText(EntityName(a->TrackID));
    ActionSwitchCombo->clear();
    // Positions are offered only while the track exists; otherwise the combo stays empty. The
    // value -1 means switching over here, whereas in the condition it stands for any position.
    if (auto* track = dynamic_cast<TRRTrack*>(Entity(a->TrackID))) {
      ActionSwitchCombo->addItem("Umschalten", -1);
      for (int32_t r = 0; r < track->RouteCount(); ++r)
        ActionSwitchCombo->addItem(QString::number(r), r);
      SelectData(ActionSwitchCombo, a->RouteIndex);
    }
  } else if (auto* a = dynamic_cast<TRRSetSignalAction*>(action)) {
    ActionPages->setCurrentWidget(SignalActionPanel);
    ActionSelectSignalBtn->setText(EntityName(a->SignalID));
    SignalActionCombo->clear();
    if (dynamic_cast<TRRSignal*>(Entity(a->SignalID))) {
      SignalActionCombo->addItem("Umschalten", -1);
      SignalActionCombo->addItem("Offen", 0);
      SignalActionCombo->addItem("Geschlossen", 1);
      SelectData(SignalActionCombo, a->State);
    }
  } else if (auto* a = dynamic_cast<TRRSetVehicleSpeedAction*>(action)) {
    ActionPages->setCurrentWidget(VehicleSpeedPanel);
    ActionVehicleBtn->setText(EntityName(a->VehicleID));
    const bool vehicle = dynamic_cast<TRRTrackVehicle*>(Entity(a->VehicleID)) != nullptr;
    // A stored speed of 12.5 with the factor 10 shows as 125 with one decimal. setText does not
    // emit textEdited, so neither the rounding nor the 0 for a missing vehicle is written to the
    // action.
    SpeedEdit->setText(QLocale().toString(vehicle ? a->Speed * LengthFactor() : 0.0f, 'f', 1));
    TRRGlobal* global = TRRGlobal::Instance();
    SpeedUnitLbl->setText(
        QString("%1/s").arg(QString::fromStdString(global ? global->LengthUnitName : "mm")));
  } else if (auto* a = dynamic_cast<TRREnableEventAction*>(action)) {
    ActionPages->setCurrentWidget(EventPanel);
    EventCombo->clear();
    TRREventManager* events = FProject.EventManager.get();
    // The entries come from the project, not from the working copy: an event that is still being
    // created is not among them, and one being edited appears under its stored name.
    if (events) {
      for (int32_t i = 0; i < events->Count(); ++i)
        EventCombo->addItem(QString::fromStdString(events->Event(i)->Name), events->Event(i)->ID);
      // The named event is gone: the action forgets it.
      if (!events->FindEvent(a->EventID)) a->EventID = 0;
    }
    SelectData(EventCombo, a->EventID);
    SelectData(StateCombo, a->EventID != 0 ? a->Mode : 0);
  } else {
    ActionPages->setCurrentWidget(EmptyPanel);
  }
}

void TEventWindow::PickActionTarget(uint8_t mode) {
  TRRAction* action = SelectedAction();
  // The result is checked below against the type the selected action needs. A null or unsuitable
  // pick leaves the action as it was, and the page is simply filled again.
  TRREntity* picked = TSelectionWindow::Pick(this, FProject, mode);
  if (auto* a = dynamic_cast<TRRSwitchTrackRouteAction*>(action)) {
    auto* track = dynamic_cast<TRRTrack*>(picked);
    if (track && track->IsSwitch) {
      a->TrackID = track->ID;
      // Starts over at route 0, as an index chosen for the former switch may not exist on this
      // one.
      a->RouteIndex = 0;
    }
  } else if (auto* a = dynamic_cast<TRRSetSignalAction*>(action)) {
    if (dynamic_cast<TRRSignal*>(picked)) a->SignalID = picked->ID;
  } else if (auto* a = dynamic_cast<TRRSetVehicleSpeedAction*>(action)) {
    if (dynamic_cast<TRRTrackVehicle*>(picked)) a->VehicleID = picked->ID;
  }
  ShowAction();
}

void TEventWindow::AddAction(int registryIndex) {
  if (registryIndex < 0 || registryIndex >= static_cast<int>(AvailableActions().size())) return;
  std::unique_ptr<TRRAction> action = AvailableActions()[registryIndex].Create();
  // Taken before the move, which leaves the unique_ptr empty; the row still needs the address.
  TRRAction* raw = action.get();
  FWorking->AddAction(std::move(action));
  auto* item = new QListWidgetItem(Text(AvailableActions()[registryIndex].DisplayName), ActionList);
  item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(raw)));
  // Selecting the new row fires the row signal, which shows the action's page and updates the
  // buttons.
  ActionList->setCurrentItem(item);
}

// Gives the event's actions the order of the rows. Every action is first taken out in row order
// and then added again, relying on AddAction to append. With the rows B, A, C over an event
// holding A, B, C, the actions are taken as B, A, C and return in that order. Only the owner
// changes, not the objects, so the pointers in the rows stay valid.
void TEventWindow::ReorderActions() {
  std::vector<std::unique_ptr<TRRAction>> ordered;
  for (int i = 0; i < ActionList->count(); ++i) {
    auto* action = static_cast<TRRAction*>(ActionList->item(i)->data(Qt::UserRole).value<void*>());
    // RemoveAction hands the ownership over, and the vector keeps the action alive until it is
    // added again. An empty result is skipped, so no null action enters the event.
    if (auto taken = FWorking->RemoveAction(action)) ordered.push_back(std::move(taken));
  }
  for (auto& action : ordered) FWorking->AddAction(std::move(action));
}

void TEventWindow::MoveAction(int delta) {
  const int row = ActionList->currentRow();
  const int other = row + delta;
  // The row needs its own test: with no selection it is -1, and moving down would give 0, which
  // looks like a proper target.
  if (row < 0 || other < 0 || other >= ActionList->count()) return;
  QListWidgetItem* item = ActionList->takeItem(row);
  ActionList->insertItem(other, item);
  // Taking the item out moved the selection to a neighbour; this brings it back to the moved
  // action, so that repeated clicks carry the same one along.
  ActionList->setCurrentRow(other);
  // Comes after the list has its final order, because the event's order is derived from the rows.
  ReorderActions();
  UpdateActionButtons();
}

void TEventWindow::DeleteAction() {
  TRRAction* action = SelectedAction();
  if (!action) return;
  // The row goes before the action. Taking it out selects a neighbour, whose page is then shown
  // through the row signal, and at that moment every pointer in the list must still lead to a
  // living action. takeItem leaves the item to the caller, hence the delete.
  delete ActionList->takeItem(ActionList->currentRow());
  FWorking->RemoveAction(action);  // freed here
  // The row signal can arrive before the row count is final, so the page and the buttons are set
  // once more at the end.
  ShowAction();
  UpdateActionButtons();
}

void TEventWindow::UpdateActionButtons() {
  const int row = ActionList->currentRow();
  DeleteActionBtn->setEnabled(row >= 0);
  UpActionBtn->setEnabled(row > 0);
  // Of three rows, the first can only go down and the last only up; a single row can do neither.
  DownActionBtn->setEnabled(row >= 0 && row < ActionList->count() - 1);
}

void TEventWindow::done(int result) {
  if (result == QDialog::Accepted) {
    // Name and state are read from their controls only here, whereas the condition and the actions
    // are already up to date in FWorking.
    FWorking->Name = NameEdit->text().toStdString();
    FWorking->Enabled = ActiveBox->isChecked();
    if (FTarget) {
      // The target is filled anew and not replaced, so pointers to it remain valid.
      CopyEvent(*FWorking, *FTarget);
    } else {
      // The window does not add the event to the project; the caller takes it from NewEvent, which
      // stays null when the user cancels.
      NewEvent = std::make_unique<TRREvent>();
      CopyEvent(*FWorking, *NewEvent);
    }
  }
  TRRDialog::done(result);
}

// ---- event manager window

TEventManagerWindow::TEventManagerWindow(QWidget* parent, TRRProject& project)
    : TRRDialog(parent, "Ereignisverwaltung",
                "Verwalten Sie in diesem Dialog alle Ereignisse, die im Projekt auftreten können.",
                RRHelpTopic::EventManager),
      FProject(project) {
  setObjectName("EventManagerWindow");
  resize(560, 400);
  auto* bar = new QToolBar(this);
  auto tool = [&](const char* name, QStyle::StandardPixmap icon, const char* hint) {
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setIcon(style()->standardIcon(icon));
    button->setToolTip(hint);
    bar->addWidget(button);
    return button;
  };
  AddEventBtn = tool("AddEventBtn", QStyle::SP_FileIcon, "Neues Ereignis");
  EditEventBtn = tool("EditEventBtn", QStyle::SP_FileDialogDetailedView, "Ereignis bearbeiten");
  DeleteEventBtn = tool("DeleteEventBtn", QStyle::SP_TrashIcon, "Selektierte Ereignisse löschen");
  BodyLayout()->addWidget(bar);
  EventView = new QTreeWidget(this);
  EventView->setObjectName("EventView");
  EventView->setHeaderLabels({"Name", "Auslösebedingung", "Aktionen"});
  EventView->setRootIsDecorated(false);
  EventView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Rows must stay in the order of the EventManager, since editing and deleting use the row number
  // as the event's index. Sorting by a click on the header would break that.
  EventView->header()->setSectionsClickable(false);
  EventView->header()->setStretchLastSection(true);
  EventView->setColumnWidth(0, 150);
  EventView->setColumnWidth(1, 160);
  BodyLayout()->addWidget(EventView, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  CloseBtn = new QPushButton("Schließen", this);
  CloseBtn->setObjectName("CloseBtn");
  buttons->addWidget(CloseBtn);
  BodyLayout()->addLayout(buttons);

  // Adding, editing and deleting take effect in the project at once, so closing has nothing left
  // to confirm or take back.
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(AddEventBtn, &QToolButton::clicked, this, &TEventManagerWindow::AddEvent);
  connect(EditEventBtn, &QToolButton::clicked, this,
          [this] { EditEvent(EventView->indexOfTopLevelItem(EventView->currentItem())); });
  connect(DeleteEventBtn, &QToolButton::clicked, this, &TEventManagerWindow::DeleteEvents);
  connect(EventView, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { EditEvent(EventView->indexOfTopLevelItem(item)); });
  connect(EventView, &QTreeWidget::itemSelectionChanged, this, &TEventManagerWindow::UpdateButtons);
  Rebuild();
}

void TEventManagerWindow::Rebuild() {
  // All items are deleted here, so the selection is lost and callers that want a row selected have
  // to set it afterwards.
  EventView->clear();
  TRREventManager* events = FProject.EventManager.get();
  const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
  // Row i shows event i, which the other methods rely on. Without an EventManager the table stays
  // empty.
  for (int32_t i = 0; events && i < events->Count(); ++i) {
    TRREvent* event = events->Event(i);
    auto* row = new QTreeWidgetItem(EventView);
    row->setText(0, QString::fromStdString(event->Name));
    if (event->Condition()) row->setText(1, Text(ConditionDisplayName(*event->Condition())));
    QStringList names;
    for (int32_t k = 0; k < event->ActionCount(); ++k)
      names << Text(ActionDisplayName(*event->Action(k)));
    if (!names.isEmpty()) row->setText(2, names.join(", "));
    if (!event->Enabled)
      for (int c = 0; c < 3; ++c) row->setForeground(c, grey);
  }
  // The selection is empty after the rebuild, so the edit and delete buttons have to be disabled.
  UpdateButtons();
}

void TEventManagerWindow::UpdateButtons() {
  const bool selected = !EventView->selectedItems().isEmpty();
  EditEventBtn->setEnabled(selected);
  DeleteEventBtn->setEnabled(selected);
}

void TEventManagerWindow::AddEvent() {
  if (!FProject.EventManager) return;
  TEventWindow window(this, FProject, nullptr);
  if (window.exec() != QDialog::Accepted || !window.NewEvent) return;
  // The ownership passes to the EventManager; the window on the stack is left with an empty
  // NewEvent.
  FProject.EventManager->AddEvent(std::move(window.NewEvent));
  FProject.Modified = true;
  Rebuild();
  // Selects the last row, which relies on AddEvent appending the new event.
  if (EventView->topLevelItemCount() > 0)
    EventView->setCurrentItem(EventView->topLevelItem(EventView->topLevelItemCount() - 1));
}

void TEventManagerWindow::EditEvent(int row) {
  TRREventManager* events = FProject.EventManager.get();
  // Covers a missing EventManager and the -1 that stands for no item, and keeps the access to the
  // event in range.
  if (!events || row < 0 || row >= events->Count()) return;
  TEventWindow window(this, FProject, events->Event(row));
  if (window.exec() != QDialog::Accepted) return;
  FProject.Modified = true;
  Rebuild();
  // The items are new after the rebuild. Editing neither adds nor removes an event, so the same
  // row number still leads to the edited one.
  EventView->setCurrentItem(EventView->topLevelItem(row));
}

void TEventManagerWindow::DeleteEvents() {
  TRREventManager* events = FProject.EventManager.get();
  const QList<QTreeWidgetItem*> selected = EventView->selectedItems();
  if (!events || selected.isEmpty()) return;
  const QString question = selected.size() > 1
                               ? "Sollen die ausgewählten Ereignisse gelöscht werden?"
                               : "Soll das ausgewählte Ereignis gelöscht werden?";
  // The default answer is No, so that a hasty Enter deletes nothing.
  if (QMessageBox::question(this, "Bestätigung", question, QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes)
    return;
  // All events are looked up before the first one is removed, because each removal shifts the
  // indices behind it. Of four events, removing index 1 and then index 2 directly would hit the
  // second and the fourth, not the second and the third.
  std::vector<TRREvent*> doomed;
  for (QTreeWidgetItem* item : selected) {
    const int row = EventView->indexOfTopLevelItem(item);
    if (row >= 0 && row < events->Count()) doomed.push_back(events->Event(row));
  }
  for (TRREvent* event : doomed) events->RemoveEvent(event);
  FProject.Modified = true;
  // The rows still show the removed events until the table is built again.
  Rebuild();
}
