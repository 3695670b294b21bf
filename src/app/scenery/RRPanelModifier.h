// Terrain editing on a selected plate: the brush that paints ground textures or marks vertices,
// and the height map overlay whose marked vertices a Shift-drag lifts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KXMath.h"
#include "KXMesh.h"
#include "KXNode.h"
#include "KXRenderPrimitive.h"
#include "core/RREntity.h"

class TKXMaterial;
class TRRDefaultCommand;
class TRRPanel;
class TRRPanelSegment;
class TRRPanelHeightmap;

// The brush settings of the two property pages: process-wide, kept until the program ends.
struct TRRBrushSettings {
  float HeightSize = 10;         // diameter, cm
  float HeightGradient = 0.25f;  // fraction of the radius that falls off
  float TextureSize = 10;
  float TextureGradient = 0.75f;
  float TextureOpacity = 1;

  static constexpr float MinSize = 0.1f, MaxSize = 1000;
  static constexpr float MinOpacity = 0.01f;
  // Each clamps to its range; a value that is not a number keeps the previous one.
  void SetHeightSize(float size);
  void SetHeightGradient(float fraction);
  void SetTextureSize(float size);
  void SetTextureGradient(float fraction);
  void SetTextureOpacity(float fraction);
};
TRRBrushSettings& BrushSettings();

// Weight of a vertex d cm from the brush centre: 255 inside radius − falloff, falling linearly to
// 0 at the radius (rounded, halves to even); 0 outside.
int32_t BrushWeight(float d, float radius, float falloff);

// Marker colour (ARGB) of a mark weight: grey and half transparent for 0, red through yellow to
// green as the weight grows.
uint32_t MarkerColor(int32_t weight);

// The markers of one plate segment: a camera-facing square on every vertex, coloured by its mark.
class TRRHeightmapSegment : public TKXRenderPrimitive {
 public:
  TRRHeightmapSegment(TRRPanelHeightmap& owner, TRRPanelSegment& segment);
  void Mark(int32_t vertex, int32_t weight);
  // Lifts the marker of the vertex to the height.
  void MoveMarker(int32_t vertex, float height);
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;
  void SetEffectParameters(TKXEffect& effect) override;
  void Upload();

  // Six vertices per marker: position, corner offset, colour (24 bytes).
  static constexpr uint32_t VertexSize = 24;

  TRRPanelHeightmap& Owner;
  TRRPanelSegment& Segment;
  std::vector<uint8_t> Weights;  // per vertex of the segment, 0 = not marked
  TKXVertexGeometry Geometry;
  bool Dirty = true;
};

// The overlay of marks on a plate while heights are shaped. A scene object on the plate's node;
// it is never picked and adds nothing to the plate's bounds.
class TRRPanelHeightmap : public TKXSceneObject {
 public:
  explicit TRRPanelHeightmap(TRRPanel& panel);
  ~TRRPanelHeightmap() override;

  // Raises the vertex's mark to weight; vertices outside every segment are ignored.
  void Mark(int32_t column, int32_t row, int32_t weight);
  // Every marked vertex gets max(0, weight / 255 × delta) as its height.
  void ApplyHeight(float delta);
  // The mark of a vertex (the first segment holding it), 0 when unmarked or outside.
  int32_t MarkOf(int32_t column, int32_t row) const;

  bool RayTest(const TVector3&, const TVector3&, TVector3&, TVector3&) override { return false; }
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  TRRPanel& Panel;
  std::vector<std::unique_ptr<TRRHeightmapSegment>> Segments;
  std::shared_ptr<TKXMaterial> MarkerMaterial;
  TVector3 UpVector{0, 1, 0};
  TVector3 RightVector{1, 0, 0};
};

// The terrain tool on a plate. Mode 0 paints a ground texture, mode 1 marks vertices and lifts
// them with a Shift-drag.
class TRRPanelModifier : public TRREntityModifier {
 public:
  // Pushes itself onto the plate; in mode 1 with an empty height map.
  TRRPanelModifier(TRRPanel& panel, int32_t mode);
  // Frees a pending stroke, returns the plate to static buffers, removes the height map.
  ~TRRPanelModifier() override;

  void SetPaintBrush(int32_t textureIndex, float opacity, float gradient, float radius);
  void SetHeightBrush(float gradient, float radius);

  // Left button down always, left button up while pressed; mouse moves are only watched (the
  // drag needs the cursor).
  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) override;
  void Update() override;

  // One brush step at a point of the plate's own frame (y is ignored).
  void BrushAt(const TVector3& local);

  TRRPanel& Panel;
  int32_t Mode;
  float Radius = 5;
  float Falloff = 0;
  int32_t TextureIndex = 0;
  float Opacity = 1;
  // The height marks: the tool owns them; they hang on the plate's node while they live and
  // leave it when they go.
  std::unique_ptr<TRRPanelHeightmap> Heightmap;
  bool Raising = false;
  int32_t StartY = 0;
  int32_t CursorY = 0;
  bool Pressed = false;
  std::unique_ptr<TRRDefaultCommand> Command;

 private:
  void NewHeightmap();
};
