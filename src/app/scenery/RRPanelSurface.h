// The painted top of a plate segment: one grid of positions and normals, and texture packs of up
// to four ground textures whose weights are mixed by the terrain effects. Also the list of ground
// textures offered to the user, with their previews.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KXImage.h"
#include "KXMath.h"
#include "KXMesh.h"
#include "KXRenderPrimitive.h"

class TKXFileSystem;
class TKXEffectParameterSource;
class TKXEffectTextureSource;
class TKXMaterial;
class TRRPanelSegment;
class TRRPanelSegmentSurface;
class TRRPanelSpecialSurface;
struct TRRPanelObjectCreation;
struct TRRPanelTexture;

// One surface vertex as the graphics card reads it (24 bytes).
struct TRRPanelVertex {
  TVector3 Position;
  TVector3 Normal;
};
static_assert(sizeof(TRRPanelVertex) == 24);

// Usage and pool of the buffers while a segment is edited and while it is not.
inline constexpr int32_t PanelDynamicUsage = 0x200 | KXUsageWriteOnly;
inline constexpr int32_t PanelStaticUsage = KXUsageWriteOnly;

// Up to four textures drawn in one pass, weighted per vertex by four bytes (slot j in byte j).
class TRRPanelTexturePack : public TKXRenderPrimitive {
 public:
  TRRPanelTexturePack(TRRPanelSegmentSurface& surface, int32_t packIndex);

  // The slot holding the texture entry, -1 when none does.
  int32_t IndexOfTexture(const TRRPanelTexture* entry) const;
  // Puts the entry into the next slot and makes the pack's material for the new count.
  int32_t AddTexture(TRRPanelTexture& entry);
  // Per frame: creates and fills the weight buffer when needed and sets the scales again.
  void PrepareWeights();
  void SetDynamic(bool value);
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;

  uint8_t Weight(int32_t vertex, int32_t slot) const {
    return static_cast<uint8_t>(Weights[static_cast<size_t>(vertex)] >> (8 * slot));
  }
  void SetWeight(int32_t vertex, int32_t slot, uint8_t value) {
    uint32_t& w = Weights[static_cast<size_t>(vertex)];
    w = (w & ~(0xFFu << (8 * slot))) | (static_cast<uint32_t>(value) << (8 * slot));
    Dirty = true;
  }

  TRRPanelSegmentSurface& Surface;
  int32_t PackIndex;
  int32_t Count = 0;
  std::array<TRRPanelTexture*, 4> Textures{};  // the plate's entries: texture and scale
  std::vector<uint32_t> Weights;
  TKXVertexGeometry Geometry;  // stream 0 the surface's vertices, stream 1 the weights
  bool Dynamic = false;
  bool Dirty = true;

 private:
  void SetSlotValues();
  std::shared_ptr<TKXMaterial> FMaterial;  // also held by Material
  // The material's slot values, looked up once per material: they are written every frame.
  std::array<TKXEffectTextureSource*, 4> FTileMaps{};
  TKXEffectParameterSource* FScaling = nullptr;
  TKXEffectParameterSource* FOffset = nullptr;
};

class TRRPanelSegmentSurface {
 public:
  TRRPanelSegmentSurface(TRRPanelSegment& segment, const TRRPanelObjectCreation& creation);
  ~TRRPanelSegmentSurface();

  // y = max(height, 0) (not-a-number gives 0); raises the bounds when the terrain grows.
  void SetHeight(int32_t vertex, float height);
  // Merges the weight into the vertex's weights (never lowering the painted texture).
  void Paint(TRRPanelTexture& entry, int32_t vertex, int32_t weight);
  // Stores a saved weight as it is, without touching the others.
  void SetWeight(TRRPanelTexture& entry, int32_t vertex, int32_t weight);
  void SetDynamic(bool value);
  // Once per frame before drawing: uploads what changed, normals first.
  void Prepare();
  // The surface triangles in the segment's frame; the nearest hit.
  bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
               TVector3& point) const;
  // Weight of the entry at the vertex, 0 when no pack holds it.
  int32_t WeightOf(const TRRPanelTexture* entry, int32_t vertex) const;

  TRRPanelSegment& Segment;
  int32_t X0, Y0, X1, Y1, GridSize, RowLength;
  float MaxHeight = 0;
  std::vector<TRRPanelVertex> Vertices;
  std::shared_ptr<TKXVertexLayout> Layout;  // stream 0 positions and normals, stream 1 weights
  std::shared_ptr<TKXBuffer> VertexBuffer;
  std::vector<std::unique_ptr<TRRPanelTexturePack>> Packs;
  // The plain look of a transparent plate or of the technical drawing, on the same grid.
  std::unique_ptr<TRRPanelSpecialSurface> Special;
  bool Dirty = true;
  bool Dynamic = false;
  TKXIndexGeometry Indices;
  // How often the vertices were copied for the graphics card (only changed segments are).
  int32_t Uploads = 0;

 private:
  // The pack and slot holding the entry; a new slot (in the last pack, or a new pack when it is
  // full) when none does.
  std::pair<TRRPanelTexturePack*, int32_t> SlotOf(TRRPanelTexture& entry);
};

// One entry of the ground texture list offered to the user.
struct TPreviewImage {
  std::string FileName;  // without folder
  TKXImage Preview;      // 90 × 80
  TKXImage Icon;         // 16 × 16
};

// The process-wide ground texture list.
std::vector<TPreviewImage>& TexturePreviews();
// Lists the ground texture folder (real files and package entries) and decodes each file into
// its two previews; a file that cannot be read is left out without a message.
void BuildTexturePreviews(TKXFileSystem& fileSystem);
// Nearest-sample scaling of the first level of an image (DXT is decoded first).
TKXImage ScaleImageNearest(const TKXImage& image, int32_t width, int32_t height);
