// The plate's painting and height pages.
#include "ui/RRPanelTerrainMenu.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "KXEngine.h"
#include "project/RRGlobal.h"
#include "scenery/RRPanel.h"
#include "scenery/RRPanelModifier.h"
#include "scenery/RRPanelSurface.h"
#include "ui/RRTrackMenu.h"
#include "ui/RRViewWidget.h"

namespace {

// Provides the two pages that work on a plate's surface with a brush, one for heights and one for
// painting. The shared base class holds the brush fields and the mode button, which creates and
// frees the tool on the plate. Fields go into the shared brush settings through StoreFields, come
// back through ShowSettings and reach a live tool through ApplyBrush; the derived pages supply
// these three steps. The painting page also picks a ground texture and its scale, both of which go
// to the plate itself.
constexpr float DefaultScale = 0.015f;

float LengthFactor() {
  const TRRGlobal* g = TRRGlobal::Instance();
  return g ? g->LengthFactor : 10.0f;
}

// Rounds instead of cutting off, so 0.576 shows as 58 and not 57.
QString Percent(float fraction) {
  return QString::number(static_cast<int>(std::nearbyint(fraction * 100)));
}

}  // namespace

// ---- Shared

TRRPanelBrushPage::TRRPanelBrushPage(QWidget* parent, const QString& buttonCaption)
    : TRRPropertyPage(parent) {
  FBrushBox = new QWidget(this);
  auto* grid = new QGridLayout(FBrushBox);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(Heading("Pinsel", FBrushBox), 0, 0, 1, 3);
  grid->addWidget(new QLabel("Größe:", FBrushBox), 1, 0);
  WidthEdit = new TRRNumberEdit(FBrushBox);
  WidthEdit->setObjectName("WidthEdit");
  grid->addWidget(WidthEdit, 1, 1);
  FUnitLbl = new QLabel(FBrushBox);
  grid->addWidget(FUnitLbl, 1, 2);
  grid->addWidget(new QLabel("Verlauf:", FBrushBox), 2, 0);
  GradientEdit = new TRRNumberEdit(FBrushBox);
  GradientEdit->setObjectName("GradientEdit");
  grid->addWidget(GradientEdit, 2, 1);
  grid->addWidget(new QLabel("%", FBrushBox), 2, 2);
  ModeBtn = new QToolButton(FBrushBox);
  ModeBtn->setObjectName("ModeBtn");
  ModeBtn->setText(buttonCaption);
  ModeBtn->setCheckable(true);
  // Row 3 stays free for the opacity field that the painting page adds.
  grid->addWidget(ModeBtn, 4, 0, 1, 3, Qt::AlignLeft);
  for (TRRNumberEdit* edit : {WidthEdit, GradientEdit})
    connect(edit, &TRRNumberEdit::Committed, this, [this] {
      // The order matters: the settings are stored first, then shown again, so that the field
      // displays what was really kept, and only then passed to the tool.
      StoreFields();
      ShowSettings();
      ApplyBrush();
    });
  connect(ModeBtn, &QToolButton::toggled, this, [this](bool on) {
    // The old tool is freed whether the button goes on or off, so the page never holds two.
    FreeModifier();
    TRRPanel* panel = Panel();
    if (!on || !panel) return;
    // The tool pushes itself onto the plate.
    FModifier = new TRRPanelModifier(*panel, ToolMode());
    // Gives the new tool the current settings at once instead of waiting for the next edit.
    ApplyBrush();
  });
}

TRRPanelBrushPage::~TRRPanelBrushPage() {
  FreeModifier();
}

TRRPanel* TRRPanelBrushPage::Panel() const {
  return dynamic_cast<TRRPanel*>(FEntity);
}

// FModifier is cleared before the tool is released, so code that runs during the release no longer
// finds it through the page. Calls without a tool also come through here.
void TRRPanelBrushPage::FreeModifier() {
  TRREntityModifier* modifier = FModifier;
  FModifier = nullptr;
  FreePageModifier(FEntity, modifier);
}

// Both pages call this from Attached as well, so it serves as their first fill. ApplyBrush does
// nothing while no tool exists.
void TRRPanelBrushPage::UnitsChanged() {
  const TRRGlobal* g = TRRGlobal::Instance();
  FUnitLbl->setText(g ? QString::fromStdString(g->LengthUnitName) : "mm");
  ShowSettings();
  ApplyBrush();
}

void TRRPanelBrushPage::Hidden() {
  // With the signal blocked the toggled handler does not run, so the tool is freed by the explicit
  // call below.
  const QSignalBlocker block(ModeBtn);
  ModeBtn->setChecked(false);
  FreeModifier();
}

// ---- Heights

TPanelHeightMenu::TPanelHeightMenu(QWidget* parent) : TRRPanelBrushPage(parent, "Höhenmodus") {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->addWidget(FBrushBox, 0, 0, Qt::AlignTop | Qt::AlignLeft);
  layout->setColumnStretch(1, 1);
}

void TPanelHeightMenu::Attached() {
  UnitsChanged();
}

void TPanelHeightMenu::ShowSettings() {
  const TRRBrushSettings& s = BrushSettings();
  WidthEdit->SetValueText(FormatLength(s.HeightSize));
  GradientEdit->SetValueText(Percent(s.HeightGradient));
}

void TPanelHeightMenu::StoreFields() {
  TRRBrushSettings& s = BrushSettings();
  float value;
  // Each field is taken on its own: unreadable text leaves that setting as it was, and the
  // following ShowSettings puts the old value back.
  if (ParseNumber(WidthEdit->text(), value)) s.SetHeightSize(value / LengthFactor());
  if (ParseNumber(GradientEdit->text(), value)) s.SetHeightGradient(value / 100);
}

void TPanelHeightMenu::ApplyBrush() {
  const TRRBrushSettings& s = BrushSettings();
  // The setting holds the full brush size while the tool receives half of it: a size of 4 is
  // passed as 2.
  if (FModifier) FModifier->SetHeightBrush(s.HeightGradient, s.HeightSize * 0.5f);
}

// ---- Painting

TPanelTextureMenu::TPanelTextureMenu(QWidget* parent) : TRRPanelBrushPage(parent, "Zeichenmodus") {
  // The cast relies on the base constructor giving FBrushBox a grid layout.
  auto* brush = static_cast<QGridLayout*>(FBrushBox->layout());
  brush->addWidget(new QLabel("Deckkraft:", FBrushBox), 3, 0);
  OpacityEdit = new TRRNumberEdit(FBrushBox);
  OpacityEdit->setObjectName("OpacityEdit");
  brush->addWidget(OpacityEdit, 3, 1);
  brush->addWidget(new QLabel("%", FBrushBox), 3, 2);
  // The base constructor connected only its own two fields, so this one repeats the same three
  // steps.
  connect(OpacityEdit, &TRRNumberEdit::Committed, this, [this] {
    StoreFields();
    ShowSettings();
    ApplyBrush();
  });
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(16, 4, 16, 4);
  layout->addWidget(FBrushBox, 0, 0, 3, 1, Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(Heading("Texturen", this), 0, 1);
  TextureList = new QListWidget(this);
  TextureList->setObjectName("TextureList");
  TextureList->setIconSize(QSize(16, 16));
  layout->addWidget(TextureList, 1, 1, 2, 1);
  PreviewImage = new QLabel(this);
  PreviewImage->setObjectName("PreviewImage");
  PreviewImage->setFixedSize(90, 80);
  PreviewImage->setFrameShape(QFrame::Box);
  layout->addWidget(PreviewImage, 1, 2, Qt::AlignTop);
  auto* scale = new QHBoxLayout;
  ScaleBar = new QSlider(Qt::Horizontal, this);
  ScaleBar->setObjectName("ScaleBar");
  ScaleBar->setRange(0, 100);
  ScaleBar->setValue(20);
  ScaleBar->setMaximumWidth(90);
  ScaleLbl = new QLabel(this);
  ScaleLbl->setObjectName("ScaleLbl");
  scale->addWidget(ScaleBar);
  scale->addWidget(ScaleLbl);
  layout->addLayout(scale, 2, 2);
  layout->setColumnStretch(1, 1);
  connect(TextureList, &QListWidget::currentItemChanged, this, &TPanelTextureMenu::TextureChosen);
  connect(ScaleBar, &QSlider::valueChanged, this, &TPanelTextureMenu::ScaleChanged);
}

void TPanelTextureMenu::Attached() {
  UnitsChanged();
  // The previews are shared and built only while there are none; without an engine the list simply
  // stays empty.
  if (TexturePreviews().empty())
    if (TRRGlobal* g = TRRGlobal::Instance(); g && g->Engine)
      BuildTexturePreviews(g->Engine->FileSystem());
  // Clearing and refilling would otherwise fire TextureChosen for passing selections, and each of
  // those would add a texture to the plate.
  const QSignalBlocker block(TextureList);
  TextureList->clear();
  for (const TPreviewImage& preview : TexturePreviews()) {
    const QString name = QString::fromStdString(preview.FileName);
    auto* item = new QListWidgetItem(QPixmap::fromImage(ToQImage(preview.Icon)),
                                     QFileInfo(name).completeBaseName(), TextureList);
    // The visible text lacks the folder and extension, so the full name is kept for loading the
    // texture and finding its preview.
    item->setData(Qt::UserRole, name);
  }
  TextureList->sortItems();
  // The row is chosen after sorting, so it is the first by name. The blocked signal is made up for
  // by the direct call below, which also handles an empty list.
  if (TextureList->count() > 0) TextureList->setCurrentRow(0);
  TextureChosen();
}

void TPanelTextureMenu::TextureChosen() {
  TRRPanel* panel = Panel();
  QListWidgetItem* item = TextureList->currentItem();
  if (!panel || !item) {
    // An index of -1 marks that no texture is chosen; ScaleChanged and ApplyBrush then leave the
    // plate and the tool alone.
    FTextureIndex = -1;
    PreviewImage->clear();
    return;
  }
  const QString name = item->data(Qt::UserRole).toString();
  // Choosing a texture already registers it with the plate, before anything is painted. The index
  // returned is used for both the scale and the brush.
  FTextureIndex = panel->AddTexture(std::string(RRPanelContent::GroundFolder) + name.toStdString(),
                                    DefaultScale);
  for (const TPreviewImage& preview : TexturePreviews())
    if (QString::fromStdString(preview.FileName) == name)
      PreviewImage->setPixmap(QPixmap::fromImage(ToQImage(preview.Preview)));
  {
    // ScaleChanged would write the rounded position back to the plate: a scale of 0.0154 gives
    // position 21, which would turn it into 0.01575.
    const QSignalBlocker block(ScaleBar);
    ScaleBar->setValue(
        static_cast<int>(std::nearbyint(panel->TextureScale(FTextureIndex) / DefaultScale / 0.05)));
  }
  // Set by hand because the blocked signal did not update the label.
  ScaleLbl->setText(QString::asprintf("x %.1f", ScaleBar->value() * 0.05));
  ApplyBrush();
}

void TPanelTextureMenu::ScaleChanged(int position) {
  // One slider step is 0.05 times the default scale: position 20 gives factor 1 and scale 0.015,
  // position 40 gives 2 and 0.03.
  const float factor = position * 0.05f;
  ScaleLbl->setText(QString::asprintf("x %.1f", factor));
  if (TRRPanel* panel = Panel(); panel && FTextureIndex >= 0)
    panel->SetTextureScale(FTextureIndex, factor * DefaultScale);
}

void TPanelTextureMenu::ShowSettings() {
  const TRRBrushSettings& s = BrushSettings();
  WidthEdit->SetValueText(FormatLength(s.TextureSize));
  GradientEdit->SetValueText(Percent(s.TextureGradient));
  OpacityEdit->SetValueText(Percent(s.TextureOpacity));
}

void TPanelTextureMenu::StoreFields() {
  TRRBrushSettings& s = BrushSettings();
  float value;
  // The size is converted from the display unit, while gradient and opacity are typed in percent
  // and stored as fractions, so 75 becomes 0.75.
  if (ParseNumber(WidthEdit->text(), value)) s.SetTextureSize(value / LengthFactor());
  if (ParseNumber(GradientEdit->text(), value)) s.SetTextureGradient(value / 100);
  if (ParseNumber(OpacityEdit->text(), value)) s.SetTextureOpacity(value / 100);
}

void TPanelTextureMenu::ApplyBrush() {
  const TRRBrushSettings& s = BrushSettings();
  // Needs both a tool and a chosen texture; whichever arrives second triggers the call that sets
  // the brush.
  if (FModifier && FTextureIndex >= 0)
    FModifier->SetPaintBrush(FTextureIndex, s.TextureOpacity, s.TextureGradient,
                             s.TextureSize * 0.5f);
}
