// The vehicle page. Speeds show in the display length unit per second.
#include "ui/RRVehicleMenu.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>

#include "operation/RRTrackVehicle.h"
#include "project/RRGlobal.h"

namespace {
// Shows and edits the speed and the three switches of the track vehicle in FEntity. Attached picks
// the visible panels for the vehicle, then fills them through UnitsChanged and Refresh. While the
// page is shown, a timer keeps the speeds current; user input goes straight to the vehicle through
// the edit's Committed signal and the boxes' toggled signals. FEntity may hold something else or
// nothing, so the code casts it anew at each use and leaves the vehicle part alone when the cast
// gives null.
QString UnitName() {
  const TRRGlobal* g = TRRGlobal::Instance();
  return g ? QString::fromStdString(g->LengthUnitName) : "mm";
}
}  // namespace

TTrackVehicleMenu::TTrackVehicleMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1);
  FSpeedPanel = new QWidget(this);
  FSpeedPanel->setObjectName("SpeedPanel");
  auto* speed = new QGridLayout(FSpeedPanel);
  speed->setContentsMargins(0, 0, 0, 0);
  speed->addWidget(Heading("Geschwindigkeit", FSpeedPanel), 0, 0, 1, 3);
  speed->addWidget(new QLabel("Soll:", FSpeedPanel), 1, 0);
  TargetSpeedEdit = new TRRNumberEdit(FSpeedPanel);
  TargetSpeedEdit->setObjectName("TargetSpeedEdit");
  speed->addWidget(TargetSpeedEdit, 1, 1);
  FTargetUnitLbl = new QLabel(FSpeedPanel);
  FTargetUnitLbl->setObjectName("TargetSpeedUnitLbl");
  speed->addWidget(FTargetUnitLbl, 1, 2);
  speed->addWidget(new QLabel("Ist:", FSpeedPanel), 2, 0);
  CurrentSpeedLbl = new QLabel(FSpeedPanel);
  CurrentSpeedLbl->setObjectName("CurrentSpeedLbl");
  speed->addWidget(CurrentSpeedLbl, 2, 1, 1, 2);
  grid->addWidget(FSpeedPanel, 1, 0, 3, 2, Qt::AlignTop);
  FSwitchPanel = new QWidget(this);
  FSwitchPanel->setObjectName("SwitchPanel");
  auto* switches = new QVBoxLayout(FSwitchPanel);
  switches->setContentsMargins(0, 0, 0, 0);
  switches->addWidget(Heading("Eigenschaften", FSwitchPanel));
  DirectionBox = new QCheckBox("Automatischer Richtungswechsel", FSwitchPanel);
  DirectionBox->setObjectName("DirectionBox");
  UnlockBox = new QCheckBox("Weichen freischalten", FSwitchPanel);
  UnlockBox->setObjectName("UnlockBox");
  SoundBox = new QCheckBox("Fahrgeräusche", FSwitchPanel);
  SoundBox->setObjectName("SoundBox");
  for (QCheckBox* box : {DirectionBox, UnlockBox, SoundBox}) switches->addWidget(box);
  grid->addWidget(FSwitchPanel, 0, 3, 4, 1, Qt::AlignTop);
  // Column 2 and row 4 hold no widget: the one keeps a gap between the two panels, the other takes
  // the spare height so that the content stays at the top.
  grid->setColumnStretch(2, 1);
  grid->setColumnStretch(3, 2);
  grid->setRowStretch(4, 1);
  connect(TargetSpeedEdit, &TRRNumberEdit::Committed, this, &TTrackVehicleMenu::SpeedCommitted);
  connect(DirectionBox, &QCheckBox::toggled, this, [this](bool on) {
    if (auto* v = dynamic_cast<TRRTrackVehicle*>(FEntity)) v->ChangeDirection = on;
  });
  connect(UnlockBox, &QCheckBox::toggled, this, [this](bool on) {
    if (auto* v = dynamic_cast<TRRTrackVehicle*>(FEntity)) v->UnlockSwitchs = on;
  });
  // Sound goes through a setter, while the other two boxes write their fields directly.
  connect(SoundBox, &QCheckBox::toggled, this, [this](bool on) {
    if (auto* v = dynamic_cast<TRRTrackVehicle*>(FEntity)) v->SetSoundEnabled(on);
  });
  FTimer = new QTimer(this);
  // 40 ms gives about 25 readings a second. The timer runs only between Shown and Hidden.
  FTimer->setInterval(40);
  connect(FTimer, &QTimer::timeout, this, [this] {
    if (FEntity) RefreshSpeeds();
  });
}

// Without a vehicle, or with one that has no engine, both panels are hidden and only the name
// remains.
void TTrackVehicleMenu::Attached() {
  auto* vehicle = dynamic_cast<TRRTrackVehicle*>(FEntity);
  const bool powered = vehicle && vehicle->HasEngine;
  FSpeedPanel->setVisible(powered);
  FSwitchPanel->setVisible(powered);
  UnitsChanged();
  Refresh();
}

void TTrackVehicleMenu::UnitsChanged() {
  FTargetUnitLbl->setText(QString("%1/s").arg(UnitName()));
  // Text typed under the old unit is dropped: the field is rewritten below even while it has the
  // focus, which RefreshSpeeds alone would not do.
  TargetSpeedEdit->setModified(false);
  RefreshSpeeds();
  if (auto* vehicle = dynamic_cast<TRRTrackVehicle*>(FEntity))
    TargetSpeedEdit->SetValueText(FormatLength(vehicle->TargetSpeed));
}

void TTrackVehicleMenu::Shown() {
  FTimer->start();
  RefreshSpeeds();
}

void TTrackVehicleMenu::Hidden() {
  FTimer->stop();
}

void TTrackVehicleMenu::Refresh() {
  auto* vehicle = dynamic_cast<TRRTrackVehicle*>(FEntity);
  if (!vehicle) return;
  RefreshSpeeds();
  // setChecked emits toggled when the state changes; unblocked, the handlers would write the
  // values just read back into the vehicle.
  const QSignalBlocker b1(DirectionBox), b2(UnlockBox), b3(SoundBox);
  DirectionBox->setChecked(vehicle->ChangeDirection);
  UnlockBox->setChecked(vehicle->UnlockSwitchs);
  SoundBox->setChecked(vehicle->SoundEnabled);
}

void TTrackVehicleMenu::RefreshSpeeds() {
  auto* vehicle = dynamic_cast<TRRTrackVehicle*>(FEntity);
  if (!vehicle) return;
  // The timer must not overwrite a number the user is still typing.
  if (!TargetSpeedEdit->hasFocus())
    TargetSpeedEdit->SetValueText(FormatLength(vehicle->TargetSpeed));
  CurrentSpeedLbl->setText(QString("%1 %2/s").arg(FormatLength(vehicle->CurrentSpeed), UnitName()));
}

void TTrackVehicleMenu::SpeedCommitted() {
  auto* vehicle = dynamic_cast<TRRTrackVehicle*>(FEntity);
  if (!vehicle) return;
  float typed;
  const TRRGlobal* g = TRRGlobal::Instance();
  if (ParseNumber(TargetSpeedEdit->text(), typed))
    vehicle->SetTargetSpeed(typed / (g ? g->LengthFactor : 10.0f));
  // Shows the speed the vehicle now holds, so text that is no number gives way to the old value.
  TargetSpeedEdit->SetValueText(FormatLength(vehicle->TargetSpeed));
}
