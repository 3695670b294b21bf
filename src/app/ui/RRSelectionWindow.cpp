// The selection window.
#include "ui/RRSelectionWindow.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "KXNode.h"
#include "core/RREntity.h"
#include "core/RREntityGroup.h"
#include "core/RREntityManager.h"
#include "operation/RRSignal.h"
#include "operation/RRTrackVehicle.h"
#include "project/RRProject.h"
#include "scenery/RRCatenary.h"
#include "scenery/RRLight.h"
#include "scenery/RRModel.h"
#include "scenery/RRPanel.h"
#include "track/RRTrack.h"
#include "ui/RRHelpWindow.h"
#include "view/RRCamera.h"

// Lets a QVariant carry the pointer: AddEntity stores it in the tree item and EntityOf reads it
// back. The items do not own the entities, so a pointer is good only while its entity lives.
Q_DECLARE_METATYPE(TRREntity*)

TSelectionWindow::TSelectionWindow(QWidget* parent, TRRProject& project)
    : TRRDialog(parent, "Selektieren", "Wählen Sie die zu selektierenden Objekte aus.",
                RRHelpTopic::Contents),
      FProject(project) {
  setObjectName("SelectionWindow");
  setMinimumSize(481, 490);
  auto* content = new QHBoxLayout();
  SceneView = new QTreeWidget(this);
  SceneView->setObjectName("SceneView");
  SceneView->header()->hide();
  SceneView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  SceneView->setIndentation(19);
  SceneView->setMinimumSize(288, 355);
  content->addWidget(SceneView, 1);

  auto* filters = new QVBoxLayout();
  Label1 = new QLabel("Filter", this);
  Label1->setObjectName("Label1");
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  filters->addWidget(Label1);
  // Connected to clicked, which setChecked does not emit. Code that changes the boxes itself must
  // therefore call UpdateSceneView afterwards, as the two buttons and showEvent do.
  auto check = [&](const char* name, const char* caption) {
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(name);
    box->setChecked(true);
    filters->addWidget(box);
    connect(box, &QCheckBox::clicked, this, &TSelectionWindow::UpdateSceneView);
    return box;
  };
  LightCheck = check("LightCheck", "Licht");
  CameraCheck = check("CameraCheck", "Kameras");
  TrackCheck = check("TrackCheck", "Gleise");
  PanelCheck = check("PanelCheck", "Bodenplatten");
  VegetationCheck = check("VegetationCheck", "Vegetation");
  RailVehicleCheck = check("RailVehicleCheck", "Rollmaterial");
  CatenaryCheck = check("CatenaryCheck", "Oberleitungen");
  SignalCheck = check("SignalCheck", "Signale");
  OtherCheck = check("OtherCheck", "Sonstiges");
  Label2 = new QLabel("(Gebäude, Straßen, Autos...)", this);
  Label2->setObjectName("Label2");
  QFont small = Label2->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  Label2->setFont(small);
  Label2->setContentsMargins(16, 0, 0, 0);
  filters->addWidget(Label2);
  filters->addSpacing(8);
  AllBtn = new QPushButton("Alle", this);
  AllBtn->setObjectName("AllBtn");
  NoneBtn = new QPushButton("Keine", this);
  NoneBtn->setObjectName("NoneBtn");
  // Buttons in a QDialog are auto-default unless told otherwise; switched off here so that Enter
  // in the list stays with "Schließen".
  AllBtn->setAutoDefault(false);
  NoneBtn->setAutoDefault(false);
  filters->addWidget(AllBtn);
  filters->addWidget(NoneBtn);
  filters->addStretch();
  content->addLayout(filters);
  BodyLayout()->addLayout(content, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  CloseBtn = new QPushButton("Schließen", this);
  CloseBtn->setObjectName("CloseBtn");
  CloseBtn->setDefault(true);
  buttons->addWidget(CloseBtn);
  BodyLayout()->addLayout(buttons);

  connect(AllBtn, &QPushButton::clicked, this, &TSelectionWindow::AllBtnClick);
  connect(NoneBtn, &QPushButton::clicked, this, &TSelectionWindow::NoneBtnClick);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(SceneView, &QTreeWidget::itemSelectionChanged, this, &TSelectionWindow::SceneViewChange);
  // A double click on the "Szene" row carries no entity and leaves the window open.
  connect(SceneView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (EntityOf(item)) accept();
  });
}

// Gives the nine filters an index from 0 to 8 so that loops can set them together; any other index
// yields nullptr, which those loops do not check for.
QCheckBox* TSelectionWindow::Checks(int index) const {
  QCheckBox* const all[] = {LightCheck,    CameraCheck,     TrackCheck,
                            PanelCheck,    VegetationCheck, RailVehicleCheck,
                            CatenaryCheck, SignalCheck,     OtherCheck};
  return index >= 0 && index < 9 ? all[index] : nullptr;
}

// A null item and the "Szene" row, which has no stored data, both give nullptr.
TRREntity* TSelectionWindow::EntityOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, Qt::UserRole).value<TRREntity*>() : nullptr;
}

void TSelectionWindow::showEvent(QShowEvent* event) {
  TRRDialog::showEvent(event);
  // A dialog can be shown more than once; the setup belongs to the first time only. PickMode must
  // be set before that, which is also why the list is not filled in the constructor.
  if (FPrepared) return;
  FPrepared = true;
  // In the pick modes the boxes merely display what is listed: Listed answers from PickMode
  // without reading them, so they are disabled.
  if (PickMode != pmSelect) {
    FUpdating = true;
    SceneView->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int i = 0; i < 9; ++i) {
      Checks(i)->setEnabled(false);
      Checks(i)->setChecked(false);
    }
    switch (PickMode) {
      case pmSwitch:
        // The partial check mark tells the user that only some tracks are offered, namely those
        // with IsSwitch; pmVehicle does the same for vehicles with HasEngine.
        TrackCheck->setTristate(true);
        TrackCheck->setCheckState(Qt::PartiallyChecked);
        break;
      case pmTrack:
        TrackCheck->setChecked(true);
        break;
      case pmSignal:
        SignalCheck->setChecked(true);
        break;
      case pmVehicle:
        RailVehicleCheck->setTristate(true);
        RailVehicleCheck->setCheckState(Qt::PartiallyChecked);
        break;
      default:
        break;
    }
    QPalette grey = Label1->palette();
    grey.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
    Label1->setPalette(grey);
    Label2->setPalette(grey);
    AllBtn->setEnabled(false);
    NoneBtn->setEnabled(false);
    FUpdating = false;
  }
  UpdateSceneView();
}

// Pick modes are decided by type and flag alone; in pmSelect the filter boxes decide.
bool TSelectionWindow::Listed(TRREntity& entity) const {
  switch (PickMode) {
    case pmSwitch: {
      auto* track = dynamic_cast<TRRTrack*>(&entity);
      return track && track->IsSwitch;
    }
    case pmTrack:
      return dynamic_cast<TRRTrack*>(&entity) != nullptr;
    case pmSignal:
      return dynamic_cast<TRRSignal*>(&entity) != nullptr;
    case pmVehicle: {
      auto* vehicle = dynamic_cast<TRRTrackVehicle*>(&entity);
      return vehicle && vehicle->HasEngine;
    }
    default:
      break;
  }
  // The first matching kind decides.
  if (dynamic_cast<TRRLight*>(&entity)) return LightCheck->isChecked();
  // A camera that is not of type User is refused here for good and does not fall through to
  // "Sonstiges".
  if (auto* camera = dynamic_cast<TRRCamera*>(&entity))
    return CameraCheck->isChecked() && camera->CameraType == RRCameraType::User;
  if (dynamic_cast<TRRTrack*>(&entity)) return TrackCheck->isChecked();
  if (dynamic_cast<TRRPanel*>(&entity)) return PanelCheck->isChecked();
  if (dynamic_cast<TRRVegetation*>(&entity)) return VegetationCheck->isChecked();
  if (dynamic_cast<TRRTrackVehicle*>(&entity)) return RailVehicleCheck->isChecked();
  if (dynamic_cast<TRRCatenary*>(&entity)) return CatenaryCheck->isChecked();
  if (dynamic_cast<TRRSignal*>(&entity)) return SignalCheck->isChecked();
  return OtherCheck->isChecked();
}

// Adds the entity and, recursively, its child entities. A refused entity takes its whole subtree
// with it: with "Gleise" off, a signal that is the child of a track is missing even if "Signale"
// is on.
QTreeWidgetItem* TSelectionWindow::AddEntity(TRREntity& entity, QTreeWidgetItem* under) {
  if (!Listed(entity)) return nullptr;
  auto* item = new QTreeWidgetItem(under);
  item->setText(0, QString::fromStdString(entity.Name));
  item->setData(0, Qt::UserRole, QVariant::fromValue(&entity));
  for (int32_t i = 0; i < entity.ChildCount(); ++i)
    if (auto* child = dynamic_cast<TRREntity*>(entity.Child(i))) AddEntity(*child, item);
  return item;
}

void TSelectionWindow::UpdateSceneView() {
  if (FUpdating) return;
  // Keeps SceneViewChange quiet while clear() and setSelected() alter the tree; otherwise
  // rebuilding the list would empty the project's selection. An entity that is filtered out thus
  // stays selected in the project until the user changes the selection in the list.
  FUpdating = true;
  SceneView->setUpdatesEnabled(false);
  SceneView->clear();
  auto* scene = new QTreeWidgetItem(SceneView);
  scene->setText(0, "Szene");
  // Without an open project the tree holds nothing but "Szene".
  if (FProject.IsOpen && FProject.RootNode && FProject.EntityManager) {
    TRREntity* selection = FProject.EntityManager->Selection;
    TKXNode* root = FProject.RootNode;
    for (int32_t i = 0; i < root->ChildCount(); ++i) {
      TKXNode* node = root->Child(i);
      // Entities selected together hang below a selection group. The group gets no row of its own:
      // its members appear directly under "Szene", each marked as selected. If one of three
      // members is filtered out, two marked rows remain.
      if (auto* group = dynamic_cast<TRRSelectionGroup*>(node)) {
        for (int32_t k = 0; k < group->ChildCount(); ++k)
          if (auto* member = dynamic_cast<TRREntity*>(group->Child(k)))
            if (QTreeWidgetItem* item = AddEntity(*member, scene)) item->setSelected(true);
      } else if (auto* entity = dynamic_cast<TRREntity*>(node)) {
        QTreeWidgetItem* item = AddEntity(*entity, scene);
        if (item && entity == selection) item->setSelected(true);
      }
    }
  }
  scene->setExpanded(true);
  SceneView->setUpdatesEnabled(true);
  FUpdating = false;
}

void TSelectionWindow::SceneViewChange() {
  // Carries the tree's selection over to the project, also in the pick modes, where clicking a row
  // selects that entity as well.
  if (FUpdating || !FProject.EntityManager) return;
  QList<QTreeWidgetItem*> selected = SceneView->selectedItems();
  // Only siblings go together: the item the user touched last decides the level.
  if (selected.size() > 1) {
    // The level is the parent item. If the current row is a child of one track, selected rows
    // under other parents are dropped; without a current row the first selected one sets the
    // level.
    const QTreeWidgetItem* current = SceneView->currentItem();
    const QTreeWidgetItem* level = current ? current->parent() : selected.front()->parent();
    FUpdating = true;
    for (QTreeWidgetItem* item : selected)
      if (item->parent() != level) item->setSelected(false);
    FUpdating = false;
    // Read again, because the first list still contains the rows just deselected.
    selected = SceneView->selectedItems();
  }
  TRREntityManager& manager = *FProject.EntityManager;
  // BeginUpdate needs its EndUpdate on every path, hence the catch that ends the update before
  // passing the exception on.
  manager.BeginUpdate();
  try {
    // Starts from an empty selection and then adds the rows one by one. "Szene" has no entity and
    // is skipped, so choosing it alone leaves nothing selected.
    manager.Select(nullptr, false);
    for (QTreeWidgetItem* item : selected)
      if (TRREntity* entity = EntityOf(item)) manager.Select(entity, true);
  } catch (...) {
    manager.EndUpdate();
    throw;
  }
  manager.EndUpdate();
}

void TSelectionWindow::AllBtnClick() {
  FUpdating = true;
  for (int i = 0; i < 9; ++i) Checks(i)->setChecked(true);
  // Must be reset before the call below, since UpdateSceneView returns at once while the flag is
  // set.
  FUpdating = false;
  UpdateSceneView();
}

void TSelectionWindow::NoneBtnClick() {
  FUpdating = true;
  for (int i = 0; i < 9; ++i) Checks(i)->setChecked(false);
  FUpdating = false;
  // With all boxes off Listed refuses every entity, which leaves the "Szene" row alone.
  UpdateSceneView();
}

void TSelectionWindow::done(int result) {
  // Closing the window in any way but its button picks nothing.
  if (PickMode != pmSelect && result == QDialog::Accepted) {
    // Pick modes use single selection, so the first row is the only one. No row, or "Szene", gives
    // nullptr, which a caller of Pick cannot tell from a cancelled window.
    const QList<QTreeWidgetItem*> selected = SceneView->selectedItems();
    PickedEntity = selected.isEmpty() ? nullptr : EntityOf(selected.front());
  }
  TRRDialog::done(result);
}

void TSelectionWindow::keyPressEvent(QKeyEvent* event) {
  // Esc, like Enter, presses "Schließen"; only the title bar's close box cancels.
  if (event->key() == Qt::Key_Escape) {
    // The click ends in accept(), whereas QDialog's own handling of Esc would reject. In a pick
    // mode Esc therefore returns the selected entity; returning here keeps the base class from
    // seeing the key.
    CloseBtn->click();
    return;
  }
  TRRDialog::keyPressEvent(event);
}

TRREntity* TSelectionWindow::Pick(QWidget* parent, TRRProject& project, uint8_t mode) {
  TSelectionWindow window(parent, project);
  // Has to come before exec(), whose first showEvent reads the mode.
  window.PickMode = mode;
  if (window.exec() != QDialog::Accepted) return nullptr;
  // The pointer still refers to the project's entity, so it stays usable after the local window is
  // destroyed.
  return window.PickedEntity;
}
