// The overlay's input and the gizmo's placement.
#include "view/RROverlay.h"

#include "KXNode.h"
#include "KXRenderTarget.h"
#include "core/RREntity.h"
#include "core/RRSelectionBox.h"
#include "view/RRProjectRenderWindow.h"

// Keeps the gizmo and the selection border in a scene of their own, laid over the project window.
// Mouse and Escape input drives the border, while SetTarget and Update decide whether the gizmo
// shows and place it at the target's pivot. SyncViewport carries these states over to the viewport
// and the gizmo node, so it has to follow a change of target, Gizmo.Shown or Border.Enabled.
TRROverlay::TRROverlay(TRREntityManager& manager, TRRProjectRenderWindow* window)
    : Border(manager, *this),
      Scene(std::make_unique<TKXScene>()),
      SelectionBox(manager.ContentResources()),
      FManager(manager),
      FWindow(window) {
  TKXResourceManager* resources = manager.ContentResources();
  GizmoNode = new TKXSceneNode("Gizmo", Scene->Root());
  GizmoNode->Visible = false;
  GizmoObject = new TRRGizmoObject(GizmoNode, Gizmo, resources);
  BorderObject = new TRRSelectionBorderObject(Scene->Root(), Border, resources);
  if (FWindow) {
    Viewport = FWindow->AddOverlay(*Scene);
    SyncViewport();
  }
}

TRROverlay::~TRROverlay() {
  // A drag may still be running; the view must not keep the mouse captured for an overlay that is
  // gone.
  if (FCaptured) FCaptured->CaptureMouse(false);
  // The destructor body runs before the members are destroyed, so the window drops the overlay
  // while Scene still exists.
  if (FWindow) FWindow->RemoveOverlay();
}

void TRROverlay::SyncViewport() {
  if (Viewport) Viewport->Enabled = FTarget != nullptr || Border.Enabled;
  if (GizmoNode) GizmoNode->SetVisible(Gizmo.Shown);
  if (FWindow) {
    Border.ViewWidth = FWindow->Width();
    Border.ViewHeight = FWindow->Height();
  }
}

// Lends the shared box material and geometry to marks that have no material yet, down through the
// child entities. Marks already supplied are skipped, so Update can call this repeatedly. The
// geometry is pointed to and stays owned by SelectionBox.
void TRROverlay::SupplySelectionMarks(TRREntity& entity) {
  for (TKXSceneObject* mark : entity.SelectionMarks)
    if (auto* box = dynamic_cast<TRRSelectionBox*>(mark); box && !box->Primitive.Material) {
      box->Primitive.Material = SelectionBox.Material;
      box->Primitive.VertexGeometry = &SelectionBox.Geometry;
    }
  for (int32_t i = 0; i < entity.ChildCount(); ++i)
    if (auto* child = dynamic_cast<TRREntity*>(entity.Child(i))) SupplySelectionMarks(*child);
}

bool TRROverlay::HandleKey(IRRRenderView*, const TRRInputMessage& message) {
  // Escape is consumed only while a border is being drawn; otherwise it stays available to others.
  if (message.Message != RRMessage::KeyDown || message.Keys != RRKey::Escape || !Border.Enabled)
    return false;
  Border.Cancel();
  SyncViewport();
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
      // Capturing the mouse lets the release arrive even when the drag ends outside the view.
      FCaptured = context ? context : FManager.RenderWindow;
      if (FCaptured) FCaptured->CaptureMouse(true);
      Border.Begin(message.X(), message.Y());
      SyncViewport();
      return true;
    case RRMessage::LButtonUp:
      if (!Border.Enabled) return false;
      // The capture is released and forgotten before Finish, so whatever Finish sets off starts
      // with a free mouse.
      if (FCaptured) FCaptured->CaptureMouse(false);
      FCaptured = nullptr;
      Border.Finish(message.X(), message.Y());
      SyncViewport();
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
  // Update has the last word on Gizmo.Shown: a target without the transformation tool stays the
  // target, but its gizmo is hidden.
  if (entity) Update();
  SyncViewport();
}

void TRROverlay::Update() {
  if (FManager.Selection) SupplySelectionMarks(*FManager.Selection);
  if (!FTarget) return;
  // Only an entity whose bottom tool is the transformation tool shows the gizmo.
  const bool owned = FTarget->ModifierCount() > 0 &&
                     dynamic_cast<TRRTransformationModifier*>(FTarget->Modifier(0)) != nullptr;
  Gizmo.Shown = owned;
  SyncViewport();
  if (!owned) return;
  FTarget->Update(true);
  const TVector3 pivot = FTarget->TransformPoint(FTarget->Pivot, tsWorld);
  // Without an active camera the gizmo is placed as if seen from 10 units along -z.
  TVector3 camera = pivot + TVector3{0, 0, -10};
  if (FManager.ActiveCamera) camera = FManager.ActiveCamera->WorldPosition;
  Gizmo.Place(pivot, camera);
  GizmoNode->SetPosition(pivot);
  GizmoNode->SetScale({Gizmo.Size, Gizmo.Size, Gizmo.Size});
  if (FManager.ActiveCamera) {
    // The first two matrix rows are the camera's right and up axes in the world; normalizing
    // removes any scale.
    const TMatrix& m = FManager.ActiveCamera->WorldMatrix;
    GizmoObject->RightVector = D3DXVec3Normalize({m.m11, m.m12, m.m13});
    GizmoObject->UpVector = D3DXVec3Normalize({m.m21, m.m22, m.m23});
  }
  Scene->Root()->Update(false);
}

// Nothing to keep: Update reads the manager's active camera afresh.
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

// The context points at Gizmo and its functions capture this, so it must not be used after the
// overlay is gone.
TRRTransformationContext TRROverlay::ModifierContext() {
  TRRTransformationContext context;
  context.Gizmo = &Gizmo;
  context.Cursor = [this](int32_t& x, int32_t& y) {
    if (FWindow) FWindow->Cursor(x, y);
  };
  // If tool B has shown its gizmo before tool A leaves, FTarget is B's entity and A's hide request
  // does nothing.
  context.ShowGizmo = [this](TRREntity* entity, bool show) {
    // A modifier leaving hides only its own gizmo.
    if (show)
      SetTarget(entity);
    else if (FTarget == entity)
      SetTarget(nullptr);
  };
  return context;
}
