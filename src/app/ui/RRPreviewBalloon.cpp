// The preview balloon.
#include "ui/RRPreviewBalloon.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTimer>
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
#include "project/RRGlobal.h"
#include "ui/RRViewWidget.h"
#include "view/RRProjectRenderWindow.h"

namespace {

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
  float FrameSeconds() override { return 0.04f; }
  bool AnimationsOn() override { return true; }
  int64_t Frame = 0;
};

}  // namespace

// The preview's own scene, view, camera and entity manager: nothing of it reaches the project.
struct TRRPreviewWorld {
  TKXScene Scene;
  TKXSceneNode* Root = nullptr;       // owned by the scene
  TKXSceneNode* Turntable = nullptr;  // turns the entity slowly; owned by the scene
  TKXSceneNode* CameraNode = nullptr;
  TKXCamera* Camera = nullptr;  // owned by its node
  TPreviewHost Host;
  std::unique_ptr<TRRProjectRenderWindow> Window;
  std::unique_ptr<TRREntityManager> Manager;
  TRREntity* Entity = nullptr;
  float Angle = 0;
};

TPreviewBalloon::TPreviewBalloon(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("PreviewBalloon");
  setAttribute(Qt::WA_ShowWithoutActivating);
  resize(389, 105);
  RenderPanel = new QLabel(this);
  RenderPanel->setObjectName("RenderPanel");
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
}

TPreviewBalloon::~TPreviewBalloon() {
  FreeEntity();
  if (FWorld) {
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

bool TPreviewBalloon::MakeWorld() {
  if (FWorld) return true;
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global || !global->GLContext || !global->Engine || !global->Engine->RenderCore())
    return false;
  auto world = std::make_unique<TRRPreviewWorld>();
  world->Root = new TKXSceneNode("Preview", world->Scene.Root());
  world->Turntable = new TKXSceneNode("Turntable", world->Root);
  world->CameraNode = new TKXSceneNode("Camera", world->Scene.Root());
  world->Camera = new TKXCamera(world->CameraNode);
  world->Window = std::make_unique<TRRProjectRenderWindow>(
      *global->GLContext, *global->Engine->RenderCore(), world->Scene);
  world->Window->SetSize(RenderPanel->width(), RenderPanel->height());
  world->Manager =
      std::make_unique<TRREntityManager>(world->Host, *world->Turntable, world->Window.get());
  world->Manager->Resources = &global->Engine->ResourceManager();
  FWorld = std::move(world);
  return true;
}

void TPreviewBalloon::FreeEntity() {
  if (!FWorld) return;
  FWorld->Window->SetCamera(nullptr);
  // The entity's GPU objects belong to the engine's context.
  if (TRRGlobal* global = TRRGlobal::Instance(); global && global->GLContext && FWorld->Entity)
    global->GLContext->MakeCurrent();
  delete FWorld->Entity;
  FWorld->Entity = nullptr;
}

void TPreviewBalloon::ShowEntry(const TRREntityDescription* description, const QPoint& at) {
  if (!description) return HideEntry();
  if (description == FDescription && isVisible()) return;
  FreeEntity();
  FDescription = description;
  if (MakeWorld()) {
    try {
      // A copy: renumbering writes into the description, and the catalog's stays as it is.
      std::unique_ptr<TRREntityDescription> copy = description->Clone();
      FWorld->Entity = FWorld->Manager->CreateEntity(FWorld->Turntable, *copy, true);
    } catch (const std::exception&) {
      FWorld->Entity = nullptr;  // an entry that cannot be built shows its texts alone
    }
    if (FWorld->Entity) {
      FWorld->Scene.Root()->Update(false);
      // Frame the entity: look down on it at an eighth turn from twice its size away.
      const TKXBoundingBox& box = FWorld->Entity->WorldBounds;
      TVector3 low{}, high{};
      if (!box.Empty) {
        low = high = box.Corners[0];
        for (const TVector3& c : box.Corners) {
          low = {std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z)};
          high = {std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z)};
        }
      }
      const TVector3 centre = (low + high) * 0.5f;
      const float size = std::max(1.0f, Length(high - low));
      FWorld->Turntable->SetPosition(TVector3{0, 0, 0} - centre);
      FWorld->Root->SetPosition(centre);
      FWorld->CameraNode->SetOrientation(D3DXQuaternionRotationYawPitchRoll(0, 0.6f, 0));
      FWorld->CameraNode->SetPosition(
          centre - D3DXVec3Normalize(D3DXVec3TransformNormal(
                       {0, 0, 1}, D3DXMatrixRotationQuaternion(
                                      D3DXQuaternionRotationYawPitchRoll(0, 0.6f, 0)))) *
                       (1.6f * size));
      FWorld->Camera->SetPerspective(0.6283185f, size * 0.05f, size * 10);
      FWorld->Camera->SetAspect(RenderPanel->width(), RenderPanel->height());
      FWorld->Window->SetCamera(FWorld->Camera);
    }
  }
  // The first frame is rasterised while the balloon is filled in and mapped.
  const bool drawn = DrawPreview();
  move(at);
  NameLbl->setText(StringProperty(*description, "Name"));
  DescLbl->setText(StringProperty(*description, "Description"));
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
  FWorld->Angle += 0.02f;
  FWorld->Root->SetOrientation(D3DXQuaternionRotationYawPitchRoll(FWorld->Angle, 0, 0));
  // Drawing brings the scene's matrices up to date itself.
  FWorld->Window->Draw(FWorld->Manager.get());
  return true;
}

void TPreviewBalloon::PresentPreview() {
  FWorld->Window->Finish(0.04f);
  QImage frame = ToQImage(FWorld->Window->LastFrame());
  if (frame.isNull()) return RenderPanel->clear();
  // The copy is the balloon's own: the pixmap may convert it in place.
  RenderPanel->setPixmap(QPixmap::fromImage(std::move(frame)));
}

void TPreviewBalloon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().toolTipBase());
  p.setPen(palette().color(QPalette::Shadow));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawRect(QRect(7, 7, 130, 90));
}
