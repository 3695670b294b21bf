// The floor disc and its drawing.
#include "scenery/RRFloor.h"

#include <cmath>
#include <cstring>

#include "KXBoundingGeometry.h"
#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXRenderer.h"
#include "scenery/RRSceneryResources.h"

// Builds a flat disc of radius 0.5 whose vertex alpha falls to zero at the rim, and queues it for
// drawing. TRRFloor creates the scene object, which holds the primitive by value and puts it in
// the render queue. The primitive reads back through that object: Prepare asks it for the sky
// colour and GetWorldMatrices borrows its node's matrix. The geometry has a fixed size, so the
// node's scale sets how large the floor appears.
TRRFloorPrimitive::TRRFloorPrimitive(TRRFloorObject& floor, TKXResourceManager* resources)
    : Floor(floor) {
  constexpr int32_t n = RRFloorContent::Segments;
  // One centre and two rings of 32 make 65 vertices, 1040 bytes at 16 each.
  std::vector<uint8_t> vertices(static_cast<size_t>(1 + 2 * n) * VertexSize);
  auto put = [&](int32_t index, float x, float z, uint32_t color) {
    const float position[3] = {x, 0, z};
    // Twelve bytes of position, then four of colour: this must match the layout and stride set
    // below.
    std::memcpy(vertices.data() + static_cast<size_t>(index) * VertexSize, position, 12);
    std::memcpy(vertices.data() + static_cast<size_t>(index) * VertexSize + 12, &color, 4);
  };
  put(0, 0, 0, 0xFFFFFFFF);
  float angle = 0;  // accumulated in single precision
  const float step = 2.0f * 3.14159265358979f / static_cast<float>(n);
  // Vertex i of both rings shares one angle, so each pair lies on one ray. The minus before the
  // sine runs the rings from +x towards -z, which also fixes the triangles' winding.
  for (int32_t i = 0; i < n; ++i, angle += step) {
    put(1 + i, 0.45f * std::cos(angle), -0.45f * std::sin(angle), 0xFFFFFFFF);
    put(1 + n + i, 0.5f * std::cos(angle), -0.5f * std::sin(angle), 0x00FFFFFF);
  }
  std::vector<uint16_t> indices;
  indices.reserve(9 * n);
  // The modulo closes the fan: the last triangle, i = 31, is 0, 32, 1.
  for (int32_t i = 0; i < n; ++i)
    indices.insert(indices.end(),
                   {0, static_cast<uint16_t>(1 + i), static_cast<uint16_t>(1 + (i + 1) % n)});
  // Two triangles fill each gap between the rings. For i = 0 they are 1, 33, 2 and 33, 34, 2.
  for (int32_t i = 0; i < n; ++i) {
    const auto inner = static_cast<uint16_t>(1 + i), next = static_cast<uint16_t>(1 + (i + 1) % n);
    const auto rim = static_cast<uint16_t>(1 + n + i);
    const auto rimNext = static_cast<uint16_t>(1 + n + (i + 1) % n);
    indices.insert(indices.end(), {inner, rim, next, rim, rimNext, next});
  }
  Geometry.Layout = RRScenery::MakeLayout({{0, dtFloat3, duPosition}, {0, dtD3DColor, duColor}});
  Geometry.VertexCount = 1 + 2 * n;
  Geometry.VertexBuffers.push_back(
      std::make_shared<TKXBuffer>(std::move(vertices), KXUsageWriteOnly, KXPoolManaged));
  Geometry.Strides.push_back(VertexSize);
  Indices.IndexBuffer = RRScenery::MakeIndexBuffer(indices, KXUsageWriteOnly, KXPoolManaged);
  Indices.IndexCount = static_cast<int32_t>(indices.size());
  Indices.IndexSize = 2;
  // These point at the primitive's own members, so a copied or moved primitive would still refer
  // to the old one.
  VertexGeometry = &Geometry;
  IndexGeometry = &Indices;

  std::shared_ptr<TKXMaterial> material = RRScenery::MakeMaterial(
      resources, "Floor", RRScenery::LoadEffect(resources, RRFloorContent::Effect, ContentError));
  if (material) {
    RRScenery::SetTexture(*material, "BaseMap",
                          RRScenery::LoadTexture(resources, RRFloorContent::BaseMap, ContentError));
    RRScenery::SetTexture(
        *material, "LightMap",
        RRScenery::LoadTexture(resources, RRFloorContent::LightMap, ContentError));
    SkyColor = material->FindParameter("SkyColor");
    // Prepare copies exactly 16 bytes, so a parameter of another size is dropped here and the
    // colour is then left alone.
    if (SkyColor && SkyColor->DataSize() != 16) SkyColor = nullptr;
  }
  Material = material;
}

void TRRFloorPrimitive::Prepare() {
  if (!SkyColor) return;
  const uint32_t sky = Floor.SkyColorSource ? Floor.SkyColorSource() : RRFloorContent::DaySky;
  // Unpacks ARGB into red, green, blue from 0 to 1. DaySky's red, 0x9C, is 156 / 255, about 0.61.
  // The source's alpha is ignored and 1 is written.
  const float color[4] = {static_cast<float>((sky >> 16) & 0xFF) / 255.0f,
                          static_cast<float>((sky >> 8) & 0xFF) / 255.0f,
                          static_cast<float>(sky & 0xFF) / 255.0f, 1.0f};
  std::memcpy(SkyColor->Data.data(), color, 16);
}

void TRRFloorPrimitive::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  // Lends the node's own matrix rather than a copy, so the node must outlive its use. Without a
  // node the count is 0.
  matrices = Floor.Node ? &Floor.Node->WorldMatrix : nullptr;
  count = Floor.Node ? 1 : 0;
}

TRRFloorObject::TRRFloorObject(TKXSceneNode* node, TKXResourceManager* resources)
    : TKXSceneObject(node), Primitive(*this, resources) {
  SetFromMinMax(LocalBounds, {-0.5f, 0, -0.5f}, {0.5f, 0, 0.5f});
  if (Node) Node->Invalidate();
}

void TRRFloorObject::AddToRenderQueue(TKXSceneCamera& /*camera*/, TKXRenderQueue& queue) {
  queue.Add(&Primitive, 10000);
}

TRRFloor::TRRFloor(TKXNode* root, TKXResourceManager* resources)
    : TKXSceneNode("Boden", root), Object(new TRRFloorObject(this, resources)) {}
