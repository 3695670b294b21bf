// The camera page.
#include "ui/RRCameraMenu.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <cmath>

#include "KXCamera.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "KXImage.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "ui/RRTrackMenu.h"
#include "view/RRCamera.h"
#include "view/RRCameraModifier.h"
#include "view/RRProjectRenderWindow.h"

namespace {
// Edits one camera and shows a small live picture of what it sees. The signal handlers read
// FEntity at the moment they fire, so one page serves whichever entity is attached, and a failed
// cast to TRRCamera makes them do nothing. Shown starts a timer that drives RenderPreview, and
// Hidden stops it. The link button pushes a modifier onto the camera; it is taken back when the
// button is released, a carrier is chosen, the page is hidden or the page is destroyed.
constexpr float FOVBase = 0.1745329f;
// The slider maps 0 to 100 linearly onto FOVBase up to FOVBase + FOVRange. Position 50 gives 0.5 *
// 1.3962634 + 0.1745329 = 0.8726646. Refresh inverts the same formula, so both places must change
// together.
constexpr float FOVRange = 1.3962634f;
}  // namespace

TCameraMenu::TCameraMenu(QWidget* parent) : TRRPropertyPage(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 8, 16, 8);
  grid->addWidget(new QLabel("Name", this), 0, 0);
  grid->addWidget(AddNameEdit(this), 0, 1, 1, 2);
  grid->addWidget(new QLabel("FOV:", this), 1, 0);
  FOVBar = new QSlider(Qt::Horizontal, this);
  FOVBar->setObjectName("FOVBar");
  FOVBar->setRange(0, 100);
  grid->addWidget(FOVBar, 1, 1);
  FOVLbl = new QLabel(this);
  FOVLbl->setObjectName("FOVLbl");
  grid->addWidget(FOVLbl, 1, 2);
  LinkBtn = new QPushButton("Anheften an...", this);
  LinkBtn->setObjectName("LinkBtn");
  LinkBtn->setCheckable(true);
  grid->addWidget(LinkBtn, 2, 1);
  UnlinkBtn = new QToolButton(this);
  UnlinkBtn->setObjectName("UnlinkBtn");
  UnlinkBtn->setText("X");
  UnlinkBtn->setToolTip("Lösen");
  grid->addWidget(UnlinkBtn, 2, 2, Qt::AlignLeft);
  ActivateBtn = new QPushButton("Aktivieren", this);
  ActivateBtn->setObjectName("ActivateBtn");
  grid->addWidget(ActivateBtn, 3, 1);
  PreviewImage = new QLabel(this);
  PreviewImage->setObjectName("PreviewImage");
  PreviewImage->setFixedSize(160, 100);
  PreviewImage->setFrameShape(QFrame::Box);
  PreviewImage->setToolTip("Doppelklick: Kamera aktivieren");
  // A QLabel has no double-click signal, so eventFilter watches for the event instead.
  PreviewImage->installEventFilter(this);
  grid->addWidget(PreviewImage, 0, 4, 5, 1, Qt::AlignTop | Qt::AlignRight);
  // The empty column 3 takes the spare width and pushes the preview to the right edge; row 4 does
  // the same for the height.
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(4, 1);
  FTimer = new QTimer(this);
  FTimer->setInterval(40);
  connect(FTimer, &QTimer::timeout, this, &TCameraMenu::RenderPreview);
  connect(FOVBar, &QSlider::valueChanged, this, [this](int position) {
    if (auto* camera = dynamic_cast<TRRCamera*>(FEntity)) {
      camera->SetFieldOfView(position * 0.01f * FOVRange + FOVBase);
      ShowFieldOfView();
    }
  });
  // Runs on both edges of the button. The old modifier is freed first, so pressing again cannot
  // leave two of them on the camera, and releasing ends after that step.
  connect(LinkBtn, &QPushButton::toggled, this, [this](bool on) {
    auto* camera = dynamic_cast<TRRCamera*>(FEntity);
    FreePageModifier(FEntity, FLinkModifier);
    if (!on || !camera) return;
    FLinkModifier = new TRRCameraLinkModifier(camera);
    camera->PushModifier(FLinkModifier);
  });
  connect(UnlinkBtn, &QToolButton::clicked, this, [this] {
    // Refresh follows because the enabled state of UnlinkBtn is read from the camera's LinkID.
    if (auto* camera = dynamic_cast<TRRCamera*>(FEntity)) camera->SetLink(nullptr);
    Refresh();
  });
  connect(ActivateBtn, &QPushButton::clicked, this, &TCameraMenu::Activate);
}

void TCameraMenu::Activate() {
  auto* camera = dynamic_cast<TRRCamera*>(FEntity);
  if (camera && TRRProject::Instance()) TRRProject::Instance()->SetActiveCamera(camera);
}

bool TCameraMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PreviewImage && event->type() == QEvent::MouseButtonDblClick) {
    Activate();
    // The double click is consumed here and does not reach the label.
    return true;
  }
  return TRRPropertyPage::eventFilter(watched, event);
}

void TCameraMenu::Shown() {
  FTimer->start();
  // Draws at once, so the page does not wait 40 ms for the first timer tick.
  RenderPreview();
}

void TCameraMenu::RenderPreview() {
  auto* camera = dynamic_cast<TRRCamera*>(FEntity);
  TRRProject* project = TRRProject::Instance();
  TRRGlobal* global = TRRGlobal::Instance();
  // The timer may tick before a camera, an open project or the engine exists. Each pointer is
  // tested before the one reached through it.
  if (!camera || !camera->Camera || !project || !project->IsOpen || !project->Scene || !global ||
      !global->GLContext || !global->Engine || !global->Engine->RenderCore())
    return;
  if (!FPreview) {
    FPreview = std::make_unique<TRRProjectRenderWindow>(
        *global->GLContext, *global->Engine->RenderCore(), *project->Scene);
    // The label's box frame takes one pixel on each side, so the 160 x 100 label gets a 158 x 98
    // picture.
    FPreview->SetSize(PreviewImage->width() - 2, PreviewImage->height() - 2);
  }
  // The preview holds the camera for this one frame and is given null afterwards, so no camera
  // stays set in it between ticks.
  FPreview->SetCamera(camera->Camera);
  FPreview->Render(project->EntityManager.get(), 0.04f);
  FPreview->SetCamera(nullptr);
  // The camera's aspect belongs to the view it is active in.
  if (project->RenderWindow)
    camera->Camera->SetAspect(static_cast<float>(project->RenderWindow->Width()),
                              static_cast<float>(project->RenderWindow->Height()));
  const TKXImage& frame = FPreview->LastFrame();
  // Without a frame the label keeps the picture it had.
  if (frame.Levels.empty()) return;
  // The QImage only wraps the frame's memory, with rows of Width * 4 bytes, so 158 pixels take
  // 632. The copy detaches the picture from that buffer before the next render.
  PreviewImage->setPixmap(
      QPixmap::fromImage(QImage(frame.Levels[0].data(), frame.Width, frame.Height, frame.Width * 4,
                                QImage::Format_RGBA8888)
                             .copy()));
}

TCameraMenu::~TCameraMenu() {
  FreePageModifier(FEntity, FLinkModifier);
}

void TCameraMenu::Message(uint32_t message, TRREntity* entity) {
  TRRPropertyPage::Message(message, entity);
  if (message == RRPageMessage::CarrierChosen && FEntity) {
    // The carrier is chosen: the tool's work is done.
    const QSignalBlocker block(LinkBtn);
    // With its signals blocked the button does not run the toggled handler, so the modifier is
    // freed explicitly on the next line.
    LinkBtn->setChecked(false);
    FreePageModifier(FEntity, FLinkModifier);
    Refresh();
  }
}

void TCameraMenu::Attached() {
  Refresh();
}

void TCameraMenu::UnitsChanged() {
  ShowFieldOfView();
}

void TCameraMenu::Hidden() {
  // No preview is rendered while the page is hidden. The link tool is dropped too, so it cannot
  // stay on the camera without its button in view.
  FTimer->stop();
  const QSignalBlocker block(LinkBtn);
  LinkBtn->setChecked(false);
  FreePageModifier(FEntity, FLinkModifier);
}

void TCameraMenu::Refresh() {
  auto* camera = dynamic_cast<TRRCamera*>(FEntity);
  if (!camera || !camera->Camera) return;
  {
    // Unblocked, setValue would write the rounded position back to the camera. A field of view of
    // 0.9 lies at 51.96, shows as 52 and would come back as about 0.9006. Merely showing a camera
    // must not alter it.
    const QSignalBlocker block(FOVBar);
    FOVBar->setValue(
        int(std::nearbyint((camera->Camera->FieldOfView - FOVBase) / FOVRange / 0.01f)));
  }
  UnlinkBtn->setEnabled(camera->LinkID != 0);
  ShowFieldOfView();
}

void TCameraMenu::ShowFieldOfView() {
  auto* camera = dynamic_cast<TRRCamera*>(FEntity);
  // Without a global object the label falls back to the degree sign as its unit.
  const TRRGlobal* g = TRRGlobal::Instance();
  if (camera && camera->Camera)
    FOVLbl->setText(QString("%1 %2").arg(FormatAngle(camera->Camera->FieldOfView),
                                         g ? QString::fromStdString(g->AngleUnitName) : "°"));
}
