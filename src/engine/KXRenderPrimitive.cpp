// The unit of drawing: geometry ranges with a material, as the render queue takes them.
#include "KXRenderPrimitive.h"

TKXRenderPrimitive::~TKXRenderPrimitive() = default;

void TKXRenderPrimitive::Prepare() {}

void TKXRenderPrimitive::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  matrices = nullptr;
  count = 0;
}
