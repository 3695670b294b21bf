// The overlay's input and the gizmo's placement.
#include "view/RROverlay.h"

#include "core/RREntity.h"
#include "view/RRProjectRenderWindow.h"

TRROverlay::TRROverlay(TRREntityManager& manager, TRRProjectRenderWindow* window)
    : Border(manager, *this), FManager(manager), FWindow(window) {}

TRROverlay::~TRROverlay() {
  if (FCaptured) FCaptured->CaptureMouse(false);
}

bool TRROverlay::HandleKey(IRRRenderView*, const TRRInputMessage& message) {
  if (message.Message != RRMessage::KeyDown || message.Keys != RRKey::Escape || !Border.Enabled)
    return false;
  Border.Cancel();
  if (FCaptured) FCaptured->CaptureMouse(false);
  FCaptured = nullptr;
  return true;
}

bool TRROverlay::HandleMouse(IRRRenderView* context, const TRRInputMessage& message) {
  switch (message.Message) {
    case RRMessage::MouseMove:
      if (!Border.Enabled) return false;
      Border.Move(message.X(), message.Y());
      return true;
    case RRMessage::LButtonDown:
      FCaptured = context ? context : FManager.RenderWindow;
      if (FCaptured) FCaptured->CaptureMouse(true);
      Border.Begin(message.X(), message.Y());
      return true;
    case RRMessage::LButtonUp:
      if (!Border.Enabled) return false;
      if (FCaptured) FCaptured->CaptureMouse(false);
      FCaptured = nullptr;
      Border.Finish(message.X(), message.Y());
      return true;
    default:
      return false;
  }
}

bool TRROverlay::Visible() const {
  return FTarget != nullptr || Border.Enabled;
}

void TRROverlay::SetTarget(TRREntity* entity) {
  FTarget = entity;
  Gizmo.Shown = entity != nullptr;
  if (entity) Update();
}

void TRROverlay::Update() {
  if (!FTarget) return;
  // Only an entity whose bottom tool is the transformation tool shows the gizmo.
  const bool owned = FTarget->ModifierCount() > 0 &&
                     dynamic_cast<TRRTransformationModifier*>(FTarget->Modifier(0)) != nullptr;
  Gizmo.Shown = owned;
  if (!owned) return;
  FTarget->Update(true);
  const TVector3 pivot = FTarget->TransformPoint(FTarget->Pivot, tsWorld);
  TVector3 camera = pivot + TVector3{0, 0, -10};
  if (FManager.ActiveCamera) camera = FManager.ActiveCamera->WorldPosition;
  Gizmo.Place(pivot, camera);
}

void TRROverlay::SetCamera(TRREntity*) {}

void TRROverlay::SetDrawingMode(bool on) {
  Gizmo.DrawingMode = on;
}

bool TRROverlay::RayThrough(int32_t x, int32_t y, TVector3& origin, TVector3& direction) {
  return FWindow && FWindow->RayThrough(x, y, origin, direction);
}

TKXSceneCamera* TRROverlay::ViewCamera() {
  return FWindow && FWindow->Viewport ? FWindow->Viewport->Camera : nullptr;
}

TRRTransformationContext TRROverlay::ModifierContext() {
  TRRTransformationContext context;
  context.Gizmo = &Gizmo;
  context.Cursor = [this](int32_t& x, int32_t& y) {
    if (FWindow) FWindow->Cursor(x, y);
  };
  context.ShowGizmo = [this](TRREntity* entity, bool show) {
    // A modifier leaving hides only its own gizmo.
    if (show)
      SetTarget(entity);
    else if (FTarget == entity)
      SetTarget(nullptr);
  };
  return context;
}
