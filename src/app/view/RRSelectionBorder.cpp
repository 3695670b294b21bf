// The rubber band's rectangle and the walk that finds what lies under it.
#include "view/RRSelectionBorder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXNode.h"
#include "KXRenderQueue.h"
#include "core/RREntity.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"
#include "scenery/RRSceneryResources.h"

// Follows a rectangle dragged over the view and, on release, adds the entities in the volume
// beneath it to the selection. A drag runs through Begin, Move and then Finish or Cancel. Finish
// sends rays through the rectangle's corners, builds a frustum from them and has Collect walk the
// node tree to fill Found before the selection changes. The scene object holds a reference to the
// same border and reads its Enabled, Rect and Dirty when it queues the fill and outline, so the
// border must outlive it.
TRRSelectionBorder::TRRSelectionBorder(TRREntityManager& manager, IRRScreenRays& rays)
    : FManager(manager), FRays(rays) {}

void TRRSelectionBorder::Begin(int32_t x, int32_t y) {
  StartX = x;
  StartY = y;
  // The start point is set first, so this collapses the rectangle to a single pixel position and
  // drops the one left from the last drag.
  Move(x, y);
  Enabled = true;
}

void TRRSelectionBorder::Move(int32_t x, int32_t y) {
  CurrentX = x;
  CurrentY = y;
  // Sorting the corners lets the drag go in any direction: from (200, 150) to (120, 180) gives
  // Left 120, Top 150, Right 200, Bottom 180.
  const TRRPixelRect rect{std::min(StartX, x), std::min(StartY, y), std::max(StartX, x),
                          std::max(StartY, y)};
  // Must compare before Rect is overwritten. Dirty is only raised here; drawing lowers it once the
  // vertices are rewritten.
  if (rect != Rect) Dirty = true;
  Rect = rect;
}

void TRRSelectionBorder::Cancel() {
  Enabled = false;
}

void TRRSelectionBorder::Finish(int32_t x, int32_t y) {
  Move(x, y);
  Enabled = false;
  // Cleared before the early returns, so a plain click or a failed ray leaves no entities from the
  // previous drag.
  Found.clear();
  // A rectangle without width or height spans no volume; the selection stays as it was.
  if (Rect.Left == Rect.Right || Rect.Top == Rect.Bottom) return;
  const std::array<std::pair<int32_t, int32_t>, 4> corners{{{Rect.Left, Rect.Top},
                                                            {Rect.Right, Rect.Top},
                                                            {Rect.Left, Rect.Bottom},
                                                            {Rect.Right, Rect.Bottom}}};
  std::array<TVector3, 4> origins, directions;
  for (size_t i = 0; i < corners.size(); ++i) {
    if (!FRays.RayThrough(corners[i].first, corners[i].second, origins[i], directions[i])) return;
    // Unit length makes the next line's 5 a distance in world units: the volume starts that far
    // along each ray.
    directions[i] = D3DXVec3Normalize(directions[i]);
    origins[i] = origins[i] + directions[i] * 5.0f;
  }
  const TKXFrustum volume = FrustumFromRays(origins, directions, 10000);
  TVector3 cameraPosition{};
  // Without an active camera this stays at the world origin, and Walk then exempts boxes around
  // the origin from its tests.
  if (FManager.ActiveCamera) cameraPosition = FManager.ActiveCamera->WorldPosition;
  Collect(volume, cameraPosition, FRays.ViewCamera());
  FManager.BeginUpdate();
  try {
    for (TRREntity* entity : Found) FManager.Select(entity, true);
  } catch (...) {
    // Closes the update on the failure path too, so BeginUpdate never stays unmatched.
    FManager.EndUpdate();
    throw;
  }
  FManager.EndUpdate();
}

void TRRSelectionBorder::Collect(const TKXFrustum& volume, const TVector3& cameraPosition,
                                 TKXSceneCamera* camera) {
  Found.clear();
  // The volume's axis-aligned box: a node whose box lies apart from it cannot meet the volume,
  // and that test costs a fraction of the exact one.
  TVector3 low = volume.Corners[0], high = volume.Corners[0];
  for (const TVector3& corner : volume.Corners) {
    low = D3DXVec3Minimize(low, corner);
    high = D3DXVec3Maximize(high, corner);
  }
  FVolumeLow = low;
  FVolumeHigh = high;
  Walk(FManager.Root(), volume, cameraPosition, camera);
}

void TRRSelectionBorder::Walk(TKXSceneNode& node, const TKXFrustum& volume,
                              const TVector3& cameraPosition, TKXSceneCamera* camera) {
  // Whole subtrees outside the view fall away on their boxes before any entity is asked.
  if (node.WorldBounds.Empty) return;
  // Corners 0 and 6 are the box's opposite extremes, lowest and highest on each axis.
  const TVector3& low = node.WorldBounds.Corners[0];
  const TVector3& high = node.WorldBounds.Corners[6];
  if (low.x > FVolumeHigh.x || high.x < FVolumeLow.x || low.y > FVolumeHigh.y ||
      high.y < FVolumeLow.y || low.z > FVolumeHigh.z || high.z < FVolumeLow.z)
    return;
  if (camera && !camera->IsBoxVisible(node.WorldBounds)) return;
  bool walkChildren = true;
  // The box the camera sits in (the camera's own, a room around it) is not tested itself.
  if (!ContainsPoint(node.WorldBounds, cameraPosition)) {
    if (auto* entity = dynamic_cast<TRREntity*>(&node)) {
      // A miss ends the whole branch: children of an entity outside the volume are not asked.
      if (!entity->IntersectsVolume(volume)) return;
      if (!dynamic_cast<TRRPanel*>(entity) && !entity->IsLocked() && !entity->Selected)
        Found.push_back(entity);
      // Also holds for panels, locked and already selected entities: they are not collected, yet
      // their children are skipped. Children of an entity are reached only when the camera is
      // inside its box.
      walkChildren = false;
    } else if (&node != &FManager.Root()) {
      // The local box carried through the world matrix keeps the node's rotation, so it fits more
      // closely than the axis-aligned bounds tested above.
      if (!FrustumIntersectsBox(volume, Transform(node.LocalBounds, node.WorldMatrix))) return;
    }
  }
  if (!walkChildren) return;
  for (int32_t i = 0; i < node.ChildCount(); ++i)
    if (TKXSceneNode* child = node.Child(i)->AsSceneNode())
      Walk(*child, volume, cameraPosition, camera);
}

// --- drawing

void TRRSelectionBorderPrimitive::SetEffectParameters(TKXEffect& effect) {
  // The size is read from the border at each call, so a resized view needs no new vertices.
  if (!Border) return;
  const float size[2] = {static_cast<float>(Border->ViewWidth),
                         static_cast<float>(Border->ViewHeight)};
  if (const int32_t h = effect.HandleOf("ViewportSize"); h >= 0)
    effect.SetValue(h, reinterpret_cast<const uint8_t*>(size), 8);
}

TRRSelectionBorderObject::TRRSelectionBorderObject(TKXSceneNode* node, TRRSelectionBorder& border,
                                                   TKXResourceManager* resources)
    : TKXSceneObject(node), Border(border) {
  InPass1 = InPass2 = InPass3 = false;
  // Nine vertices of 20 bytes: 16 for the four-float position and 4 for the colour. They stay zero
  // until the first dirty draw.
  Vertices =
      std::make_shared<TKXBuffer>(std::vector<uint8_t>(9 * 20), KXUsageWriteOnly, KXPoolDefault);
  const auto layout = RRScenery::MakeLayout({{0, dtFloat4, duPosition}, {0, dtD3DColor, duColor}});
  std::shared_ptr<TKXMaterial> material;
  if (resources)
    material = RRScenery::MakeMaterial(
        resources, "SelectionBorder",
        RRScenery::LoadEffect(resources, RRSelectionContent::BorderEffect, Error));
  // Both primitives share one buffer and differ only in their range. VertexGeometry points into
  // the primitive itself, so a copy would still refer to the original's Range.
  for (TRRSelectionBorderPrimitive* p : {&Fill, &Outline}) {
    p->Border = &Border;
    p->Range.Layout = layout;
    p->Range.VertexBuffers.push_back(Vertices);
    p->Range.Strides.push_back(20);
    p->VertexGeometry = &p->Range;
    p->Material = material;
  }
  Fill.Range.StartVertex = 0;
  Fill.Range.VertexCount = 4;
  Fill.PrimitiveType = 5;  // triangle strip
  Outline.Range.StartVertex = 4;
  Outline.Range.VertexCount = 5;
  Outline.PrimitiveType = 3;  // line strip
  // Drawn wherever the camera looks: the band lies on the screen, not in the layout.
  SetFromMinMax(LocalBounds, {-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f});
}

void TRRSelectionBorderObject::AddToRenderQueue(TKXSceneCamera&, TKXRenderQueue& queue) {
  if (!Border.Enabled) return;
  if (Border.Dirty) {
    const TRRPixelRect& r = Border.Rect;
    const auto x = [](int32_t v) { return static_cast<float>(v); };
    // The first four zigzag as the strip needs: bottom-left, top-left, bottom-right, top-right.
    // The other five run round the edge and repeat the top-left corner to close the line.
    const float corners[9][2] = {
        {x(r.Left), x(r.Bottom)},  {x(r.Left), x(r.Top)},  {x(r.Right), x(r.Bottom)},
        {x(r.Right), x(r.Top)},    {x(r.Left), x(r.Top)},  {x(r.Left), x(r.Bottom)},
        {x(r.Right), x(r.Bottom)}, {x(r.Right), x(r.Top)}, {x(r.Left), x(r.Top)}};
    uint8_t* data = Vertices->Data.data();
    for (int32_t i = 0; i < 9; ++i) {
      const float position[4] = {corners[i][0], corners[i][1], 0.5f, 1};
      const uint32_t color =
          i < 4 ? RRSelectionContent::FillColor : RRSelectionContent::OutlineColor;
      std::memcpy(data + i * 20, position, 16);
      std::memcpy(data + i * 20 + 16, &color, 4);
    }
    Vertices->Changed();
    Border.Dirty = false;
  }
  queue.Add(&Outline, 0);
  queue.Add(&Fill, 1);
}

TRRSelectionBoxGeometry::TRRSelectionBoxGeometry(TKXResourceManager* resources) {
  // Corners in the bounding box's order; from each, one arm along x, y and z towards the centre.
  const TVector3 corners[8] = {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1},
                               {-1, 1, -1},  {1, 1, -1},  {1, 1, 1},  {-1, 1, 1}};
  std::vector<TVector3> v;
  for (const TVector3& c : corners) {
    // In a cube of edge 1 the corner lies at 0.5 and each arm ends at 0.2, which makes it 0.3 long
    // and leaves a gap of 0.4 to the arm from the opposite corner.
    const TVector3 corner = c * 0.5f;
    v.push_back(corner);
    v.push_back({c.x * 0.2f, corner.y, corner.z});
    v.push_back(corner);
    v.push_back({corner.x, c.y * 0.2f, corner.z});
    v.push_back(corner);
    v.push_back({corner.x, corner.y, c.z * 0.2f});
  }
  // The raw copy relies on TVector3 being three packed floats, matching the stride of 12 below.
  std::vector<uint8_t> bytes(v.size() * sizeof(TVector3));
  std::memcpy(bytes.data(), v.data(), bytes.size());
  Geometry.Layout = RRScenery::MakeLayout({{0, dtFloat3, duPosition}});
  Geometry.VertexCount = static_cast<int32_t>(v.size());
  Geometry.VertexBuffers.push_back(
      std::make_shared<TKXBuffer>(std::move(bytes), KXUsageWriteOnly, KXPoolManaged));
  Geometry.Strides.push_back(12);
  if (resources)
    Material = RRScenery::MakeMaterial(
        resources, "SelectionPrimitive",
        RRScenery::LoadEffect(resources, RRSelectionContent::BoxEffect, Error));
}
