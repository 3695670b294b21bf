// The options window.
#include "ui/RROptionsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <algorithm>

#include "KXConfiguration.h"
#include "KXEngine.h"
#include "KXRenderCore.h"
#include "operation/RRTrackVehicle.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRMainWindow.h"
#include "view/RRProjectRenderWindow.h"

namespace {

// Builds the settings dialog, fills its controls from the stored sections, and on OK or Apply
// writes them back and passes them on to the main window and the open project. Each control keeps
// its last applied state in the dynamic property named here, and the apply button is enabled while
// a control differs from it. The constructor loads the values first, then records them as applied,
// and connects the change signals last. ApplySettingsToProject is a free function that needs only
// an open project and the global context, not the dialog.
constexpr const char* Applied = "applied";

// Gives the value of a check box, combo box or slider as a variant. Other widgets yield an invalid
// variant, which RecordApplied and UpdateApplyButton use to skip labels, buttons and containers.
QVariant StateOf(QWidget* control) {
  if (auto* box = qobject_cast<QCheckBox*>(control)) return box->isChecked();
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
  if (auto* slider = qobject_cast<QSlider*>(control)) return slider->value();
  return {};
}

QGroupBox* Group(const QString& caption, QWidget* parent) {
  auto* group = new QGroupBox(caption, parent);
  QFont bold = group->font();
  bold.setBold(true);
  group->setFont(bold);
  return group;
}

// The children of a bold group keep the normal weight.
template <class T>
T* Plain(T* widget) {
  QFont font = widget->font();
  // The widget has already taken on its group's bold font. Setting the weight explicitly overrides
  // it, because Qt passes a parent's font down only for attributes the child has not set itself.
  font.setBold(false);
  widget->setFont(font);
  return widget;
}

QSlider* Slider(const char* name, int min, int max, QWidget* parent) {
  auto* slider = Plain(new QSlider(Qt::Horizontal, parent));
  slider->setObjectName(name);
  slider->setRange(min, max);
  slider->setTickPosition(QSlider::NoTicks);
  return slider;
}

QLabel* ValueLabel(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  // The reserved width keeps the slider beside the label from changing length as short texts such
  // as "5 %" and "100 %" alternate.
  label->setMinimumWidth(60);
  return label;
}

}  // namespace

TOptionsWindow::TOptionsWindow(QWidget* parent)
    : TRRDialog(parent, "Einstellungen",
                "Wählen Sie in diesem Dialog programmspezifische Einstellungen aus.",
                RRHelpTopic::Contents) {
  setObjectName("OptionsWindow");
  setMinimumSize(417, 368);
  TRRGlobal* global = TRRGlobal::Instance();

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  BodyLayout()->addWidget(PageControl, 1);

  // General page.
  auto* general = new QWidget(PageControl);
  auto* generalLayout = new QVBoxLayout(general);
  auto* start = Group("Programmstart", general);
  auto* startLayout = new QVBoxLayout(start);
  WelcomeCheck = Plain(new QCheckBox("Willkommensseite anzeigen", start));
  WelcomeCheck->setObjectName("WelcomeCheck");
  LastProjectCheck = Plain(new QCheckBox("Letztes Projekt automatisch öffnen", start));
  LastProjectCheck->setObjectName("LastProjectCheck");
  startLayout->addWidget(WelcomeCheck);
  startLayout->addWidget(LastProjectCheck);
  auto* units = Group("Maßeinheiten", general);
  auto* unitsLayout = new QFormLayout(units);
  LengthCombo = Plain(new QComboBox(units));
  LengthCombo->setObjectName("LengthCombo");
  LengthCombo->addItems(
      {"Millimeter (mm)", "Zentimeter (cm)", "Dezimeter (dm)", "Meter (m)", "Zoll (\")"});
  AngleCombo = Plain(new QComboBox(units));
  AngleCombo->setObjectName("AngleCombo");
  AngleCombo->addItems({"Grad (°)", "Radiant (rad)"});
  unitsLayout->addRow(Plain(new QLabel("Länge:", units)), LengthCombo);
  unitsLayout->addRow(Plain(new QLabel("Winkel:", units)), AngleCombo);
  generalLayout->addWidget(start);
  generalLayout->addWidget(units);
  generalLayout->addStretch();
  PageControl->addTab(general, "Allgemein");

  // Graphics page.
  GraphicsPage = new QWidget(PageControl);
  auto* graphicsLayout = new QVBoxLayout(GraphicsPage);
  auto* quality = Group("Anzeigequalität", GraphicsPage);
  auto* qualityLayout = new QGridLayout(quality);
  // The range of 1 to 3 is provisional; with a graphics adapter the maximum becomes its number of
  // filter levels.
  TextureSlider = Slider("TextureSlider", 1, 3, quality);
  TextureValueLbl = ValueLabel("TextureValueLbl", quality);
  ViewSlider = Slider("ViewSlider", 0, 100, quality);
  ViewValueLbl = ValueLabel("ViewValueLbl", quality);
  AACombo = Plain(new QComboBox(quality));
  AACombo->setObjectName("AACombo");
  qualityLayout->addWidget(Plain(new QLabel("Texturqualität", quality)), 0, 0);
  qualityLayout->addWidget(TextureSlider, 0, 1);
  qualityLayout->addWidget(TextureValueLbl, 0, 2);
  qualityLayout->addWidget(Plain(new QLabel("Sichtweite", quality)), 1, 0);
  qualityLayout->addWidget(ViewSlider, 1, 1);
  qualityLayout->addWidget(ViewValueLbl, 1, 2);
  qualityLayout->addWidget(Plain(new QLabel("Kantenglättung", quality)), 2, 0);
  qualityLayout->addWidget(AACombo, 2, 1, 1, 2);
  auto* other = Group("Sonstiges", GraphicsPage);
  auto* otherLayout = new QVBoxLayout(other);
  VSyncCheck = Plain(new QCheckBox("Vertikale Synchronisation", other));
  VSyncCheck->setObjectName("VSyncCheck");
  FPSCheck = Plain(new QCheckBox("FPS anzeigen", other));
  FPSCheck->setObjectName("FPSCheck");
  otherLayout->addWidget(VSyncCheck);
  otherLayout->addWidget(FPSCheck);
  graphicsLayout->addWidget(quality);
  graphicsLayout->addWidget(other);
  graphicsLayout->addStretch();
  PageControl->addTab(GraphicsPage, "Grafik");

  // Sound page.
  auto* soundPage = new QWidget(PageControl);
  auto* soundLayout = new QVBoxLayout(soundPage);
  auto* noises = Group("Geräusche", soundPage);
  auto* noisesLayout = new QGridLayout(noises);
  SoundSlider = Slider("SoundSlider", 0, 100, noises);
  SoundValueLbl = ValueLabel("SoundValueLbl", noises);
  SoundCheck = Plain(new QCheckBox("Aktivieren", noises));
  SoundCheck->setObjectName("SoundCheck");
  noisesLayout->addWidget(Plain(new QLabel("Lautstärke", noises)), 0, 0);
  noisesLayout->addWidget(SoundSlider, 0, 1);
  noisesLayout->addWidget(SoundValueLbl, 0, 2);
  noisesLayout->addWidget(SoundCheck, 1, 0, 1, 3);
  soundLayout->addWidget(noises);
  soundLayout->addStretch();
  PageControl->addTab(soundPage, "Sound");

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  OkBtn = new QPushButton("OK", this);
  OkBtn->setObjectName("OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = new QPushButton("Abbrechen", this);
  CancelBtn->setObjectName("CancelBtn");
  ApplyBtn = new QPushButton("Übernehmen", this);
  ApplyBtn->setObjectName("ApplyBtn");
  buttons->addWidget(OkBtn);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(ApplyBtn);
  BodyLayout()->addLayout(buttons);
  // OK and Cancel both end in done(), which applies only for an accepted result. The third button
  // calls Apply directly and leaves the dialog open.
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ApplyBtn, &QPushButton::clicked, this, &TOptionsWindow::Apply);

  // The stored values.
  if (global) {
    auto generalSettings = global->Section(RRSettings::General);
    WelcomeCheck->setChecked(generalSettings->GetBoolean("ShowWelcomeWindow", true));
    LastProjectCheck->setChecked(generalSettings->GetBoolean("OpenLastProject", false));
    // The stored number is a position in the list, so the order of the entries must not change. An
    // index outside the list is brought to its nearest end: 9 with five entries selects 4.
    LengthCombo->setCurrentIndex(
        std::clamp(generalSettings->GetInteger("LengthUnit", 0), 0, LengthCombo->count() - 1));
    AngleCombo->setCurrentIndex(
        std::clamp(generalSettings->GetInteger("AngleUnit", 0), 0, AngleCombo->count() - 1));
    // The stored values are read even without a graphics device, so that applying writes them
    // back unchanged.
    auto render = global->Section(RRSettings::Render);
    TKXRenderCore* core = global->Engine ? global->Engine->RenderCore() : nullptr;
    // Only the first adapter counts. The pointer stays null without an engine, a render core or an
    // adapter, and the code below treats these cases alike.
    const TKXRenderAdapter* adapter =
        core && !core->Adapters.empty() ? core->Adapters[0].get() : nullptr;
    if (adapter)
      TextureSlider->setMaximum(std::max<int>(1, static_cast<int>(adapter->FilterLevels.size())));
    // The maximum has to be set before the value, because a slider cuts a value down to the range
    // it has at that moment: a stored 4 would become 3 under the initial range.
    TextureSlider->setValue(render->GetInteger("TextureQuality", 2));
    ViewSlider->setValue(render->GetInteger("ViewDistance", 69));
    // Each entry carries its sample count as item data, so the setting is the count and not the
    // position in a list that differs between adapters.
    AACombo->addItem("Aus", 0);
    const int stored = render->GetInteger("MultiSample", 0);
    if (adapter) {
      if (const TKXRenderAdapterSettings* settings = adapter->FindSettings(0, true))
        for (int32_t type : settings->MultiSampleTypes)
          if (type > 1) AACombo->addItem(QString("%1-Fach").arg(type), type);
    } else if (stored > 1) {
      // With no adapter to ask, the stored count is offered as the only other entry; otherwise
      // "Aus" would be selected and applying would overwrite the setting with 0.
      AACombo->addItem(QString("%1-Fach").arg(stored), stored);
    }
    // findData returns -1 for a count the adapter does not offer, and max turns that into the
    // first entry. A stored 8 with only 2 and 4 on offer therefore shows "Aus".
    AACombo->setCurrentIndex(std::max(0, AACombo->findData(stored)));
    VSyncCheck->setChecked(render->GetBoolean("VSync", true));
    FPSCheck->setChecked(render->GetBoolean("ShowFPS", false));
    if (!adapter) {
      // removeTab takes the page out of the tabs but does not delete it. Its controls remain
      // children of the dialog, so Apply can still read them.
      PageControl->removeTab(PageControl->indexOf(GraphicsPage));
      GraphicsPage->hide();
    }
    auto sound = global->Section(RRSettings::Sound);
    SoundSlider->setValue(std::clamp(sound->GetInteger("Volume", 100), 0, 100));
    SoundCheck->setChecked(sound->GetBoolean("SoundEnabled", true));
  }
  // The sliders are not connected yet, so their labels need this first call.
  UpdateValueLabels();
  RecordApplied();

  // Connecting only now keeps the loading above from running the handlers against controls that
  // have no applied state yet.
  for (QCheckBox* box : findChildren<QCheckBox*>())
    connect(box, &QCheckBox::toggled, this, &TOptionsWindow::UpdateApplyButton);
  for (QComboBox* combo : findChildren<QComboBox*>())
    connect(combo, &QComboBox::currentIndexChanged, this, &TOptionsWindow::UpdateApplyButton);
  for (QSlider* slider : findChildren<QSlider*>())
    connect(slider, &QSlider::valueChanged, this, [this] {
      // A slider has a text beside it to renew as well, so it needs more than the direct
      // connection used for boxes and combos.
      UpdateValueLabels();
      UpdateApplyButton();
    });
  PageControl->setCurrentIndex(0);
}

void TOptionsWindow::UpdateValueLabels() {
  static const char* const Quality[] = {"Niedrig", "Normal", "Hoch"};
  const int texture = TextureSlider->value();
  // An adapter can have more than three filter levels; from the fourth on there is no word for the
  // level and its number is shown.
  TextureValueLbl->setText(texture >= 1 && texture <= 3 ? Quality[texture - 1]
                                                        : QString::number(texture));
  // The slider position maps linearly to centimetres, shown as metres: 0 gives 200 cm or "2 m",
  // the default 69 gives 3512 cm or "35 m", and 100 gives 5000 cm or "50 m".
  ViewValueLbl->setText(QString::asprintf("%.0f m", (200.0 + 48.0 * ViewSlider->value()) / 100.0));
  SoundValueLbl->setText(QString("%1 %").arg(SoundSlider->value()));
}

void TOptionsWindow::RecordApplied() {
  // The search is recursive, so it reaches the controls on all pages, including a graphics page
  // taken out of the tabs.
  for (QWidget* control : findChildren<QWidget*>())
    if (StateOf(control).isValid()) control->setProperty(Applied, StateOf(control));
  ApplyBtn->setEnabled(false);
}

void TOptionsWindow::UpdateApplyButton() {
  bool changed = false;
  for (QWidget* control : findChildren<QWidget*>()) {
    const QVariant state = StateOf(control);
    // The comparison is with the applied state and not with the previous one, so ticking a box and
    // clearing it again disables the button.
    if (state.isValid() && state != control->property(Applied)) changed = true;
  }
  ApplyBtn->setEnabled(changed);
}

// Writes the sections, saves and reloads the settings, then informs the main window and the
// project. The order matters: ApplySettingsToProject reads the texture quality from its section
// and the sound values from the global context. Without a global context only the applied states
// are recorded.
void TOptionsWindow::Apply() {
  RecordApplied();
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global) return;
  auto general = global->Section(RRSettings::General);
  general->SetBoolean("ShowWelcomeWindow", WelcomeCheck->isChecked());
  general->SetBoolean("OpenLastProject", LastProjectCheck->isChecked());
  general->SetInteger("LengthUnit", LengthCombo->currentIndex());
  general->SetInteger("AngleUnit", AngleCombo->currentIndex());
  auto render = global->Section(RRSettings::Render);
  render->SetInteger("TextureQuality", TextureSlider->value());
  render->SetInteger("ViewDistance", ViewSlider->value());
  // This is the sample count from the item data; the index would be wrong here. An empty list
  // gives 0.
  render->SetInteger("MultiSample", AACombo->currentData().toInt());
  render->SetBoolean("VSync", VSyncCheck->isChecked());
  render->SetBoolean("ShowFPS", FPSCheck->isChecked());
  global->Section(RRSettings::Sound)->SetInteger("Volume", SoundSlider->value());
  // The sound switch goes to the global context and not to a section, unlike the volume above, so
  // it has to be set before SaveSettings.
  global->SoundEnabled = SoundCheck->isChecked();
  global->SaveSettings();
  global->LoadSettings();
  if (TMainWindow* main = TMainWindow::Instance()) {
    // Keeps the checked state of the main window's sound action in step with the switch chosen
    // here.
    if (QAction* sounds = main->Action("SoundsActn")) sounds->setChecked(global->SoundEnabled);
  }
  if (TRRProject* project = TRRProject::Instance(); project && project->IsOpen)
    ApplySettingsToProject(*project);
}

void TOptionsWindow::done(int result) {
  // Applying comes before the base class ends the dialog. Every way of accepting passes through
  // here, so nothing else has to call Apply when the dialog closes.
  if (result == QDialog::Accepted) Apply();
  TRRDialog::done(result);
}

// Does nothing without a global context or an open project. Graphics and sound are handled
// separately, so a missing adapter does not keep the sound settings from the vehicles.
void ApplySettingsToProject(TRRProject& project) {
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global || !project.IsOpen) return;
  if (TKXRenderCore* core = global->Engine ? global->Engine->RenderCore() : nullptr;
      core && !core->Adapters.empty()) {
    TKXRenderAdapter& adapter = *core->Adapters[0];
    const int32_t levels = static_cast<int32_t>(adapter.FilterLevels.size());
    if (levels > 0) {
      // The setting counts from 1 and the level index from 0: quality 3 with three levels gives
      // index 2. If the adapter has only two, the clamp gives 1.
      adapter.FilterLevel = std::clamp(
          global->Section(RRSettings::Render)->GetInteger("TextureQuality", 2) - 1, 0, levels - 1);
      // The adapter keeps the chosen level even without a render window. An existing renderer
      // holds its own filter values, so they have to be assigned one by one.
      if (project.RenderWindow) {
        const TKXTextureFilterLevel& level = adapter.FilterLevels[adapter.FilterLevel];
        TKXRenderer& renderer = project.RenderWindow->Renderer();
        renderer.MinFilter = level.MinFilter;
        renderer.MagFilter = level.MagFilter;
        renderer.MipFilter = level.MipFilter;
        renderer.MaxAnisotropy = level.MaxAnisotropy;
      }
    }
  }
  if (project.EntityManager) {
    TRRSoundSettings& sound = SoundSettings(*project.EntityManager);
    sound.Enabled = global->SoundEnabled;
    sound.Volume = global->Volume;
  }
}
