// Base plates: outline, partitions, heights, walls, picking, saving and loading.
#include "scenery/RRPanel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "KXBoundingGeometry.h"
#include "KXEffect.h"
#include "KXException.h"
#include "KXHashString.h"
#include "KXMaterial.h"
#include "KXMathUtils.h"
#include "KXRenderer.h"
#include "KXStream.h"
#include "KXTexture.h"
#include "KXZLibStream.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanelSurface.h"
#include "scenery/RRSceneryResources.h"

namespace {

// A plate larger than this many vertices is refused as damaged (4096 × 4096).
constexpr int64_t MaxPanelVertices = int64_t{4097} * 4097;
// A stored vertex with more weights than this is damaged data.
constexpr int32_t MaxStoredWeights = 4096;

// Twelve bytes of position, twelve of normal and eight of texture coordinates, as WallLayout
// declares them. The height is the float at offset 4.
constexpr uint32_t WallVertexSize = 32;

// Copying bytes works at any offset, aligned or not. The vector must already be large enough, as
// nothing is checked here.
template <class T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The caller checks the size first, as FromBytes and the reader in ReadPanelData do.
template <class T>
T Take(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Backslashes throughout, so "Game:/a" and "Game:\a" name the same texture.
// Virtual paths compare alike whichever separator they were written with. A real path of this
// system (what a file's "Game:\\…" names become on reading) keeps its separators: turned, it
// would name no file.
std::string NormalizeName(std::string name) {
  if (!name.empty() && name.front() == '/') return name;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// NaN needs its own test because std::max would return it: NaN compares false with 0, and the
// first argument wins.
float CleanHeight(float height) {
  return std::isnan(height) ? 0.0f : std::max(height, 0.0f);
}

// The edge part lying on the leaf rectangle's own outer row or column, clipped to it.
TRRPanelEdge ClipEdge(const TRRPanelEdge& edge, TRRPanelEdgeSide side, const TRRPanelRect& r) {
  // A front edge over columns 0 to 40 becomes 20 to 40 for a leaf spanning those columns. A leaf
  // that does not reach the edge's row or column gets an absent part, so inner cuts between leaves
  // have no wall.
  TRRPanelEdge part;
  if (!edge.Present) return part;
  const bool horizontal = side == peFront || side == peBack;
  if (horizontal) {
    const int32_t row = side == peFront ? r.Y0 : r.Y1;
    if (edge.FromRow != row) return part;
    part.FromRow = part.ToRow = row;
    part.FromColumn = std::max(edge.FromColumn, r.X0);
    part.ToColumn = std::min(edge.ToColumn, r.X1);
    part.Present = part.FromColumn < part.ToColumn;
  } else {
    const int32_t column = side == peLeft ? r.X0 : r.X1;
    if (edge.FromColumn != column) return part;
    part.FromColumn = part.ToColumn = column;
    part.FromRow = std::max(edge.FromRow, r.Y0);
    part.ToRow = std::min(edge.ToRow, r.Y1);
    part.Present = part.FromRow < part.ToRow;
  }
  return part;
}

// An empty range yields an absent edge. In an L whose leg is as long as the plate, Horizontal(f,
// w, w) therefore makes no wall.
TRRPanelEdge Horizontal(int32_t row, int32_t from, int32_t to) {
  return {from < to, from, row, to, row};
}
TRRPanelEdge Vertical(int32_t column, int32_t from, int32_t to) {
  return {from < to, column, from, column, to};
}

// The layout is made at the first call and then shared by every wall piece.
std::shared_ptr<TKXVertexLayout> WallLayout() {
  static const std::shared_ptr<TKXVertexLayout> layout = RRScenery::MakeLayout(
      {{0, dtFloat3, duPosition}, {0, dtFloat3, duNormal}, {0, dtFloat2, duTexCoord}});
  return layout;
}

}  // namespace

// --- parameters and outline

std::vector<uint8_t> TRRPanelParams::ToBytes() const {
  // The shape takes one byte and the numbers start at offset 4; the three bytes between stay zero.
  std::vector<uint8_t> bytes(StoredSize, 0);
  bytes[0] = Shape;
  Put(bytes, 4, Length1);
  Put(bytes, 8, Width1);
  Put(bytes, 12, Length2);
  Put(bytes, 16, Width2);
  Put(bytes, 20, Length3);
  Put(bytes, 24, Width3);
  Put(bytes, 28, GridSize);
  Put(bytes, 32, Thickness);
  return bytes;
}

TRRPanelParams TRRPanelParams::FromBytes(const std::vector<uint8_t>& bytes) {
  // The exact size is checked before any Take, whose last read ends at byte 36. The values
  // themselves are checked by PanelOutline.
  if (bytes.size() != StoredSize)
    throw EKXException("Bodenplatte: die Plattenmaße sind beschädigt (" +
                       std::to_string(bytes.size()) + " statt 36 Bytes)");
  TRRPanelParams p;
  p.Shape = bytes[0];
  p.Length1 = Take<int32_t>(bytes, 4);
  p.Width1 = Take<int32_t>(bytes, 8);
  p.Length2 = Take<int32_t>(bytes, 12);
  p.Width2 = Take<int32_t>(bytes, 16);
  p.Length3 = Take<int32_t>(bytes, 20);
  p.Width3 = Take<int32_t>(bytes, 24);
  p.GridSize = Take<int32_t>(bytes, 28);
  p.Thickness = Take<float>(bytes, 32);
  return p;
}

// Turns the measures into grid cells and then into one to three rectangles with their outer edges.
// It is also the validity check: callers run it before changing anything and rely on its
// exception.
TRRPanelOutline PanelOutline(const TRRPanelParams& p) {
  const auto fail = [](const std::string& why) {
    throw EKXException("Bodenplatte: ungültige Maße (" + why + ")");
  };
  if (p.Shape > psU) fail("unbekannte Form " + std::to_string(p.Shape));
  if (p.GridSize < 1) fail("Rastergröße unter 1 cm");
  if (!std::isfinite(p.Thickness) || p.Thickness < 0) fail("Dicke");
  const int32_t g = p.GridSize;
  // Integer division drops a remainder, so a length of 105 with a grid of 10 gives 10 cells.
  const int32_t w = p.Length1 / g, d = p.Width1 / g;
  if (w < 1 || d < 1) fail("Länge oder Breite kleiner als das Raster");
  // Counted in 64 bits, because 100000 by 100000 points would overflow 32.
  if (static_cast<int64_t>(w + 1) * (d + 1) > MaxPanelVertices) fail("zu viele Rasterpunkte");
  const int32_t l2 = p.Length2 / g, w2 = p.Width2 / g, l3 = p.Length3 / g, w3 = p.Width3 / g;
  // Width2 is the depth of the leg behind the front strip. With 40 cells in all and 30 for the
  // leg, the strip is 10 deep.
  const int32_t f = d - w2;  // depth of the front strip

  TRRPanelOutline outline;
  auto add = [&](const TRRPanelRect& rect, const TRRPanelEdges& edges) {
    outline.Rects.push_back(rect);
    outline.Edges.push_back(edges);
  };
  // A rectangle leaves before the leg measures are tested, so their values do not matter for it.
  if (p.Shape == psRectangle) {
    add({0, 0, w, d},
        {Horizontal(0, 0, w), Vertical(0, 0, d), Vertical(w, 0, d), Horizontal(d, 0, w)});
    return outline;
  }
  if (w2 < 1 || f < 1) fail("Tiefe der Schenkel");
  if (l2 < 1 || l2 > w) fail("Länge des linken Schenkels");
  // These three sides are the same for both L shapes and the U; only the strip's back edge
  // differs, since the legs join there.
  const TRRPanelEdge front = Horizontal(0, 0, w), left = Vertical(0, 0, f),
                     right = Vertical(w, 0, f);
  switch (p.Shape) {
    case psLeftL:
      // The strip's back wall runs only from the leg to the right end, and the leg has no front
      // edge: where the two meet there is no wall. Both rectangles contain row f, so its vertices
      // under the leg exist twice.
      add({0, 0, w, f}, {front, left, right, Horizontal(f, l2, w)});
      add({0, f, l2, d},
          {TRRPanelEdge{}, Vertical(0, f, d), Vertical(l2, f, d), Horizontal(d, 0, l2)});
      break;
    case psRightL:
      add({0, 0, w, f}, {front, left, right, Horizontal(f, 0, w - l2)});
      add({w - l2, f, w, d},
          {TRRPanelEdge{}, Vertical(w - l2, f, d), Vertical(w, f, d), Horizontal(d, w - l2, w)});
      break;
    // The shape check above leaves only the U for this branch.
    default: {
      if (l3 < 1 || l2 + l3 > w) fail("Länge des rechten Schenkels");
      // Width3 is measured from the plate's front, unlike Width2: the right leg covers rows f to
      // w3, so w3 must lie beyond the strip.
      if (w3 <= f || w3 > d) fail("Tiefe des rechten Schenkels");
      add({0, 0, w, f}, {front, left, right, Horizontal(f, l2, w - l3)});
      add({0, f, l2, d},
          {TRRPanelEdge{}, Vertical(0, f, d), Vertical(l2, f, d), Horizontal(d, 0, l2)});
      add({w - l3, f, w, w3},
          {TRRPanelEdge{}, Vertical(w - l3, f, w3), Vertical(w, f, w3), Horizontal(w3, w - l3, w)});
      break;
    }
  }
  return outline;
}

// --- partitions

TRRPanelPartition::TRRPanelPartition(TKXNode* parent, const TRRPanelRect& rect, bool topLevel)
    : TKXSceneNode("Partition", parent), Rect(rect), RowLength(rect.RowLength()) {
  // Only a top-level partition stores heights. The halves below it carry none, and their segments
  // ask the plate.
  if (topLevel) Heights.assign(static_cast<size_t>(rect.VertexCount()), 0.0f);
}

// A rectangle of at most MaxCells cells becomes one segment; a larger one is halved along its
// longer side until the pieces fit. Both halves keep the middle line: columns 0 to 100 become 0 to
// 50 and 50 to 100, and the vertices on 50 belong to both.
void TRRPanelPartition::Build(const TRRPanelObjectCreation& creation) {
  if (Rect.Cells() <= MaxCells) {
    // The description is copied because the sibling halves are built from the same one, each with
    // its own rectangle and clipped edges.
    TRRPanelObjectCreation own = creation;
    own.Rect = Rect;
    for (int32_t side = 0; side < 4; ++side)
      own.Edges[side] = ClipEdge(creation.Edges[side], static_cast<TRRPanelEdgeSide>(side), Rect);
    Segment = new TRRPanelSegment(this, own);
    return;
  }
  const float g = static_cast<float>(creation.GridSize);
  TRRPanelRect first = Rect, second = Rect;
  TVector3 offset{};
  if (Rect.X1 - Rect.X0 < Rect.Y1 - Rect.Y0) {
    const int32_t middle = Rect.Y0 + (Rect.Y1 - Rect.Y0) / 2;
    first.Y1 = second.Y0 = middle;
    offset.z = -static_cast<float>(middle - Rect.Y0) * g;
  } else {
    const int32_t middle = Rect.X0 + (Rect.X1 - Rect.X0) / 2;
    first.X1 = second.X0 = middle;
    offset.x = static_cast<float>(middle - Rect.X0) * g;
  }
  Halves[0] = new TRRPanelPartition(this, first, false);
  Halves[1] = new TRRPanelPartition(this, second, false);
  // The offset is relative to this partition's front-left corner, where the first half stays. Rows
  // run towards negative z, which is why a split by rows moves the second half to negative z.
  Halves[1]->SetPosition(offset);
  Halves[0]->Build(creation);
  Halves[1]->Build(creation);
}

// It goes on after the first hit, because a vertex on a cut lies in several segments. Changing
// only one of them would open a gap or a colour step along the seam.
void TRRPanelPartition::VisitSegments(int32_t column, int32_t row,
                                      const std::function<void(TRRPanelSegment&)>& visit) {
  if (!Rect.Contains(column, row)) return;
  if (Segment) {
    visit(*Segment);
    return;
  }
  for (TRRPanelPartition* half : Halves)
    if (half) half->VisitSegments(column, row, visit);
}

// Segments come depth first, the first half before the second.
void TRRPanelPartition::CollectSegments(std::vector<TRRPanelSegment*>& segments) {
  if (Segment) segments.push_back(Segment);
  for (TRRPanelPartition* half : Halves)
    if (half) half->CollectSegments(segments);
}

// One segment is enough for reading, since edits reach every segment that shares the vertex.
TRRPanelSegment* TRRPanelPartition::FindSegment(int32_t column, int32_t row) {
  if (!Rect.Contains(column, row)) return nullptr;
  if (Segment) return Segment;
  for (TRRPanelPartition* half : Halves)
    if (half)
      if (TRRPanelSegment* found = half->FindSegment(column, row)) return found;
  return nullptr;
}

// --- walls and underside

TRRPanelSegmentBase::TRRPanelSegmentBase(TRRPanelSegment& segment,
                                         const TRRPanelObjectCreation& creation)
    : FSegment(segment) {
  // Builds one vertical wall strip for each outer edge present and a flat quad for the underside,
  // with all positions relative to the segment's front-left corner.
  const TRRPanelRect& r = creation.Rect;
  const float g = static_cast<float>(creation.GridSize);
  const float bottom = -creation.Thickness;
  std::vector<uint8_t> data;
  std::vector<uint16_t> indices;
  // The new bytes are zero, so the texture coordinates stay 0. The returned index has 16 bits,
  // which limits how many wall vertices one segment can have.
  auto vertex = [&](const TVector3& p, const TVector3& n) {
    const size_t at = data.size();
    data.resize(at + WallVertexSize, 0);
    Put(data, at, p);
    Put(data, at + 12, n);
    return static_cast<uint16_t>(at / WallVertexSize);
  };
  auto position = [&](const std::vector<uint8_t>& bytes, uint16_t v) {
    return Take<TVector3>(bytes, static_cast<size_t>(v) * WallVertexSize);
  };
  // Front faces wind clockwise seen from outside: the cross product of the first two edges
  // points along the outward normal.
  auto triangle = [&](uint16_t a, uint16_t b, uint16_t c, const TVector3& outward) {
    // Two corners are exchanged when the normal points inwards, so the calls below need not take
    // care of the winding themselves.
    const TVector3 pa = position(data, a), pb = position(data, b), pc = position(data, c);
    if (Dot(Cross(pb - pa, pc - pa), outward) < 0) std::swap(b, c);
    indices.insert(indices.end(), {a, b, c});
  };
  // The order is front, left, right, back, the same as the edges of a creation, because one index
  // is used for both.
  static const TVector3 outwards[4] = {{0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}};
  for (int32_t side = 0; side < 4; ++side) {
    const TRRPanelEdge& edge = creation.Edges[side];
    if (!edge.Present) continue;
    TWallRun run;
    run.Edge = edge;
    run.FirstVertex = static_cast<int32_t>(data.size() / WallVertexSize);
    const bool horizontal = side == peFront || side == peBack;
    // An edge from column 0 to 20 has 21 vertices, both ends included.
    run.Count = horizontal ? edge.ToColumn - edge.FromColumn + 1 : edge.ToRow - edge.FromRow + 1;
    // The whole top row is written first, then the whole bottom row. SetHeight relies on this when
    // it takes FirstVertex plus the position along the edge as a top vertex.
    for (int32_t pass = 0; pass < 2; ++pass)
      for (int32_t i = 0; i < run.Count; ++i) {
        const int32_t c = horizontal ? edge.FromColumn + i : edge.FromColumn;
        const int32_t row = horizontal ? edge.FromRow : edge.FromRow + i;
        // The plate can answer here because BuildPartitions lists a partition before building it.
        // Only the top follows the terrain; the bottom stays at minus the thickness.
        const float y = pass == 0
                            ? CleanHeight(creation.Panel ? creation.Panel->VertexHeight(c, row) : 0)
                            : bottom;
        vertex({static_cast<float>(c - r.X0) * g, y, -static_cast<float>(row - r.Y0) * g},
               outwards[side]);
      }
    const auto top = static_cast<uint16_t>(run.FirstVertex);
    const auto low = static_cast<uint16_t>(run.FirstVertex + run.Count);
    // Each step along the edge gives two triangles, so 21 columns of vertices make 40.
    for (int32_t i = 0; i + 1 < run.Count; ++i) {
      const auto t0 = static_cast<uint16_t>(top + i), t1 = static_cast<uint16_t>(top + i + 1);
      const auto b0 = static_cast<uint16_t>(low + i), b1 = static_cast<uint16_t>(low + i + 1);
      triangle(t0, t1, b0, outwards[side]);
      triangle(t1, b1, b0, outwards[side]);
    }
    Walls.push_back(run);
  }
  const float length = static_cast<float>(r.X1 - r.X0) * g;
  const float depth = static_cast<float>(r.Y1 - r.Y0) * g;
  const TVector3 down{0, -1, 0};
  // The underside is made for every segment, even one without outer edges.
  const uint16_t u0 = vertex({0, bottom, 0}, down), u1 = vertex({length, bottom, 0}, down);
  const uint16_t u2 = vertex({length, bottom, -depth}, down),
                 u3 = vertex({0, bottom, -depth}, down);
  triangle(u0, u1, u2, down);
  triangle(u0, u2, u3, down);

  Geometry.Layout = WallLayout();
  Geometry.VertexCount = static_cast<int32_t>(data.size() / WallVertexSize);
  Geometry.VertexBuffers.push_back(
      std::make_shared<TKXBuffer>(std::move(data), PanelStaticUsage, KXPoolManaged));
  Geometry.Strides.push_back(WallVertexSize);
  Indices.IndexCount = static_cast<int32_t>(indices.size());
  Indices.IndexSize = 2;
  Indices.IndexBuffer = RRScenery::MakeIndexBuffer(indices, PanelStaticUsage, KXPoolManaged);
  // These point at members of this same object, so it must stay at its address. The segment holds
  // it through a unique_ptr, which leaves it in place.
  VertexGeometry = &Geometry;
  IndexGeometry = &Indices;
  if (creation.Panel) Material = creation.Panel->WallMaterial;
}

// A corner vertex belongs to two runs, such as front and left, each with its own copy for its own
// normal. The loop therefore checks all runs and does not stop at the first match.
void TRRPanelSegmentBase::SetHeight(int32_t column, int32_t row, float height) {
  TKXBuffer& buffer = *Geometry.VertexBuffers[0];
  bool changed = false;
  for (const TWallRun& run : Walls) {
    const TRRPanelEdge& e = run.Edge;
    int32_t i = -1;
    if (e.FromRow == e.ToRow && row == e.FromRow && column >= e.FromColumn && column <= e.ToColumn)
      i = column - e.FromColumn;
    else if (e.FromColumn == e.ToColumn && column == e.FromColumn && row >= e.FromRow &&
             row <= e.ToRow)
      i = row - e.FromRow;
    if (i < 0) continue;
    Put(buffer.Data, static_cast<size_t>(run.FirstVertex + i) * WallVertexSize + 4,
        CleanHeight(height));
    changed = true;
  }
  // A vertex inside the segment touches no wall and leaves the buffer as it is.
  if (!changed) return;
  SetDynamic(true);
  // The buffer is fetched again because SetDynamic may just have replaced it; the reference taken
  // at the top could then refer to a released object.
  Geometry.VertexBuffers[0]->Changed();
}

void TRRPanelSegmentBase::SetDynamic(bool value) {
  if (Dynamic == value) return;
  Dynamic = value;
  // A buffer of the other kind is made; the old one is released with its graphics object.
  std::shared_ptr<TKXBuffer>& buffer = Geometry.VertexBuffers[0];
  // The vertex bytes move into the new buffer, so nothing is recalculated. Usage and pool change
  // together because Direct3D 9 accepts no dynamic buffer in the managed pool.
  buffer = std::make_shared<TKXBuffer>(std::move(buffer->Data),
                                       value ? PanelDynamicUsage : PanelStaticUsage,
                                       value ? KXPoolDefault : KXPoolManaged);
}

// The walls have no node of their own and draw with their segment's matrix. A segment without a
// node reports none.
void TRRPanelSegmentBase::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  matrices = FSegment.Node ? &FSegment.Node->WorldMatrix : nullptr;
  count = FSegment.Node ? 1 : 0;
}

void TRRPanelSpecialSurface::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  matrices = FSegment.Node ? &FSegment.Node->WorldMatrix : nullptr;
  count = FSegment.Node ? 1 : 0;
}

// --- segments

TRRPanelSegment::TRRPanelSegment(TRRPanelPartition* node, const TRRPanelObjectCreation& creation)
    : TKXSceneObject(node),
      Rect(creation.Rect),
      VertexCount(creation.Rect.VertexCount()),
      RowLength(creation.Rect.RowLength()),
      Panel(creation.Panel) {
  const float g = static_cast<float>(creation.GridSize);
  // The box covers the plate's body from minus the thickness up to 0, not the hills above it;
  // RayTest leaves those to the surface.
  SetFromMinMax(BaseBox, {0, -creation.Thickness, -static_cast<float>(Rect.Y1 - Rect.Y0) * g},
                {static_cast<float>(Rect.X1 - Rect.X0) * g, 0, 0});
  Surface = std::make_unique<TRRPanelSegmentSurface>(*this, creation);
  Base = std::make_unique<TRRPanelSegmentBase>(*this, creation);
  if (Panel) Transparent = Panel->Transparent;
}

TRRPanelSegment::~TRRPanelSegment() = default;

// Works in the segment's own space and returns the nearer of the surface hit and the body box hit.
// A transparent segment skips its surface, so only the body can be picked.
bool TRRPanelSegment::RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                              TVector3& point) {
  bool found = false;
  // Distances are squared, so without a surface hit a box hit counts up to 100000 units away.
  float best = 1e10f;
  if (!Transparent && Surface->RayTest(origin, direction, normal, point)) {
    found = true;
    best = DistanceSquared(origin, point);
  }
  TVector3 boxNormal, boxPoint;
  if (RayIntersectAligned(BaseBox, origin, direction, boxNormal, boxPoint) &&
      DistanceSquared(origin, boxPoint) < best) {
    normal = boxNormal;
    point = boxPoint;
    found = true;
  }
  return found;
}

// Prepare runs before Special and Packs are read. A transparent or drawn plate queues the one
// special surface in place of its texture packs; the walls are queued either way.
void TRRPanelSegment::AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) {
  Surface->Prepare();
  const bool drawing = Panel && Panel->DrawingMode();
  if (Transparent || drawing) {
    TRRPanelSpecialSurface& special = *Surface->Special;
    // The material is chosen anew each time because it depends on the current mode, and it stays
    // empty when none could be made.
    special.Material.reset();
    if (Panel) special.Material = Panel->SpecialMaterial(drawing);
    float distance = 0;
    // The translation row of the inverted view matrix is the camera's position in the world. If
    // the matrix has no inverse, the distance stays 0.
    if (const std::optional<TMatrix> eye = D3DXMatrixInverse(*camera.GetView()))
      distance = Length(WorldBounds().Center - TVector3{eye->m41, eye->m42, eye->m43});
    queue.Add(&special, distance);
  } else {
    // The values 0.1, 0.2, 0.3 and so on keep the packs distinct in list order; the walls get 0.
    for (size_t i = 0; i < Surface->Packs.size(); ++i)
      queue.Add(Surface->Packs[i].get(), 0.1f + 0.1f * static_cast<float>(i));
  }
  queue.Add(Base.get(), 0);
}

// Column and row count across the whole plate. The surface wants the segment's own vertex index,
// while the base compares plate coordinates with its edges.
void TRRPanelSegment::SetVertexHeight(int32_t column, int32_t row, float height) {
  Surface->SetHeight(VertexIndex(column, row), height);
  Base->SetHeight(column, row, height);
}

// --- the plate

namespace {

// What every plate loads, in this order: its terrain effects, the wood texture, the wall's effect.
struct TPlateContent {
  std::array<std::shared_ptr<TKXEffect>, RRPanelContent::TerrainEffects.size()> TerrainEffects;
  std::shared_ptr<IKXTexture> WoodTexture;
  std::shared_ptr<TKXEffect> WallEffect;
};

// Used by the constructor and by PreloadContent, so a preload asks for exactly what a plate will
// need.
TPlateContent LoadPlateContent(TKXResourceManager* resources, std::string& error) {
  TPlateContent content;
  for (size_t i = 0; i < content.TerrainEffects.size(); ++i)
    content.TerrainEffects[i] =
        RRScenery::LoadEffect(resources, RRPanelContent::TerrainEffects[i], error);
  content.WoodTexture = RRScenery::LoadTexture(resources, RRPanelContent::WoodTexture, error);
  content.WallEffect = RRScenery::LoadEffect(resources, RRPanelContent::WallEffect, error);
  return content;
}

}  // namespace

// Loading errors are dropped here; a plate built later loads the same things and records its own
// in ContentError.
void TRRPanel::PreloadContent(TKXResourceManager& resources) {
  std::string ignored;
  TPlateContent content = LoadPlateContent(&resources, ignored);
  for (auto& effect : content.TerrainEffects) resources.KeepBatchResource(std::move(effect));
  resources.KeepBatchResource(std::move(content.WoodTexture));
  resources.KeepBatchResource(std::move(content.WallEffect));
}

TRRPanel::TRRPanel(TKXNode* parent, int32_t id, TRREntityManager* manager,
                   const TRREntityDescription* description)
    : TRREntity(FindEntityClass(RREntityClassName::Panel), parent, id, manager, description) {
  TKXResourceManager* resources = Resources();
  // Content comes before the partitions: each wall piece copies the WallMaterial pointer when it
  // is built and would otherwise hold an empty one.
  TPlateContent content = LoadPlateContent(resources, ContentError);
  TerrainEffects = std::move(content.TerrainEffects);
  WoodTexture = std::move(content.WoodTexture);
  WallMaterial = RRScenery::MakeMaterial(resources, "Bodenplatte", content.WallEffect);
  if (WallMaterial && WoodTexture) RRScenery::SetTexture(*WallMaterial, "DiffuseMap", WoodTexture);
  try {
    if (description) {
      LoadFromDescription(*description);
    } else {
      // A new plate is flat and fully covered with wood. The texture list was empty, so the wood
      // has index 0.
      BuildPartitions();
      AddTexture(std::string(RRPanelContent::WoodTexture), RRPanelContent::DefaultTextureScale);
      FillTexture(0, 255);
      EndEditing();
    }
  } catch (...) {
    // C++ runs no destructor for an object whose constructor throws, so the partitions have to be
    // deleted here.
    ClearPartitions();
    throw;
  }
}

TRRPanel::~TRRPanel() {
  // Modifiers reach back into the plate when they go; they must go while it is whole.
  RemoveAllModifiers();
  ClearPartitions();
}

TKXResourceManager* TRRPanel::Resources() const {
  return Manager ? Manager->ContentResources() : nullptr;
}

// A plate without a manager counts as not being in drawing mode.
bool TRRPanel::DrawingMode() const {
  return Manager && Manager->DrawingMode();
}

// Segment pointers handed out by Segments are no longer valid after this.
void TRRPanel::ClearPartitions() {
  for (TRRPanelPartition* partition : Partitions) delete partition;
  Partitions.clear();
}

void TRRPanel::BuildPartitions() {
  // The outline is worked out first: invalid measures throw while the old partitions still stand.
  const TRRPanelOutline outline = PanelOutline(Params);
  ClearPartitions();
  const float g = static_cast<float>(Params.GridSize);
  TVector3 min{1e30f, 0, 1e30f}, max{-1e30f, 0, -1e30f};
  for (size_t i = 0; i < outline.Rects.size(); ++i) {
    const TRRPanelRect& r = outline.Rects[i];
    auto* partition = new TRRPanelPartition(this, r, true);
    partition->SetPosition({static_cast<float>(r.X0) * g, 0, -static_cast<float>(r.Y0) * g});
    // Listed before Build, because the walls ask VertexHeight for their tops and that searches
    // this list.
    Partitions.push_back(partition);
    TRRPanelObjectCreation creation;
    creation.Rect = r;
    creation.GridSize = Params.GridSize;
    creation.Edges = outline.Edges[i];
    creation.Thickness = Params.Thickness;
    creation.Panel = this;
    partition->Build(creation);
    min.x = std::min(min.x, static_cast<float>(r.X0) * g);
    max.x = std::max(max.x, static_cast<float>(r.X1) * g);
    // Rows run towards negative z, so the last row gives the minimum and the first the maximum.
    min.z = std::min(min.z, -static_cast<float>(r.Y1) * g);
    max.z = std::max(max.z, -static_cast<float>(r.Y0) * g);
  }
  // The centre of the surrounding rectangle, also for L and U shapes: a plate of 200 by 100 turns
  // about (100, 0, -50).
  Pivot = {(min.x + max.x) * 0.5f, 0, (min.z + max.z) * 0.5f};
}

// The list is put together at each call, so loops should fetch it once.
std::vector<TRRPanelSegment*> TRRPanel::Segments() const {
  std::vector<TRRPanelSegment*> segments;
  for (TRRPanelPartition* partition : Partitions) partition->CollectSegments(segments);
  return segments;
}

// --- heights

void TRRPanel::SetVertexHeight(int32_t column, int32_t row, float height) {
  // Cleaned once here, so the stored heights and the segments get the same value, with neither NaN
  // nor negatives.
  const float h = CleanHeight(height);
  // There is no early exit: the row where a leg meets the front strip belongs to two partitions,
  // and each stores its own copy.
  for (TRRPanelPartition* partition : Partitions) {
    if (!partition->Rect.Contains(column, row)) continue;
    // The index is relative to the partition. With X0 10, Y0 5 and 21 vertices a row, column 12 in
    // row 6 is 1 * 21 + 2 = 23.
    partition->Heights[static_cast<size_t>((row - partition->Rect.Y0) * partition->RowLength +
                                           column - partition->Rect.X0)] = h;
    partition->VisitSegments(column, row,
                             [&](TRRPanelSegment& s) { s.SetVertexHeight(column, row, h); });
  }
}

// The first partition containing the vertex answers; shared vertices hold equal heights in each.
// Outside the plate the height is 0, not an error.
float TRRPanel::VertexHeight(int32_t column, int32_t row) const {
  for (const TRRPanelPartition* partition : Partitions)
    if (partition->Rect.Contains(column, row))
      return partition->Heights[static_cast<size_t>(
          (row - partition->Rect.Y0) * partition->RowLength + column - partition->Rect.X0)];
  return 0;
}

// Blends the four vertices around the point, first along the columns, then between the rows. With
// 0 and 10 in front, 20 and 30 behind, half a column and a quarter row in, the rows give 5 and 25
// and the result is 10.
float TRRPanel::HeightAt(float x, float z) const {
  const float g = static_cast<float>(Params.GridSize);
  const float u = x / g, v = -z / g;
  // Converting a float beyond the integer range is undefined in C++, so such positions stop here.
  if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u) > 1e8f || std::fabs(v) > 1e8f)
    return 0;
  const auto c = static_cast<int32_t>(std::trunc(u));
  const auto r = static_cast<int32_t>(std::trunc(v));
  const float fx = u - static_cast<float>(c), fz = v - static_cast<float>(r);
  // On the plate's last column the next vertex lies outside and reads as 0, but fx is 0 there and
  // cancels it.
  const float top = VertexHeight(c, r) + (VertexHeight(c + 1, r) - VertexHeight(c, r)) * fx;
  const float bottom =
      VertexHeight(c, r + 1) + (VertexHeight(c + 1, r + 1) - VertexHeight(c, r + 1)) * fx;
  return top + (bottom - top) * fz;
}

// Adds the unit normals of both triangles in each of the up to four cells around the vertex and
// normalises the sum. Going through all partitions lets the slopes on both sides of a join count,
// and as a cell lies in only one partition, none counts twice.
TVector3 TRRPanel::VertexNormal(int32_t column, int32_t row) const {
  TVector3 sum{};
  for (const TRRPanelPartition* p : Partitions) {
    const TRRPanelRect& r = p->Rect;
    auto h = [&](int32_t c, int32_t w) {
      return p->Heights[static_cast<size_t>((w - r.Y0) * p->RowLength + c - r.X0)];
    };
    for (int32_t dr = -1; dr <= 0; ++dr)
      for (int32_t dc = -1; dc <= 0; ++dc) {
        const int32_t c = column + dc, w = row + dr;  // the cell's front-left vertex
        // The last column and row start no cell, hence the strict upper limits, which also keep
        // the height lookups inside the partition.
        if (c < r.X0 || c >= r.X1 || w < r.Y0 || w >= r.Y1) continue;
        // Unit spacing between vertices, heights in cm.
        auto at = [&](int32_t cc, int32_t ww) {
          return TVector3{static_cast<float>(cc), h(cc, ww), -static_cast<float>(ww)};
        };
        const TVector3 a = at(c, w), b = at(c + 1, w), cc = at(c, w + 1), d = at(c + 1, w + 1);
        auto add = [&](const TVector3& p0, const TVector3& p1, const TVector3& p2) {
          sum = sum + D3DXVec3Normalize(Cross(p1 - p0, p2 - p0));
        };
        // The diagonal alternates like a chessboard: from front left to back right when column
        // plus row is even, the other way when odd. The corner order makes a flat cell's normals
        // point straight up.
        if ((c + w) % 2 == 0) {
          add(cc, a, d);
          add(a, b, d);
        } else {
          add(cc, a, b);
          add(b, d, cc);
        }
      }
  }
  // A vertex with no cell around it, such as one outside the plate, gets the upright normal, since
  // a zero vector cannot be normalised.
  if (LengthSquared(sum) < 1e-12f) return {0, 1, 0};
  return D3DXVec3Normalize(sum);
}

// --- textures

int32_t TRRPanel::AddTexture(const std::string& fileName, float scale) {
  const std::string name = NormalizeName(fileName);
  // Names are compared without regard to case. A texture already listed returns its index and
  // keeps the scale it has; the one passed in is then not used.
  const std::string key = AsciiLowerCase(name);
  for (size_t i = 0; i < Textures.size(); ++i)
    if (AsciiLowerCase(Textures[i]->FileName) == key) return static_cast<int32_t>(i);
  // Entries are allocated one by one because the surface packs keep pointers to them, which must
  // hold when the vector grows.
  auto entry = std::make_unique<TRRPanelTexture>();
  entry->FileName = name;
  entry->Scale = scale;
  Textures.push_back(std::move(entry));
  return static_cast<int32_t>(Textures.size()) - 1;
}

// Brings the index into range and loads the image at first use. The result is -1 only for an empty
// list.
int32_t TRRPanel::PrepareTexture(int32_t index) {
  if (Textures.empty()) return -1;
  index = std::clamp(index, 0, static_cast<int32_t>(Textures.size()) - 1);
  TRRPanelTexture& entry = *Textures[static_cast<size_t>(index)];
  if (!entry.Texture && !entry.LoadTried) {
    // Marked before the attempt, so a missing file is looked for once and not at every painted
    // vertex.
    entry.LoadTried = true;
    // A texture missing on this machine keeps its entry and weights, so saving loses nothing;
    // it draws plain until the content is there.
    entry.Texture = RRScenery::LoadTexture(Resources(), entry.FileName, ContentError);
  }
  return index;
}

void TRRPanel::SetTextureScale(int32_t index, float scale) {
  if (index >= 0 && index < static_cast<int32_t>(Textures.size()))
    Textures[static_cast<size_t>(index)]->Scale = scale;
}

float TRRPanel::TextureScale(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(Textures.size())) return 0;
  return Textures[static_cast<size_t>(index)]->Scale;
}

int32_t TRRPanel::IndexOfTexture(const IKXTexture* texture) const {
  // Without this test a null would match the first entry whose image is not loaded.
  if (!texture) return -1;
  for (size_t i = 0; i < Textures.size(); ++i)
    if (Textures[i]->Texture.get() == texture) return static_cast<int32_t>(i);
  return -1;
}

// Compares addresses, so it finds an entry whether or not its image could be loaded.
int32_t TRRPanel::IndexOfEntry(const TRRPanelTexture* entry) const {
  for (size_t i = 0; i < Textures.size(); ++i)
    if (Textures[i].get() == entry) return static_cast<int32_t>(i);
  return -1;
}

// An index past the end paints with the last texture: 9 in a list of three becomes 2. A vertex on
// a seam is painted in every segment that holds it.
void TRRPanel::PaintVertex(int32_t textureIndex, int32_t column, int32_t row, int32_t weight) {
  const int32_t index = PrepareTexture(textureIndex);
  if (index < 0) return;
  TRRPanelTexture& entry = *Textures[static_cast<size_t>(index)];
  const int32_t w = std::clamp(weight, 0, 255);
  for (TRRPanelPartition* partition : Partitions)
    partition->VisitSegments(column, row, [&](TRRPanelSegment& s) {
      s.Surface->Paint(entry, s.VertexIndex(column, row), w);
    });
}

void TRRPanel::FillTexture(int32_t textureIndex, int32_t weight) {
  const int32_t index = PrepareTexture(textureIndex);
  if (index < 0) return;
  TRRPanelTexture& entry = *Textures[static_cast<size_t>(index)];
  const int32_t w = std::clamp(weight, 0, 255);
  // Goes through the segments' own vertices, so seam vertices are covered in each segment without
  // a lookup by column and row.
  for (TRRPanelSegment* segment : Segments())
    for (int32_t v = 0; v < segment->VertexCount; ++v) segment->Surface->Paint(entry, v, w);
}

// Returns the paint of the vertex nearest to the point, one number per texture with the list index
// in the upper 16 bits and the weight in the lower. LoadVertexWeight takes the same parts when
// loading. A point off the plate gives an empty list.
std::vector<uint32_t> TRRPanel::VertexTextureWeights(const TVector3& local) const {
  std::vector<uint32_t> values;
  const float g = static_cast<float>(Params.GridSize);
  // Exactly half goes towards zero: 2.5 gives 2 and 2.6 gives 3. An unusable value becomes
  // INT32_MIN, which no rectangle contains, so the search below finds nothing.
  auto nearest = [](float value) {
    if (!std::isfinite(value) || std::fabs(value) > 1e8f) return INT32_MIN;
    const float whole = std::trunc(value);
    return static_cast<int32_t>(whole) + (value - whole > 0.5f ? 1 : 0);
  };
  const int32_t column = nearest(local.x / g), row = nearest(-local.z / g);
  TRRPanelSegment* segment = nullptr;
  for (TRRPanelPartition* partition : Partitions)
    if ((segment = partition->FindSegment(column, row))) break;
  if (!segment) return values;
  const int32_t v = segment->VertexIndex(column, row);
  for (const auto& pack : segment->Surface->Packs)
    for (int32_t slot = 0; slot < pack->Count; ++slot) {
      const uint8_t w = pack->Weight(v, slot);
      const int32_t index = IndexOfEntry(pack->Textures[static_cast<size_t>(slot)]);
      // Index 2 at weight 255 is 2 * 65536 + 255 = 131327. Weights of 0 are left out, which keeps
      // the stored data short.
      if (w != 0 && index >= 0) values.push_back(static_cast<uint32_t>(index) << 16 | w);
    }
  return values;
}

void TRRPanel::SetTransparent(bool value) {
  // The plate keeps the flag as well, since segments built later copy it from here.
  Transparent = value;
  for (TRRPanelSegment* segment : Segments()) segment->Transparent = value;
}

// Returns the buffers to their static kind. The next height change makes a segment's wall buffer
// dynamic again by itself.
void TRRPanel::EndEditing() {
  for (TRRPanelSegment* segment : Segments()) {
    segment->Surface->SetDynamic(false);
    segment->Base->SetDynamic(false);
  }
}

std::shared_ptr<TKXMaterial> TRRPanel::SpecialMaterial(bool drawingMode) {
  // References select the slot for the wanted look, so loading and the tried flag work on the
  // member itself. Each look is attempted once.
  std::shared_ptr<TKXMaterial>& material = drawingMode ? FCADMaterial : FTransparentMaterial;
  bool& tried = FSpecialTried[drawingMode ? 0 : 1];
  if (!material && !tried) {
    tried = true;
    TKXResourceManager* resources = Resources();
    if (drawingMode) {
      material = RRScenery::MakeMaterial(
          resources, "BodenplatteCAD",
          RRScenery::LoadEffect(resources, RRPanelContent::CADEffect, ContentError));
      if (material) {
        RRScenery::SetTexture(
            *material, "RasterMap",
            RRScenery::LoadTexture(resources, RRPanelContent::RasterTexture, ContentError));
        RRScenery::SetSingle(*material, "Alpha", 0.7f);
      }
    } else {
      material = RRScenery::MakeMaterial(
          resources, "BodenplatteTransparent",
          RRScenery::LoadEffect(resources, RRPanelContent::TransparentEffect, ContentError));
    }
  }
  // Set at every call, because the material is kept while Transparent may have changed in between.
  if (material && drawingMode) RRScenery::SetSingle(*material, "BlendEnable", Transparent ? 1 : 0);
  return material;
}

bool TRRPanel::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  static constexpr std::string_view pages[] = {RRMenuClass::Panel, RRMenuClass::Transformation,
                                               RRMenuClass::PanelTexture, RRMenuClass::PanelHeight};
  // The drawing mode offers just the first two pages, so texture and height have to stay at the
  // end of the array.
  const int32_t count = DrawingMode() ? 2 : 4;
  if (index < 0 || index >= count) return false;
  menuClass = pages[index];
  return true;
}

// Tests each segment in its own space and keeps the hit nearest to the origin. On a miss
// localPoint is not touched.
bool TRRPanel::RayTestSegments(const TVector3& origin, const TVector3& direction,
                               TVector3& localPoint) {
  // The matrices used below have to be current, so pending transforms are worked out first.
  Update(false);
  bool found = false;
  float best = 0;
  TVector3 bestWorld{};
  for (TRRPanelSegment* segment : Segments()) {
    TKXSceneNode& node = *segment->Node;
    // The origin is transformed as a point and the direction as a vector, which leaves out the
    // translation.
    const TVector3 o = D3DXVec3TransformCoord(origin, node.InverseWorldMatrix);
    const TVector3 d = D3DXVec3TransformNormal(direction, node.InverseWorldMatrix);
    // Segments whose box the ray misses are not searched triangle by triangle.
    if (!ContainsPoint(segment->LocalBounds, o)) {
      TVector3 n, p;
      if (!RayIntersectAligned(segment->LocalBounds, o, d, n, p)) continue;
    }
    TVector3 normal, point;
    if (!segment->RayTest(o, d, normal, point)) continue;
    const TVector3 world = D3DXVec3TransformCoord(point, node.WorldMatrix);
    // Compared in world space, since points in two segments' own spaces have different origins.
    const float distance = DistanceSquared(origin, world);
    if (found && distance >= best) continue;
    found = true;
    best = distance;
    bestWorld = world;
  }
  // The hit goes back through the plate's inverse matrix, so callers get plate coordinates
  // whichever segment was hit.
  if (found) localPoint = D3DXVec3TransformCoord(bestWorld, InverseWorldMatrix);
  return found;
}

int32_t TRRPanel::RowCount() const {
  // Counts vertices, one more than cells: a width of 100 with a grid of 10 gives 11. The lower
  // limit of 1 avoids a division by zero.
  return Params.Width1 / std::max(Params.GridSize, 1) + 1;
}
int32_t TRRPanel::ColumnCount() const {
  return Params.Length1 / std::max(Params.GridSize, 1) + 1;
}

// --- descriptions

std::unique_ptr<TRREntityDescription> TRRPanel::CreateDescription() const {
  std::unique_ptr<TRREntityDescription> description = TRREntity::CreateDescription();
  WriteProperties(*description, Params);
  return description;
}

// The layout may differ from the plate's own Params. Heights and paint are then sampled from the
// present plate at the new grid's points, and this is how Rebuild carries the terrain over.
void TRRPanel::WriteProperties(TRREntityDescription& description,
                               const TRRPanelParams& layout) const {
  // Invalid measures throw here, before any property is added.
  const TRRPanelOutline outline = PanelOutline(layout);
  description.Add<TRREntityMemoryProperty>("PanelParams", layout.ToBytes());
  description.Add<TRREntityBooleanProperty>("Transparent", Transparent);
  description.Add<TRREntityIntegerProperty>("TextureCount", static_cast<int32_t>(Textures.size()));
  for (size_t i = 0; i < Textures.size(); ++i) {
    description.Add<TRREntityFilenameProperty>("TextureName" + std::to_string(i),
                                               Textures[i]->FileName);
    description.Add<TRREntitySingleProperty>("TextureScale" + std::to_string(i),
                                             Textures[i]->Scale);
  }
  TKXMemoryStream packed;
  {
    // The inner scope ends the compressor before TakeData collects the bytes, and Finish has by
    // then written the end of the stream.
    TKXCompressionStream zip(packed, 9);
    const float g = static_cast<float>(layout.GridSize);
    std::vector<uint8_t> block;
    for (const TRRPanelRect& r : outline.Rects) {
      block.clear();
      // For each rectangle all heights come first, then for every vertex a count and that many
      // weights. ReadPanelData follows the same order, so the two must be changed together.
      for (int32_t row = r.Y0; row <= r.Y1; ++row)
        for (int32_t c = r.X0; c <= r.X1; ++c) {
          // Interpolated, so a finer grid gets heights between the old vertices. Points outside
          // the old plate start at 0.
          const float h = HeightAt(static_cast<float>(c) * g, -static_cast<float>(row) * g);
          const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
          block.insert(block.end(), bytes, bytes + 4);
        }
      for (int32_t row = r.Y0; row <= r.Y1; ++row)
        for (int32_t c = r.X0; c <= r.X1; ++c) {
          // Paint is not blended like the heights but taken from the nearest vertex. Outside the
          // old plate the count is 0, which loading turns into the last texture at full weight.
          const std::vector<uint32_t> weights =
              VertexTextureWeights({static_cast<float>(c) * g, 0, -static_cast<float>(row) * g});
          const auto count = static_cast<int32_t>(weights.size());
          const auto* bytes = reinterpret_cast<const uint8_t*>(&count);
          block.insert(block.end(), bytes, bytes + 4);
          for (const uint32_t value : weights) {
            bytes = reinterpret_cast<const uint8_t*>(&value);
            block.insert(block.end(), bytes, bytes + 4);
          }
        }
      zip.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    }
    zip.Finish();
  }
  description.Add<TRREntityMemoryProperty>("PanelData", packed.TakeData());
}

// Rebuilds the whole plate in a fixed order: measures, partitions, textures, terrain data, then
// the clean-up of unused entries.
void TRRPanel::LoadFromDescription(const TRREntityDescription& description) {
  // Checked before anything is dropped, so a refused description leaves the plate as it was.
  const auto* stored = description.Find<TRREntityMemoryProperty>("PanelParams");
  if (!stored) throw EKXException("Bodenplatte: die Plattenmaße fehlen");
  const TRRPanelParams params = TRRPanelParams::FromBytes(stored->Value());
  // Called only for its exception; BuildPartitions works the outline out again.
  PanelOutline(params);

  // Partitions go before the textures, because the surface packs in them point at the entries.
  ClearPartitions();
  Textures.clear();
  Params = params;
  BuildPartitions();

  if (const auto* count = description.Find<TRREntityIntegerProperty>("TextureCount")) {
    // More textures than properties cannot be stored: a huge count is not walked.
    const int32_t n = std::min(count->Value(), description.PropertyCount());
    for (int32_t i = 0; i < n; ++i) {
      const auto* name =
          description.Find<TRREntityFilenameProperty>("TextureName" + std::to_string(i));
      if (!name) continue;
      std::string file = name->Value();
      // Any stored name containing "Moos", in exactly this spelling, is replaced by the one moss
      // texture.
      if (file.find("Moos") != std::string::npos) file = std::string(RRPanelContent::MossTexture);
      if (const auto* scale =
              description.Find<TRREntitySingleProperty>("TextureScale" + std::to_string(i)))
        AddTexture(file, scale->Value());
    }
  }
  // After this the list cannot be empty, so falling back to the last entry always finds one. Wood
  // that is already listed is not added twice.
  AddTexture(std::string(RRPanelContent::WoodTexture), RRPanelContent::DefaultTextureScale);

  // New partitions are flat, so without stored data only the paint has to be filled in.
  if (const auto* data = description.Find<TRREntityMemoryProperty>("PanelData"))
    ReadPanelData(data->Value());
  else
    FillTexture(static_cast<int32_t>(Textures.size()) - 1, 255);

  // Entries no vertex uses are dropped; the rest keep their order.
  std::set<const TRRPanelTexture*> used;
  for (TRRPanelSegment* segment : Segments())
    for (const auto& pack : segment->Surface->Packs)
      for (int32_t slot = 0; slot < pack->Count; ++slot)
        used.insert(pack->Textures[static_cast<size_t>(slot)]);
  // This has to follow ReadPanelData, whose stored weights refer to the list as it was saved.
  // Removing an entry still named by a pack would leave that pack with a dangling pointer.
  std::erase_if(Textures, [&](const std::unique_ptr<TRRPanelTexture>& entry) {
    return !used.contains(entry.get());
  });

  // A description without this property gives an opaque plate.
  const auto* transparent = description.Find<TRREntityBooleanProperty>("Transparent");
  SetTransparent(transparent && transparent->Value());
  // Loading is no edit: every segment starts with static buffers.
  EndEditing();
}

// Unpacks the terrain data in full and then walks it in the order WriteProperties used. The plate
// must already be built from the same measures, as these decide how many values are expected.
void TRRPanel::ReadPanelData(const std::vector<uint8_t>& data) {
  const TRRPanelOutline outline = PanelOutline(Params);
  int64_t vertices = 0;
  // Vertices shared by two rectangles count twice, just as they are stored twice.
  for (const TRRPanelRect& r : outline.Rects) vertices += r.VertexCount();
  // Heights, counts and a few weights per vertex; more than that is not a plate's data.
  const int64_t limit = vertices * (8 + 4 * 64) + 4096;
  std::vector<uint8_t> plain;
  try {
    TKXMemoryStreamAdapter source(const_cast<uint8_t*>(data.data()),
                                  static_cast<int64_t>(data.size()));
    TKXZLibReadStream zip(source);
    std::vector<uint8_t> chunk(65536);
    for (;;) {
      const int64_t got = zip.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (got <= 0) break;
      plain.insert(plain.end(), chunk.begin(), chunk.begin() + got);
      // Checked after every chunk, so damaged data that unpacks without end stops at most one
      // chunk past the limit.
      if (static_cast<int64_t>(plain.size()) > limit) throw EKXException("zu viele Daten");
    }
  } catch (const EKXException& error) {
    throw EKXException(std::string("Bodenplatte: die Geländedaten sind beschädigt: ") +
                       error.what());
  }
  size_t at = 0;
  auto next = [&]() {
    // Each read checks for four remaining bytes, so data that ends early gives an error and not a
    // read past the end.
    if (at + 4 > plain.size())
      throw EKXException("Bodenplatte: die Geländedaten sind unvollständig");
    const auto value = Take<int32_t>(plain, at);
    at += 4;
    return value;
  };
  const int32_t last = static_cast<int32_t>(Textures.size()) - 1;
  for (const TRRPanelRect& r : outline.Rects) {
    for (int32_t row = r.Y0; row <= r.Y1; ++row)
      for (int32_t c = r.X0; c <= r.X1; ++c) {
        const int32_t bits = next();
        float h;
        // The four bytes are a float's pattern and are copied as such; a numeric conversion would
        // change the value.
        std::memcpy(&h, &bits, 4);
        SetVertexHeight(c, row, h);
      }
    for (int32_t row = r.Y0; row <= r.Y1; ++row)
      for (int32_t c = r.X0; c <= r.X1; ++c) {
        const int32_t n = next();
        // A damaged count is refused before the loop below trusts it.
        if (n < 0 || n > MaxStoredWeights)
          throw EKXException("Bodenplatte: die Geländedaten sind beschädigt");
        // No vertex may stay unpainted, so one without stored weights gets the last texture at
        // full strength.
        if (n == 0) LoadVertexWeight(last, c, row, 255);
        for (int32_t k = 0; k < n; ++k) {
          // Takes apart what VertexTextureWeights packed: 131327 gives index 2 and weight 255. The
          // lower half could hold up to 65535 and is capped at 255.
          const auto value = static_cast<uint32_t>(next());
          LoadVertexWeight(static_cast<int32_t>(value >> 16), c, row,
                           static_cast<int32_t>(std::min<uint32_t>(value & 0xFFFF, 255)));
        }
      }
  }
}

void TRRPanel::LoadVertexWeight(int32_t textureIndex, int32_t column, int32_t row, int32_t weight) {
  // Stored weights are set as they are: merging them one by one as if painted would rescale
  // the earlier ones and change the paint with every save and load.
  const int32_t index = PrepareTexture(textureIndex);
  // A weight of 0 has nothing to set, since the freshly built surface starts without paint.
  if (index < 0 || weight <= 0) return;
  TRRPanelTexture& entry = *Textures[static_cast<size_t>(index)];
  for (TRRPanelPartition* partition : Partitions)
    partition->VisitSegments(column, row, [&](TRRPanelSegment& s) {
      s.Surface->SetWeight(entry, s.VertexIndex(column, row), weight);
    });
}

// Changes the measures by writing the plate out in the new layout and loading it again. All
// partitions and segments are replaced, so earlier pointers to them end here.
void TRRPanel::Rebuild(const TRRPanelParams& params) {
  // Checked before any work is done, so refused measures leave the plate unchanged.
  PanelOutline(params);
  auto description = std::make_unique<TRREntityDescription>(EntityClass());
  WriteProperties(*description, params);
  LoadFromDescription(*description);
}

// The pointers still belong to the manager's entities and hold only as long as those exist.
std::vector<IRRTerrain*> PanelTerrains(const TRREntityManager& manager) {
  std::vector<IRRTerrain*> terrains;
  for (int32_t i = 0; i < manager.Panels.Count; ++i)
    if (auto* panel = dynamic_cast<TRRPanel*>(manager.Panels.Items[i])) terrains.push_back(panel);
  return terrains;
}
