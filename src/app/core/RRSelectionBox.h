// The corner brackets around a selected entity: a scene object on the marked node with its own
// render primitive. Its geometry and material are the entity manager's shared ones, supplied when
// a view draws; the box itself takes no part in bounds or picking.
#pragma once

#include "KXNode.h"
#include "KXRenderPrimitive.h"

// Draws the shared bracket cube scaled and moved onto the marked node's box.
class TRRSelectionPrimitive : public TKXRenderPrimitive {
 public:
  explicit TRRSelectionPrimitive(TKXSceneNode* markedNode) : MarkedNode(markedNode) {
    PrimitiveType = 2;  // line list
  }

  // Takes the marked node's box into the two effect sources.
  void Prepare() override;
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;
  void SetEffectParameters(TKXEffect& effect) override;

  TKXSceneNode* MarkedNode;
  TVector3 BoxScaling{1, 1, 1};  // effect source "BoxScaling": the box's extent
  TVector3 BoxOffset{};          // effect source "BoxOffset": the box's centre
};

class TRRSelectionBox : public TKXSceneObject {
 public:
  explicit TRRSelectionBox(TKXSceneNode* node);

  // Never hit: the marks must not hide what they mark.
  bool RayTest(const TVector3&, const TVector3&, TVector3&, TVector3&) override { return false; }
  // Queued once a view has supplied the shared geometry and material.
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  TRRSelectionPrimitive Primitive;
};
