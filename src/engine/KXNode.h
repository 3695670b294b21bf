// The scene graph: transform nodes, scene nodes with their objects and bounds, entities, scenes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KXArray.h"
#include "KXBoundingGeometry.h"
#include "KXMath.h"
#include "KXMesh.h"
#include "KXRenderPrimitive.h"

class TKXRenderQueue;
class TKXScene;
class TKXSceneCamera;
class TKXSceneNode;
class TKXSceneObject;

// The space a transform operation is expressed in.
enum TKXTransformSpace : int32_t {
  tsLocal = 0,   // the node's own axes
  tsParent = 1,  // the parent's space
  tsWorld = 2,
};

// The inverse of a node's matrix as of its last update, worked out when first read: most nodes'
// inverses are never read. Reads as the matrix itself. A singular matrix keeps the previous
// inverse, exactly as inverting at every update would.
class TKXLazyInverse {
 public:
  // The matrix to invert from now on.
  void Set(const TMatrix& matrix);
  const TMatrix& Get() const;
  operator const TMatrix&() const { return Get(); }

 private:
  mutable TMatrix FInverse = IdentityMatrix();
  TMatrix FSource = IdentityMatrix();
  mutable bool FPending = false;  // FSource has not been inverted yet
};

// A local transform (position, orientation, scale relative to the parent) with cached local and
// world matrices.
//
// Ownership: a node with a parent is owned by that parent, which frees it with itself; a root is
// owned by whoever created it. Deleting a node frees its whole subtree.
//
// Change tracking: a transform change marks the node (NeedsUpdate), a change of what it holds
// (objects, visibility, a child leaving) marks its bounds (BoundsNeedUpdate). Either puts the
// node on its parent's list of changed children, and the parent on its own parent's, up to the
// first ancestor already listed (or one that moved, which visits all its children anyway).
// Update(false) on the root then visits only the listed children
// of each node on the way, so its cost follows what changed, not the size of the tree; a moved
// node recomputes its whole subtree, since every world value below depends on its own. Adding a
// child marks only the child, never its new siblings. Derived values are valid only after an
// Update; the transform fields must be changed through the setters below, never written
// directly, or the change goes unnoticed.
class TKXNode {
 public:
  // With a parent, the node attaches itself through parent->AddChild(this). During that call the
  // node is still only a TKXNode, so overrides of AddChild see the base type.
  TKXNode(const std::string& name, TKXNode* parent);
  // Leaves the parent, then frees the children one by one.
  virtual ~TKXNode();

  TKXNode(const TKXNode&) = delete;
  TKXNode& operator=(const TKXNode&) = delete;

  // Takes node over from its old parent, appends it and marks node moved, so its subtree is
  // recomputed at the next update under its new parent. A node cannot become a child of itself or
  // of one of its descendants (EInvalidArgument, nothing changed). Returns node.
  virtual TKXNode* AddChild(TKXNode* node);
  // Removes node without keeping the order (the last child takes its slot); the caller owns the
  // removed node, which is marked moved (its world values become its own). False when node is not
  // a child.
  virtual bool RemoveChild(TKXNode* node);
  // Recomputes what changed in this subtree (everything when force is set; force also means that
  // the world values above changed); returns whether anything was recomputed.
  virtual bool Update(bool force);

  int32_t ChildCount() const { return FChildren.Count; }
  TKXNode* Child(int32_t index) const { return FChildren.Items[index]; }
  // This node as a scene node, or null: a virtual call instead of a cast on walks that visit
  // every node of a large scene.
  virtual TKXSceneNode* AsSceneNode() { return nullptr; }
  // The first descendant with exactly this name in depth-first order (each child is compared
  // before its own children are searched); the node itself is not compared. Null when absent.
  TKXNode* FindNode(const std::string& name) const;

  // Ignored when the value equals the current one, so that re-setting a value costs no update.
  void SetPosition(const TVector3& value);
  void SetOrientation(const TQuaternion& value);
  void SetScale(const TVector3& value);
  void ResetPosition();
  void ResetOrientation();
  void ResetScale();

  // These write the world value at once so it can be read back before the next update; the local
  // value is derived from the parent's world values as of its last update.
  void SetWorldPosition(const TVector3& value);
  void SetWorldOrientation(const TQuaternion& value);
  // Components where the parent's world scale is 0 are taken as they are.
  void SetWorldScale(const TVector3& value);

  // Moves by v given in space (tsLocal: along the node's own rotated axes, unscaled).
  void Translate(const TVector3& v, TKXTransformSpace space);
  void Translate(float x, float y, float z, TKXTransformSpace space);
  // Rotates by q about the node's own origin, with q's axes taken in space.
  void Rotate(const TQuaternion& q, TKXTransformSpace space);
  // Rotates by q about pivot (a point in space) and moves the node so that the pivot stays put.
  void RotateAround(const TQuaternion& q, const TVector3& pivot, TKXTransformSpace space);
  // Sets what is given. With both orientation and pivot, the orientation is built by rotating an
  // unrotated node about the pivot (in local space), which also moves it.
  void SetTransform(const std::optional<TVector3>& position,
                    const std::optional<TQuaternion>& orientation = std::nullopt,
                    const std::optional<TVector3>& scale = std::nullopt,
                    const std::optional<TVector3>& pivot = std::nullopt);

  // From the node's space into the parent's (tsParent) or world space (tsWorld); tsLocal returns
  // v. Uses the matrices of the last update.
  TVector3 TransformPoint(const TVector3& v, TKXTransformSpace space) const;
  TVector3 TransformNormal(const TVector3& v, TKXTransformSpace space) const;

  // Marks the transform and the bounds changed; see the class comment. Also what to call after an
  // attached object's LocalBounds changed.
  void Invalidate();
  // Marks only the bounds changed: what the node holds, not where it stands.
  void InvalidateBounds();

  std::string Name;           // not unique
  TKXNode* Parent = nullptr;  // changed only by AddChild and RemoveChild

  TVector3 Position;
  TQuaternion Orientation = IdentityQuaternion();
  TVector3 Scale{1, 1, 1};

  // Derived: scale, then rotation, then translation.
  TMatrix LocalMatrix = IdentityMatrix();
  TKXLazyInverse InverseLocalMatrix;
  TVector3 WorldPosition;
  TQuaternion WorldOrientation = IdentityQuaternion();
  TVector3 WorldScale{1, 1, 1};            // component-wise product down the chain
  TMatrix WorldMatrix = IdentityMatrix();  // LocalMatrix · parent's WorldMatrix
  TKXLazyInverse InverseWorldMatrix;

  bool NeedsUpdate = false;       // this node's transform changed
  bool BoundsNeedUpdate = false;  // what this node holds changed: its bounds are counted anew
  bool ChildNeedsUpdate = false;  // some child is on this node's list of changed children
  bool ParentNotified = false;    // this node is on its parent's list of changed children

 protected:
  // Recomputes the local and world values from the local transform and the parent's world values.
  void UpdateTransform();
  // Puts this node on its parent's list, and each ancestor on its own parent's, up to the first
  // one already listed or whose parent moved.
  void NotifyParent();

 private:
  // Marks the transform changed.
  void MarkMoved();
  void ListChanged(TKXNode* child);
  void UnlistChanged(TKXNode* child);

  // Owned. Its storage is released when the last child leaves.
  TKXArray<TKXNode> FChildren;
  // The changed children, linked through the children themselves so that listing never
  // allocates and a child leaves the list in constant time.
  TKXNode* FFirstChanged = nullptr;
  TKXNode* FPrevChanged = nullptr;
  TKXNode* FNextChanged = nullptr;
};

// A node that carries scene objects and keeps the bounds of its subtree. Applications derive
// their own nodes from it.
class TKXSceneNode : public TKXNode {
 public:
  // Takes over the parent's Scene when the parent is a scene node.
  TKXSceneNode(const std::string& name, TKXNode* parent);
  // Leaves the parent (whose bounds drop this node's box), frees the objects, then does what
  // ~TKXNode does.
  ~TKXSceneNode() override;

  // As TKXNode's; a scene-node child gets this node's Scene (its own descendants keep theirs).
  TKXNode* AddChild(TKXNode* node) override;
  // As TKXNode's; a removed scene-node child loses its Scene and its box leaves these bounds.
  bool RemoveChild(TKXNode* node) override;
  // As TKXNode's, then brings the bounds up to date, children first so that bounds grow
  // bottom-up. A node counts its bounds anew only when what it holds changed (or when forced);
  // a changed child's box is merged in, unless the child's old box reached one of the faces of
  // these bounds, which then shrink and are counted anew. So an ancestor of a moving node
  // usually costs constant time, however many children it has.
  bool Update(bool force) override;
  TKXSceneNode* AsSceneNode() override { return this; }

  // An axis-aligned box as its minimum and maximum alone, for the boxes the nodes pass up.
  struct TBox {
    bool Empty = true;
    TVector3 Min;
    TVector3 Max;
  };

  // Takes the object over from its old node (which then no longer owns it) and appends it. Both
  // nodes are marked changed so their bounds follow.
  void AttachObject(TKXSceneObject* object);
  // Frees every attached object.
  void DestroyObjects();
  void SetVisible(bool value);

  // Hands the objects that the camera may see to the queue: pass 0 takes every enabled object,
  // passes 1 to 3 only those with InPass1 to InPass3, other passes none. Skips invisible subtrees
  // and subtrees whose WorldBounds the camera does not see.
  void CollectRenderables(TKXSceneCamera& camera, TKXRenderQueue& queue, int32_t pass);
  // Ray (world space) against the enabled objects of the visible subtree. normal, point and
  // object carry the best hit so far (object null: none yet) and are replaced by a nearer one.
  // The normal is in world space and not normalised. Uses the state of the last update.
  void Pick(const TVector3& origin, const TVector3& direction, TVector3& normal, TVector3& point,
            TKXSceneObject*& object);

  TKXScene* Scene = nullptr;
  // Owned; changed only by AttachObject, DestroyObjects and the objects' own destruction.
  TKXArray<TKXSceneObject> SceneObjects;
  // Node space: the enabled objects' boxes and the visible scene-node children's boxes. Kept by
  // the node, always axis-aligned as SetFromMinMax lays a box out.
  TKXBoundingBox LocalBounds;
  // LocalBounds in world space, axis-aligned.
  TKXBoundingBox WorldBounds;
  bool Visible = true;  // false hides the subtree from drawing, picking and the parent's bounds

 private:
  // LocalBounds from the enabled objects and the children's boxes as they last reported them.
  void RecountBounds();
  // Tells the parent when this node's box in its space, box (worked out by the caller), changed
  // since it last told it.
  void ReportBox(const TBox& box);
  // A child's box in this node's space went from before to after.
  void ChildBoxChanged(const TBox& before, const TBox& after);
  void FreeObjects();

  // This node's box in its scene-node parent's space as that parent counts it; empty when hidden
  // or without a scene-node parent.
  TBox FBoxInParent;
  bool FUpdating = false;  // inside this node's Update: children's reports are taken at its end
  bool FRecount = false;   // to count LocalBounds anew at the end of this update
  bool FGrew = false;      // LocalBounds grew by a child's box since the last update
};

// Anything that can be attached to a scene node. Owned by its node while attached.
class TKXSceneObject {
 public:
  // Attaches to node when one is given.
  explicit TKXSceneObject(TKXSceneNode* node);
  // Detaches from the node.
  virtual ~TKXSceneObject();

  TKXSceneObject(const TKXSceneObject&) = delete;
  TKXSceneObject& operator=(const TKXSceneObject&) = delete;

  // Ray in the node's local space; by default against LocalBounds (RayIntersectAligned).
  virtual bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                       TVector3& point);
  // Puts the object's render primitives into the queue; nothing by default.
  virtual void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue);

  void SetEnabled(bool value);

  TKXSceneNode* Node = nullptr;  // changed only by attaching and detaching
  // In the node's space, set by the object; call Node->InvalidateBounds() (or Invalidate())
  // after changing it while attached, so the node's bounds follow.
  TKXBoundingBox LocalBounds;
  // LocalBounds through the node's WorldMatrix as of its last update, axis-aligned; empty while
  // detached. Worked out when read: few objects' world boxes are ever read, and keeping each
  // one at every update cost more than all other bounds of a large scene together.
  TKXBoundingBox WorldBounds() const;
  bool Enabled = true;  // false: neither drawn, picked nor counted in bounds
  bool InPass1 = true;
  bool InPass2 = true;
  bool InPass3 = true;
};

// The view a scene is drawn through; the renderer supplies the concrete cameras.
class TKXSceneCamera : public TKXSceneObject {
 public:
  using TKXSceneObject::TKXSceneObject;

  virtual const TMatrix* GetView() = 0;
  virtual const TMatrix* GetProjection() = 0;
  virtual const TMatrix* GetViewProjection() = 0;
  // Whether a world-space box may be visible, for culling.
  virtual bool IsBoxVisible(const TKXBoundingBox& box) = 0;
};

// One scene: the tree under the root node "Root", whose Scene is this scene.
class TKXScene {
 public:
  TKXScene();
  ~TKXScene();

  TKXScene(const TKXScene&) = delete;
  TKXScene& operator=(const TKXScene&) = delete;

  TKXSceneNode* Root() const { return FRoot.get(); }

  // Brings the tree up to date and picks from the root (see TKXSceneNode::Pick); returns whether
  // anything was hit.
  bool Pick(const TVector3& origin, const TVector3& direction, TVector3& normal, TVector3& point,
            TKXSceneObject*& object);

 private:
  std::unique_ptr<TKXSceneNode> FRoot;
};

class TKXEntity;

// The part of an entity drawn with one sub-mesh's material and indices.
class TKXSubEntity : public TKXRenderPrimitive {
 public:
  TKXSubEntity(TKXEntity* entity, IKXMesh& mesh, TKXSubMesh& subMesh);

  // One matrix: the entity's node's WorldMatrix (none while the entity is detached).
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;

  TKXEntity* Entity;
};

// An entity's sub-entities, owned, in one block for all of them: read like a list of pointers
// (size, [index], range-for). A layout places thousands of entities at once, and a block of its
// own for every part cost more than placing it.
class TKXSubEntityList {
 public:
  class iterator {
   public:
    explicit iterator(TKXSubEntity* at) : FAt(at) {}
    TKXSubEntity* operator*() const { return FAt; }
    iterator& operator++() {
      ++FAt;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    TKXSubEntity* FAt;
  };

  TKXSubEntityList() = default;
  ~TKXSubEntityList();
  TKXSubEntityList(const TKXSubEntityList&) = delete;
  TKXSubEntityList& operator=(const TKXSubEntityList&) = delete;

  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  TKXSubEntity* operator[](size_t index) const { return FItems + index; }
  iterator begin() const { return iterator(FItems); }
  iterator end() const { return iterator(FItems + FCount); }

 private:
  friend class TKXEntity;
  TKXSubEntity* FItems = nullptr;
  size_t FCount = 0;
};

// A scene object that shows a mesh, through one sub-entity per sub-mesh.
class TKXEntity : public TKXSceneObject {
 public:
  // LocalBounds from the mesh's bounds; sub-entities in sub-mesh order. A null mesh raises
  // EInvalidArgument.
  TKXEntity(TKXSceneNode* node, std::shared_ptr<IKXMesh> mesh);
  ~TKXEntity() override;

  // The box first; only when it is hit does the mesh's own ray test (without culling) decide.
  bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
               TVector3& point) override;
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  std::shared_ptr<IKXMesh> Mesh;
  TKXSubEntityList SubEntities;
};
