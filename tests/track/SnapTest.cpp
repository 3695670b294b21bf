// Snapping, the chain solver, the track tool driven by mouse messages, terrain adaptation.
#include <cmath>

#include "KXMathUtils.h"
#include "TrackFixture.h"
#include "core/RREntityGroup.h"
#include "track/RRTrackModifier.h"

namespace N = RREntityClassName;

namespace {

constexpr float Deg30 = 0.5235988f;
// Where the end of three straights of 20 gets with the joints turned by 0.05, 0.1 and 0.15 rad
// from the anchor on; the solver gets within its tolerance there well inside its iterations.
const TVector3 ReachableEnd{20 * (std::sin(0.05f) + std::sin(0.15f) + std::sin(0.3f)), 0,
                            20 * (std::cos(0.05f) + std::cos(0.15f) + std::cos(0.3f))};

class TRayView : public IRRRenderView {
 public:
  bool GetPickRay(TVector3& origin, TVector3& direction) override {
    origin = Origin;
    direction = D3DXVec3Normalize(Direction);
    return true;
  }
  TVector3 Origin{0, 1000, 0};
  TVector3 Direction{0, -1, 0};
};

class SnapFixture : public ::testing::Test {
 protected:
  SnapFixture() : Root(new TKXSceneNode("Project", Scene.Root())) {
    Manager = std::make_unique<TRREntityManager>(Host, *Root, &View);
  }
  ~SnapFixture() override {
    delete Root;
    Manager.reset();
  }

  TRRTrack* Make(const TRREntityDescription& description, const TVector3& position = {},
                 const TQuaternion& rotation = IdentityQuaternion()) {
    auto* track = dynamic_cast<TRRTrack*>(
        description.EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), &description));
    track->SetPosition(position);
    track->SetOrientation(rotation);
    Scene.Root()->Update(false);
    return track;
  }
  TRRTrack* Straight(float length, const TVector3& position = {}, float yaw = 0,
                     const char* width = "H0") {
    return Make(*DescribeTrack(N::LinearTrack, {{length}}, width), position,
                D3DXQuaternionRotationAxis({0, 1, 0}, yaw));
  }
  TRRTrack* Flexible(float length) {
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(N::FlexibleTrack));
    d->Add<TRREntitySingleProperty>("Route0:FlexL", length);
    return Make(*d);
  }
  // Three joined straights of 20 along +z from the origin, selected together.
  void LayChain() {
    for (int i = 0; i < 3; ++i) Pieces.push_back(Straight(20, {0, 0, 20.0f * i}));
    Manager->Select(Pieces[0], false);
    for (int i = 1; i < 3; ++i) Manager->Select(Pieces[i], true);
    Scene.Root()->Update(false);
  }
  TRRTrackModifier* Attach(uint8_t mode) {
    auto* modifier = new TRRTrackModifier(Manager->Selection, mode);
    Manager->Selection->PushModifier(modifier);
    return modifier;
  }
  // Points the ray straight down onto (x, z).
  void AimAt(float x, float z) {
    View.Origin = {x, 1000, z};
    View.Direction = {0, -1, 0};
  }
  bool Mouse(uint32_t message) {
    ++Host.Frame;
    return Manager->HandleInput(&View, TRRInputMessage::Mouse(message, 0, 0, RRShift::Left));
  }
  void NextFrame() {
    ++Host.Frame;
    Manager->Update();
  }
  static TRRTrackRouteContact& Contact(TRRTrack* track, int i) {
    return *track->Route(0).Contacts[static_cast<size_t>(i)];
  }
  // Each piece's far end still meets the next piece's near end.
  void ExpectJoined() {
    for (size_t i = 0; i + 1 < Pieces.size(); ++i)
      ExpectNear(Contact(Pieces[i], 1).WorldPosition(), Contact(Pieces[i + 1], 0).WorldPosition(),
                 0.01f, "joint " + std::to_string(i));
  }

  TKXScene Scene;
  TKXSceneNode* Root;
  TFrameHost Host;
  TRayView View;
  std::unique_ptr<TRREntityManager> Manager;
  std::vector<TRRTrack*> Pieces;
};

using SnapTest = SnapFixture;
using TrackModifierTest = SnapFixture;

// Applies what FindSnap found to the piece.
void Place(TRRTrack& track, const TVector3& position, const TQuaternion& rotation) {
  track.SetWorldPosition(position);
  track.SetWorldOrientation(rotation);
  track.Update(false);
}

TEST_F(SnapTest, FindSnapByDistanceAndGauge) {
  struct Case {
    const char* Name;
    const char* Own;
    const char* Target;
    TVector3 Offset;  // of the moved piece's contact 0 from the target's open end
    float Yaw;
    bool Snaps;
  };
  const Case cases[] = {
      {"H0 at 1.5 cm", "H0", "H0", {1.5f, 0, 0}, 0, true},
      {"H0 at 1.5 cm, turned", "H0", "H0", {0, 0.9f, 1.2f}, 0.4f, true},
      {"H0 at 2.5 cm", "H0", "H0", {2.5f, 0, 0}, 0, false},
      {"N onto H0", "N", "H0", {0.3f, 0, 0}, 0, false},
      {"H0 onto N", "H0", "N", {0.3f, 0, 0}, 0, false},
      {"TT onto H0", "TT", "H0", {0.3f, 0, 0}, 0, false},
      {"Ilm onto G", "Ilm", "G", {1.5f, 0, 0}, 0, true},
  };
  for (const Case& c : cases) {
    TRRTrack* target = Straight(10, {}, 0, c.Target);
    const TVector3 end = Contact(target, 1).WorldPosition();
    TRRTrack* own = Straight(10, end + c.Offset, c.Yaw, c.Own);
    bool found = true;
    TVector3 position;
    TQuaternion rotation;
    EXPECT_EQ(own->FindSnap(found, position, rotation), c.Snaps) << c.Name;
    EXPECT_EQ(found, c.Snaps) << c.Name;
    if (found) {
      Place(*own, position, rotation);
      ExpectNear(Contact(own, 0).WorldPosition(), end, 1e-3f, c.Name);
      ExpectNear(Contact(own, 0).WorldDirection(), -Contact(target, 1).WorldDirection(), 1e-3f,
                 c.Name);
      bool viaInactive = false;
      EXPECT_EQ(Contact(own, 0).FindConnection(viaInactive), &Contact(target, 1)) << c.Name;
    }
    delete own;
    delete target;
  }
}

TEST_F(SnapTest, SnapOntoCurveEndTurnsTheDirectionAndKeepsTheTilt) {
  TRRTrack* curve = Make(*DescribeTrack(N::CurveTrack, {{0, Deg30, 36}}));
  const TRRTrackRouteContact& end = Contact(curve, 1);
  // A decoy open end a little farther away than the curve's end: the nearest pair wins.
  TRRTrack* decoy = Straight(10, end.WorldPosition() + TVector3{0, 0, 1.6f - 10});
  struct Case {
    const char* Name;
    float Yaw, Pitch;
  };
  // Turned the curve's way already but pitched: the pitch stays. Turned elsewhere, flat: it ends
  // exactly opposite the curve's end.
  const Case cases[] = {{"pitched", Deg30, 0.1f}, {"turned", 1.2f, 0}};
  for (const Case& c : cases) {
    TRRTrack* own =
        Make(*DescribeTrack(N::LinearTrack, {{10}}), end.WorldPosition() + TVector3{0.5f, 0.3f, 0},
             D3DXQuaternionRotationYawPitchRoll(c.Yaw, c.Pitch, 0));
    const float tiltBefore = Contact(own, 0).WorldDirection().y;
    bool found = false;
    TVector3 position;
    TQuaternion rotation;
    ASSERT_TRUE(own->FindSnap(found, position, rotation)) << c.Name;
    Place(*own, position, rotation);
    const TRRTrackRouteContact& mine = Contact(own, 0);
    ExpectNear(mine.WorldPosition(), end.WorldPosition(), 1e-3f, c.Name);
    ExpectNear(mine.WorldSide(), -end.WorldSide(), 1e-3f, c.Name);
    EXPECT_NEAR(mine.WorldDirection().y, tiltBefore, 1e-3f) << c.Name;
    EXPECT_NEAR(std::fabs(tiltBefore), std::sin(c.Pitch), 1e-3f) << c.Name;
    EXPECT_NEAR(Dot(mine.WorldDirection(), -end.WorldDirection()), std::cos(c.Pitch), 1e-3f)
        << c.Name;
    delete own;
  }
  delete decoy;
}

TEST_F(SnapTest, PiecesOfOneGroupNeverSnapOntoEachOther) {
  TRRTrack* first = Straight(10);
  TRRTrack* second = Straight(10, {1.5f, 0, 10});
  Manager->Select(first, false);
  Manager->Select(second, true);
  ASSERT_NE(dynamic_cast<TRRSelectionGroup*>(second->Parent), nullptr);
  bool found = true;
  TVector3 position;
  TQuaternion rotation;
  EXPECT_FALSE(second->FindSnap(found, position, rotation));
  EXPECT_FALSE(found);
  // A piece outside the group is still a target.
  TRRTrack* outside = Straight(10, {0, 0, 21});
  Scene.Root()->Update(false);
  ASSERT_TRUE(second->FindSnap(found, position, rotation));
  Place(*second, position, rotation);
  ExpectNear(Contact(second, 1).WorldPosition(), Contact(outside, 0).WorldPosition(), 1e-3f);
}

TEST_F(SnapTest, SolverReachesOrStopsAtJointLimits) {
  LayChain();
  const std::vector<TRRTrackRouteContact*> chain{&Contact(Pieces[2], 0), &Contact(Pieces[1], 0),
                                                 &Contact(Pieces[0], 0)};
  struct Case {
    const char* Name;
    TVector3 Target;
    bool Reachable;
  };
  const Case cases[] = {
      {"already there", {0, 0, 60}, true},
      {"reachable", ReachableEnd, true},
      {"unreachable, right", {100, 0, 0}, false},
      {"unreachable, left", {-100, 0, 0}, false},
  };
  for (const Case& c : cases) {
    TRRTrackIKSolver solver;
    solver.Setup(chain, {0, 1, 0});
    ASSERT_EQ(solver.JointCount(), 3);
    ExpectNear(solver.Joints[0].Position, {0, 0, 0}, 1e-4f, c.Name);
    ExpectNear(solver.Effector.Position, {0, 0, 60}, 1e-4f, c.Name);
    solver.Solve(c.Target);
    if (c.Reachable) {
      EXPECT_LE(Length(solver.Effector.Position - c.Target), 0.2001f) << c.Name;
    } else {
      for (int32_t k = 0; k < 3; ++k)
        EXPECT_NEAR(solver.JointAngle(k), solver.JointAngle(0) > 0 ? 0.2f : -0.2f, 1e-6f)
            << c.Name << " joint " << k;
      // Turned towards the target: the effector lies on the target's side.
      EXPECT_GT(solver.Effector.Position.x * c.Target.x, 0) << c.Name;
    }
    for (int32_t k = 0; k < 3; ++k) EXPECT_LE(std::fabs(solver.JointAngle(k)), 0.2f) << c.Name;
    // The links keep their lengths.
    EXPECT_NEAR(Length(solver.Effector.Position - solver.Joints[2].Position), 20, 1e-3f) << c.Name;
  }
}

TEST_F(TrackModifierTest, BendChainGrabsOnlyOuterEndsAndFollowsTheMouse) {
  LayChain();
  TRRTrackModifier* modifier = Attach(TRRTrackModifier::mdBendChain);
  EXPECT_FALSE(modifier->IsExclusive());
  for (TRRTrack* piece : Pieces) EXPECT_EQ(piece->Highlight, 1);

  // The joint between the second and third piece cannot be grabbed.
  AimAt(0.5f, 40);
  Mouse(RRMessage::LButtonDown);
  ASSERT_EQ(Manager->Selection, Pieces[0]->Parent);
  EXPECT_FALSE(modifier->Dragging);
  Mouse(RRMessage::LButtonUp);

  AimAt(0.5f, 60);
  EXPECT_TRUE(Mouse(RRMessage::LButtonDown));
  ASSERT_TRUE(modifier->Dragging);
  ASSERT_EQ(modifier->GrabbedContact, &Contact(Pieces[2], 1));
  ASSERT_EQ(modifier->Chain.size(), 3u);
  EXPECT_EQ(modifier->Chain.back(), &Contact(Pieces[0], 0));
  for (TRRTrack* piece : Pieces) EXPECT_EQ(piece->Highlight, 2);

  // Reachable: the end follows, the anchor stays, the joints hold.
  AimAt(ReachableEnd.x, ReachableEnd.z);
  NextFrame();
  EXPECT_LE(Length(Contact(Pieces[2], 1).WorldPosition() - ReachableEnd), 0.2001f);
  ExpectNear(Contact(Pieces[0], 0).WorldPosition(), {0, 0, 0}, 1e-3f, "anchor");
  ExpectJoined();

  // Unreachable: each joint stops at its limit, so the end piece turns by three limits.
  AimAt(100, 0);
  NextFrame();
  EXPECT_NEAR(std::acos(Dot(Contact(Pieces[2], 1).WorldDirection(), {0, 0, 1})), 0.6f, 1e-3f);
  EXPECT_GT(Contact(Pieces[2], 1).WorldPosition().x, 0);
  ExpectJoined();

  EXPECT_TRUE(Mouse(RRMessage::LButtonUp));
  EXPECT_FALSE(modifier->Dragging);
  // The shape stays after the release; freeing the tool clears the highlights.
  const TVector3 end = Contact(Pieces[2], 1).WorldPosition();
  AimAt(-30, 30);
  NextFrame();
  ExpectNear(Contact(Pieces[2], 1).WorldPosition(), end, 1e-4f, "after release");
  delete modifier;
  for (TRRTrack* piece : Pieces) EXPECT_EQ(piece->Highlight, 0);
}

TEST_F(TrackModifierTest, BendFlexibleKeepsLastValidShapeAndSnaps) {
  TRRTrack* flex = Flexible(30);
  TRRTrack* neighbour = Straight(10, {20, 0, 30});
  Manager->Select(flex, false);
  TRRTrackModifier* modifier = Attach(TRRTrackModifier::mdBendFlex);
  ASSERT_EQ(modifier->EligiblePieces.size(), 1u);
  TRRTrackRouteContact& start = Contact(flex, 0);
  TRRTrackRouteContact& end = Contact(flex, 1);

  AimAt(0, 30);
  ASSERT_TRUE(Mouse(RRMessage::LButtonDown));
  ASSERT_EQ(modifier->GrabbedContact, &end);
  AimAt(5, 28);
  NextFrame();
  ExpectNear(end.WorldPosition(), {5, 0, 28}, 0.05f, "bent end");
  ExpectNear(start.WorldPosition(), {0, 0, 0}, 1e-3f, "fixed start");
  ExpectNear(start.WorldDirection(), {0, 0, -1}, 1e-3f, "fixed start");
  // Closer than ten gauge scales to the other end: the last shape stays.
  AimAt(0, 5);
  NextFrame();
  ExpectNear(end.WorldPosition(), {5, 0, 28}, 0.05f, "too short");
  // Near an open contact the end lands on it, facing it.
  AimAt(20.4f, 30.3f);
  NextFrame();
  ExpectNear(end.WorldPosition(), Contact(neighbour, 0).WorldPosition(), 0.05f, "snapped");
  ExpectNear(end.WorldDirection(), -Contact(neighbour, 0).WorldDirection(), 0.01f, "snapped");
  Mouse(RRMessage::LButtonUp);

  // Grabbing the start moves the piece; the end stays put.
  const TVector3 endBefore = end.WorldPosition();
  AimAt(0, 0);
  ASSERT_TRUE(Mouse(RRMessage::LButtonDown));
  ASSERT_EQ(modifier->GrabbedContact, &start);
  AimAt(-3, 2);
  NextFrame();
  ExpectNear(start.WorldPosition(), {-3, 0, 2}, 0.05f, "moved start");
  ExpectNear(end.WorldPosition(), endBefore, 0.05f, "end after moving the start");
  AimAt(endBefore.x, endBefore.z - 4);
  NextFrame();
  ExpectNear(start.WorldPosition(), {-3, 0, 2}, 0.05f, "start kept");
  ExpectNear(end.WorldPosition(), endBefore, 0.05f, "end kept");
  Mouse(RRMessage::LButtonUp);
}

TEST_F(TrackModifierTest, RaiseChainSetsOneGradientUpToTheLimit) {
  LayChain();
  TRRTrackModifier* modifier = Attach(TRRTrackModifier::mdRaiseChain);
  // Looking from the side and above along +x: the drag plane is the upright plane x = 0.
  const TVector3 look = D3DXVec3Normalize({1, -1, 0});
  View.Origin = TVector3{0, 0, 60} - look * 100;
  View.Direction = look;
  ASSERT_TRUE(Mouse(RRMessage::LButtonDown));
  ASSERT_EQ(modifier->Chain.size(), 3u);

  struct Case {
    float Height;  // where the ray meets the drag plane above the grabbed end
    float ExpectedEndHeight;
    float Tolerance;
  };
  const Case cases[] = {
      {3, 3, 0.05f},
      // Beyond the limit every piece stops a step past 0.15 rad.
      {100, 60 * std::sin(0.1501f), 0.02f},
      {-2, -2, 0.05f},
  };
  for (const Case& c : cases) {
    View.Origin = TVector3{0, c.Height, 60} - look * 100;
    NextFrame();
    EXPECT_NEAR(Contact(Pieces[2], 1).WorldPosition().y, c.ExpectedEndHeight, c.Tolerance)
        << c.Height;
    ExpectNear(Contact(Pieces[0], 0).WorldPosition(), {0, 0, 0}, 1e-3f, "anchor");
    ExpectJoined();
    for (TRRTrack* piece : Pieces)
      EXPECT_NEAR(Contact(piece, 1).WorldDirection().y, Contact(Pieces[0], 1).WorldDirection().y,
                  1e-4f)
          << c.Height;
    EXPECT_NEAR(Contact(Pieces[2], 1).WorldPosition().x, 0, 1e-3f);
  }
  EXPECT_TRUE(Mouse(RRMessage::LButtonUp));
}

// A height map of rows × columns vertices under a world matrix.
class TFakeTerrain : public IRRTerrain {
 public:
  TFakeTerrain(int32_t rows, int32_t columns, float spacing, const TMatrix& world)
      : Heights(static_cast<size_t>(rows * columns), Untouched),
        Rows(rows),
        Columns(columns),
        Spacing(spacing),
        World(world) {}
  int32_t RowCount() const override { return Rows; }
  int32_t ColumnCount() const override { return Columns; }
  float GridSpacing() const override { return Spacing; }
  const TMatrix& TerrainWorldMatrix() const override { return World; }
  void SetHeight(int32_t row, int32_t column, float height) override {
    Heights[static_cast<size_t>(row * Columns + column)] = height;
  }
  void RebuildSurface() override { ++Rebuilds; }
  float Height(int32_t row, int32_t column) const {
    return Heights[static_cast<size_t>(row * Columns + column)];
  }

  static constexpr float Untouched = -99;
  std::vector<float> Heights;
  int32_t Rows, Columns;
  float Spacing;
  TMatrix World;
  int32_t Rebuilds = 0;
};

TEST_F(SnapTest, AdaptTerrainRaisesVerticesUnderTheBeds) {
  // The grid's world vertices lie at x = 0, 10, .., 40 and z = 0, -10, -20 in every case; a
  // straight runs along +z from z = -15 to -5 at x = 20. Its widened bed reaches 15.4 to each side.
  struct Case {
    const char* Name;
    TMatrix World;
    float Spacing;
    float TrackHeight;
    float Expected;  // in the plate's units, for the vertices x = 10..30, z = -10
  };
  const Case cases[] = {
      {"plain plate", IdentityMatrix(), 10, 2, 2},
      {"scaled, lowered plate",
       D3DXMatrixMultiply(D3DXMatrixScaling(2, 2, 2), D3DXMatrixTranslation(0, -4, 0)), 5, 2, 3},
      // Vertices already inside a bed are not entered from outside: they stay.
      {"bed around the vertices", IdentityMatrix(), 10, -0.3f, TFakeTerrain::Untouched},
  };
  for (const Case& c : cases) {
    TRRTrack* track = Straight(10, {20, c.TrackHeight, -15});
    TFakeTerrain terrain(3, 5, c.Spacing, c.World);
    AdaptTerrain({track}, {&terrain});
    EXPECT_EQ(terrain.Rebuilds, 1) << c.Name;
    for (int32_t row = 0; row < 3; ++row)
      for (int32_t column = 0; column < 5; ++column) {
        const bool under = row == 1 && column >= 1 && column <= 3;
        EXPECT_NEAR(terrain.Height(row, column), under ? c.Expected : TFakeTerrain::Untouched,
                    1e-3f)
            << c.Name << " row " << row << " column " << column;
      }
    delete track;
  }
}

TEST_F(SnapTest, CollectTracksWalksGroupsAndSkipsTurntables) {
  TRRTrack* a = Straight(10);
  TRRTrack* b = Straight(10, {30, 0, 0});
  TRRTrack* turntable =
      Make(*DescribeTrack(N::TurntableTrack, {{30}, {30, 0, 0, 0, 1.0f}}), {60, 0, 0});
  auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
  group->AddMember(a);
  auto* inner = new TRRStaticGroup(group, Manager->NextID(), Manager.get(), nullptr);
  inner->AddMember(b);
  inner->AddMember(turntable);
  const std::vector<TRRTrack*> expected{a, b};
  EXPECT_EQ(CollectTracks(*group), expected);
  EXPECT_TRUE(CollectTracks(*turntable).empty());
}

}  // namespace
