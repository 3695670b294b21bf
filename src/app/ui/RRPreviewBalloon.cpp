// The preview balloon.
#include "ui/RRPreviewBalloon.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <utility>

#include "KXCamera.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "KXNode.h"
#include "KXRenderCore.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "core/RRInput.h"
#include "project/RRGlobal.h"
#include "scenery/RRLight.h"
#include "ui/RRViewWidget.h"
#include "view/RRPreviewCamera.h"
#include "view/RRProjectRenderWindow.h"

namespace {

// Shows a popup with a live rendering of one catalog entry and its texts. ShowEntry drops the
// previous entity, makes a private world on first use, creates an entity from a copy of the
// description and starts a timer that draws and presents a frame at each tick. The world outlives
// the entity: hiding frees the entity alone, and the next entry reuses the scene, window and
// manager. Without a world or an entity nothing is drawn, mouse input takes its normal course, and
// the balloon shows the texts.
QString StringProperty(const TRREntityDescription& description, const char* name) {
  const auto* p = description.Find<TRREntityStringProperty>(name);
  return p ? QString::fromStdString(p->Value()) : QString();
}

// A preview records nothing, selects nothing and shows no messages.
class TPreviewHost : public IRREntityManagerHost {
 public:
  void SelectionChanged(TRREntity*) override {}
  void HoverChanged(TRREntity*) override {}
  void ShowMessage(const std::string&, const std::string&) override {}
  void RecordDelete(TRREntity&) override {}
  void RecordGroup(TRRStaticGroup&) override {}
  void RecordUngroup(TRRStaticGroup&) override {}
  void RecordCommand(std::unique_ptr<TRRCommand>) override {}
  void CopyToClipboard(TRREntity&) override {}
  std::unique_ptr<TRREntityDescription> ClipboardCopy() override { return nullptr; }
  TRREntityModifier* CreateTransformationModifier(TRREntity&) override { return nullptr; }
  void StartMoving(TRREntity&, const TVector3&, const TVector3&) override {}
  int64_t FrameCount() override { return Frame; }
  int64_t FrameFrequency() override { return 1000; }
  // Matches the 40 ms of RenderTimer. The step is fixed, so a late tick does not make it longer.
  float FrameSeconds() override { return 0.04f; }
  bool AnimationsOn() override { return true; }
  // Advanced by DrawPreview, once for each frame it draws.
  int64_t Frame = 0;
};

}  // namespace

// The preview's own scene, view, camera and entity manager: nothing of it reaches the project.
struct TRRPreviewWorld {
  // Declared ahead of the window and the manager, which are built on it, so it is destroyed after
  // them.
  TKXScene Scene;
  TKXSceneNode* Root = nullptr;        // owned by the scene
  TRRPreviewCamera* Camera = nullptr;  // owned by the scene
  TPreviewHost Host;
  std::unique_ptr<TRRProjectRenderWindow> Window;
  std::unique_ptr<TRREntityManager> Manager;
  // Not freed with the struct: FreeEntity deletes it and has to run before the world goes.
  TRREntity* Entity = nullptr;
};

TPreviewBalloon::TPreviewBalloon(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("PreviewBalloon");
  // The balloon appears while the user is in the catalog, so it must not take the keyboard focus
  // from there.
  setAttribute(Qt::WA_ShowWithoutActivating);
  resize(389, 105);
  RenderPanel = new QLabel(this);
  RenderPanel->setObjectName("RenderPanel");
  // This size also sets the camera's aspect and the size of the rendered picture, both read in
  // MakeWorld.
  RenderPanel->setGeometry(8, 8, 129, 89);
  NameLbl = new QLabel(this);
  NameLbl->setObjectName("NameLbl");
  QFont font = NameLbl->font();
  font.setBold(true);
  font.setPointSize(10);
  NameLbl->setFont(font);
  NameLbl->setGeometry(152, 12, 224, 22);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(152, 36, 224, 2);
  DescLbl = new QLabel(this);
  DescLbl->setObjectName("DescLbl");
  DescLbl->setWordWrap(true);
  DescLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DescLbl->setGeometry(152, 43, 224, 38);
  RenderTimer = new QTimer(this);
  RenderTimer->setObjectName("RenderTimer");
  RenderTimer->setInterval(40);
  connect(RenderTimer, &QTimer::timeout, this, &TPreviewBalloon::RenderPreview);
  // The label receives the mouse events of the picture, and the filter passes them to the preview
  // camera.
  RenderPanel->installEventFilter(this);
}

TPreviewBalloon::~TPreviewBalloon() {
  FreeEntity();
  if (FWorld) {
    // The manager holds a pointer to the window, so it goes first.
    FWorld->Manager.reset();
    FWorld->Window.reset();
  }
}

TRREntityManager* TPreviewBalloon::Manager() const {
  return FWorld ? FWorld->Manager.get() : nullptr;
}

TRREntity* TPreviewBalloon::PreviewEntity() const {
  return FWorld ? FWorld->Entity : nullptr;
}

TRRPreviewCamera* TPreviewBalloon::Camera() const {
  return FWorld ? FWorld->Camera : nullptr;
}

bool TPreviewBalloon::MakeWorld() {
  if (FWorld) return true;
  TRRGlobal* global = TRRGlobal::Instance();
  // Without graphics no world is made, and the next ShowEntry tries again.
  if (!global || !global->GLContext || !global->Engine || !global->Engine->RenderCore())
    return false;
  // Assembled in a local and moved into FWorld once complete, so an exception on the way leaves
  // FWorld null rather than half built.
  auto world = std::make_unique<TRRPreviewWorld>();
  world->Root = new TKXSceneNode("Preview", world->Scene.Root());
  world->Camera = new TRRPreviewCamera(world->Scene.Root());
  world->Camera->AspectWidth = static_cast<float>(RenderPanel->width());
  world->Camera->AspectHeight = static_cast<float>(RenderPanel->height());
  world->Window = std::make_unique<TRRProjectRenderWindow>(
      *global->GLContext, *global->Engine->RenderCore(), world->Scene);
  world->Window->SetSize(RenderPanel->width(), RenderPanel->height());
  world->Window->BackgroundColor = palette().color(QPalette::Window).rgba();
  world->Manager =
      std::make_unique<TRREntityManager>(world->Host, *world->Root, world->Window.get());
  // Borrowed from the engine, as are the context and the render core; the world owns the rest.
  world->Manager->Resources = &global->Engine->ResourceManager();
  FWorld = std::move(world);
  return true;
}

void TPreviewBalloon::FreeEntity() {
  if (!FWorld) return;
  // Window and camera let go of the entity before it is deleted, so neither keeps a dangling
  // pointer.
  FWorld->Window->SetCamera(nullptr);
  FWorld->Camera->SetTarget(nullptr);
  // The entity's GPU objects belong to the engine's context.
  if (TRRGlobal* global = TRRGlobal::Instance(); global && global->GLContext && FWorld->Entity)
    global->GLContext->MakeCurrent();
  delete FWorld->Entity;
  // A null entity is what DrawPreview and eventFilter test for, so it must not keep the old
  // address.
  FWorld->Entity = nullptr;
}

void TPreviewBalloon::ShowEntry(const TRREntityDescription* description, const QPoint& at) {
  if (!description) return HideEntry();
  // Compared by address, not by content. A hidden balloon is always filled afresh.
  if (description == FDescription && isVisible()) return;
  FreeEntity();
  // Borrowed from the caller. Later it is only compared with a new one or handed out by Shown.
  FDescription = description;
  if (MakeWorld()) {
    try {
      // A copy: renumbering writes into the description, and the catalog's stays as it is.
      std::unique_ptr<TRREntityDescription> copy = description->Clone();
      FWorld->Entity = FWorld->Manager->CreateEntity(FWorld->Root, *copy, true);
    } catch (const std::exception&) {
      FWorld->Entity = nullptr;  // an entry that cannot be built shows its texts alone
    }
    if (FWorld->Entity) {
      // Done before the camera takes its target, so the new entity's matrices are already
      // computed.
      FWorld->Scene.Root()->Update(false);
      FWorld->Camera->SetTarget(FWorld->Entity);
      FWorld->Window->SetCamera(FWorld->Camera->Camera);
    }
  }
  // The first frame is rasterised while the balloon is filled in and mapped.
  const bool drawn = DrawPreview();
  move(at);
  NameLbl->setText(StringProperty(*description, "Name"));
  DescLbl->setText(StringProperty(*description, "Description"));
  // Otherwise the picture of the previous entry would stay beside the new texts.
  if (!drawn) RenderPanel->clear();
  RenderTimer->start();
  show();
  if (drawn) PresentPreview();
}

void TPreviewBalloon::HideEntry() {
  RenderTimer->stop();
  hide();
  FreeEntity();
  FDescription = nullptr;
}

void TPreviewBalloon::RenderPreview() {
  if (DrawPreview()) PresentPreview();
}

bool TPreviewBalloon::DrawPreview() {
  if (!FWorld || !FWorld->Entity) return false;
  ++FWorld->Host.Frame;
  // The camera moves before the drawing, so this frame already shows the drag or wheel turn made
  // since the last one.
  FWorld->Camera->Update();
  // Lit the fixed preview way for its own frame only: the project's view shares the values.
  const TRRPreviewLighting lighting(FWorld->Window->EffectParameters());
  // Drawing brings the scene's matrices up to date itself.
  FWorld->Window->Draw(FWorld->Manager.get());
  return true;
}

// Call only after DrawPreview has returned true: FWorld is used here without a check.
void TPreviewBalloon::PresentPreview() {
  FWorld->Window->Finish(0.04f);
  QImage frame = ToQImage(FWorld->Window->LastFrame());
  if (frame.isNull()) return RenderPanel->clear();
  // The copy is the balloon's own: the pixmap may convert it in place.
  RenderPanel->setPixmap(QPixmap::fromImage(std::move(frame)));
}

bool TPreviewBalloon::eventFilter(QObject* watched, QEvent* event) {
  if (watched != RenderPanel || !FWorld || !FWorld->Entity)
    return QWidget::eventFilter(watched, event);
  TRRInputMessage message;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      // Drags are measured on the screen, as the preview camera takes them.
      message = ToInputMessage(*static_cast<QMouseEvent*>(event), true);
      break;
    case QEvent::Wheel:
      message = ToInputMessage(*static_cast<QWheelEvent*>(event));
      break;
    default:
      return QWidget::eventFilter(watched, event);
  }
  // What the camera does not take goes on to the label as usual.
  if (!FWorld->Camera->HandleMouse(message)) return false;
  event->accept();
  return true;
}

void TPreviewBalloon::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (FWorld && FWorld->Camera->Dragging) return;
  HideEntry();
}

void TPreviewBalloon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().toolTipBase());
  p.setPen(palette().color(QPalette::Shadow));
  // A one-pixel outline reaches one pixel past the given width and height. Shortened by 1, it
  // covers columns 0 to 388 of the 389 and stays visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // Runs one pixel outside the picture, which covers columns 8 to 136: the lines fall on 7 and
  // 137.
  p.drawRect(QRect(7, 7, 130, 90));
}
