// The base plate page.
#include "ui/RRPanelMenu.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "core/RRCommand.h"
#include "core/RREntityManager.h"
#include "project/RRGlobal.h"
#include "scenery/RRPanel.h"
#include "ui/RRProjectPanelWindow.h"

// Edits a base plate's name, thickness, outline and transparency. The thickness field and the
// assistant both end in a rebuild of the plate recorded as one history entry; only the assistant's
// path, ApplyParams, also moves the plate to hold its pivot. Values travel back to the controls
// through UnitsChanged and Refresh.
TPanelMenu::TPanelMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1, 1, 2);
  grid->addWidget(Heading("Grundform", this), 1, 0, 1, 3);
  AssistantBtn = new QPushButton("Assistent", this);
  AssistantBtn->setObjectName("AssistantBtn");
  grid->addWidget(AssistantBtn, 2, 0, 1, 3, Qt::AlignLeft);
  grid->addWidget(new QLabel("Dicke:", this), 3, 0);
  ThicknessEdit = new TRRNumberEdit(this);
  ThicknessEdit->setObjectName("ThicknessEdit");
  grid->addWidget(ThicknessEdit, 3, 1);
  FUnitLbl = new QLabel(this);
  FUnitLbl->setObjectName("ThicknessUnitLbl");
  grid->addWidget(FUnitLbl, 3, 2);
  grid->addWidget(Heading("Eigenschaften", this), 0, 4);
  TransparentBox = new QCheckBox("Transparent", this);
  TransparentBox->setObjectName("TransparentBox");
  grid->addWidget(TransparentBox, 1, 4);
  auto* note = new QLabel("Ermöglicht die Selektion unterhalb der Plattenoberfläche", this);
  note->setWordWrap(true);
  grid->addWidget(note, 2, 4, 2, 1, Qt::AlignTop);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(4, 3);
  grid->setRowStretch(4, 1);
  connect(ThicknessEdit, &TRRNumberEdit::Committed, this, &TPanelMenu::ThicknessCommitted);
  connect(TransparentBox, &QCheckBox::toggled, this, [this](bool on) {
    if (auto* panel = dynamic_cast<TRRPanel*>(FEntity)) panel->SetTransparent(on);
  });
  connect(AssistantBtn, &QPushButton::clicked, this, [this] {
    auto* panel = dynamic_cast<TRRPanel*>(FEntity);
    if (!panel) return;
    TProjectPanelWindow dialog(window());
    dialog.EditPlate(panel->Params);
    if (dialog.exec() != QDialog::Accepted || !FEntity) return;
    // Accepting the assistant without a change leaves the plate alone and adds no history entry.
    if (!(dialog.Params == panel->Params)) ApplyParams(dialog.Params);
  });
}

void TPanelMenu::Attached() {
  UnitsChanged();
  Refresh();
}

void TPanelMenu::UnitsChanged() {
  const TRRGlobal* g = TRRGlobal::Instance();
  FUnitLbl->setText(g ? QString::fromStdString(g->LengthUnitName) : "mm");
  if (auto* panel = dynamic_cast<TRRPanel*>(FEntity))
    ThicknessEdit->SetValueText(FormatLength(panel->Params.Thickness));
}

void TPanelMenu::Refresh() {
  auto* panel = dynamic_cast<TRRPanel*>(FEntity);
  if (!panel) return;
  // A refresh while the user is typing must not replace the unfinished text.
  if (!ThicknessEdit->hasFocus())
    ThicknessEdit->SetValueText(FormatLength(panel->Params.Thickness));
  // Showing the state must not emit toggled, which would call SetTransparent again.
  const QSignalBlocker block(TransparentBox);
  TransparentBox->setChecked(panel->Transparent);
}

void TPanelMenu::ApplyParams(const TRRPanelParams& params) {
  auto* panel = dynamic_cast<TRRPanel*>(FEntity);
  if (!panel) return;
  // The description holds outline, grid and pose, so one default command covers the rebuild and
  // the move that keeps the pivot in place.
  auto command = std::make_unique<TRRDefaultCommand>(*panel);
  panel->Update(false);
  // The pivot's world position has to be taken before Rebuild, since it is the target for the move
  // below.
  const TVector3 pivot = panel->TransformPoint(panel->Pivot, tsWorld);
  panel->Rebuild(params);
  panel->Update(true);
  const TVector3 moved = panel->TransformPoint(panel->Pivot, tsWorld);
  // Moves the plate by old minus new position: if the pivot went from x = 10 to x = 12, the plate
  // shifts by -2.
  panel->Translate({pivot.x - moved.x, pivot.y - moved.y, pivot.z - moved.z}, tsWorld);
  panel->Update(false);
  // Captured after the move; taken earlier, the recorded end state would lack the shift that holds
  // the pivot.
  command->CaptureAfter();
  if (panel->Manager) panel->Manager->Host().RecordCommand(std::move(command));
  Refresh();
}

void TPanelMenu::ThicknessCommitted() {
  auto* panel = dynamic_cast<TRRPanel*>(FEntity);
  if (!panel) return;
  float typed;
  const TRRGlobal* g = TRRGlobal::Instance();
  if (ParseNumber(ThicknessEdit->text(), typed)) {
    TRRPanelParams params = panel->Params;
    // The typed number is in the display unit and is divided by its factor before the limits
    // apply. With factor 10, 25 becomes 2.5, while 5000 becomes 500 and is cut to 100.
    params.Thickness = std::clamp(typed / (g ? g->LengthFactor : 10.0f), 0.1f, 100.0f);
    if (!(params == panel->Params)) {
      auto command = std::make_unique<TRRDefaultCommand>(*panel);
      panel->Rebuild(params);
      command->CaptureAfter();
      if (panel->Manager) panel->Manager->Host().RecordCommand(std::move(command));
    }
  }
  // Runs for unreadable input too, so the field returns to the plate's real thickness or shows the
  // limited value.
  if (FEntity) ThicknessEdit->SetValueText(FormatLength(panel->Params.Thickness));
}
