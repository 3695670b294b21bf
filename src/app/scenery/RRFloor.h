// The round floor below the layout that fades out at its rim; its colour follows the sky.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KXMesh.h"
#include "KXNode.h"
#include "KXRenderPrimitive.h"

class TKXEffectParameterSource;
class TKXMaterial;
class TKXResourceManager;
class TRRFloorObject;

namespace RRFloorContent {
inline constexpr std::string_view Effect = "Game:\\Effekte\\Floor.fx";
inline constexpr std::string_view BaseMap = "Game:\\Texturen\\Floor.dds";
inline constexpr std::string_view LightMap = "Game:\\Texturen\\FloorLightmap.dds";
// Segments of the disc.
inline constexpr int32_t Segments = 32;
// Sky colour (ARGB) while the project has no light to ask.
inline constexpr uint32_t DaySky = 0xFF9CC3E6;
}  // namespace RRFloorContent

class TRRFloorPrimitive : public TKXRenderPrimitive {
 public:
  TRRFloorPrimitive(TRRFloorObject& floor, TKXResourceManager* resources);
  // Writes the current sky colour into the material.
  void Prepare() override;
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;

  // Vertex 0 the centre, then the inner ring (radius 0.45, opaque), then the rim (0.5, clear).
  static constexpr uint32_t VertexSize = 16;

  TRRFloorObject& Floor;
  TKXVertexGeometry Geometry;
  TKXIndexGeometry Indices;
  TKXEffectParameterSource* SkyColor = nullptr;  // the material's "SkyColor"
  std::string ContentError;
};

class TRRFloorObject : public TKXSceneObject {
 public:
  TRRFloorObject(TKXSceneNode* node, TKXResourceManager* resources);
  bool RayTest(const TVector3&, const TVector3&, TVector3&, TVector3&) override { return false; }
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  // The current light preset's sky colour (ARGB); the project connects it to its light.
  std::function<uint32_t()> SkyColorSource;
  TRRFloorPrimitive Primitive;
};

// The floor node "Boden" under the scene's root. Not an entity: never selected, picked or saved;
// the project places and scales it every frame and hides it in drawing mode.
class TRRFloor : public TKXSceneNode {
 public:
  TRRFloor(TKXNode* root, TKXResourceManager* resources);
  TRRFloorObject* Object;  // owned by the node
};
