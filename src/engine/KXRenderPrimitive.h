// The unit of drawing: geometry ranges with a material, as the render queue takes them.
#pragma once

#include <cstdint>
#include <memory>

#include "KXMath.h"
#include "KXMesh.h"

class TKXEffect;

// The geometry records belong to whoever made the primitive (usually a mesh, which outlives its
// primitives); the primitive only points at them.
class TKXRenderPrimitive {
 public:
  TKXRenderPrimitive() = default;
  virtual ~TKXRenderPrimitive();

  TKXRenderPrimitive(const TKXRenderPrimitive&) = delete;
  TKXRenderPrimitive& operator=(const TKXRenderPrimitive&) = delete;

  // Called just before the primitive is drawn.
  virtual void Prepare();
  // The world matrices to draw the primitive with, one draw per matrix; none by default.
  virtual void GetWorldMatrices(const TMatrix*& matrices, int32_t& count);
  // Values of the effect that differ per primitive, set after its material and before drawing.
  virtual void SetEffectParameters(TKXEffect& /*effect*/) {}

  std::shared_ptr<IKXMaterial> Material;  // a primitive without material is not queued
  TKXVertexGeometry* VertexGeometry = nullptr;
  TKXIndexGeometry* IndexGeometry = nullptr;  // null: drawn without indices
  int32_t PrimitiveType = 4;  // graphics primitive type: 1 points, 2 lines, 3 line strip,
                              // 4 triangles, 5 triangle strip, 6 triangle fan
};
