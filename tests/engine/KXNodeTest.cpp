// Tests for the scene graph: ownership, change tracking, transforms, bounds, picking, entities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXException.h"
#include "KXMath.h"
#include "KXMathUtils.h"
#include "KXMesh.h"
#include "KXNode.h"
#include "KXRenderer.h"

// gtest looks for PrintTo in the namespace of the printed type, so these overloads stand outside
// the anonymous namespace below. Inside it, failure messages could fall back to a dump of raw
// bytes.
[[maybe_unused]] static void PrintTo(const TVector3& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
[[maybe_unused]] static void PrintTo(const TQuaternion& q, std::ostream* os) {
  *os << "(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
}
[[maybe_unused]] static void PrintTo(const TMatrix& m, std::ostream* os) {
  // The matrix goes on one line, with commas inside a row, a semicolon after rows 0 to 2 and the
  // closing bracket after the last element. The identity starts as "[1, 0, 0, 0; 0, 1, 0, 0;".
  for (int r = 0; r < 4; ++r) {
    *os << (r == 0 ? "[" : " ");
    for (int c = 0; c < 4; ++c) *os << m(r, c) << (c < 3 ? ", " : r < 3 ? ";" : "]");
  }
}

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// An absolute tolerance per component, not a relative one. Near x = 2000 neighbouring floats are
// already more than 1e-4 apart, so test scenes need small coordinates or a wider tolerance passed
// in.
constexpr float kTolerance = 1e-4f;

template <typename T>
std::string Show(const T& value) {
  // AssertionResult streams with operator<<, which does not look for PrintTo. Going through
  // PrintToString makes the overloads above apply in hand-written failure messages too.
  return ::testing::PrintToString(value);
}

::testing::AssertionResult Near(const TVector3& a, const TVector3& e, float tol = kTolerance) {
  // A NaN in either vector makes its comparison false, so it ends in the failure branch and not in
  // a match.
  if (std::fabs(a.x - e.x) <= tol && std::fabs(a.y - e.y) <= tol && std::fabs(a.z - e.z) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << Show(a) << " differs from " << Show(e);
}

::testing::AssertionResult Near(const TMatrix& a, const TMatrix& e, float tol = kTolerance) {
  for (int i = 0; i < 16; ++i) {
    // The index i runs through the matrix row by row: i = 7 is row 1, column 3. The first element
    // out of tolerance ends the comparison, and the message shows both matrices whole.
    if (std::fabs(a(i / 4, i % 4) - e(i / 4, i % 4)) > tol) {
      return ::testing::AssertionFailure() << Show(a) << " differs from " << Show(e);
    }
  }
  return ::testing::AssertionSuccess();
}

// Compared as rotation matrices, so that q and -q count as the same rotation.
::testing::AssertionResult SameRotation(const TQuaternion& q, const TMatrix& rotation) {
  return Near(D3DXMatrixRotationQuaternion(q), rotation);
}

::testing::AssertionResult HasBounds(const TKXBoundingBox& box, const TVector3& min,
                                     const TVector3& max) {
  // Emptiness is asked first, so the corners of an empty box are never compared. After that the
  // box is judged by two opposite corners alone: index 0 as the minimum and index 6 as the
  // maximum.
  if (box.Empty) return ::testing::AssertionFailure() << "the box is empty";
  if (!Near(box.Corners[0], min) || !Near(box.Corners[6], max)) {
    return ::testing::AssertionFailure()
           << "box " << Show(box.Corners[0]) << " .. " << Show(box.Corners[6]) << ", expected "
           << Show(min) << " .. " << Show(max);
  }
  return ::testing::AssertionSuccess();
}

// For vectors inside the lambdas of a table, where braces would make the formatter unfold them.
TVector3 V(float x, float y, float z) {
  return {x, y, z};
}

TQuaternion AboutY(float degrees) {
  // The D3DX function takes radians, so 90 becomes pi / 2. With the row vectors used here, a
  // positive quarter turn about y takes +x to -z and +z to +x; the expected positions in the tests
  // below build on that.
  return D3DXQuaternionRotationAxis({0, 1, 0}, degrees * kPi / 180);
}

std::vector<std::string> ChildNames(const TKXNode& node) {
  std::vector<std::string> names;
  // The names come in slot order. Tests compare them as a list, because removing a child changes
  // the order of those that stay.
  for (int32_t i = 0; i < node.ChildCount(); ++i) names.push_back(node.Child(i)->Name);
  return names;
}

// The graph only passes the queue on to the objects.
TKXRenderQueue& OpaqueQueue() {
  // One queue serves the calls from all the tests. Nothing carries over between them through the
  // box objects, because their AddToRenderQueue writes to the log and leaves the queue alone.
  static TKXRenderQueue queue;
  return queue;
}

// An object with a box, picked by the default box test; it logs its destruction and what it is
// asked to draw.
class TBoxObject : public TKXSceneObject {
 public:
  TBoxObject(TKXSceneNode* node, std::string name, const TVector3& min, const TVector3& max,
             std::vector<std::string>* log = nullptr)
      : TKXSceneObject(node), Name(std::move(name)), Log(log) {
    // The base constructor has already attached the object to the node, before the box is known.
    // That works because attaching marks the node's bounds and no update runs until this
    // constructor is done, so the next update reads the finished box.
    SetFromMinMax(LocalBounds, min, max);
  }
  ~TBoxObject() override {
    // This body runs before the base destructor, so the name is logged before the object leaves
    // its node. Drawing writes to the same log, which is why tests clear it between an edit that
    // deletes and the drawing they check.
    if (Log) Log->push_back(Name);
  }

  bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
               TVector3& point) override {
    // Counted before the test itself, so a miss counts too. A count of 0 therefore proves that
    // picking never got as far as this object.
    ++RayTests;
    return TKXSceneObject::RayTest(origin, direction, normal, point);
  }
  void AddToRenderQueue(TKXSceneCamera&, TKXRenderQueue&) override {
    if (Log) Log->push_back(Name);
  }

  std::string Name;
  // Not owned and may be null. The vector has to outlive the object, so a test declares it before
  // the scene that owns the object; declared after, it would be gone when the scene's destruction
  // logs into it.
  std::vector<std::string>* Log;
  int RayTests = 0;
};

// A scene node that logs its destruction and counts its updates.
class TLoggedNode : public TKXSceneNode {
 public:
  TLoggedNode(const std::string& name, TKXNode* parent, std::vector<std::string>* log = nullptr)
      : TKXSceneNode(name, parent), Log(log) {}
  ~TLoggedNode() override {
    // The derived destructor runs before the base one, which frees the objects and children. A
    // node's own name is therefore logged ahead of everything it owned.
    if (Log) Log->push_back(Name);
  }

  bool Update(bool force) override {
    // Counts every call, also one that finds nothing to do. Tests can so tell a node that was
    // asked and had no change from a node that was never asked.
    ++UpdateCalls;
    return TKXSceneNode::Update(force);
  }

  std::vector<std::string>* Log;
  int UpdateCalls = 0;
};

// A camera that sees the boxes the test lets it see.
class TTestCamera : public TKXSceneCamera {
 public:
  // The function must not be empty, since calling an empty std::function throws. It receives the
  // boxes of nodes as well as those of objects, so a condition has to let the node's box through
  // for its objects to be reached.
  explicit TTestCamera(std::function<bool(const TKXBoundingBox&)> sees)
      : TKXSceneCamera(nullptr), Sees(std::move(sees)) {}

  // The three matrices are the same member, so the pointers are valid as long as the camera lives.
  // They have no part in visibility, which the function alone decides.
  const TMatrix* GetView() override { return &Identity; }
  const TMatrix* GetProjection() override { return &Identity; }
  const TMatrix* GetViewProjection() override { return &Identity; }
  bool IsBoxVisible(const TKXBoundingBox& box) override { return Sees(box); }

  std::function<bool(const TKXBoundingBox&)> Sees;
  TMatrix Identity = IdentityMatrix();
};

// One triangle, a = (0, 0, 0), b = (0, 1, 0), c = (1, 0, 0), facing -z, shared by two sub-meshes;
// the declared bounds are thicker than the triangle so that a ray can start inside them.
class TTriangleMesh : public TKXMesh {
 public:
  TTriangleMesh() : TKXMesh(nullptr, TKXHashString(), true) {
    Geometry = {0, 3};
    // Non-empty handles with no object: told apart by their owners, which is all the entity
    // passes on.
    for (int i = 0; i < 2; ++i) {
      // The aliasing constructor takes its ownership from the int and its pointer from the null.
      // Each handle thus has a control block of its own while get() gives null for both, so
      // comparing them with == would call two different materials equal.
      SubMeshes[i].Material = std::shared_ptr<IKXMaterial>(std::make_shared<int>(i),
                                                           static_cast<IKXMaterial*>(nullptr));
      SubMeshes[i].Indices = {i * 3, 3};
    }
  }

  // The geometry and the sub-meshes are handed out by address and live inside the mesh. The entity
  // test compares these addresses, so returning a copy would break it.
  TKXVertexGeometry* GetGeometry() override { return &Geometry; }
  int32_t GetSubMeshCount() const override { return 2; }
  TKXSubMesh* GetSubMesh(int32_t index) override { return &SubMeshes[index]; }
  TVector3 GetBoundsMin() const override { return {0, 0, -1}; }
  TVector3 GetBoundsMax() const override { return {1, 1, 1}; }
  bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal, TVector3& point,
               bool cull) const override {
    // The counter and the flag are mutable because RayTest is const. Together they show whether
    // the entity asked the mesh at all and which culling it asked for.
    ++Calls;
    LastCull = cull;
    const TVector3 a{0, 0, 0}, b{0, 1, 0}, c{1, 0, 0};
    // A miss returns before the outputs are written, so normal and point keep what the caller had
    // in them. On a hit the normal is the fixed -z of the front face, also when the ray came from
    // behind.
    const auto hit = RayTriangleIntersect(origin, direction, a, b, c, cull);
    if (!hit) return false;
    normal = {0, 0, -1};
    point = hit->Point;
    return true;
  }

  TKXVertexGeometry Geometry;
  TKXSubMesh SubMeshes[2];
  mutable int Calls = 0;
  mutable bool LastCull = true;
};

bool SameOwner(const std::shared_ptr<IKXMaterial>& a, const std::shared_ptr<IKXMaterial>& b) {
  // Two handles share an owner when neither sorts before the other. Their stored pointers cannot
  // decide it, as they are null in both.
  return !a.owner_before(b) && !b.owner_before(a);
}

// ---- ownership and structure --------------------------------------------------------------------

TEST(KXNode, RemoveChildMovesTheLastChildIntoTheGap) {
  struct Case {
    const char* name;
    int removed;
    std::vector<std::string> left;
  };
  // Removal does not keep the order: the last child fills the free slot. Taking A out of A, B, C
  // puts C in slot 0 and leaves C, B; taking C out leaves nothing to move.
  const Case cases[] = {
      {"first", 0, {"C", "B"}},
      {"middle", 1, {"A", "C"}},
      {"last", 2, {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKXNode parent("P", nullptr);
    // The constructor hands the new node to the parent, which then owns and deletes it. That is
    // why the result of new can be dropped here.
    for (const char* name : {"A", "B", "C"}) new TKXNode(name, &parent);
    // New nodes are marked for an update. Clearing those marks first means that the flags checked
    // below can come only from the removal.
    parent.Update(false);

    // The pointer has to be fetched before the removal, since afterwards the slot holds another
    // child or none. From the removal on the parent no longer deletes the node, so the unique_ptr
    // does.
    std::unique_ptr<TKXNode> removed(parent.Child(c.removed));  // the caller owns it now
    ASSERT_TRUE(parent.RemoveChild(removed.get()));
    EXPECT_EQ(ChildNames(parent), c.left);
    EXPECT_EQ(removed->Parent, nullptr);
    EXPECT_TRUE(removed->NeedsUpdate);  // its world values become its own
    EXPECT_FALSE(parent.NeedsUpdate);   // the siblings stay where they are
    // A node that is no child of this parent is answered with false, not with an exception.
    EXPECT_FALSE(parent.RemoveChild(removed.get()));
  }
}

TEST(KXNode, AddChildTakesTheNodeFromItsOldParentAndRefusesCycles) {
  TKXNode root("Root", nullptr);
  auto* p1 = new TKXNode("P1", &root);
  auto* p2 = new TKXNode("P2", &root);
  auto* child = new TKXNode("C", p1);

  // AddChild detaches the node from P1 by itself and returns the node it was given. The caller
  // must not remove it first, or it would own the node in between.
  EXPECT_EQ(p2->AddChild(child), child);
  EXPECT_EQ(child->Parent, p2);
  EXPECT_EQ(p1->ChildCount(), 0);
  EXPECT_EQ(ChildNames(*p2), std::vector<std::string>{"C"});

  EXPECT_THROW(child->AddChild(child), EInvalidArgument);
  EXPECT_THROW(child->AddChild(&root), EInvalidArgument);  // its own grandparent
  EXPECT_THROW(p2->AddChild(nullptr), EInvalidArgument);
  // The refused calls must leave the tree as it was. The checks come after all three throws, so a
  // detach done before the argument test would show here as a lost parent.
  EXPECT_EQ(child->Parent, p2);
  EXPECT_EQ(root.Parent, nullptr);
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"P1", "P2"}));
}

TEST(KXNode, FindNodeSearchesDepthFirstWithExactNames) {
  // Root "X" { A { B, X (deep) }, X (shallow) }: depth-first meets the deep one first.
  TKXNode root("X", nullptr);
  // Children are searched in the order of their slots, which here is the order of construction.
  // Building the shallow X before A would make it the first match.
  auto* a = new TKXNode("A", &root);
  auto* b = new TKXNode("B", a);
  auto* deep = new TKXNode("X", a);
  new TKXNode("X", &root);

  // The root is named X as well, yet the search starts with its children and so does not return
  // the node it was called on.
  EXPECT_EQ(root.FindNode("X"), deep);
  EXPECT_EQ(root.FindNode("B"), b);
  EXPECT_EQ(a->FindNode("X"), deep);
  EXPECT_EQ(root.FindNode("x"), nullptr);
  EXPECT_EQ(root.FindNode("C"), nullptr);
  EXPECT_EQ(b->FindNode("B"), nullptr);  // a node does not find itself
}

TEST(KXNode, DestructionFreesObjectsThenChildrenFromTheFirstSlot) {
  // Declared before the scene and therefore destroyed after it. S is still attached at the end of
  // the test and logs its name while the scene is torn down.
  std::vector<std::string> log;
  TKXScene scene;
  auto* n = new TLoggedNode("N", scene.Root(), &log);
  new TBoxObject(n, "n.1", {0, 0, 0}, {1, 1, 1}, &log);
  new TBoxObject(n, "n.2", {0, 0, 0}, {1, 1, 1}, &log);
  auto* a = new TLoggedNode("A", n, &log);
  new TBoxObject(a, "a.1", {0, 0, 0}, {1, 1, 1}, &log);
  new TLoggedNode("A1", a, &log);
  new TLoggedNode("B", n, &log);
  new TLoggedNode("C", n, &log);
  auto* sibling = new TLoggedNode("S", scene.Root(), &log);
  // After this the root's bounds are clean and hold the boxes below N. Only then does the empty
  // box checked at the end prove that deleting N marked the root again.
  scene.Root()->Update(false);

  // Deleting an attached node is allowed: its destructor takes it out of its parent, so the root
  // neither keeps the pointer nor deletes it a second time.
  delete n;

  // Each removal from the first slot moves the last child into it: A, then C, then B.
  EXPECT_EQ(log, (std::vector<std::string>{"N", "n.1", "n.2", "A", "a.1", "A1", "C", "B"}));
  EXPECT_EQ(ChildNames(*scene.Root()), std::vector<std::string>{"S"});
  EXPECT_EQ(sibling->Parent, scene.Root());
  scene.Root()->Update(false);
  EXPECT_TRUE(scene.Root()->WorldBounds.Empty);  // the boxes went with N
  // Whatever is still attached goes with the scene; AddressSanitizer reports any leak.
}

class TThrowingNode : public TKXSceneNode {
 public:
  explicit TThrowingNode(TKXNode* parent) : TKXSceneNode("Bad", parent) {
    // By now the base constructor is finished and the node hangs in its parent. C++ then runs the
    // base destructor and frees the memory, so the base destructor has to do the detaching,
    // without help from the derived class.
    throw std::runtime_error("construction failed");
  }
};

class TThrowingObject : public TKXSceneObject {
 public:
  explicit TThrowingObject(TKXSceneNode* node) : TKXSceneObject(node) {
    // The same situation for an object: the base part is attached when the exception leaves, and
    // the base destructor has to take it out of the node's list.
    throw std::runtime_error("construction failed");
  }
};

TEST(KXNode, FailedConstructionLeavesNoChildOrObjectBehind) {
  TKXScene scene;
  auto* node = new TKXSceneNode("N", scene.Root());
  new TBoxObject(node, "kept", {0, 0, 0}, {1, 1, 1});

  EXPECT_THROW(new TThrowingNode(node), std::runtime_error);
  EXPECT_THROW(new TThrowingObject(node), std::runtime_error);
  // A null mesh is refused by the constructor. The counts below include this attempt, so the node
  // must not be left holding a half-built entity.
  EXPECT_THROW(new TKXEntity(node, nullptr), EInvalidArgument);

  EXPECT_EQ(node->ChildCount(), 0);
  // ASSERT and not EXPECT, because the next line reads slot 0 and needs the list to hold
  // something.
  ASSERT_EQ(node->SceneObjects.Count, 1);
  EXPECT_EQ(static_cast<TBoxObject*>(node->SceneObjects[0])->Name, "kept");
  scene.Root()->Update(false);
  EXPECT_TRUE(HasBounds(node->WorldBounds, {0, 0, 0}, {1, 1, 1}));
}

TEST(KXNode, AttachObjectMovesTheObjectAndBothNodesFollowInTheirBounds) {
  TKXScene scene;
  auto* from = new TKXSceneNode("From", scene.Root());
  auto* to = new TKXSceneNode("To", scene.Root());
  // The offset makes the two nodes' world boxes differ. The same unit box reads 0..1 under From
  // and 10..11 under To, so a box measured with the old node's matrix would be noticed.
  to->SetPosition({10, 0, 0});
  auto* first = new TBoxObject(from, "first", {0, 0, 0}, {1, 1, 1});
  auto* second = new TBoxObject(from, "second", {0, 0, 0}, {2, 2, 2});
  auto* third = new TBoxObject(from, "third", {0, 0, 0}, {3, 3, 3});
  scene.Root()->Update(false);

  // Attaching elsewhere removes the object from its old node and marks the bounds of both. From
  // held first, second, third; with first gone, third fills slot 0.
  to->AttachObject(first);

  EXPECT_EQ(first->Node, to);
  ASSERT_EQ(from->SceneObjects.Count, 2);
  EXPECT_EQ(from->SceneObjects[0], third);  // unordered removal
  EXPECT_EQ(from->SceneObjects[1], second);
  ASSERT_EQ(to->SceneObjects.Count, 1);
  scene.Root()->Update(false);
  EXPECT_TRUE(HasBounds(from->WorldBounds, {0, 0, 0}, {3, 3, 3}));
  EXPECT_TRUE(HasBounds(to->WorldBounds, {10, 0, 0}, {11, 1, 1}));

  // This deletes the objects and does not merely detach them, so the pointer first must not be
  // used after it.
  to->DestroyObjects();
  EXPECT_EQ(to->SceneObjects.Count, 0);
  scene.Root()->Update(false);
  EXPECT_TRUE(to->WorldBounds.Empty);
}

TEST(KXScene, RootAndSceneMembership) {
  TKXScene scene;
  TKXSceneNode* root = scene.Root();
  EXPECT_EQ(root->Name, "Root");
  EXPECT_EQ(root->Scene, &scene);

  auto* child = new TKXSceneNode("C", root);
  auto* grandchild = new TKXSceneNode("G", child);
  EXPECT_EQ(child->Scene, &scene);
  EXPECT_EQ(grandchild->Scene, &scene);

  // Takes over the node before RemoveChild gives it up, so there is an owner while it is detached.
  // Handing it back uses release(), because the root owns it again once it is added.
  std::unique_ptr<TKXSceneNode> detached(child);
  root->RemoveChild(child);
  EXPECT_EQ(child->Scene, nullptr);
  EXPECT_EQ(grandchild->Scene, &scene);  // only the node passed on is touched
  root->AddChild(detached.release());
  EXPECT_EQ(child->Scene, &scene);

  // A plain node in between carries no scene.
  auto* plain = new TKXNode("Plain", root);
  // The scene comes from the direct parent and is not looked for further up. Plain hangs below the
  // scene's root, yet as a plain node it has no scene to pass on, so Below gets null.
  EXPECT_EQ((new TKXSceneNode("Below", plain))->Scene, nullptr);
}

// ---- change tracking ----------------------------------------------------------------------------

TEST(KXNode, UpdateVisitsOnlyTheChangedPath) {
  // Root { A { A1 }, B { B1 } }
  TLoggedNode root("Root", nullptr);
  auto* a = new TLoggedNode("A", &root);
  auto* a1 = new TLoggedNode("A1", a);
  auto* b = new TLoggedNode("B", &root);
  auto* b1 = new TLoggedNode("B1", b);
  a->SetPosition({10, 0, 0});
  // The first update places the new nodes and returns true. The counts it leaves are reset, so
  // those checked later belong to the later updates alone.
  EXPECT_TRUE(root.Update(false));
  auto resetCounts = [&] {
    for (TLoggedNode* n : {&root, a, a1, b, b1}) n->UpdateCalls = 0;
  };
  resetCounts();

  // Setting the value a node already has must not mark anything. If it did, code that writes its
  // position every frame would keep its whole path to the root busy.
  a1->SetPosition({0, 0, 0});  // the value it has
  EXPECT_FALSE(a1->NeedsUpdate);
  EXPECT_FALSE(root.ChildNeedsUpdate);
  EXPECT_FALSE(root.Update(false));
  // Counts are never negative, so a sum of 0 means that neither of the two was asked.
  EXPECT_EQ(a->UpdateCalls + b->UpdateCalls, 0);

  a1->SetPosition({1, 2, 3});
  EXPECT_TRUE(a->ChildNeedsUpdate);
  EXPECT_TRUE(root.ChildNeedsUpdate);
  EXPECT_FALSE(b->ChildNeedsUpdate);
  EXPECT_TRUE(root.Update(false));
  EXPECT_EQ(a1->UpdateCalls, 1);
  EXPECT_EQ(b->UpdateCalls, 0);  // an unchanged sibling is not even asked
  // A was not changed, but its kept world matrix still has to be used: A stands at x = 10 and A1
  // at 1 inside it, which makes 11.
  EXPECT_TRUE(Near(a1->WorldPosition, {11, 2, 3}));

  // The next change after an update is reported up again, and the walk up stops at the first
  // ancestor that already knows: B, marked itself, is not also told of B1.
  resetCounts();
  b->SetPosition({0, 0, 1});
  b1->SetPosition({0, 5, 0});
  EXPECT_TRUE(b->NeedsUpdate);
  EXPECT_FALSE(b->ChildNeedsUpdate);
  EXPECT_TRUE(root.ChildNeedsUpdate);
  EXPECT_TRUE(root.Update(false));
  EXPECT_EQ(a1->UpdateCalls, 0);
  EXPECT_TRUE(Near(b1->WorldPosition, {0, 5, 1}));
  for (TLoggedNode* n : {&root, a, a1, b, b1}) {
    // A flag left up after the update could make a later change stop on its way to the root, and
    // the update from the root would then miss it.
    EXPECT_FALSE(n->NeedsUpdate || n->ChildNeedsUpdate || n->ParentNotified) << n->Name;
  }
}

TEST(KXNode, OperationsMarkTheNodeOnlyWhenSomethingChanges) {
  // The scene owns the node and the node owns the object, so only the scene is a value here. The
  // raw pointers need no cleanup, and a case may delete the object because it detaches itself.
  struct Fixture {
    TKXScene Scene;
    TKXSceneNode* Node;
    TKXSceneObject* Object;
  };
  // What an operation marks: nothing, the transform (and so the subtree), or only the bounds.
  enum TMark { None, Moves, Bounds };
  struct Case {
    const char* name;
    std::function<void(Fixture&)> op;
    TMark marks;
  };
  // Positions start at (1, 0, 3), so y = 1e-17 is within the limit and ignored, while 2e-16
  // counts. The float after 3 is about 2.4e-7 away, far above that limit: away from zero even the
  // smallest step is a change.
  const Case cases[] = {
      {"same position", [](Fixture& f) { f.Node->SetPosition(V(1, 0, 3)); }, None},
      {"within 1e-16 of 0", [](Fixture& f) { f.Node->SetPosition(V(1, 1e-17f, 3)); }, None},
      {"beyond 1e-16 of 0", [](Fixture& f) { f.Node->SetPosition(V(1, 2e-16f, 3)); }, Moves},
      {"the next float",
       [](Fixture& f) { f.Node->SetPosition(V(1, 0, std::nextafter(3.0f, 4.0f))); }, Moves},
      {"infinite", [](Fixture& f) { f.Node->SetPosition(V(1, 0, INFINITY)); }, Moves},
      {"other position", [](Fixture& f) { f.Node->SetPosition(V(1, 0, 3.001f)); }, Moves},
      {"same orientation", [](Fixture& f) { f.Node->SetOrientation(IdentityQuaternion()); }, None},
      {"other orientation", [](Fixture& f) { f.Node->SetOrientation(AboutY(1)); }, Moves},
      {"same scale", [](Fixture& f) { f.Node->SetScale(V(2, 2, 2)); }, None},
      {"other scale", [](Fixture& f) { f.Node->SetScale(V(2, 2, 2.5f)); }, Moves},
      {"reset orientation when unrotated", [](Fixture& f) { f.Node->ResetOrientation(); }, None},
      {"reset position", [](Fixture& f) { f.Node->ResetPosition(); }, Moves},
      {"reset scale", [](Fixture& f) { f.Node->ResetScale(); }, Moves},
      {"same visibility", [](Fixture& f) { f.Node->SetVisible(true); }, None},
      {"hidden", [](Fixture& f) { f.Node->SetVisible(false); }, Bounds},
      {"object enabled again", [](Fixture& f) { f.Object->SetEnabled(true); }, None},
      {"object disabled", [](Fixture& f) { f.Object->SetEnabled(false); }, Bounds},
      {"object attached", [](Fixture& f) { new TBoxObject(f.Node, "new", V(0, 0, 0), V(1, 1, 1)); },
       Bounds},
      {"object freed", [](Fixture& f) { delete f.Object; }, Bounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scene for each case, as the operations change or delete what they are given and
    // would otherwise affect the cases after them.
    Fixture f;
    f.Node = new TKXSceneNode("N", f.Scene.Root());
    // The starting pose the table's "same" cases repeat. The orientation is left out and stays the
    // identity, which is why resetting it counts as no change.
    f.Node->SetTransform(TVector3{1, 0, 3}, std::nullopt, TVector3{2, 2, 2});
    f.Object = new TBoxObject(f.Node, "object", {0, 0, 0}, {1, 1, 1});
    f.Scene.Root()->Update(false);
    ASSERT_FALSE(f.Scene.Root()->ChildNeedsUpdate);

    c.op(f);
    EXPECT_EQ(f.Node->NeedsUpdate, c.marks == Moves);
    EXPECT_EQ(f.Node->BoundsNeedUpdate, c.marks == Bounds);
    EXPECT_EQ(f.Scene.Root()->ChildNeedsUpdate, c.marks != None);
    // The return value of the root's update has to agree with the marks: true exactly when the
    // operation marked something.
    EXPECT_EQ(f.Scene.Root()->Update(false), c.marks != None);
  }
}

TEST(KXNode, NodeMovedUnderACleanParentIsPlacedAtTheNextUpdate) {
  TKXNode root("Root", nullptr);
  auto* p1 = new TKXNode("P1", &root);
  p1->SetPosition({10, 0, 0});
  auto* p2 = new TKXNode("P2", &root);
  // The turn makes the new parent differ in more than its offset. A child placed with only the
  // parent's position would land at (1, 0, -5) and not at (0, 0, -6).
  p2->SetTransform(TVector3{0, 0, -5}, AboutY(90));
  auto* child = new TKXNode("C", p1);
  child->SetPosition({1, 0, 0});
  root.Update(false);
  ASSERT_TRUE(Near(child->WorldPosition, {11, 0, 0}));

  // The child is marked, not its new parent: its new siblings need no update.
  p2->AddChild(child);
  EXPECT_TRUE(child->NeedsUpdate);
  EXPECT_FALSE(p2->NeedsUpdate);
  root.Update(false);
  EXPECT_TRUE(Near(child->WorldPosition, {0, 0, -6}));  // a quarter turn about y takes +x to -z

  // A node created under a clean parent.
  auto* late = new TKXNode("Late", p1);
  late->SetPosition({0, 1, 0});
  root.Update(false);
  EXPECT_TRUE(Near(late->WorldPosition, {10, 1, 0}));
}

TEST(KXNode, ChangesInAWideTreeVisitOnlyTheChangedChildren) {
  // Root { P { 100 children with a unit box each, in a row along x } }, as a layout holds its
  // pieces. Each box is named after its node and logs when it is drawn.
  std::vector<std::string> log;  // before the scene: the boxes log their destruction into it
  TKXScene scene;
  auto* p = new TLoggedNode("P", scene.Root());
  std::vector<TLoggedNode*> children;
  for (int i = 0; i < 100; ++i) {
    auto* child = new TLoggedNode("C" + std::to_string(i), p);
    // Child i covers x from 2i to 2i + 1. The last one, at 198, gives the row its right edge of
    // 199, and C98 ends at 197, which becomes the edge once the last one moves in.
    child->SetPosition({static_cast<float>(i) * 2, 0, 0});
    new TBoxObject(child, child->Name, {0, 0, 0}, {1, 1, 1}, &log);
    children.push_back(child);
  }
  scene.Root()->Update(false);
  ASSERT_TRUE(HasBounds(p->WorldBounds, {0, 0, 0}, {199, 1, 1}));
  // Reading also resets, so each call gives the visits since the one before. The call right after
  // it throws away what building the tree has counted.
  auto visited = [&] {
    int count = 0;
    for (TLoggedNode* child : children) count += child->UpdateCalls;
    for (TLoggedNode* child : children) child->UpdateCalls = 0;
    return count;
  };
  visited();

  struct Step {
    const char* name;
    std::function<void()> op;
    // Removing a child costs no visits at all: the parent has to find its new bounds from what its
    // remaining children have kept, without updating them.
    int visits;  // child updates the root's update makes
    TVector3 min, max;
    std::vector<std::string> seen;  // drawn by a camera that sees only above y = 3 and left of -2
  };
  // The steps build on one another. C50 at y = 5 lifts the top to 6 and lowers it again; the last
  // child leaving x = 198 pulls the edge in to 197; New stretches the box to -5 only once it has a
  // box. The final move reaches 99 children: 100 plus New, less the two removed.
  const Step steps[] = {
      {"inner child moved up",
       [&] { children[50]->SetPosition(V(100, 5, 0)); },
       1,
       V(0, 0, 0),
       V(199, 6, 1),
       {"C50"}},
      {"inner child moved back",
       [&] { children[50]->SetPosition(V(100, 0, 0)); },
       1,
       V(0, 0, 0),
       V(199, 1, 1),
       {}},
      {"last child moved in",
       [&] { children[99]->SetPosition(V(10, 0, 0)); },
       1,
       V(0, 0, 0),
       V(197, 1, 1),
       {}},
      {"child added",
       [&] { children.push_back(new TLoggedNode("New", p)); },
       1,
       V(0, 0, 0),
       V(197, 1, 1),
       {}},
      {"box attached to the new child",
       [&] { new TBoxObject(children.back(), "New", V(-5, 0, 0), V(0, 1, 1), &log); },
       1,
       V(-5, 0, 0),
       V(197, 1, 1),
       {"New"}},
      {"inner child removed",
       [&] {
         delete children[20];
         // The list has to follow the tree, or visited() would read the deleted node. Erasing
         // shifts the later entries, so children[30] in the next step is C31; that one is an inner
         // child too, and hiding it leaves the box alone.
         children.erase(children.begin() + 20);
       },
       0,
       V(-5, 0, 0),
       V(197, 1, 1),
       {"New"}},
      {"inner child hidden",
       [&] { children[30]->SetVisible(false); },
       1,
       V(-5, 0, 0),
       V(197, 1, 1),
       {"New"}},
      {"the child at the edge removed",
       [&] {
         delete children.back();
         children.pop_back();
       },
       0,
       V(0, 0, 0),
       V(197, 1, 1),
       {}},
      {"the parent moved",
       [&] { p->SetPosition(V(0, 0, 10)); },
       99,
       V(0, 0, 10),
       V(197, 1, 11),
       {}},
  };
  // Culling asks the parent's box first, so a stale one hides what left it.
  TTestCamera camera(
      [](const TKXBoundingBox& box) { return box.Corners[6].y > 3 || box.Corners[0].x < -2; });
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.op();
    scene.Root()->Update(false);
    EXPECT_EQ(visited(), step.visits);
    EXPECT_TRUE(HasBounds(p->WorldBounds, step.min, step.max));
    EXPECT_TRUE(HasBounds(scene.Root()->WorldBounds, step.min, step.max));
    // Steps that delete a child also log the name of its box. Clearing here leaves only what the
    // next line draws.
    log.clear();
    // Pass 0 takes objects whatever passes they are in. The camera is asked about P's own box as
    // well, so a drawn name also proves that this box had grown to include the object.
    scene.Root()->CollectRenderables(camera, OpaqueQueue(), 0);
    EXPECT_EQ(log, step.seen);
  }
  log.clear();
}

// Bounds worked out from nothing, for comparison with what the updates kept.
TKXBoundingBox CountedBounds(TKXSceneNode& node) {
  // Starts empty and stays so when there is no enabled object and no visible child. Children are
  // counted in their own space and then brought into this node's space as whole boxes, level by
  // level. Uniting the transformed objects directly could give a tighter box under a turned child
  // and would not match the kept one.
  TKXBoundingBox box;
  for (TKXSceneObject* object : node.SceneObjects)
    if (object->Enabled) Merge(box, object->LocalBounds);
  // AsSceneNode gives null for a plain node, which is then skipped with all that hangs below it.
  for (int32_t i = 0; i < node.ChildCount(); ++i)
    if (TKXSceneNode* child = node.Child(i)->AsSceneNode(); child && child->Visible)
      Merge(box, TransformAligned(CountedBounds(*child), child->LocalMatrix));
  return box;
}

::testing::AssertionResult SameBounds(const TKXBoundingBox& kept, const TKXBoundingBox& counted) {
  if (kept.Empty != counted.Empty)
    return ::testing::AssertionFailure() << (kept.Empty ? "empty, expected a box" : "not empty");
  // Two empty boxes are equal whatever their corners hold, so the corners are compared only when
  // both boxes have content.
  if (kept.Empty) return ::testing::AssertionSuccess();
  return HasBounds(kept, counted.Corners[0], counted.Corners[6]);
}

// Every node's transform and bounds against an independent composition and count.
::testing::AssertionResult TreeIsConsistent(TKXSceneNode& node, const TMatrix& parentWorld) {
  // Scale, then turn, then move, in the order that row vectors meet them. The matrix is built from
  // the node's position, orientation and scale, so a stale LocalMatrix cannot hide an error.
  const TMatrix local = D3DXMatrixMultiply(
      D3DXMatrixMultiply(D3DXMatrixScaling(node.Scale.x, node.Scale.y, node.Scale.z),
                         D3DXMatrixRotationQuaternion(node.Orientation)),
      D3DXMatrixTranslation(node.Position.x, node.Position.y, node.Position.z));
  // The parent's matrix is the one this function composed on the way down, not the one the parent
  // node keeps. A wrong kept matrix is thus found at the node where it arises.
  const TMatrix world = D3DXMatrixMultiply(local, parentWorld);
  // Ten times the usual tolerance, as the matrices are multiplied up a chain of any depth and the
  // rounding errors add up.
  if (auto r = Near(node.WorldMatrix, world, 1e-3f); !r)
    return r << " (world of " << node.Name << ")";
  // The world position is the position through the parent's world matrix, to the bit.
  const TVector3 position =
      node.Parent ? D3DXVec3TransformCoord(node.Position, node.Parent->WorldMatrix) : node.Position;
  // A comparison of bytes, stricter than ==, since it also tells 0 from -0. It holds only while
  // the node computes the position by the same call on the same inputs.
  if (std::memcmp(&position, &node.WorldPosition, sizeof position) != 0)
    return ::testing::AssertionFailure() << "world position of " << node.Name;
  if (auto r = SameBounds(node.LocalBounds, CountedBounds(node)); !r)
    return r << " (local bounds of " << node.Name << ")";
  if (auto r = SameBounds(node.WorldBounds, TransformAligned(node.LocalBounds, node.WorldMatrix));
      !r)
    return r << " (world bounds of " << node.Name << ")";
  // Disabled objects are checked as well: they do not count towards the node's bounds but still
  // have a correct world box.
  for (TKXSceneObject* object : node.SceneObjects)
    if (auto r = SameBounds(object->WorldBounds(),
                            TransformAligned(object->LocalBounds, node.WorldMatrix));
        !r)
      return r << " (an object of " << node.Name << ")";
  for (int32_t i = 0; i < node.ChildCount(); ++i)
    if (TKXSceneNode* child = node.Child(i)->AsSceneNode())
      if (auto r = TreeIsConsistent(*child, world); !r) return r;
  return ::testing::AssertionSuccess();
}

TEST(KXSceneNode, BoundsStayExactThroughRandomEdits) {
  // Random moves, turns, scales, re-parenting, additions, removals, hiding, object changes and
  // updates of single subtrees (as entities update themselves), with the whole tree checked
  // against a fresh count after each root update. A few seeds, each its own tree.
  for (const unsigned seed : {20261219u, 7u, 1234567u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TKXScene scene;
    std::mt19937 random(seed);
    // Gives 0 to n - 1, so n has to be at least 1. Used as a condition, pick(3) is true in two
    // cases out of three and pick(2) in half of them.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto number = [&](float low, float high) {
      return std::uniform_real_distribution<float>(low, high)(random);
    };
    // Flat lists for drawing at random; the scene owns what they point to. The root is not among
    // the nodes, so no edit moves, hides or deletes it.
    std::vector<TKXSceneNode*> nodes;
    std::vector<TBoxObject*> objects;
    auto addBox = [&](TKXSceneNode* node) {
      // Braced values are evaluated from left to right, so the draws keep their order. As
      // arguments of an ordinary call they could be drawn in another order by another compiler,
      // and one seed would give different trees.
      const TVector3 low{number(-5, 5), number(-5, 5), number(-5, 5)};
      objects.push_back(new TBoxObject(node, "box", low, low + TVector3{1, 2, 1}));
    };
    auto addNode = [&](TKXNode* parent) {
      auto* node = new TKXSceneNode("N" + std::to_string(nodes.size()), parent);
      node->SetPosition({number(-20, 20), number(-2, 2), number(-20, 20)});
      if (pick(2)) addBox(node);
      nodes.push_back(node);
    };
    for (int i = 0; i < 30; ++i)
      addNode(nodes.empty() || !pick(3) ? scene.Root() : nodes[pick(nodes.size())]);
    // Forgets a deleted subtree's nodes and objects.
    auto forget = [&](TKXSceneNode* gone) {
      // Walks up from the node itself to the top, so the deleted node counts as inside its own
      // subtree.
      auto inside = [&](TKXNode* n) {
        for (; n; n = n->Parent)
          if (n == gone) return true;
        return false;
      };
      // The walk reads Node and Parent, so forgetting has to come before the delete. Afterwards
      // those links would belong to freed memory.
      std::erase_if(objects, [&](TBoxObject* o) { return inside(o->Node); });
      std::erase_if(nodes, [&](TKXSceneNode* n) { return inside(n); });
    };
    auto isBelow = [](TKXNode* n, TKXNode* ancestor) {
      // A node counts as below itself here. The re-parenting edit needs that, as it may draw the
      // same node twice.
      for (; n; n = n->Parent)
        if (n == ancestor) return true;
      return false;
    };
    struct TEdit {
      const char* name;
      std::function<void()> run;
    };
    const TEdit edits[] = {
        {"move",
         [&] {
           nodes[pick(nodes.size())]->SetPosition(
               {number(-30, 30), number(-3, 3), number(-30, 30)});
         }},
        {"nudge",
         [&] { nodes[pick(nodes.size())]->Translate(number(-1, 1), 0, number(-1, 1), tsWorld); }},
        {"turn", [&] { nodes[pick(nodes.size())]->SetOrientation(AboutY(number(-180, 180))); }},
        {"scale",
         [&] {
           // The factors stay between 0.5 and 2, so no matrix becomes singular. Unequal factors in
           // x and z under turned parents give sheared world matrices, which the bounds have to
           // follow too.
           nodes[pick(nodes.size())]->SetScale({number(0.5f, 2), 1, number(0.5f, 2)});
         }},
        {"hide or show",
         [&] {
           TKXSceneNode* n = nodes[pick(nodes.size())];
           n->SetVisible(!n->Visible);
         }},
        {"re-parent",
         [&] {
           TKXSceneNode* n = nodes[pick(nodes.size())];
           // The root is the target in about one case out of four. Without it subtrees would only
           // hang themselves below other nodes, and the tree would keep growing deeper.
           TKXSceneNode* to = pick(4) ? nodes[pick(nodes.size())] : scene.Root();
           // AddChild throws when a node would land in its own subtree, so such draws are skipped.
           if (!isBelow(to, n)) to->AddChild(n);
         }},
        {"add", [&] { addNode(pick(3) ? nodes[pick(nodes.size())] : scene.Root()); }},
        {"delete",
         [&] {
           if (nodes.size() < 10) return;
           TKXSceneNode* n = nodes[pick(nodes.size())];
           forget(n);
           delete n;
         }},
        {"object toggled",
         [&] {
           if (objects.empty()) return;
           TBoxObject* o = objects[pick(objects.size())];
           o->SetEnabled(!o->Enabled);
         }},
        {"object box changed",
         [&] {
           if (objects.empty()) return;
           TBoxObject* o = objects[pick(objects.size())];
           const TVector3 low{number(-5, 5), number(-5, 5), number(-5, 5)};
           // Writing LocalBounds directly tells nobody. The InvalidateBounds call that follows is
           // what marks the node; without it the next update would keep the old box.
           SetFromMinMax(o->LocalBounds, low, low + TVector3{2, 1, 1});
           o->Node->InvalidateBounds();
         }},
        {"object moved",
         [&] {
           if (objects.empty()) return;
           // The target may be the node the object is already attached to, so attaching it again
           // has to leave the tree consistent as well.
           nodes[pick(nodes.size())]->AttachObject(objects[pick(objects.size())]);
         }},
        {"box added", [&] { addBox(nodes[pick(nodes.size())]); }},
        {"subtree updated alone", [&] { nodes[pick(nodes.size())]->Update(false); }},
    };
    for (int step = 0; step < 3000; ++step) {
      const TEdit& edit = edits[pick(std::size(edits))];
      edit.run();
      // About two steps in three go on without an update. Marks therefore pile up, and edits meet
      // nodes that are still waiting from an earlier edit.
      if (pick(3)) continue;  // several edits before some updates
      // A subtree updated alone may have been placed while its ancestors were still waiting. The
      // update from the root has to place it again and must not take its cleared marks as proof
      // that it is current.
      scene.Root()->Update(false);
      ASSERT_TRUE(TreeIsConsistent(*scene.Root(), IdentityMatrix()))
          << "step " << step << " after " << edit.name;
      ASSERT_FALSE(scene.Root()->ChildNeedsUpdate || scene.Root()->NeedsUpdate);
    }
  }
}

// ---- transforms ---------------------------------------------------------------------------------

TEST(KXNode, WorldValuesOfAChainMatchAnIndependentComposition) {
  struct Level {
    TVector3 position, axis;
    float angle;
    TVector3 scale;
  };
  const Level levels[3] = {
      {{5, -2, 1}, {0, 1, 0}, 0.7f, {2, 2, 2}},
      {{1, 3, 0}, {1, 1, 0}, -1.1f, {1, 0.5f, 3}},
      {{0, 0, 4}, {0.3f, -1, 2}, 2.4f, {1.5f, 1, 0.25f}},
  };
  TKXNode root("L0", nullptr);
  TKXNode* nodes[3] = {&root, new TKXNode("L1", &root), nullptr};
  nodes[2] = new TKXNode("L2", nodes[1]);
  TMatrix world = IdentityMatrix();
  TMatrix rotation = IdentityMatrix();
  TVector3 scale{1, 1, 1};
  TMatrix locals[3];
  TMatrix worlds[3];
  TMatrix rotations[3];
  TVector3 scales[3];
  for (int i = 0; i < 3; ++i) {
    const Level& l = levels[i];
    nodes[i]->SetTransform(l.position, D3DXQuaternionRotationAxis(l.axis, l.angle), l.scale);
    // Row vectors: the child's transform comes first, then the parent's.
    const TMatrix turn = D3DXMatrixRotationAxis(l.axis, l.angle);
    // The expected matrices come from the axis and angle through D3DXMatrixRotationAxis, while the
    // node gets a quaternion, so the two sides do not share a rotation path.
    locals[i] = D3DXMatrixMultiply(D3DXMatrixMultiply(D3DXMatrixScaling(l.scale), turn),
                                   D3DXMatrixTranslation(l.position));
    world = worlds[i] = D3DXMatrixMultiply(locals[i], world);
    // The turns are multiplied on their own. The world matrix also holds the scales, from which a
    // rotation could not simply be read back.
    rotation = rotations[i] = D3DXMatrixMultiply(turn, rotation);
    // The world scale is the plain product of the components, whatever turns lie in between. For
    // the leaf that is (2 * 1 * 1.5, 2 * 0.5 * 1, 2 * 3 * 0.25) = (3, 1, 1.5).
    scale = scales[i] = {scale.x * l.scale.x, scale.y * l.scale.y, scale.z * l.scale.z};
  }
  root.Update(false);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(nodes[i]->Name);
    const TKXNode& n = *nodes[i];
    EXPECT_TRUE(Near(n.LocalMatrix, locals[i]));
    EXPECT_TRUE(Near(n.WorldMatrix, worlds[i]));
    EXPECT_TRUE(Near(D3DXMatrixMultiply(n.InverseLocalMatrix, n.LocalMatrix), IdentityMatrix()));
    EXPECT_TRUE(Near(D3DXMatrixMultiply(n.InverseWorldMatrix, n.WorldMatrix), IdentityMatrix()));
    EXPECT_TRUE(Near(n.WorldPosition, {worlds[i].m41, worlds[i].m42, worlds[i].m43}));
    EXPECT_TRUE(SameRotation(n.WorldOrientation, rotations[i]));
    EXPECT_TRUE(Near(n.WorldScale, scales[i]));
  }

  const TKXNode& leaf = *nodes[2];
  const TVector3 v{1, -2, 0.5f};
  // Local space needs no matrix, so the vector has to come back exactly, and EXPECT_EQ takes the
  // place of Near.
  EXPECT_EQ(leaf.TransformPoint(v, tsLocal), v);
  EXPECT_EQ(leaf.TransformNormal(v, tsLocal), v);
  EXPECT_TRUE(Near(leaf.TransformPoint(v, tsParent), D3DXVec3TransformCoord(v, locals[2])));
  EXPECT_TRUE(Near(leaf.TransformPoint(v, tsWorld), D3DXVec3TransformCoord(v, world)));
  // A normal is turned and scaled by the matrix itself and ignores its translation. The inverse
  // transpose is not used, so under a non-uniform scale the result need not stay perpendicular to
  // a surface.
  EXPECT_TRUE(Near(leaf.TransformNormal(v, tsParent), D3DXVec3TransformNormal(v, locals[2])));
  EXPECT_TRUE(Near(leaf.TransformNormal(v, tsWorld), D3DXVec3TransformNormal(v, world)));
}

// The inverses are worked out only when read, yet must be what inverting at every update gives:
// the current matrix's inverse, or after a singular matrix (a zero scale) the inverse of the last
// invertible one, whether or not anything read it in between.
TEST(KXNode, InversesFollowTheLastInvertibleMatrixWhenEverTheyAreRead) {
  struct Case {
    const char* Name;
    // Must be as long as ReadAfter: entry i of the one is the update after which entry i of the
    // other decides about reading.
    std::vector<float> Scales;  // one update per scale; 0 is singular
    std::vector<bool> ReadAfter;
    float Expected;  // the scale whose inverse is left; 0: none was ever invertible
  };
  // With scales 2, 4, 0 and no reading before the end, the inverse of scale 4 has to survive. A
  // node that only noted "stale" would find nothing but the singular matrix when it is read at
  // last.
  const Case cases[] = {
      {"read every time", {2, 4, 0}, {true, true, true}, 4},
      {"never read before the singular one", {2, 4, 0}, {false, false, true}, 4},
      {"read only the first", {2, 4, 0, 0}, {true, false, false, true}, 4},
      {"singular first", {0, 5}, {true, true}, 5},
      {"singular in between", {3, 0, 0, 5}, {false, false, false, true}, 5},
      {"only singular", {0, 0}, {false, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TKXNode parent("Eltern", nullptr);
    parent.SetPosition({1, 2, 3});
    auto* node = new TKXNode("Knoten", &parent);
    node->SetPosition({0, 0, 7});
    for (size_t i = 0; i < c.Scales.size(); ++i) {
      // Scaling x and y by 0 while z stays 1 is enough to make the matrix singular. The child's
      // world matrix contains the parent's and is singular along with it.
      parent.SetScale({c.Scales[i], c.Scales[i], 1});
      parent.Update(false);
      // The conversion to a matrix reference is the read that works the inverse out. The value is
      // thrown away, as only the moment of reading matters here.
      if (c.ReadAfter[i]) (void)static_cast<const TMatrix&>(node->InverseWorldMatrix);
    }
    if (c.Expected == 0) {
      EXPECT_EQ(static_cast<const TMatrix&>(parent.InverseWorldMatrix), IdentityMatrix());
      EXPECT_EQ(static_cast<const TMatrix&>(node->InverseWorldMatrix), IdentityMatrix());
      continue;
    }
    // The parent has no parent of its own, so this one matrix is its local and its world matrix,
    // and both inverses are checked against it.
    const TMatrix local = D3DXMatrixMultiply(D3DXMatrixScaling(c.Expected, c.Expected, 1),
                                             D3DXMatrixTranslation(1, 2, 3));
    EXPECT_TRUE(Near(D3DXMatrixMultiply(parent.InverseLocalMatrix, local), IdentityMatrix()));
    EXPECT_TRUE(Near(D3DXMatrixMultiply(parent.InverseWorldMatrix, local), IdentityMatrix()));
    // The child's own move by 7 comes first, then the parent's transform with the last scale that
    // could be inverted.
    const TMatrix world = D3DXMatrixMultiply(D3DXMatrixTranslation(0, 0, 7), local);
    EXPECT_TRUE(Near(D3DXMatrixMultiply(node->InverseWorldMatrix, world), IdentityMatrix()));
  }
}

// A parent turned 90° about y, scaled (2, 1, 1) and moved; a child at (1, 0, 0) turned 90° about
// z, all up to date.
struct TTurnedPair {
  TTurnedPair() {
    Parent.SetTransform(TVector3{0, 0, 10}, AboutY(90), TVector3{2, 1, 1});
    Child = new TKXNode("Child", &Parent);
    Child->SetTransform(TVector3{1, 0, 0}, D3DXQuaternionRotationAxis({0, 0, 1}, kPi / 2));
    // Moves and turns in world space read the kept world values and inverses, so the pair starts
    // up to date. The child's (1, 0, 0) is doubled to x = 2, turned to z = -2 and moved, so it
    // stands at (0, 0, 8).
    Parent.Update(false);
  }
  TKXNode Parent{"Parent", nullptr};
  TKXNode* Child;
};

TEST(KXNode, TranslateInEachSpace) {
  {
    TTurnedPair f;  // a quarter turn about z takes the child's +x to +y
    f.Child->Translate({1, 0, 0}, tsLocal);
    EXPECT_TRUE(Near(f.Child->Position, {1, 1, 0}));
    EXPECT_TRUE(f.Child->NeedsUpdate);
  }
  {
    TTurnedPair f;
    // In the parent's space the vector is added to the position as it is. The child's own turn
    // plays no part.
    f.Child->Translate(1, 0, 0, tsParent);
    EXPECT_TRUE(Near(f.Child->Position, {2, 0, 0}));
  }
  // A world move has to be taken back through the parent's turn and scale. World (0, 0, -3) is the
  // parent's +x, doubled by its scale, so the child's position grows by 1.5 in x, from 1 to 2.5.
  for (const TVector3& move : {TVector3{0, 0, -3}, TVector3{2, 1, 0}}) {
    TTurnedPair f;
    // A copy, because the update overwrites WorldPosition in place.
    const TVector3 before = f.Child->WorldPosition;
    f.Child->Translate(move, tsWorld);
    f.Parent.Update(false);
    EXPECT_TRUE(Near(f.Child->WorldPosition, before + move)) << Show(move);
  }
  TKXNode root("Root", nullptr);
  // Without a parent, world space is the space of the position itself, so the result is exact.
  root.Translate({1, 2, 3}, tsWorld);
  EXPECT_EQ(root.Position, (TVector3{1, 2, 3}));
}

TEST(KXNode, RotateAroundKeepsThePivotInPlace) {
  // The parent's scale is uniform here: under a non-uniform scale a world rotation is not a
  // rotation of the child's own axes.
  const TQuaternion quarter = AboutY(90);
  const TMatrix quarterMatrix = D3DXMatrixRotationY(kPi / 2);
  for (const TKXTransformSpace space : {tsLocal, tsParent, tsWorld}) {
    SCOPED_TRACE(space);
    TKXNode parent("Parent", nullptr);
    parent.SetTransform(TVector3{5, 0, 0}, D3DXQuaternionRotationAxis({1, 0, 0}, 0.5f),
                        TVector3{2, 2, 2});
    auto* node = new TKXNode("Node", &parent);
    node->SetTransform(TVector3{1, 2, 3}, D3DXQuaternionRotationAxis({0, 0, 1}, 0.7f));
    parent.Update(false);

    // The pivot as a point of the node, and where that point is in the pivot's space.
    const TVector3 pivot{1, 1, -2};
    TVector3 nodePoint = pivot;
    // The pivot is given in the space under test. Taking it through the matching inverse finds the
    // point of the node that lies there, and that point can be followed through the rotation.
    if (space == tsParent) nodePoint = D3DXVec3TransformCoord(pivot, node->InverseLocalMatrix);
    if (space == tsWorld) nodePoint = D3DXVec3TransformCoord(pivot, node->InverseWorldMatrix);
    // For a local pivot the place is measured in the parent's space. Measured in the node's own
    // space, the point would have the same coordinates whatever the rotation did.
    const TKXTransformSpace placeSpace = space == tsLocal ? tsParent : space;
    const TVector3 placed = node->TransformPoint(nodePoint, placeSpace);
    // Both rotations are taken before the call changes them; they are the base of the expected
    // products below.
    const TMatrix localBefore = D3DXMatrixRotationQuaternion(node->Orientation);
    const TMatrix worldBefore = D3DXMatrixRotationQuaternion(node->WorldOrientation);

    node->RotateAround(quarter, pivot, space);
    // TransformPoint reads the matrices of the last update, so without this line it would still
    // give the old place and the pivot check would pass for any result.
    parent.Update(false);

    EXPECT_TRUE(Near(node->TransformPoint(nodePoint, placeSpace), placed));
    // Row vectors: a turn in the node's own axes comes first, a turn in the parent's or the
    // world's axes after the node's orientation.
    if (space == tsLocal) {
      EXPECT_TRUE(SameRotation(node->Orientation, D3DXMatrixMultiply(quarterMatrix, localBefore)));
    } else if (space == tsParent) {
      EXPECT_TRUE(SameRotation(node->Orientation, D3DXMatrixMultiply(localBefore, quarterMatrix)));
    } else {
      EXPECT_TRUE(
          SameRotation(node->WorldOrientation, D3DXMatrixMultiply(worldBefore, quarterMatrix)));
    }

    // Rotate turns the node about its own origin.
    const TVector3 origin = node->WorldPosition;
    node->Rotate(quarter, space);
    parent.Update(false);
    EXPECT_TRUE(Near(node->WorldPosition, origin));
  }
}

TEST(KXNode, SetWorldValuesUnderATransformedParent) {
  TKXNode parent("Parent", nullptr);
  parent.SetTransform(TVector3{3, 4, 5}, AboutY(90), TVector3{2, 4, 0.5f});
  auto* child = new TKXNode("Child", &parent);
  parent.Update(false);

  const TVector3 position{1, 2, 3};
  const TQuaternion orientation = D3DXQuaternionRotationAxis({1, 2, 3}, 0.8f);
  child->SetWorldPosition(position);
  child->SetWorldOrientation(orientation);
  child->SetWorldScale({4, 4, 4});
  // Readable at once, before any update.
  EXPECT_EQ(child->WorldPosition, position);
  EXPECT_EQ(child->WorldOrientation, orientation);
  EXPECT_EQ(child->WorldScale, (TVector3{4, 4, 4}));
  // The local scale is the wanted one divided by the parent's: 4 / 2, 4 / 4 and 4 / 0.5.
  EXPECT_TRUE(Near(child->Scale, {2, 1, 8}));

  parent.Update(false);
  EXPECT_TRUE(Near(child->WorldPosition, position));
  EXPECT_TRUE(Near(child->TransformPoint({0, 0, 0}, tsWorld), position));
  EXPECT_TRUE(SameRotation(child->WorldOrientation, D3DXMatrixRotationQuaternion(orientation)));
  EXPECT_TRUE(Near(child->WorldScale, {4, 4, 4}));

  // Where the parent's scale is 0 the component is taken as it is.
  parent.SetScale({0, 2, 1});
  parent.Update(false);
  // Dividing by the parent's x of 0 would give infinity, so that component is copied: (3, 4, 5)
  // becomes 3, 4 / 2 = 2 and 5 / 1 = 5.
  child->SetWorldScale({3, 4, 5});
  EXPECT_TRUE(Near(child->Scale, {3, 2, 5}));

  TKXNode root("Root", nullptr);
  root.SetWorldPosition(position);
  root.SetWorldOrientation(orientation);
  root.SetWorldScale({2, 3, 4});
  EXPECT_EQ(root.Position, position);
  EXPECT_EQ(root.Orientation, orientation);
  EXPECT_EQ(root.Scale, (TVector3{2, 3, 4}));
}

TEST(KXNode, SetTransformSetsWhatIsGiven) {
  const TQuaternion quarter = AboutY(90);
  struct Case {
    const char* name;
    std::optional<TVector3> position;
    std::optional<TQuaternion> orientation;
    std::optional<TVector3> scale, pivot;
    TVector3 expectedPosition;
    TQuaternion expectedOrientation;
    TVector3 expectedScale;
  };
  const TVector3 start{7, 8, 9};
  const TQuaternion startTurn = AboutY(30);
  const TVector3 moved{1, 2, 3};
  const TVector3 pivot{1, 0, 0};
  // Empty braces mean "not given". A pivot without an orientation has no effect. With one, the
  // quarter turn takes the point (1, 0, 0) to (0, 0, -1); the difference of (1, 0, 1) is added to
  // the position (1, 2, 3) and gives (2, 2, 4).
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, start, startTurn, {1, 1, 1}},
      {"position", moved, {}, {}, {}, moved, startTurn, {1, 1, 1}},
      {"scale", {}, {}, TVector3{2, 3, 4}, {}, start, startTurn, {2, 3, 4}},
      {"orientation", {}, quarter, {}, {}, start, quarter, {1, 1, 1}},
      {"pivot alone", {}, {}, {}, pivot, start, startTurn, {1, 1, 1}},
      // Turned about the local point (1, 0, 0) from the unrotated pose: that point, which was at
      // position + (1, 0, 0), stays there, so the origin moves to position + (1, 0, 1).
      {"about a pivot", moved, quarter, {}, pivot, {2, 2, 4}, quarter, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKXNode node("N", nullptr);
    node.SetPosition(start);
    // A start that is not the identity shows whether an orientation left out is kept. It also
    // shows that the turn about a pivot replaces the old one and is not added to it.
    node.SetOrientation(startTurn);
    node.SetTransform(c.position, c.orientation, c.scale, c.pivot);
    EXPECT_TRUE(Near(node.Position, c.expectedPosition));
    EXPECT_TRUE(
        SameRotation(node.Orientation, D3DXMatrixRotationQuaternion(c.expectedOrientation)));
    EXPECT_EQ(node.Scale, c.expectedScale);
  }
}

// ---- bounds -------------------------------------------------------------------------------------

TEST(KXSceneNode, BoundsUniteEnabledObjectsAndVisibleChildren) {
  TKXScene scene;
  // N at (10, 0, 0), a quarter turn about y: node (x, y, z) lands at (10 + z, y, -x).
  auto* n = new TKXSceneNode("N", scene.Root());
  n->SetTransform(TVector3{10, 0, 0}, AboutY(90));
  auto* shown = new TBoxObject(n, "shown", {0, 0, 0}, {1, 2, 3});
  auto* off = new TBoxObject(n, "off", {100, 100, 100}, {101, 101, 101});
  // Its box lies far outside the others, so counting it by mistake would change the bounds at
  // once.
  off->SetEnabled(false);
  // C inside N at (0, 0, 5), scale 2: its unit box covers (0..2, 0..2, 5..7) in N.
  auto* c = new TKXSceneNode("C", n);
  c->SetTransform(TVector3{0, 0, 5}, std::nullopt, TVector3{2, 2, 2});
  new TBoxObject(c, "child", {0, 0, 0}, {1, 1, 1});
  scene.Root()->Update(false);

  // Shown's box reaches (1, 2, 3) and C's reaches (2, 2, 7), so the union ends at (2, 2, 7). In
  // the world z becomes x + 10 and x becomes -z, which gives 10..17 and -2..0.
  EXPECT_TRUE(HasBounds(n->LocalBounds, {0, 0, 0}, {2, 2, 7}));
  EXPECT_TRUE(HasBounds(n->WorldBounds, {10, 0, -2}, {17, 2, 0}));
  EXPECT_TRUE(HasBounds(scene.Root()->LocalBounds, {10, 0, -2}, {17, 2, 0}));
  EXPECT_TRUE(HasBounds(shown->WorldBounds(), {10, 0, -1}, {13, 2, 0}));
  // A disabled object still gets its world box; it only does not count.
  EXPECT_TRUE(HasBounds(off->WorldBounds(), {110, 100, -101}, {111, 101, -100}));

  c->SetVisible(false);
  scene.Root()->Update(false);
  EXPECT_TRUE(HasBounds(n->LocalBounds, {0, 0, 0}, {1, 2, 3}));
  EXPECT_TRUE(HasBounds(c->LocalBounds, {0, 0, 0}, {1, 1, 1}));  // kept up to date all the same

  // Nothing enabled and nothing visible below: empty all the way up.
  shown->SetEnabled(false);
  scene.Root()->Update(false);
  EXPECT_TRUE(n->LocalBounds.Empty);
  EXPECT_TRUE(n->WorldBounds.Empty);
  EXPECT_TRUE(scene.Root()->WorldBounds.Empty);
}

// ---- picking ------------------------------------------------------------------------------------

TEST(KXScene, PickFromInsideANodesBoxStillTestsItsObjects) {
  TKXScene scene;
  auto* n = new TKXSceneNode("N", scene.Root());
  new TBoxObject(n, "around", {-10, -10, -10}, {10, 10, 10});
  auto* ahead = new TBoxObject(n, "ahead", {4, -1, -1}, {5, 1, 1});

  TVector3 normal, point;
  TKXSceneObject* object = nullptr;
  // No update was called, so Pick has to bring the bounds up to date itself before it can find
  // anything. The ray starts inside the node's box; that must not rule the node out, although an
  // object's own box is not hit from inside.
  ASSERT_TRUE(scene.Pick({0, 0, 0}, {1, 0, 0}, normal, point, object));
  EXPECT_EQ(object, ahead);  // the box around the origin is seen from inside and not hit
  EXPECT_TRUE(Near(point, {4, 0, 0}));
  EXPECT_TRUE(Near(normal, {-1, 0, 0}));
}

TEST(KXScene, PickReportsTheNearestHitWhateverTheOrder) {
  struct Case {
    const char* name;
    bool sameNode;
    bool nearFirst;
  };
  const Case cases[] = {
      {"one node, near object first", true, true},
      {"one node, far object first", true, false},
      {"two nodes, near node first", false, true},
      {"two nodes, far node first", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKXScene scene;
    TKXSceneNode* first = new TKXSceneNode("First", scene.Root());
    // With one node both names mean the same node, so the code below can attach to first and
    // second without a case of its own.
    TKXSceneNode* second = c.sameNode ? first : new TKXSceneNode("Second", scene.Root());
    const TVector3 nearMin{3, -1, -1}, nearMax{4, 1, 1}, farMin{6, -1, -1}, farMax{7, 1, 1};
    TBoxObject* nearObject;
    TBoxObject* farObject;
    // The order of creation is the order of the slots. Both orders are tried, so neither the first
    // nor the last hit found can pass for the nearest one.
    if (c.nearFirst) {
      nearObject = new TBoxObject(first, "near", nearMin, nearMax);
      farObject = new TBoxObject(second, "far", farMin, farMax);
    } else {
      farObject = new TBoxObject(first, "far", farMin, farMax);
      nearObject = new TBoxObject(second, "near", nearMin, nearMax);
    }

    TVector3 normal, point;
    TKXSceneObject* object = nullptr;
    ASSERT_TRUE(scene.Pick({-10, 0, 0}, {1, 0, 0}, normal, point, object));
    EXPECT_EQ(object, nearObject);
    EXPECT_TRUE(Near(point, {3, 0, 0}));
    EXPECT_TRUE(Near(normal, {-1, 0, 0}));
    // A node whose box starts beyond the best hit so far is not searched.
    if (!c.sameNode && c.nearFirst) {
      EXPECT_EQ(farObject->RayTests, 0);
    }
  }
}

TEST(KXScene, PickSkipsInvisibleNodesAndNodesWithOnlyDisabledObjects) {
  for (const bool hide : {true, false}) {
    SCOPED_TRACE(hide ? "invisible node in front" : "disabled object in front");
    TKXScene scene;
    auto* front = new TKXSceneNode("Front", scene.Root());
    auto* blocker = new TBoxObject(front, "blocker", {1, -1, -1}, {2, 1, 1});
    auto* behind =
        new TBoxObject(new TKXSceneNode("Behind", scene.Root()), "behind", {5, -1, -1}, {6, 1, 1});
    if (hide) {
      front->SetVisible(false);
    } else {
      blocker->SetEnabled(false);
    }

    TVector3 normal, point;
    TKXSceneObject* object = nullptr;
    ASSERT_TRUE(scene.Pick({-10, 0, 0}, {1, 0, 0}, normal, point, object));
    EXPECT_EQ(object, behind);
    EXPECT_EQ(blocker->RayTests, 0);
    // Disabling the one object leaves the node with an empty box, which rules it out as a whole. A
    // hidden node keeps its own bounds, so its box is not expected to be empty.
    if (!hide) {
      EXPECT_TRUE(front->WorldBounds.Empty);
    }
  }
}

TEST(KXScene, PickGivesWorldPointAndUnnormalisedWorldNormal) {
  TKXScene scene;
  // Scale 2, a quarter turn about y, then (0, 0, 10): node (x, y, z) lands at
  // (2z, 2y, 10 - 2x), so the unit box covers (0..2, 0..2, 8..10) and its +x face is at z = 8.
  auto* n = new TKXSceneNode("N", scene.Root());
  n->SetTransform(TVector3{0, 0, 10}, AboutY(90), TVector3{2, 2, 2});
  auto* box = new TBoxObject(n, "box", {0, 0, 0}, {1, 1, 1});

  TVector3 normal, point;
  TKXSceneObject* object = nullptr;
  ASSERT_TRUE(scene.Pick({1, 1, -5}, {0, 0, 1}, normal, point, object));
  EXPECT_EQ(object, box);
  EXPECT_TRUE(Near(point, {1, 1, 8}));
  // The local normal (1, 0, 0) goes through the world matrix with its scale, so it arrives with
  // length 2. Callers who need unit length have to normalise it.
  EXPECT_TRUE(Near(normal, {0, 0, -2}));

  // A miss clears a result left from before.
  object = box;
  EXPECT_FALSE(scene.Pick({1, 1, -5}, {0, 0, -1}, normal, point, object));
  EXPECT_EQ(object, nullptr);
}

// ---- drawing ------------------------------------------------------------------------------------

TEST(KXSceneNode, CollectRenderablesFiltersByPassVisibilityAndCamera) {
  std::vector<std::string> log;
  TKXScene scene;
  // Shown { all, pass1, pass23, disabled; Inner { pass3 } }, Hidden { hidden }, Far { far }
  auto* shown = new TKXSceneNode("Shown", scene.Root());
  new TBoxObject(shown, "all", {0, 0, 0}, {1, 1, 1}, &log);
  auto* pass1 = new TBoxObject(shown, "pass1", {0, 0, 0}, {1, 1, 1}, &log);
  // The pass flags start out true, as the object "all" shows by turning up in passes 1, 2 and 3.
  // The others are made by switching flags off.
  pass1->InPass2 = pass1->InPass3 = false;
  auto* pass23 = new TBoxObject(shown, "pass23", {0, 0, 0}, {1, 1, 1}, &log);
  pass23->InPass1 = false;
  new TBoxObject(shown, "disabled", {0, 0, 0}, {1, 1, 1}, &log);
  // Slot 3 is the fourth object attached, the one named "disabled"; attaching one before it would
  // switch off the wrong object.
  shown->SceneObjects[3]->SetEnabled(false);
  auto* pass3 =
      new TBoxObject(new TKXSceneNode("Inner", shown), "pass3", {0, 0, 0}, {1, 1, 1}, &log);
  pass3->InPass1 = pass3->InPass2 = false;
  auto* hidden = new TKXSceneNode("Hidden", scene.Root());
  new TBoxObject(hidden, "hidden", {0, 0, 0}, {1, 1, 1}, &log);
  hidden->SetVisible(false);
  new TBoxObject(new TKXSceneNode("Far", scene.Root()), "far", {100, 0, 0}, {101, 1, 1}, &log);
  scene.Root()->Update(false);
  // Sees whatever starts left of x = 50.
  TTestCamera camera([](const TKXBoundingBox& box) { return box.Corners[0].x < 50; });

  struct Case {
    int32_t pass;
    std::vector<std::string> taken;
  };
  // Pass 0 ignores the pass flags, and numbers outside 0 to 3 take nothing. The lists also fix the
  // order: a node's own objects come before those of its children, so pass3 from Inner is last.
  const Case cases[] = {
      {0, {"all", "pass1", "pass23", "pass3"}},
      {1, {"all", "pass1"}},
      {2, {"all", "pass23"}},
      {3, {"all", "pass23", "pass3"}},
      {4, {}},
      {-1, {}},
  };
  for (const Case& c : cases) {
    log.clear();
    scene.Root()->CollectRenderables(camera, OpaqueQueue(), c.pass);
    EXPECT_EQ(log, c.taken) << "pass " << c.pass;
  }

  // With a camera that sees no box nothing may be queued, although pass 0 would take any enabled
  // object.
  TTestCamera blind([](const TKXBoundingBox&) { return false; });
  log.clear();
  scene.Root()->CollectRenderables(blind, OpaqueQueue(), 0);
  EXPECT_TRUE(log.empty());
  log.clear();  // the objects log their destruction into it from here on
}

// ---- entities -----------------------------------------------------------------------------------

TEST(KXSceneEntity, OneSubEntityPerSubMeshDrawnAtTheNodesWorldMatrix) {
  TKXScene scene;
  auto* node = new TKXSceneNode("N", scene.Root());
  node->SetPosition({1, 2, 3});
  auto mesh = std::make_shared<TTriangleMesh>();
  auto* entity = new TKXEntity(node, mesh);
  scene.Root()->Update(false);

  EXPECT_EQ(entity->Node, node);
  EXPECT_EQ(entity->Mesh, mesh);
  EXPECT_TRUE(HasBounds(entity->LocalBounds, {0, 0, -1}, {1, 1, 1}));
  EXPECT_TRUE(HasBounds(node->WorldBounds, {1, 2, 2}, {2, 3, 4}));
  ASSERT_EQ(entity->SubEntities.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TKXSubEntity& sub = *entity->SubEntities[i];
    EXPECT_EQ(sub.Entity, entity);
    // Compared by owner, because the handles hold null pointers and would look equal for either
    // sub-mesh.
    EXPECT_TRUE(SameOwner(sub.Material, mesh->SubMeshes[i].Material));
    EXPECT_EQ(sub.VertexGeometry, &mesh->Geometry);
    EXPECT_EQ(sub.IndexGeometry, &mesh->SubMeshes[i].Indices);
    EXPECT_EQ(sub.PrimitiveType, 4);
    // Preset to values no right answer has, so a call that leaves its outputs alone fails the
    // checks.
    const TMatrix* matrices = nullptr;
    int32_t count = -1;
    sub.GetWorldMatrices(matrices, count);
    // The sub-entity hands out the address of the node's own matrix and not a copy. It follows
    // later updates by itself and is valid only while the node exists.
    EXPECT_EQ(matrices, &node->WorldMatrix);
    EXPECT_EQ(count, 1);
  }
  // Shows that the owner check above can tell the two sub-meshes apart; a material given to both
  // would fail here.
  EXPECT_FALSE(SameOwner(entity->SubEntities[0]->Material, entity->SubEntities[1]->Material));

  TKXEntity detached(nullptr, mesh);
  // Preset to a real matrix this time, so the null for an entity without a node has to be written
  // by the call.
  const TMatrix* matrices = &node->WorldMatrix;
  int32_t count = -1;
  detached.SubEntities[0]->GetWorldMatrices(matrices, count);
  EXPECT_EQ(matrices, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(KXSceneEntity, RayTestAsksTheMeshOnlyWhenTheBoxIsHit) {
  auto mesh = std::make_shared<TTriangleMesh>();
  TKXEntity entity(nullptr, mesh);  // box (0, 0, -1) .. (1, 1, 1), triangle at z = 0
  struct Case {
    const char* name;
    TVector3 origin, direction;
    bool hit;
    bool meshAsked;
    TVector3 point;
  };
  // The triangle ends at x + y = 1, so (0.75, 0.75) hits the box but misses it. A ray starting
  // inside the box does not hit the box, so the mesh is not asked even though the triangle lies
  // ahead.
  const Case cases[] = {
      {"front of the triangle", {0.25f, 0.25f, -5}, {0, 0, 1}, true, true, {0.25f, 0.25f, 0}},
      {"back, not culled", {0.25f, 0.25f, 5}, {0, 0, -1}, true, true, {0.25f, 0.25f, 0}},
      {"box hit, triangle missed", {0.75f, 0.75f, -5}, {0, 0, 1}, false, true, {}},
      {"from inside the box", {0.25f, 0.25f, -0.5f}, {0, 0, 1}, false, false, {}},
      {"box missed", {3, 3, -5}, {0, 0, 1}, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh->Calls = 0;
    TVector3 normal, point;
    ASSERT_EQ(entity.RayTest(c.origin, c.direction, normal, point), c.hit);
    EXPECT_EQ(mesh->Calls, c.meshAsked ? 1 : 0);
    // LastCull starts as true, so false in the first case can come only from the entity asking for
    // a test without culling.
    if (c.meshAsked) {
      EXPECT_FALSE(mesh->LastCull);
    }
    if (!c.hit) continue;
    EXPECT_TRUE(Near(point, c.point));
    EXPECT_EQ(normal, (TVector3{0, 0, -1}));  // the mesh's answer, not the box face's
  }
}

TEST(KXSceneEntity, ScenePickFindsTheEntityThroughItsNode) {
  TKXScene scene;
  auto* node = new TKXSceneNode("N", scene.Root());
  node->SetTransform(TVector3{0, 0, 10}, std::nullopt, TVector3{4, 4, 4});
  // The entity holds the one reference to this mesh, and the scene frees both through the node.
  auto* entity = new TKXEntity(node, std::make_shared<TTriangleMesh>());

  TVector3 normal, point;
  TKXSceneObject* object = nullptr;
  ASSERT_TRUE(scene.Pick({1, 1, 0}, {0, 0, 1}, normal, point, object));
  EXPECT_EQ(object, entity);
  EXPECT_TRUE(Near(point, {1, 1, 10}));
  // The mesh's normal (0, 0, -1) is scaled by 4 like any other vector. The triangle covers x + y
  // up to 4 in the world, so the first ray at (1, 1) is inside and the next one, with a sum of
  // 4.5, hits only the box.
  EXPECT_TRUE(Near(normal, {0, 0, -4}));
  EXPECT_FALSE(scene.Pick({3.5f, 1, 0}, {0, 0, 1}, normal, point, object));  // past the diagonal
}

}  // namespace
