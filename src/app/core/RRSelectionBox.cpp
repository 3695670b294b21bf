// Selection boxes.
#include "core/RRSelectionBox.h"

void TRRSelectionPrimitive::Prepare() {
  if (!MarkedNode || MarkedNode->LocalBounds.Empty) {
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
  matrices = MarkedNode ? &MarkedNode->WorldMatrix : nullptr;
  count = MarkedNode ? 1 : 0;
}

TRRSelectionBox::TRRSelectionBox(TKXSceneNode* node) : TKXSceneObject(node), Primitive(node) {
  InPass1 = InPass2 = InPass3 = false;
}
