// The scene graph: transform nodes, scene nodes with their objects and bounds, entities, scenes.
#include "KXNode.h"

#include "KXRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "KXException.h"
#include "KXMathUtils.h"

namespace {

// Equality with a relative tolerance of 1e-16 (at least 1e-16), taken in extended precision. For
// floats of ordinary size this is exact equality; it only merges values closer to 0 than 1e-16.
bool SameValue(float a, float b) {
  // The usual answers first. Equal finite values are the same; an infinity is never the same as
  // anything, as the difference below is not a number then. Distinct floats of which one is at
  // least 1e-6 in size lie at least 5e-14 apart: never within the tolerance.
  if (a == b) return std::isfinite(a);
  if (std::fabs(a) >= 1e-6f || std::fabs(b) >= 1e-6f) return false;
  const long double x = a;
  const long double y = b;
  const long double epsilon = std::max(std::min(std::fabs(x), std::fabs(y)) * 1e-16L, 1e-16L);
  return std::fabs(x - y) <= epsilon;
}

bool SameVector(const TVector3& a, const TVector3& b) {
  return SameValue(a.x, b.x) && SameValue(a.y, b.y) && SameValue(a.z, b.z);
}

bool SameQuaternion(const TQuaternion& a, const TQuaternion& b) {
  return SameValue(a.x, b.x) && SameValue(a.y, b.y) && SameValue(a.z, b.z) && SameValue(a.w, b.w);
}

using TBox = TKXSceneNode::TBox;

TBox MinMaxOf(const TKXBoundingBox& box) {
  if (box.Empty) return {};
  return {false, box.Corners[0], box.Corners[6]};
}

bool SameBox(const TBox& a, const TBox& b) {
  if (a.Empty || b.Empty) return a.Empty == b.Empty;
  return a.Min == b.Min && a.Max == b.Max;
}

// Whether a box inside bounds touches one of their faces, so that bounds may shrink without it.
// Bounds are exact minima and maxima of what they hold, so a box that defines a face equals it.
// Written with negations so that a NaN counts as touching.
bool ReachesFace(const TBox& box, const TBox& bounds) {
  if (box.Empty) return false;
  if (bounds.Empty) return true;
  const TVector3& low = box.Min;
  const TVector3& high = box.Max;
  const TVector3& min = bounds.Min;
  const TVector3& max = bounds.Max;
  return !(low.x > min.x && low.y > min.y && low.z > min.z && high.x < max.x && high.y < max.y &&
           high.z < max.z);
}

// a / b per component; where b is 0 the component of a is kept, since nothing finite would do.
TVector3 DivideWhereNonZero(const TVector3& a, const TVector3& b) {
  return {b.x != 0 ? a.x / b.x : a.x, b.y != 0 ? a.y / b.y : a.y, b.z != 0 ? a.z / b.z : a.z};
}

}  // namespace

// ---- TKXLazyInverse ----------------------------------------------------------------------------

void TKXLazyInverse::Set(const TMatrix& matrix) {
  // An inverse still owed is needed only if matrix turns out singular: then it is the one kept.
  if (FPending && !IsInvertible(matrix)) {
    Get();
    return;
  }
  FSource = matrix;
  FPending = true;
}

const TMatrix& TKXLazyInverse::Get() const {
  if (FPending) {
    FPending = false;
    if (const auto inverse = D3DXMatrixInverse(FSource)) FInverse = *inverse;
  }
  return FInverse;
}

// ---- TKXNode ------------------------------------------------------------------------------------

TKXNode::TKXNode(const std::string& name, TKXNode* parent) : Name(name) {
  if (parent) {
    // No destructor runs for a half-built node, so undo a partial attach here.
    try {
      parent->AddChild(this);
    } catch (...) {
      parent->RemoveChild(this);
      throw;
    }
  }
  Invalidate();
}

TKXNode::~TKXNode() {
  if (Parent) Parent->RemoveChild(this);
  // Always the first slot: each removal moves the last child into it.
  while (FChildren.Count > 0) {
    TKXNode* child = FChildren.Items[0];
    TKXNode::RemoveChild(child);
    delete child;
  }
}

TKXNode* TKXNode::AddChild(TKXNode* node) {
  if (!node) throw EInvalidArgument("AddChild: no node");
  for (const TKXNode* n = this; n; n = n->Parent) {
    if (n == node) throw EInvalidArgument("AddChild: a node cannot become its own descendant");
  }
  // Make room first so that a failed allocation leaves the node with its old parent.
  if (FChildren.Count == FChildren.Capacity()) FChildren.Grow();
  if (node->Parent) node->Parent->RemoveChild(node);
  FChildren.Add(node);
  node->Parent = this;
  // Only the newcomer's world values change; its new siblings stay as they are.
  node->NeedsUpdate = true;
  node->NotifyParent();
  return node;
}

bool TKXNode::RemoveChild(TKXNode* node) {
  if (!node || node->Parent != this || !FChildren.Remove(node, true)) return false;
  UnlistChanged(node);
  node->Parent = nullptr;
  node->NeedsUpdate = true;  // its world values are its own from now on
  if (FChildren.Count == 0) FChildren = TKXArray<TKXNode>();
  return true;
}

bool TKXNode::Update(bool force) {
  if (!force && !NeedsUpdate && !BoundsNeedUpdate && !FFirstChanged) return false;
  // Cleared first: a change made while the subtree updates is kept for the next update.
  BoundsNeedUpdate = false;
  if (force || NeedsUpdate) {
    NeedsUpdate = false;
    UpdateTransform();
    // Every world value below depends on this node's: all children, listed or not.
    while (FFirstChanged) UnlistChanged(FFirstChanged);
    for (int32_t i = 0; i < FChildren.Count; ++i) FChildren.Items[i]->Update(true);
  }
  // The changed children, and any that the updates above marked again.
  while (TKXNode* child = FFirstChanged) {
    UnlistChanged(child);
    child->Update(false);
  }
  return true;
}

void TKXNode::UpdateTransform() {
  // Scaling · rotation · translation, written out: the rotation rows scaled by the scale
  // components, the position as the translation row.
  const TMatrix r = D3DXMatrixRotationQuaternion(Orientation);
  LocalMatrix = {r.m11 * Scale.x, r.m12 * Scale.x, r.m13 * Scale.x, 0,
                 r.m21 * Scale.y, r.m22 * Scale.y, r.m23 * Scale.y, 0,
                 r.m31 * Scale.z, r.m32 * Scale.z, r.m33 * Scale.z, 0,
                 Position.x,      Position.y,      Position.z,      1};
  if (Parent) {
    WorldOrientation = D3DXQuaternionMultiply(Orientation, Parent->WorldOrientation);
    WorldScale = {Scale.x * Parent->WorldScale.x, Scale.y * Parent->WorldScale.y,
                  Scale.z * Parent->WorldScale.z};
    WorldMatrix = D3DXMatrixMultiply(LocalMatrix, Parent->WorldMatrix);
    // The position transformed by the parent's world matrix: the product's last row is that sum
    // already, term for term in the same order, and its last cell the divisor.
    const float w = WorldMatrix.m44;
    WorldPosition = {WorldMatrix.m41 / w, WorldMatrix.m42 / w, WorldMatrix.m43 / w};
  } else {
    WorldPosition = Position;
    WorldOrientation = Orientation;
    WorldScale = Scale;
    WorldMatrix = LocalMatrix;
  }
  // A singular matrix (a zero scale) has no inverse; the previous one is kept.
  InverseLocalMatrix.Set(LocalMatrix);
  InverseWorldMatrix.Set(WorldMatrix);
}

void TKXNode::Invalidate() {
  NeedsUpdate = true;
  BoundsNeedUpdate = true;
  NotifyParent();
}

void TKXNode::MarkMoved() {
  NeedsUpdate = true;
  NotifyParent();
}

void TKXNode::InvalidateBounds() {
  BoundsNeedUpdate = true;
  NotifyParent();
}

void TKXNode::NotifyParent() {
  // A parent that moved visits all its children anyway.
  for (TKXNode* node = this; node->Parent && !node->ParentNotified && !node->Parent->NeedsUpdate;
       node = node->Parent)
    node->Parent->ListChanged(node);
}

void TKXNode::ListChanged(TKXNode* child) {
  child->FPrevChanged = nullptr;
  child->FNextChanged = FFirstChanged;
  if (FFirstChanged) FFirstChanged->FPrevChanged = child;
  FFirstChanged = child;
  child->ParentNotified = true;
  ChildNeedsUpdate = true;
}

void TKXNode::UnlistChanged(TKXNode* child) {
  if (!child->ParentNotified) return;
  if (child->FPrevChanged)
    child->FPrevChanged->FNextChanged = child->FNextChanged;
  else
    FFirstChanged = child->FNextChanged;
  if (child->FNextChanged) child->FNextChanged->FPrevChanged = child->FPrevChanged;
  child->FPrevChanged = nullptr;
  child->FNextChanged = nullptr;
  child->ParentNotified = false;
  ChildNeedsUpdate = FFirstChanged != nullptr;
}

TKXNode* TKXNode::FindNode(const std::string& name) const {
  for (int32_t i = 0; i < FChildren.Count; ++i) {
    TKXNode* child = FChildren.Items[i];
    if (child->Name == name) return child;
    if (TKXNode* found = child->FindNode(name)) return found;
  }
  return nullptr;
}

void TKXNode::SetPosition(const TVector3& value) {
  if (SameVector(value, Position)) return;
  Position = value;
  MarkMoved();
}

void TKXNode::SetOrientation(const TQuaternion& value) {
  if (SameQuaternion(value, Orientation)) return;
  Orientation = value;
  MarkMoved();
}

void TKXNode::SetScale(const TVector3& value) {
  if (SameVector(value, Scale)) return;
  Scale = value;
  MarkMoved();
}

void TKXNode::ResetPosition() {
  SetPosition({0, 0, 0});
}

void TKXNode::ResetOrientation() {
  SetOrientation(IdentityQuaternion());
}

void TKXNode::ResetScale() {
  SetScale({1, 1, 1});
}

void TKXNode::SetWorldPosition(const TVector3& value) {
  WorldPosition = value;
  SetPosition(Parent ? D3DXVec3TransformCoord(value, Parent->InverseWorldMatrix) : value);
}

void TKXNode::SetWorldOrientation(const TQuaternion& value) {
  WorldOrientation = value;
  SetOrientation(
      Parent ? D3DXQuaternionMultiply(value, D3DXQuaternionInverse(Parent->WorldOrientation))
             : value);
}

void TKXNode::SetWorldScale(const TVector3& value) {
  WorldScale = value;
  SetScale(Parent ? DivideWhereNonZero(value, Parent->WorldScale) : value);
}

void TKXNode::Translate(const TVector3& v, TKXTransformSpace space) {
  switch (space) {
    case tsLocal:
      Position += RotateVector(Orientation, v);
      break;
    case tsParent:
      Position += v;
      break;
    case tsWorld:
      if (Parent) {
        const TVector3 rotated = RotateVector(D3DXQuaternionInverse(Parent->WorldOrientation), v);
        Position += DivideWhereNonZero(rotated, Parent->WorldScale);
      } else {
        Position += v;
      }
      break;
  }
  MarkMoved();
}

void TKXNode::Translate(float x, float y, float z, TKXTransformSpace space) {
  Translate(TVector3{x, y, z}, space);
}

void TKXNode::Rotate(const TQuaternion& q, TKXTransformSpace space) {
  switch (space) {
    case tsLocal:
      RotateAround(q, {0, 0, 0}, space);
      break;
    case tsParent:
      RotateAround(q, Position, space);
      break;
    case tsWorld:
      RotateAround(q, WorldPosition, space);
      break;
  }
}

void TKXNode::RotateAround(const TQuaternion& q, const TVector3& pivot, TKXTransformSpace space) {
  // The node's origin moves so that the pivot keeps its place: the offset from the origin to the
  // pivot, d, turns into q(d), so the origin moves by d - q(d).
  TVector3 d = pivot;
  if (space == tsParent) d = pivot - Position;
  if (space == tsWorld) d = pivot - WorldPosition;
  Translate(d - RotateVector(q, d), space);
  switch (space) {
    case tsLocal:
      Orientation = D3DXQuaternionMultiply(q, Orientation);
      break;
    case tsParent:
      Orientation = D3DXQuaternionMultiply(Orientation, q);
      break;
    case tsWorld: {
      // q expressed in the node's own axes.
      const TQuaternion c = D3DXQuaternionMultiply(D3DXQuaternionMultiply(WorldOrientation, q),
                                                   D3DXQuaternionInverse(WorldOrientation));
      Orientation = D3DXQuaternionMultiply(c, Orientation);
      break;
    }
  }
  MarkMoved();
}

void TKXNode::SetTransform(const std::optional<TVector3>& position,
                           const std::optional<TQuaternion>& orientation,
                           const std::optional<TVector3>& scale,
                           const std::optional<TVector3>& pivot) {
  if (position) SetPosition(*position);
  if (orientation) {
    if (pivot) {
      SetOrientation(IdentityQuaternion());
      RotateAround(*orientation, *pivot, tsLocal);
    } else {
      SetOrientation(*orientation);
    }
  }
  if (scale) SetScale(*scale);
}

TVector3 TKXNode::TransformPoint(const TVector3& v, TKXTransformSpace space) const {
  switch (space) {
    case tsParent:
      return D3DXVec3TransformCoord(v, LocalMatrix);
    case tsWorld:
      return D3DXVec3TransformCoord(v, WorldMatrix);
    case tsLocal:
      break;
  }
  return v;
}

TVector3 TKXNode::TransformNormal(const TVector3& v, TKXTransformSpace space) const {
  switch (space) {
    case tsParent:
      return D3DXVec3TransformNormal(v, LocalMatrix);
    case tsWorld:
      return D3DXVec3TransformNormal(v, WorldMatrix);
    case tsLocal:
      break;
  }
  return v;
}

// ---- TKXSceneNode -------------------------------------------------------------------------------

TKXSceneNode::TKXSceneNode(const std::string& name, TKXNode* parent) : TKXNode(name, parent) {
  // The parent's AddChild saw only a TKXNode (this part did not exist yet), so take the scene here.
  if (const TKXSceneNode* sceneParent = parent ? parent->AsSceneNode() : nullptr) {
    Scene = sceneParent->Scene;
  }
}

TKXSceneNode::~TKXSceneNode() {
  // Leaves while still a scene node, so that the parent can drop this node's box.
  if (Parent) Parent->RemoveChild(this);
  FreeObjects();
}

TKXNode* TKXSceneNode::AddChild(TKXNode* node) {
  TKXNode::AddChild(node);
  // A node still being built answers as a plain node, as a cast would.
  if (TKXSceneNode* sceneNode = node->AsSceneNode()) sceneNode->Scene = Scene;
  return node;
}

bool TKXSceneNode::RemoveChild(TKXNode* node) {
  if (!TKXNode::RemoveChild(node)) return false;
  // A child leaving from ~TKXNode is no longer a scene node here; it left these bounds in
  // ~TKXSceneNode already.
  if (TKXSceneNode* sceneNode = node->AsSceneNode()) {
    sceneNode->Scene = nullptr;
    ChildBoxChanged(std::exchange(sceneNode->FBoxInParent, TBox()), TBox());
  }
  return true;
}

bool TKXSceneNode::Update(bool force) {
  const bool moved = force || NeedsUpdate;
  const bool recount = force || BoundsNeedUpdate;
  const bool updating = FUpdating;
  FUpdating = true;
  // Counted anew at the end in any case: the children's reports need not be merged on the way
  // (a layout's root takes thousands while it opens).
  if (recount) FRecount = true;
  bool changed = false;
  try {
    changed = TKXNode::Update(force);
  } catch (...) {
    FUpdating = updating;
    throw;
  }
  FUpdating = updating;
  if (!changed && !FGrew) return false;
  const bool counted = recount || FRecount;
  // A box merged in since the last update counts as a change even when a new count ends where
  // the merge did: WorldBounds have not followed it yet.
  bool boundsChanged = FGrew;
  if (counted) {
    const TBox before = MinMaxOf(LocalBounds);
    RecountBounds();
    boundsChanged = boundsChanged || !SameBox(before, MinMaxOf(LocalBounds));
  }
  FRecount = false;
  FGrew = false;
  if (!moved && !counted && !boundsChanged) return true;
  // LocalBounds are always laid out by SetFromMinMax, so their two corners are the whole box.
  // The box in the parent's space first: under a parent whose world matrix is the identity (the
  // entities of a layout) the world matrix is the local one bit for bit, and so is the box.
  const TKXSceneNode* parent = Parent ? Parent->AsSceneNode() : nullptr;
  TBox box;
  if (parent && Visible && !LocalBounds.Empty) {
    box.Empty = false;
    TransformAligned(LocalBounds.Corners[0], LocalBounds.Corners[6], LocalMatrix, box.Min, box.Max);
  }
  if (moved || boundsChanged) {
    if (LocalBounds.Empty) {
      WorldBounds = TKXBoundingBox();
    } else if (!box.Empty && std::memcmp(&WorldMatrix, &LocalMatrix, sizeof(TMatrix)) == 0) {
      SetFromMinMax(WorldBounds, box.Min, box.Max);
    } else {
      TVector3 min, max;
      TransformAligned(LocalBounds.Corners[0], LocalBounds.Corners[6], WorldMatrix, min, max);
      SetFromMinMax(WorldBounds, min, max);
    }
  }
  ReportBox(box);
  return true;
}

void TKXSceneNode::RecountBounds() {
  // Minimum and maximum first, the box once: a layout's node may hold thousands of children.
  bool empty = true;
  TVector3 min, max;
  auto take = [&](const TVector3& low, const TVector3& high) {
    if (empty) {
      min = low;
      max = high;
      empty = false;
      return;
    }
    min = D3DXVec3Minimize(min, low);
    max = D3DXVec3Maximize(max, high);
  };
  for (TKXSceneObject* object : SceneObjects)
    if (object->Enabled && !object->LocalBounds.Empty)
      take(object->LocalBounds.Corners[0], object->LocalBounds.Corners[6]);
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (const TKXSceneNode* child = Child(i)->AsSceneNode())
      if (!child->FBoxInParent.Empty) take(child->FBoxInParent.Min, child->FBoxInParent.Max);
  if (empty)
    LocalBounds = TKXBoundingBox();
  else
    SetFromMinMax(LocalBounds, min, max);
}

void TKXSceneNode::ReportBox(const TBox& box) {
  TKXSceneNode* parent = Parent ? Parent->AsSceneNode() : nullptr;
  if (SameBox(box, FBoxInParent)) return;
  const TBox before = std::exchange(FBoxInParent, box);
  if (!parent) return;
  parent->ChildBoxChanged(before, box);
  // Reported from an update of this node alone: the parent must still be visited to follow.
  if (!parent->FUpdating) NotifyParent();
}

void TKXSceneNode::ChildBoxChanged(const TBox& before, const TBox& after) {
  // Counted anew at the end of this update or the next one in any case.
  if (FRecount || BoundsNeedUpdate) return;
  if (ReachesFace(before, MinMaxOf(LocalBounds))) {
    // The bounds may shrink: only a new count tells how far.
    if (FUpdating) {
      FRecount = true;
    } else {
      InvalidateBounds();
    }
    return;
  }
  if (after.Empty) return;
  // As Merge would grow them.
  TBox grown = MinMaxOf(LocalBounds);
  if (grown.Empty) {
    grown = after;
  } else {
    grown.Min = D3DXVec3Minimize(grown.Min, after.Min);
    grown.Max = D3DXVec3Maximize(grown.Max, after.Max);
  }
  if (SameBox(grown, MinMaxOf(LocalBounds))) return;
  SetFromMinMax(LocalBounds, grown.Min, grown.Max);
  FGrew = true;
}

void TKXSceneNode::AttachObject(TKXSceneObject* object) {
  if (!object) throw EInvalidArgument("AttachObject: no object");
  // Make room first so that a failed allocation leaves the object where it was.
  if (SceneObjects.Count == SceneObjects.Capacity()) SceneObjects.Grow();
  if (TKXSceneNode* old = object->Node) {
    old->SceneObjects.Remove(object, true);
    object->Node = nullptr;
    old->InvalidateBounds();
  }
  SceneObjects.Add(object);
  object->Node = this;
  // The object's world box is worked out with the node's.
  InvalidateBounds();
}

void TKXSceneNode::DestroyObjects() {
  if (SceneObjects.Count == 0) return;
  FreeObjects();
  InvalidateBounds();
}

void TKXSceneNode::FreeObjects() {
  // Take the list first: an object's destructor must find it neither attached nor half-freed.
  TKXArray<TKXSceneObject> objects = std::exchange(SceneObjects, TKXArray<TKXSceneObject>());
  for (int32_t i = 0; i < objects.Count; ++i) {
    objects.Items[i]->Node = nullptr;
    delete objects.Items[i];
  }
}

void TKXSceneNode::SetVisible(bool value) {
  if (Visible == value) return;
  Visible = value;
  InvalidateBounds();
}

void TKXSceneNode::CollectRenderables(TKXSceneCamera& camera, TKXRenderQueue& queue, int32_t pass) {
  if (!Visible || !camera.IsBoxVisible(WorldBounds)) return;
  for (int32_t i = 0; i < SceneObjects.Count; ++i) {
    TKXSceneObject* object = SceneObjects.Items[i];
    if (!object->Enabled) continue;
    bool taken = false;
    switch (pass) {
      case 0:
        taken = true;
        break;
      case 1:
        taken = object->InPass1;
        break;
      case 2:
        taken = object->InPass2;
        break;
      case 3:
        taken = object->InPass3;
        break;
      default:  // no other pass selects anything
        break;
    }
    if (taken) object->AddToRenderQueue(camera, queue);
  }
  for (int32_t i = 0; i < ChildCount(); ++i) {
    if (TKXSceneNode* child = Child(i)->AsSceneNode()) {
      child->CollectRenderables(camera, queue, pass);
    }
  }
}

void TKXSceneNode::Pick(const TVector3& origin, const TVector3& direction, TVector3& normal,
                        TVector3& point, TKXSceneObject*& object) {
  if (!Visible || WorldBounds.Empty) return;
  const bool hasBest = object != nullptr;
  float best = hasBest ? DistanceSquared(origin, point) : 0;
  // From inside the box the ray leaves through a back face, which the box test does not see;
  // the objects are tested all the same.
  if (!ContainsPoint(WorldBounds, origin)) {
    TVector3 entryNormal;
    TVector3 entry;
    if (!RayIntersectAligned(WorldBounds, origin, direction, entryNormal, entry)) return;
    if (hasBest && DistanceSquared(origin, entry) > best) return;
  }
  // One transform of the ray per node instead of transforming the objects' geometry.
  const TVector3 localOrigin = D3DXVec3TransformCoord(origin, InverseWorldMatrix);
  const TVector3 localDirection = D3DXVec3TransformNormal(direction, InverseWorldMatrix);
  for (int32_t i = 0; i < SceneObjects.Count; ++i) {
    TKXSceneObject* candidate = SceneObjects.Items[i];
    if (!candidate->Enabled) continue;
    TVector3 hitNormal;
    TVector3 hitPoint;
    if (!candidate->RayTest(localOrigin, localDirection, hitNormal, hitPoint)) continue;
    const TVector3 worldPoint = D3DXVec3TransformCoord(hitPoint, WorldMatrix);
    const float distance = DistanceSquared(origin, worldPoint);
    if (object && distance >= best) continue;
    object = candidate;
    point = worldPoint;
    normal = D3DXVec3TransformNormal(hitNormal, WorldMatrix);
    best = distance;
  }
  for (int32_t i = 0; i < ChildCount(); ++i) {
    if (TKXSceneNode* child = Child(i)->AsSceneNode()) {
      child->Pick(origin, direction, normal, point, object);
    }
  }
}

// ---- TKXSceneObject -----------------------------------------------------------------------------

TKXSceneObject::TKXSceneObject(TKXSceneNode* node) {
  if (node) node->AttachObject(this);
}

TKXSceneObject::~TKXSceneObject() {
  if (Node) {
    Node->SceneObjects.Remove(this, true);
    Node->InvalidateBounds();
  }
}

bool TKXSceneObject::RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                             TVector3& point) {
  return RayIntersectAligned(LocalBounds, origin, direction, normal, point);
}

void TKXSceneObject::AddToRenderQueue(TKXSceneCamera& /*camera*/, TKXRenderQueue& /*queue*/) {}

TKXBoundingBox TKXSceneObject::WorldBounds() const {
  if (!Node) return {};
  return TransformAligned(LocalBounds, Node->WorldMatrix);
}

void TKXSceneObject::SetEnabled(bool value) {
  if (Enabled == value) return;
  Enabled = value;
  if (Node) Node->InvalidateBounds();
}

// ---- TKXScene -----------------------------------------------------------------------------------

TKXScene::TKXScene() : FRoot(std::make_unique<TKXSceneNode>("Root", nullptr)) {
  FRoot->Scene = this;
}

TKXScene::~TKXScene() = default;

bool TKXScene::Pick(const TVector3& origin, const TVector3& direction, TVector3& normal,
                    TVector3& point, TKXSceneObject*& object) {
  FRoot->Update(false);
  object = nullptr;
  FRoot->Pick(origin, direction, normal, point, object);
  return object != nullptr;
}

// ---- TKXEntity ----------------------------------------------------------------------------------

TKXSubEntity::TKXSubEntity(TKXEntity* entity, IKXMesh& mesh, TKXSubMesh& subMesh) : Entity(entity) {
  Material = subMesh.Material;
  VertexGeometry = mesh.GetGeometry();
  IndexGeometry = &subMesh.Indices;
}

void TKXSubEntity::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  if (Entity->Node) {
    matrices = &Entity->Node->WorldMatrix;
    count = 1;
  } else {
    matrices = nullptr;
    count = 0;
  }
}

TKXEntity::TKXEntity(TKXSceneNode* node, std::shared_ptr<IKXMesh> mesh)
    : TKXSceneObject(node), Mesh(std::move(mesh)) {
  if (!Mesh) throw EInvalidArgument("TKXEntity: no mesh");
  SetFromMinMax(LocalBounds, Mesh->GetBoundsMin(), Mesh->GetBoundsMax());
  const int32_t count = Mesh->GetSubMeshCount();
  if (count <= 0) return;
  auto* items = static_cast<TKXSubEntity*>(::operator new(sizeof(TKXSubEntity) * count));
  int32_t made = 0;
  try {
    for (; made < count; ++made)
      new (items + made) TKXSubEntity(this, *Mesh, *Mesh->GetSubMesh(made));
  } catch (...) {
    while (made > 0) items[--made].~TKXSubEntity();
    ::operator delete(items);
    throw;
  }
  SubEntities.FItems = items;
  SubEntities.FCount = static_cast<size_t>(count);
}

TKXEntity::~TKXEntity() = default;

TKXSubEntityList::~TKXSubEntityList() {
  for (size_t i = 0; i < FCount; ++i) FItems[i].~TKXSubEntity();
  ::operator delete(FItems);
}

bool TKXEntity::RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                        TVector3& point) {
  TVector3 boxNormal;
  TVector3 boxPoint;
  if (!TKXSceneObject::RayTest(origin, direction, boxNormal, boxPoint)) return false;
  return Mesh->RayTest(origin, direction, normal, point, false);
}

void TKXEntity::AddToRenderQueue(TKXSceneCamera& /*camera*/, TKXRenderQueue& queue) {
  for (TKXSubEntity* subEntity : SubEntities) queue.Add(subEntity, 0);
}
