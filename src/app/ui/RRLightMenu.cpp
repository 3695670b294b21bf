// The light page. Nothing here is recorded in the history.
#include "ui/RRLightMenu.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "scenery/RRLight.h"
#include "ui/RRMainWindow.h"

namespace {

// Edits a TRRLight through a preset box, three colour swatches and two check boxes. Attached fills
// the preset list, Refresh and ShowPreset copy the light into the widgets, and the signal handlers
// write the user's changes back to it. Since the check boxes serve both directions, their signals
// are blocked while code sets them; otherwise showing a value would write it back.
QColor VectorColour(const TVector3& v) {
  auto channel = [](float c) { return std::clamp(int(std::nearbyint(c * 255)), 0, 255); };
  return QColor(channel(v.x), channel(v.y), channel(v.z));
}

// The style sheet only paints the button; the property keeps the colour as a value, from which
// PickColour starts its dialog.
void PaintSwatch(QToolButton* swatch, const QColor& colour) {
  swatch->setStyleSheet(QString("background: %1; border: 1px solid black;").arg(colour.name()));
  swatch->setProperty("colour", colour);
}

}  // namespace

TLightMenu::TLightMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(Heading("Lichtparameter", this), 0, 0, 1, 2);
  grid->addWidget(new QLabel("Tageszeit:", this), 1, 0);
  PresetBox = new QComboBox(this);
  PresetBox->setObjectName("PresetBox");
  grid->addWidget(PresetBox, 1, 1);
  const char* names[3] = {"Himmel:", "Umgebung:", "Diffus:"};
  // The order fixes the number passed to PickColour: 0 sky, 1 ambient, 2 diffuse.
  QToolButton** swatches[3] = {&SkySwatch, &AmbientSwatch, &DiffuseSwatch};
  const char* objectNames[3] = {"SkySwatch", "AmbientSwatch", "DiffuseSwatch"};
  for (int i = 0; i < 3; ++i) {
    // Two pairs fit in a row: i = 0 lands in row 2, column 0, i = 1 in row 2, column 2, and i = 2
    // in row 3, column 0. Each swatch sits one column to the right of its label.
    grid->addWidget(new QLabel(names[i], this), 2 + i / 2, (i % 2) * 2);
    *swatches[i] = new QToolButton(this);
    (*swatches[i])->setObjectName(objectNames[i]);
    (*swatches[i])->setFixedSize(40, 18);
    grid->addWidget(*swatches[i], 2 + i / 2, (i % 2) * 2 + 1, Qt::AlignLeft);
    connect(*swatches[i], &QToolButton::clicked, this, [this, i] { PickColour(i); });
  }
  SpotlightBox = new QCheckBox("Scheinwerfer aktivieren", this);
  SpotlightBox->setObjectName("SpotlightBox");
  grid->addWidget(SpotlightBox, 4, 0, 1, 4);
  grid->addWidget(Heading("Modell", this), 0, 4);
  BulbBox = new QCheckBox("Glühbirne anzeigen", this);
  BulbBox->setObjectName("BulbBox");
  grid->addWidget(BulbBox, 1, 4);
  grid->setColumnStretch(4, 1);
  grid->setRowStretch(5, 1);
  // activated is raised by the user's choice alone, not by setCurrentIndex.
  connect(PresetBox, &QComboBox::activated, this, &TLightMenu::PresetChosen);
  connect(SpotlightBox, &QCheckBox::toggled, this, [this](bool on) {
    if (auto* light = dynamic_cast<TRRLight*>(FEntity)) light->SetSpotlights(on);
  });
  connect(BulbBox, &QCheckBox::toggled, this, [this](bool on) {
    if (FEntity) FEntity->SetVisible(on);
  });
}

void TLightMenu::Attached() {
  auto* light = dynamic_cast<TRRLight*>(FEntity);
  if (!light) return;
  const QSignalBlocker block(PresetBox);
  // Rebuilt from the light's own list in its order, so an index in the box is also a
  // ParameterIndex.
  PresetBox->clear();
  for (const TRRLightParameter& p : light->Parameters)
    PresetBox->addItem(QString::fromStdString(p.Name));
  Refresh();
}

void TLightMenu::Refresh() {
  auto* light = dynamic_cast<TRRLight*>(FEntity);
  if (!light) return;
  {
    const QSignalBlocker block(PresetBox);
    if (light->ParameterIndex < PresetBox->count())
      PresetBox->setCurrentIndex(light->ParameterIndex);
  }
  ShowPreset();
  const QSignalBlocker block(BulbBox);
  BulbBox->setChecked(light->Visible);
}

void TLightMenu::Message(uint32_t message, TRREntity* entity) {
  TRRPropertyPage::Message(message, entity);
  if (message == RRPageMessage::LightPresetChanged && FEntity) Refresh();
}

void TLightMenu::PresetChosen(int index) {
  auto* light = dynamic_cast<TRRLight*>(FEntity);
  if (!light) return;
  light->SelectParameter(index);
  ShowPreset();
}

// Needs FEntity to be a TRRLight; Refresh and PresetChosen test that before they call.
void TLightMenu::ShowPreset() {
  auto* light = dynamic_cast<TRRLight*>(FEntity);
  const TRRLightParameter& p = light->Parameters[size_t(light->ParameterIndex)];
  // The mask drops the top byte: 0xFF204070 shows as #204070. PickColour sets that byte to 0xFF
  // again.
  PaintSwatch(SkySwatch, QColor::fromRgb(p.SkyColor & 0xFFFFFF));
  PaintSwatch(AmbientSwatch, VectorColour(p.Ambient));
  PaintSwatch(DiffuseSwatch, VectorColour(p.Diffuse));
  {
    const QSignalBlocker block(SpotlightBox);
    SpotlightBox->setChecked(p.Spotlights);
  }
  // setChecked raises toggled but not triggered, so the night action's handler does not run from
  // here.
  if (TMainWindow* main = TMainWindow::Instance())
    if (QAction* night = main->Action("SetNightActn")) night->setChecked(light->ParameterIndex > 0);
}

void TLightMenu::PickColour(int which) {
  auto* light = dynamic_cast<TRRLight*>(FEntity);
  if (!light) return;
  QToolButton* swatch = which == 0 ? SkySwatch : which == 1 ? AmbientSwatch : DiffuseSwatch;
  const QColor chosen = QColorDialog::getColor(swatch->property("colour").value<QColor>(), this);
  // A cancelled dialog returns an invalid colour. FEntity is tested again because the dialog runs
  // its own event loop, in which the page can lose its entity.
  if (!chosen.isValid() || !FEntity) return;
  PaintSwatch(swatch, chosen);
  // Brings 0 to 255 down to 0 to 1; 51 becomes 0.2, which VectorColour turns back into 51.
  const TVector3 v{float(chosen.red()) / 255, float(chosen.green()) / 255,
                   float(chosen.blue()) / 255};
  if (which == 0)
    light->SetSkyColor(0xFF000000u | (chosen.rgb() & 0xFFFFFF));
  else if (which == 1)
    light->SetAmbient(v);
  else
    light->SetDiffuse(v);
}
