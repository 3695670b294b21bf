// What the view draws over the layout and the input nobody else took: the rubber band and the
// transformation gizmo of the selected entity.
#pragma once

#include <cstdint>
#include <memory>

#include "core/RREntityManager.h"
#include "view/RRSelectionBorder.h"
#include "view/RRTransformationGizmo.h"
#include "view/RRTransformationModifier.h"

class TKXScene;
class TKXSceneNode;
class TKXViewport;
class TRRProjectRenderWindow;

class TRROverlay : public IRROverlay, public IRRScreenRays {
 public:
  // window may be null (no view: nothing is drawn, the rubber band finds no rays).
  TRROverlay(TRREntityManager& manager, TRRProjectRenderWindow* window);
  ~TRROverlay() override;

  bool HandleKey(IRRRenderView* context, const TRRInputMessage& message) override;
  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message) override;
  bool Visible() const override;
  // Places the gizmo at the target's pivot, sized for the camera.
  void Update() override;
  void SetCamera(TRREntity* camera) override;
  void SetDrawingMode(bool on) override;

  // IRRScreenRays
  bool RayThrough(int32_t x, int32_t y, TVector3& origin, TVector3& direction) override;
  TKXSceneCamera* ViewCamera() override;

  // The entity whose gizmo is shown, or none.
  void SetTarget(TRREntity* entity);
  TRREntity* Target() const { return FTarget; }
  // What a transformation modifier of this view needs.
  TRRTransformationContext ModifierContext();

  TRRTransformationGizmo Gizmo;
  TRRSelectionBorder Border;
  // The overlay's own scene, drawn after the layout in a viewport that clears only the depth.
  std::unique_ptr<TKXScene> Scene;
  TKXSceneNode* GizmoNode = nullptr;      // owned by the scene
  TRRGizmoObject* GizmoObject = nullptr;  // owned by its node
  TRRSelectionBorderObject* BorderObject = nullptr;
  TKXViewport* Viewport = nullptr;  // on the render window, null without one
  // The brackets' shared geometry and material.
  TRRSelectionBoxGeometry SelectionBox;

 private:
  // The viewport is drawn while a gizmo or a band is shown.
  void SyncViewport();
  // Gives the selection's boxes the shared geometry and material.
  void SupplySelectionMarks(TRREntity& entity);

  TRREntityManager& FManager;
  TRRProjectRenderWindow* FWindow;
  TRREntity* FTarget = nullptr;
  IRRRenderView* FCaptured = nullptr;
};
