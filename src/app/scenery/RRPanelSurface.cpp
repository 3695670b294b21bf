// Plate surfaces: the grid, weight merging, texture packs and buffer upkeep; the ground texture
// previews.
#include "scenery/RRPanelSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "KXBoundingGeometry.h"
#include "KXEffect.h"
#include "KXFileSystem.h"
#include "KXMaterial.h"
#include "KXMathUtils.h"
#include "KXStream.h"
#include "scenery/RRPanel.h"
#include "scenery/RRSceneryResources.h"

namespace {

// Shared by every surface: positions and normals, plus the pack weights in stream 1.
const std::shared_ptr<TKXVertexLayout>& SurfaceLayout() {
  // Position and normal must match the memory of TRRPanelVertex, which is copied into stream 0 as
  // it is. The colour in stream 1 carries four weights, one byte per texture slot.
  static const std::shared_ptr<TKXVertexLayout> layout = RRScenery::MakeLayout(
      {{0, dtFloat3, duPosition}, {0, dtFloat3, duNormal}, {1, dtD3DColor, duColor}});
  return layout;
}
const std::shared_ptr<TKXVertexLayout>& SpecialLayout() {
  // Stream 0 is the same as in SurfaceLayout, which allows both to draw from one vertex buffer.
  static const std::shared_ptr<TKXVertexLayout> layout =
      RRScenery::MakeLayout({{0, dtFloat3, duPosition}, {0, dtFloat3, duNormal}});
  return layout;
}

// Usage and pool change together because Direct3D 9 does not allow dynamic buffers in the managed
// pool. The buffer starts zeroed, so whoever makes one must also fill it.
std::shared_ptr<TKXBuffer> MakeBuffer(size_t size, bool dynamic) {
  return std::make_shared<TKXBuffer>(std::vector<uint8_t>(size),
                                     dynamic ? PanelDynamicUsage : PanelStaticUsage,
                                     dynamic ? KXPoolDefault : KXPoolManaged);
}

}  // namespace

// --- packs

TRRPanelTexturePack::TRRPanelTexturePack(TRRPanelSegmentSurface& surface, int32_t packIndex)
    : Surface(surface), PackIndex(packIndex), Dynamic(surface.Dynamic) {
  const auto count = static_cast<size_t>(surface.Vertices.size());
  Weights.assign(count, 0);
  Geometry.Layout = SurfaceLayout();
  Geometry.VertexCount = static_cast<int32_t>(count);
  // The vertex buffer may still be null here, and the weight stream always is.
  // TRRPanelSegmentSurface::Prepare fills in both before drawing.
  Geometry.VertexBuffers = {surface.VertexBuffer, nullptr};
  Geometry.Strides = {sizeof(TRRPanelVertex), 4};
  VertexGeometry = &Geometry;
  IndexGeometry = &surface.Indices;
}

// Entries are compared by address, so two entries with equal contents count as different textures.
int32_t TRRPanelTexturePack::IndexOfTexture(const TRRPanelTexture* entry) const {
  for (int32_t slot = 0; slot < Count; ++slot)
    if (Textures[static_cast<size_t>(slot)] == entry) return slot;
  return -1;
}

// The pack must have a free slot; SlotOf sees to that by opening a new pack once four are taken.
int32_t TRRPanelTexturePack::AddTexture(TRRPanelTexture& entry) {
  const int32_t slot = Count;
  Textures[static_cast<size_t>(slot)] = &entry;
  ++Count;
  TRRPanel* panel = Surface.Segment.Panel;
  // The effect depends on the number of textures, so each addition needs a new material: the third
  // texture selects TerrainEffects[2]. The cached parameter pointers belong to the old material
  // and are looked up again below.
  FMaterial.reset();
  if (panel) {
    const std::shared_ptr<TKXEffect>& effect =
        panel->TerrainEffects[static_cast<size_t>(Count - 1)];
    FMaterial = RRScenery::MakeMaterial(panel->Resources(), "Pack", effect);
    if (FMaterial) {
      // The first pack covers the ground; later ones add their share on top of it.
      TKXEffectTechnique* technique = effect->FindTechnique(PackIndex == 0 ? "Terrain" : "Blend");
      // If the technique is missing or not valid, the material keeps the one it started with.
      if (technique && technique->Valid) FMaterial->SetTechnique(technique);
      RRScenery::SetSingle(*FMaterial, "BlendingEnabled", static_cast<float>(PackIndex));
      for (int32_t n = 0; n < 4; ++n)
        FTileMaps[static_cast<size_t>(n)] = dynamic_cast<TKXEffectTextureSource*>(
            FMaterial->FindParameter("TileMap" + std::to_string(n)));
      FScaling = FMaterial->FindParameter("TexScaling");
      FOffset = FMaterial->FindParameter("TexOffset");
      SetSlotValues();
    }
  }
  Material = FMaterial;
  return slot;
}

void TRRPanelTexturePack::SetSlotValues() {
  // Without a material the cached parameter pointers may be left over from a released one, so they
  // must not be touched.
  if (!FMaterial) return;
  const float g = static_cast<float>(Surface.GridSize);
  for (int32_t n = 0; n < Count; ++n) {
    const TRRPanelTexture& entry = *Textures[static_cast<size_t>(n)];
    if (TKXEffectTextureSource* tile = FTileMaps[static_cast<size_t>(n)])
      tile->Texture = entry.Texture;
    const float scale = entry.Scale;
    // The size test stops the write from running past the parameter's data when the effect
    // declares fewer elements than there are slots.
    if (FScaling && FScaling->DataSize() >= (n + 1) * 4)
      std::memcpy(FScaling->Data.data() + n * 4, &scale, 4);
    // (local x, local z) · scale + offset = (plate x, plate z) · scale: no seam between segments.
    const float offset[2] = {static_cast<float>(Surface.X0) * g * scale,
                             -static_cast<float>(Surface.Y0) * g * scale};
    // With X0 = 16, grid 5 and scale 0.1 the x offset is 8. A left neighbour starting at column 0
    // reaches the same value at its right edge, 80 × 0.1.
    if (FOffset && FOffset->DataSize() >= (n + 1) * 8)
      std::memcpy(FOffset->Data.data() + n * 8, offset, 8);
  }
}

void TRRPanelTexturePack::PrepareWeights() {
  std::shared_ptr<TKXBuffer>& buffer = Geometry.VertexBuffers[1];
  // A missing buffer means first use or a change of kind. The new one holds zeros, so Dirty is set
  // to force the copy below.
  if (!buffer) {
    buffer = MakeBuffer(Weights.size() * 4, Dynamic);
    Dirty = true;
  }
  if (Dirty) {
    std::memcpy(buffer->Data.data(), Weights.data(), Weights.size() * 4);
    buffer->Changed();
    Dirty = false;
  }
  // A scale changed on the texture page shows at the next frame.
  SetSlotValues();
}

// Nothing is lost by dropping the buffer: Weights stays the master copy, and PrepareWeights makes
// a buffer of the new kind from it.
void TRRPanelTexturePack::SetDynamic(bool value) {
  if (Dynamic == value) return;
  Dynamic = value;
  Geometry.VertexBuffers[1].reset();
}

// Surface vertices are relative to the segment, so the segment's own node supplies the matrix.
// Without a node the count is 0.
void TRRPanelTexturePack::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  TKXSceneNode* node = Surface.Segment.Node;
  matrices = node ? &node->WorldMatrix : nullptr;
  count = node ? 1 : 0;
}

// --- surface

TRRPanelSegmentSurface::TRRPanelSegmentSurface(TRRPanelSegment& segment,
                                               const TRRPanelObjectCreation& creation)
    : Segment(segment),
      X0(creation.Rect.X0),
      Y0(creation.Rect.Y0),
      X1(creation.Rect.X1),
      Y1(creation.Rect.Y1),
      GridSize(creation.GridSize),
      RowLength(creation.Rect.RowLength()),
      Layout(SurfaceLayout()) {
  const float g = static_cast<float>(GridSize);
  const int32_t count = creation.Rect.VertexCount();
  Vertices.resize(static_cast<size_t>(count));
  // Positions start at 0 in each segment, whatever its place on the plate, and the ground starts
  // flat with normals pointing up.
  for (int32_t i = 0; i < count; ++i)
    Vertices[static_cast<size_t>(i)] = {
        {static_cast<float>(i % RowLength) * g, 0, -static_cast<float>(i / RowLength) * g},
        {0, 1, 0}};

  // Two triangles per cell; the diagonal alternates over absolute grid coordinates so that the
  // pattern continues across segments.
  std::vector<uint16_t> indices;
  indices.reserve(static_cast<size_t>(creation.Rect.Cells()) * 6);
  // Turns absolute grid coordinates into the segment's vertex number: with X0 = 16 and a row
  // length of 17, column 18 in the second row is 19. The 16-bit result limits a segment to 65536
  // vertices.
  auto at = [&](int32_t c, int32_t r) {
    return static_cast<uint16_t>((r - Y0) * RowLength + (c - X0));
  };
  for (int32_t r = Y0; r < Y1; ++r)
    for (int32_t c = X0; c < X1; ++c) {
      // An even sum puts the diagonal from (c, r) to (c + 1, r + 1), an odd one from (c, r + 1) to
      // (c + 1, r). All four triangles wind the same way, so they face the same side.
      if ((c + r) % 2 == 0)
        indices.insert(indices.end(), {at(c, r + 1), at(c, r), at(c + 1, r + 1), at(c, r),
                                       at(c + 1, r), at(c + 1, r + 1)});
      else
        indices.insert(indices.end(), {at(c, r + 1), at(c, r), at(c + 1, r), at(c + 1, r),
                                       at(c + 1, r + 1), at(c, r + 1)});
    }
  Indices.IndexBuffer = RRScenery::MakeIndexBuffer(indices, PanelStaticUsage, KXPoolManaged);
  Indices.IndexCount = static_cast<int32_t>(indices.size());
  Indices.IndexSize = 2;

  // The last vertex has the greatest x and, as rows run towards negative z, the lowest z. It
  // therefore gives the extent of the whole segment.
  const TVector3& last = Vertices.back().Position;
  SetFromMinMax(Segment.LocalBounds, {0, -creation.Thickness, last.z}, {last.x, 0, 0});

  Special = std::make_unique<TRRPanelSpecialSurface>(segment);
  Special->Geometry.Layout = SpecialLayout();
  Special->Geometry.VertexCount = count;
  Special->Geometry.VertexBuffers = {nullptr};
  Special->Geometry.Strides = {sizeof(TRRPanelVertex)};
  Special->VertexGeometry = &Special->Geometry;
  // Special shares the surface's indices, and Prepare later gives it the same vertex buffer.
  Special->IndexGeometry = &Indices;
}

TRRPanelSegmentSurface::~TRRPanelSegmentSurface() = default;

void TRRPanelSegmentSurface::SetHeight(int32_t vertex, float height) {
  // std::max would pass a NaN on, so it is caught first and becomes 0. Ground never goes below the
  // plate's zero level.
  const float y = std::isnan(height) ? 0.0f : std::max(height, 0.0f);
  Vertices[static_cast<size_t>(vertex)].Position.y = y;
  if (y > MaxHeight) {
    // The box only grows while editing: lowering a hill keeps the old top.
    MaxHeight = y;
    const TKXBoundingBox& box = Segment.LocalBounds;
    // The low corner is carried over, so the box keeps its depth from the plate's thickness and
    // only the top moves.
    SetFromMinMax(Segment.LocalBounds, box.Corners[0],
                  {box.Corners[6].x, MaxHeight, box.Corners[6].z});
    if (Segment.Node) Segment.Node->Invalidate();
  }
  // Only the first edit releases the static buffers; after that this call returns at once.
  SetDynamic(true);
  Dirty = true;
}

// Unlike SlotOf, this never adds the texture: one not used on the segment simply weighs 0.
int32_t TRRPanelSegmentSurface::WeightOf(const TRRPanelTexture* entry, int32_t vertex) const {
  for (const auto& pack : Packs)
    if (const int32_t slot = pack->IndexOfTexture(entry); slot >= 0)
      return pack->Weight(vertex, slot);
  return 0;
}

std::pair<TRRPanelTexturePack*, int32_t> TRRPanelSegmentSurface::SlotOf(TRRPanelTexture& entry) {
  for (const auto& candidate : Packs)
    if (const int32_t slot = candidate->IndexOfTexture(&entry); slot >= 0)
      return {candidate.get(), slot};
  // Only the last pack can have free slots, because packs are filled in order. A fifth texture
  // thus opens pack 1 and takes its slot 0.
  if (Packs.empty() || Packs.back()->Count == 4)
    Packs.push_back(
        std::make_unique<TRRPanelTexturePack>(*this, static_cast<int32_t>(Packs.size())));
  TRRPanelTexturePack* pack = Packs.back().get();
  return {pack, pack->AddTexture(entry)};
}

// Sets this one weight and leaves the others as they are, so the vertex's total may change. Paint
// is the method that rebalances.
void TRRPanelSegmentSurface::SetWeight(TRRPanelTexture& entry, int32_t vertex, int32_t weight) {
  const auto [pack, slot] = SlotOf(entry);
  pack->SetWeight(vertex, slot, static_cast<uint8_t>(std::clamp(weight, 0, 255)));
  SetDynamic(true);
}

void TRRPanelSegmentSurface::Paint(TRRPanelTexture& entry, int32_t vertex, int32_t weight) {
  const auto [pack, slot] = SlotOf(entry);
  const auto a = static_cast<uint8_t>(std::clamp(weight, 0, 255));
  // Painting never lowers a weight.
  if (pack->Weight(vertex, slot) >= a) return;

  // The sum runs over all packs, not just the one painted, because a vertex's textures can be
  // spread over several.
  int32_t others = 0;
  for (const auto& p : Packs)
    for (int32_t s = 0; s < p->Count; ++s)
      if (p.get() != pack || s != slot) others += p->Weight(vertex, s);
  pack->SetWeight(vertex, slot, a);
  // With no other weight there is nothing to share out, and the factor would divide by zero.
  // Example: others of 200 and 55 with 102 painted give a factor of 153 / 255 = 0.6, so they
  // become 120 and 33 and the total stays 255. If the others were small, the factor exceeds 1 and
  // raises them.
  if (others > 0) {
    // The others share what is left, in proportion; the factor is a single as the stored
    // weights have always been computed with, rounding halves to even.
    const float factor = static_cast<float>(255 - a) / static_cast<float>(others);
    for (const auto& p : Packs)
      for (int32_t s = 0; s < p->Count; ++s) {
        if (p.get() == pack && s == slot) continue;
        const uint8_t old = p->Weight(vertex, s);
        const auto scaled = static_cast<uint8_t>(
            std::clamp(std::nearbyint(static_cast<double>(factor) * old), 0.0, 255.0));
        if (scaled != old) p->SetWeight(vertex, s, scaled);
      }
  }
  SetDynamic(true);
}

// The surface, Special and every pack hold shares of the same vertex buffer, so all of them must
// let go together for it to be freed.
void TRRPanelSegmentSurface::SetDynamic(bool value) {
  if (Dynamic == value) return;
  Dynamic = value;
  // Released now, made anew with the other kind at the next upload.
  VertexBuffer.reset();
  Special->Geometry.VertexBuffers[0].reset();
  for (const auto& pack : Packs) {
    pack->Geometry.VertexBuffers[0].reset();
    pack->SetDynamic(value);
  }
}

// Has to run before the segment is drawn, as edits reach only the arrays in memory. The shared
// vertex buffer comes first, then each pack's weights.
void TRRPanelSegmentSurface::Prepare() {
  if (!VertexBuffer) {
    VertexBuffer = MakeBuffer(Vertices.size() * sizeof(TRRPanelVertex), Dynamic);
    Special->Geometry.VertexBuffers[0] = VertexBuffer;
    for (const auto& pack : Packs) pack->Geometry.VertexBuffers[0] = VertexBuffer;
    Dirty = true;
  }
  if (Dirty) {
    // One changed height alters the normals around it, so the whole segment is recomputed. The
    // plate is asked in absolute grid coordinates; without a plate the previous normals stay.
    if (TRRPanel* panel = Segment.Panel)
      for (size_t i = 0; i < Vertices.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        Vertices[i].Normal = panel->VertexNormal(X0 + index % RowLength, Y0 + index / RowLength);
      }
    std::memcpy(VertexBuffer->Data.data(), Vertices.data(),
                Vertices.size() * sizeof(TRRPanelVertex));
    VertexBuffer->Changed();
    // Counts vertex uploads only; a change of weights alone leaves it as it is.
    ++Uploads;
    Dirty = false;
  }
  for (const auto& pack : Packs) {
    pack->Geometry.VertexBuffers[0] = VertexBuffer;
    pack->PrepareWeights();
  }
}

// The ray must be given in the segment's own frame, like the vertices. Each triangle is tested and
// the nearest hit wins; on a miss normal and point are left untouched.
bool TRRPanelSegmentSurface::RayTest(const TVector3& origin, const TVector3& direction,
                                     TVector3& normal, TVector3& point) const {
  // Indices and positions come from memory, so picking sees the latest heights even before Prepare
  // has uploaded them.
  const std::vector<uint8_t>& data = Indices.IndexBuffer->Data;
  const size_t count = data.size() / 2;
  bool found = false;
  float nearest = 0;
  for (size_t t = 0; t + 2 < count; t += 3) {
    uint16_t i[3];
    std::memcpy(i, data.data() + t * 2, 6);
    const TVector3& a = Vertices[i[0]].Position;
    const TVector3& b = Vertices[i[1]].Position;
    const TVector3& c = Vertices[i[2]].Position;
    const std::optional<TRayHit> hit = RayTriangleIntersect(origin, direction, a, b, c, false);
    // The found flag is needed because nearest starts at 0, which no first hit could beat.
    if (!hit || (found && hit->Dist >= nearest)) continue;
    found = true;
    nearest = hit->Dist;
    point = hit->Point;
    // This is the flat normal of the triangle that was hit, not the smoothed one stored with the
    // vertices.
    normal = D3DXVec3Normalize(Cross(b - a, c - a));
  }
  return found;
}

// --- ground texture previews

std::vector<TPreviewImage>& TexturePreviews() {
  static std::vector<TPreviewImage> previews;
  return previews;
}

// The result is always RGBA8 and exactly the requested size. An empty source gives an image of
// zero bytes instead of failing.
TKXImage ScaleImageNearest(const TKXImage& image, int32_t width, int32_t height) {
  const TKXImage source = image.Format == TKXImageFormat::RGBA8 ? image : ConvertToRGBA8(image);
  TKXImage scaled;
  scaled.Width = width;
  scaled.Height = height;
  scaled.Levels.emplace_back(static_cast<size_t>(width) * height * 4);
  if (source.Levels.empty() || source.Width <= 0 || source.Height <= 0) return scaled;
  const std::vector<uint8_t>& from = source.Levels[0];
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Going from 256 to 90 pixels, column 89 reads source column 253; the index stays below the
      // source width because x is below width. The 64-bit product cannot overflow for large
      // images.
      const int64_t sx = static_cast<int64_t>(x) * source.Width / width;
      const int64_t sy = static_cast<int64_t>(y) * source.Height / height;
      std::memcpy(scaled.Levels[0].data() + (static_cast<size_t>(y) * width + x) * 4,
                  from.data() + (static_cast<size_t>(sy) * source.Width + sx) * 4, 4);
    }
  return scaled;
}

void BuildTexturePreviews(TKXFileSystem& fileSystem) {
  std::vector<TPreviewImage>& previews = TexturePreviews();
  // The list is rebuilt in place, so references to earlier entries are no longer valid after this
  // call.
  previews.clear();
  const std::string folder(RRPanelContent::GroundFolder);
  for (const std::string& name : fileSystem.ListFiles(folder)) {
    // The try block sits inside the loop, so one unreadable file costs only its own entry. The
    // entry is added last, which keeps half-built ones out of the list.
    try {
      // The name is appended directly, so GroundFolder has to end with its separator.
      const std::unique_ptr<TKXMemoryStream> file = fileSystem.LoadFile(folder + name);
      const TKXImage image = DecodeImage(file->Memory(), static_cast<size_t>(file->Size()));
      TPreviewImage entry;
      entry.FileName = name;
      entry.Preview = ScaleImageNearest(image, 90, 80);
      entry.Icon = ScaleImageNearest(image, 16, 16);
      previews.push_back(std::move(entry));
    } catch (const std::exception&) {
      // Not an image this program can read: it is simply not offered.
    }
  }
}
