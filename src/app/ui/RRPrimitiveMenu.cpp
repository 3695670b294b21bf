// The primitive and vehicle building pages. Nothing here is recorded in the history.
#include "ui/RRPrimitiveMenu.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "project/RRGlobal.h"
#include "scenery/RRPrimitive.h"
#include "scenery/RRVehicleBuilding.h"

namespace {

// Two property pages that show the attached primitive or vehicle building and write edits straight
// into it. Attached prepares a page for the entity, and UnitsChanged and Refresh bring its values
// into the fields. A committed size is parsed, converted, clamped and applied, then read back, so
// the field shows what the entity really holds. The handlers cast FEntity anew each time, since
// the page may have no entity of its kind.
float LengthFactor() {
  const TRRGlobal* g = TRRGlobal::Instance();
  // Displayed units per scene unit: with 10 a typed 25 becomes 2.5. The fallback goes with the
  // "mm" that UnitsChanged shows when there is no global object.
  return g ? g->LengthFactor : 10.0f;
}

int Channel(float c) {
  // Rounds before clamping: 0.2 gives 51, and 1.2 would give 306 and ends at 255.
  return std::clamp(static_cast<int>(std::nearbyint(c * 255)), 0, 255);
}

// The scale components a row shows, by kind: box and ramp length x, width z, height y; sphere
// radius x; cylinder radius x, height y.
int RowAxis(uint8_t kind, int row) {
  if (kind == pkSphere) return 0;
  if (kind == pkCylinder) return row == 0 ? 0 : 1;
  // Rows follow the labels, not the axes: row 1 of a box is its width and gives 2, which Axis
  // reads as z.
  return row == 0 ? 0 : row == 1 ? 2 : 1;
}

float Axis(const TVector3& v, int axis) {
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

}  // namespace

TPrimitiveMenu::TPrimitiveMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 6, 16, 6);
  grid->setVerticalSpacing(3);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1, 1, 2);
  grid->addWidget(Heading("Abmessungen", this), 1, 0, 1, 3);
  // All three rows are made once for every kind of primitive; Attached hides those the kind does
  // not use.
  for (int row = 0; row < 3; ++row) {
    FSizeLabel[row] = new QLabel(this);
    FSizeLabel[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(FSizeLabel[row], 2 + row, 0);
    SizeEdit[row] = new TRRNumberEdit(this);
    SizeEdit[row]->setObjectName(QString("SizeEdit%1").arg(row));
    grid->addWidget(SizeEdit[row], 2 + row, 1);
    FSizeUnit[row] = new QLabel(this);
    grid->addWidget(FSizeUnit[row], 2 + row, 2);
    // The row is captured by value because the loop variable is gone when the signal arrives.
    connect(SizeEdit[row], &TRRNumberEdit::Committed, this, [this, row] { SizeCommitted(row); });
  }
  grid->addWidget(Heading("Farbe", this), 0, 4);
  ColorSwatch = new QToolButton(this);
  ColorSwatch->setObjectName("ColorSwatch");
  ColorSwatch->setFixedSize(40, 18);
  grid->addWidget(ColorSwatch, 1, 4, Qt::AlignLeft);
  grid->addWidget(Heading("Textur", this), 2, 4);
  auto* texture = new QHBoxLayout;
  TextureEdit = new QLineEdit(this);
  TextureEdit->setObjectName("TextureEdit");
  TextureEdit->setReadOnly(true);
  OpenBtn = new QToolButton(this);
  OpenBtn->setObjectName("OpenBtn");
  OpenBtn->setText("...");
  DeleteBtn = new QToolButton(this);
  DeleteBtn->setObjectName("DeleteBtn");
  DeleteBtn->setText("X");
  texture->addWidget(TextureEdit, 1);
  texture->addWidget(OpenBtn);
  texture->addWidget(DeleteBtn);
  grid->addLayout(texture, 3, 4);
  auto* bars = new QGridLayout;
  const char* names[2] = {"tu:", "tv:"};
  // Addresses of the members, so that one loop can create both bars and store them in TuBar and
  // TvBar.
  QSlider** sliders[2] = {&TuBar, &TvBar};
  QLabel** labels[2] = {&FTuLbl, &FTvLbl};
  for (int i = 0; i < 2; ++i) {
    bars->addWidget(new QLabel(names[i], this), i, 0);
    *sliders[i] = new QSlider(Qt::Horizontal, this);
    (*sliders[i])->setObjectName(i == 0 ? "TuBar" : "TvBar");
    (*sliders[i])->setRange(1, 100);
    (*sliders[i])->setValue(10);
    bars->addWidget(*sliders[i], i, 1);
    *labels[i] = new QLabel(this);
    bars->addWidget(*labels[i], i, 2);
    // Connected after the bar got its first value, so building the page calls nothing. A bar
    // counts in tenths: position 25 stands for a scaling of 2.5, and the range runs from 0.1 to
    // 10.0.
    connect(*sliders[i], &QSlider::valueChanged, this, [this, i](int position) {
      auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity);
      (i == 0 ? FTuLbl : FTvLbl)->setText(QString::number(position * 0.1, 'f', 1));
      if (!primitive) return;
      // Both components are read and one is replaced, so moving one bar leaves the other direction
      // as it was.
      TVector2 scaling = primitive->TexScaling();
      (i == 0 ? scaling.x : scaling.y) = position * 0.1f;
      primitive->SetTexScaling(scaling);
    });
  }
  grid->addLayout(bars, 4, 4, 2, 1);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(4, 2);
  connect(ColorSwatch, &QToolButton::clicked, this, [this] {
    auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity);
    if (!primitive) return;
    const TVector3 c = primitive->Color();
    const QColor chosen =
        QColorDialog::getColor(QColor(Channel(c.x), Channel(c.y), Channel(c.z)), this);
    // An invalid colour means the dialog was cancelled. The dialog runs its own event loop, so the
    // page may meanwhile have changed to another entity, which must not receive this colour.
    if (!chosen.isValid() || FEntity != primitive) return;
    primitive->SetColor({chosen.red() / 255.0f, chosen.green() / 255.0f, chosen.blue() / 255.0f});
    Refresh();
  });
  connect(OpenBtn, &QToolButton::clicked, this, [this] {
    const QString file =
        TextureChooser
            ? TextureChooser()
            : QFileDialog::getOpenFileName(this, "Textur wählen...", QString(),
                                           "Alle Texturen (*.bmp *.jpg *.jpeg *.png *.tga *.dds)");
    // Looked up after the dialog has closed, so the texture goes to the entity attached by then.
    auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity);
    if (file.isEmpty() || !primitive) return;
    primitive->SetTexture(file.toStdString());
    ShowTexture();
  });
  connect(DeleteBtn, &QToolButton::clicked, this, [this] {
    // An empty name takes the texture off, and ShowTexture then hides this button.
    if (auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity)) primitive->SetTexture("");
    ShowTexture();
  });
}

void TPrimitiveMenu::Attached() {
  auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity);
  if (!primitive) return;
  QStringList labels;
  if (primitive->PrimitiveKind == pkSphere)
    labels = {"Radius:"};
  else if (primitive->PrimitiveKind == pkCylinder)
    labels = {"Radius:", "Höhe:"};
  else
    labels = {"Länge:", "Breite:", "Höhe:"};
  for (int row = 0; row < 3; ++row) {
    // The number of labels decides which rows are used: a cylinder has two, so row 2 disappears
    // with its field and unit.
    const bool used = row < labels.size();
    FSizeLabel[row]->setText(used ? labels[row] : QString());
    for (QWidget* w : {static_cast<QWidget*>(FSizeLabel[row]), static_cast<QWidget*>(SizeEdit[row]),
                       static_cast<QWidget*>(FSizeUnit[row])})
      w->setVisible(used);
  }
  UnitsChanged();
  const TVector2 scaling = primitive->TexScaling();
  TuBar->setValue(static_cast<int>(std::nearbyint(scaling.x * 10)));
  TvBar->setValue(static_cast<int>(std::nearbyint(scaling.y * 10)));
  // A bar that already stands at the value sends no signal, so the texts are set here as well.
  FTuLbl->setText(QString::number(TuBar->value() * 0.1, 'f', 1));
  FTvLbl->setText(QString::number(TvBar->value() * 0.1, 'f', 1));
  ShowTexture();
  Refresh();
}

void TPrimitiveMenu::UnitsChanged() {
  const TRRGlobal* g = TRRGlobal::Instance();
  for (QLabel* unit : FSizeUnit)
    unit->setText(g ? QString::fromStdString(g->LengthUnitName) : "mm");
  Refresh();
}

void TPrimitiveMenu::Refresh() {
  auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity);
  if (!primitive || !primitive->ShapeNode) return;
  // A field with the focus is skipped so that half-typed text survives. Hidden rows are filled
  // too, which is harmless because RowAxis has an axis for each row.
  for (int row = 0; row < 3; ++row)
    if (!SizeEdit[row]->hasFocus())
      SizeEdit[row]->SetValueText(
          FormatLength(Axis(primitive->ShapeNode->Scale, RowAxis(primitive->PrimitiveKind, row))));
  const TVector3 c = primitive->Color();
  ColorSwatch->setStyleSheet(QString("background: %1; border: 1px solid black;")
                                 .arg(QColor(Channel(c.x), Channel(c.y), Channel(c.z)).name()));
}

void TPrimitiveMenu::ShowTexture() {
  auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity);
  const QString name = primitive ? QString::fromStdString(primitive->TextureName()) : QString();
  TextureEdit->setText(name);
  DeleteBtn->setVisible(!name.isEmpty());
}

// Applies one typed size to the primitive. Text that is not a number changes nothing, and the last
// step puts the current size back into the field.
void TPrimitiveMenu::SizeCommitted(int row) {
  auto* primitive = dynamic_cast<TRRPrimitive*>(FEntity);
  if (!primitive || !primitive->ShapeNode) return;
  float typed;
  if (ParseNumber(SizeEdit[row]->text(), typed)) {
    // The limits are in scene units, so the typed value is divided first: with a factor of 10,
    // "35" is clamped as 3.5.
    const float value = std::clamp(typed / LengthFactor(), RRPrimitiveContent::MinSize,
                                   RRPrimitiveContent::MaxSize);
    // Starts from the present scale, so the components this row does not edit keep their values.
    TVector3 size = primitive->ShapeNode->Scale;
    switch (primitive->PrimitiveKind) {
      case pkSphere:
        // One radius sets all three components, which keeps the sphere round; a cylinder's radius
        // sets x and z in the same way.
        size = {value, value, value};
        break;
      case pkCylinder:
        if (row == 0)
          size.x = size.z = value;
        else
          size.y = value;
        break;
      default:
        (row == 0 ? size.x : row == 1 ? size.z : size.y) = value;
        break;
    }
    primitive->SetSize(size);
  }
  Refresh();
  // The committed field is rewritten too, though it keeps the focus.
  SizeEdit[row]->SetValueText(
      FormatLength(Axis(primitive->ShapeNode->Scale, RowAxis(primitive->PrimitiveKind, row))));
}

// ---- Vehicle buildings

TVehicleBuildingMenu::TVehicleBuildingMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1);
  // Holds the bend controls together, so Attached can hide them in one call.
  FPanel = new QWidget(this);
  FPanel->setObjectName("PropertiesPanel");
  auto* panel = new QGridLayout(FPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(Heading("Eigenschaften", FPanel), 0, 0, 1, 3);
  panel->addWidget(new QLabel("Biegung:", FPanel), 1, 0);
  BendBar = new QSlider(Qt::Horizontal, FPanel);
  BendBar->setObjectName("BendBar");
  BendBar->setRange(0, 100);
  panel->addWidget(BendBar, 1, 1);
  BendLbl = new QLabel(FPanel);
  BendLbl->setObjectName("BendLbl");
  panel->addWidget(BendLbl, 1, 2);
  grid->addWidget(FPanel, 1, 0, 1, 2);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(2, 1);
  // Positions 0 to 100 spread evenly over angles from 0.17453293 to 0.52359878, so 50 gives about
  // 0.349.
  connect(BendBar, &QSlider::valueChanged, this, [this](int position) {
    if (auto* building = dynamic_cast<TRRVehicleBuilding*>(FEntity))
      building->SetBendAngle(position * 0.01f * 0.34906585f + 0.17453293f);
    UnitsChanged();
  });
}

void TVehicleBuildingMenu::Attached() {
  auto* building = dynamic_cast<TRRVehicleBuilding*>(FEntity);
  if (!building) return;
  // The bend is offered only when the building consists of more than one part.
  FPanel->setVisible(building->SubBuildingCount() > 1);
  // Without the block, setting the bar would write the rounded angle back into the building. An
  // angle of 0.3 lies at 35.94, the bar takes 36, and the building would change to about 0.3002
  // just by being selected.
  const QSignalBlocker block(BendBar);
  BendBar->setValue(
      static_cast<int>(std::nearbyint((building->BendAngle - 0.17453293f) / 0.34906585f / 0.01f)));
  // The blocked signal did not update the text, so it is done here.
  UnitsChanged();
}

void TVehicleBuildingMenu::UnitsChanged() {
  auto* building = dynamic_cast<TRRVehicleBuilding*>(FEntity);
  const TRRGlobal* g = TRRGlobal::Instance();
  // The text comes from the building's own angle, not from the bar, so it shows the exact value
  // even where the bar had to round.
  if (building)
    BendLbl->setText(QString("%1 %2").arg(FormatAngle(building->BendAngle),
                                          g ? QString::fromStdString(g->AngleUnitName) : "°"));
}
