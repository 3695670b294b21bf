// Selection boxes.
#include "core/RRSelectionBox.h"

#include "KXEffect.h"
#include "KXRenderQueue.h"

// Fits the shared bracket cube to the marked node at draw time. Prepare turns the node's local
// bounds into a scale and an offset, SetEffectParameters hands both to the effect, and the node's
// world matrix places the result.
void TRRSelectionPrimitive::Prepare() {
  if (!MarkedNode || MarkedNode->LocalBounds.Empty) {
    // A zero scale collapses the brackets when there is no box to mark.
    BoxScaling = {0, 0, 0};
    BoxOffset = {0, 0, 0};
    return;
  }
  const TVector3& min = MarkedNode->LocalBounds.Corners[0];
  const TVector3& max = MarkedNode->LocalBounds.Corners[6];
  BoxScaling = max - min;
  BoxOffset = MarkedNode->LocalBounds.Center;
}

void TRRSelectionPrimitive::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  // Points at the node's own matrix, so the node must outlive the draw.
  matrices = MarkedNode ? &MarkedNode->WorldMatrix : nullptr;
  count = MarkedNode ? 1 : 0;
}

TRRSelectionBox::TRRSelectionBox(TKXSceneNode* node) : TKXSceneObject(node), Primitive(node) {
  InPass1 = InPass2 = InPass3 = false;
}

void TRRSelectionPrimitive::SetEffectParameters(TKXEffect& effect) {
  // A negative handle means the effect lacks this parameter; 12 bytes are three floats.
  if (const int32_t h = effect.HandleOf("BoxScaling"); h >= 0)
    effect.SetValue(h, reinterpret_cast<const uint8_t*>(&BoxScaling), 12);
  if (const int32_t h = effect.HandleOf("BoxOffset"); h >= 0)
    effect.SetValue(h, reinterpret_cast<const uint8_t*>(&BoxOffset), 12);
}

void TRRSelectionBox::AddToRenderQueue(TKXSceneCamera&, TKXRenderQueue& queue) {
  if (Primitive.Material && Primitive.VertexGeometry) queue.Add(&Primitive, 0);
}
