// The rubber band's rectangle and the walk that finds what lies under it.
#include "view/RRSelectionBorder.h"

#include <algorithm>
#include <array>

#include "KXNode.h"
#include "core/RREntity.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"

TRRSelectionBorder::TRRSelectionBorder(TRREntityManager& manager, IRRScreenRays& rays)
    : FManager(manager), FRays(rays) {}

void TRRSelectionBorder::Begin(int32_t x, int32_t y) {
  StartX = x;
  StartY = y;
  Move(x, y);
  Enabled = true;
}

void TRRSelectionBorder::Move(int32_t x, int32_t y) {
  CurrentX = x;
  CurrentY = y;
  const TRRPixelRect rect{std::min(StartX, x), std::min(StartY, y), std::max(StartX, x),
                          std::max(StartY, y)};
  if (rect != Rect) Dirty = true;
  Rect = rect;
}

void TRRSelectionBorder::Cancel() {
  Enabled = false;
}

void TRRSelectionBorder::Finish(int32_t x, int32_t y) {
  Move(x, y);
  Enabled = false;
  Found.clear();
  if (Rect.Left == Rect.Right || Rect.Top == Rect.Bottom) return;
  const std::array<std::pair<int32_t, int32_t>, 4> corners{{{Rect.Left, Rect.Top},
                                                            {Rect.Right, Rect.Top},
                                                            {Rect.Left, Rect.Bottom},
                                                            {Rect.Right, Rect.Bottom}}};
  std::array<TVector3, 4> origins, directions;
  for (size_t i = 0; i < corners.size(); ++i) {
    if (!FRays.RayThrough(corners[i].first, corners[i].second, origins[i], directions[i])) return;
    directions[i] = D3DXVec3Normalize(directions[i]);
    origins[i] = origins[i] + directions[i] * 5.0f;
  }
  const TKXFrustum volume = FrustumFromRays(origins, directions, 10000);
  TVector3 cameraPosition{};
  if (FManager.ActiveCamera) cameraPosition = FManager.ActiveCamera->WorldPosition;
  Collect(volume, cameraPosition, FRays.ViewCamera());
  FManager.BeginUpdate();
  try {
    for (TRREntity* entity : Found) FManager.Select(entity, true);
  } catch (...) {
    FManager.EndUpdate();
    throw;
  }
  FManager.EndUpdate();
}

void TRRSelectionBorder::Collect(const TKXFrustum& volume, const TVector3& cameraPosition,
                                 TKXSceneCamera* camera) {
  Found.clear();
  Walk(FManager.Root(), volume, cameraPosition, camera);
}

void TRRSelectionBorder::Walk(TKXSceneNode& node, const TKXFrustum& volume,
                              const TVector3& cameraPosition, TKXSceneCamera* camera) {
  // Whole subtrees outside the view fall away on their boxes before any entity is asked.
  if (node.WorldBounds.Empty || (camera && !camera->IsBoxVisible(node.WorldBounds))) return;
  bool walkChildren = true;
  // The box the camera sits in (the camera's own, a room around it) is not tested itself.
  if (!ContainsPoint(node.WorldBounds, cameraPosition)) {
    if (auto* entity = dynamic_cast<TRREntity*>(&node)) {
      if (!entity->IntersectsVolume(volume)) return;
      if (!dynamic_cast<TRRPanel*>(entity) && !entity->IsLocked() && !entity->Selected)
        Found.push_back(entity);
      walkChildren = false;
    } else if (&node != &FManager.Root()) {
      if (!FrustumIntersectsBox(volume, Transform(node.LocalBounds, node.WorldMatrix))) return;
    }
  }
  if (!walkChildren) return;
  for (int32_t i = 0; i < node.ChildCount(); ++i)
    if (auto* child = dynamic_cast<TKXSceneNode*>(node.Child(i)))
      Walk(*child, volume, cameraPosition, camera);
}
