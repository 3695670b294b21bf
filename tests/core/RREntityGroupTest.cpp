// Groups keep their members' world poses and centre themselves on them.
#include "EntityFixture.h"

#include <random>

#include "KXMathUtils.h"

namespace {}  // namespace

// Checks that putting entities into a group, turning it and dissolving it leaves the members'
// world poses right, and that the manager's books stay in step with the scene. The pose tests
// build a static group by hand, change it, run Scene.Root()->Update(false) and then read world
// values, which are current after that call. The later tests go through the manager's selection
// and grouping calls instead, and look entities up by ID to see that no freed or lost entity
// remains registered.
class RREntityGroup : public EntityFixture {
 protected:
  // Two models 100 cm apart along x in a static group.
  TRRStaticGroup* GroupOfTwo(TTestEntity*& a, TTestEntity*& b) {
    a = Add("TRRModel", 0, 0);
    b = Add("TRRModel", 100, 0);
    auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
    group->AddMember(a);
    group->AddMember(b);
    Scene.Root()->Update(false);
    return group;
  }
};

TEST_F(RREntityGroup, RecomputeCentresTheGroupWithoutMovingMembers) {
  TTestEntity* a = Add("TRRModel", 0, 0);
  TTestEntity* b = Add("TRRModel", 100, 0);
  // A turned and scaled member shows that joining the group converts orientation and scale as well
  // as position.
  b->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, 0.5f));
  b->SetScale({2, 2, 2});
  Scene.Root()->Update(false);
  // Taken before the group exists, so it is the pose the member has to keep.
  const TQuaternion bOrientation = b->WorldOrientation;
  auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
  group->SetPosition({7, 7, 7});  // wherever it starts, it ends in the middle
  group->AddMember(a);
  group->AddMember(b);
  Scene.Root()->Update(false);
  // Between the extremes of the two boxes along x (a: -5..5, b: rotated, scaled 20 cm box).
  EXPECT_NEAR(group->WorldPosition.x, (-5 + b->WorldBounds.Corners[6].x) / 2, 1e-3);
  // The group moves to the centre but takes over none of b's turn.
  EXPECT_EQ(group->Orientation, IdentityQuaternion());
  ExpectNear(a->WorldPosition, {0, 0, 0});
  ExpectNear(b->WorldPosition, {100, 0, 0});
  ExpectNear(b->WorldScale, {2, 2, 2});
  // q and -q describe the same rotation, so the absolute dot product is compared with 1 instead of
  // the components.
  EXPECT_NEAR(std::abs(Dot(b->WorldOrientation, bOrientation)), 1, 1e-5);
}

TEST_F(RREntityGroup, RotatedGroupReleasesRotatedMembers) {
  TTestEntity *a, *b;
  TRRStaticGroup* group = GroupOfTwo(a, b);
  ExpectNear(group->WorldPosition, {50, 0, 0});
  // A quarter turn about the vertical axis (π/2), given in world space.
  group->Rotate(D3DXQuaternionRotationAxis({0, 1, 0}, 1.5707963f), tsWorld);
  Scene.Root()->Update(false);
  Manager->Select(group, false);
  Manager->Ungroup(false);
  Scene.Root()->Update(false);
  // The former members end up selected together.
  EXPECT_EQ(a->Parent, Manager->Selection);
  EXPECT_EQ(b->Parent, Manager->Selection);
  // Turned 90° about the group's centre: (0,0,0) → (50,0,50), (100,0,0) → (50,0,-50).
  ExpectNear(a->WorldPosition, {50, 0, 50});
  ExpectNear(b->WorldPosition, {50, 0, -50});
  // The turn has to reach the members' own orientation too: their x axis now points along -z, just
  // as b's offset of +50 in x became -50 in z.
  ExpectNear(RotateVector(a->WorldOrientation, {1, 0, 0}), {0, 0, -1});
}

TEST_F(RREntityGroup, RubberBandMustTouchAMember) {
  TTestEntity *a, *b;
  TRRStaticGroup* group = GroupOfTwo(a, b);
  // A box-shaped volume from min to max, as a rubber band through an orthographic top view.
  auto volume = [](float x0, float x1) {
    TKXBoundingBox box;
    SetFromMinMax(box, {x0, -100, -100}, {x1, 100, 100});
    return FrustumFromCorners(std::span<const TVector3, 8>(box.Corners, 8));
  };
  // Member a covers -5..5 along x, so -2..2 cuts it.
  EXPECT_TRUE(group->IntersectsVolume(volume(-2, 2)));
  EXPECT_FALSE(group->IntersectsVolume(volume(40, 60)));  // inside the group's box, between members
  EXPECT_FALSE(group->IntersectsVolume(volume(300, 400)));
  // The same volume that caught the group above must miss it once it is hidden.
  group->SetVisible(false);
  EXPECT_FALSE(group->IntersectsVolume(volume(-2, 2)));
}

TEST_F(RREntityGroup, GroupsSurviveRegroupingWithoutDanglingPointers) {
  std::vector<TTestEntity*> models;
  for (int i = 0; i < 6; ++i) models.push_back(Add("TRRModel", i * 30.0f, 0));
  // Later rounds start with models that still sit in the group made by the round before.
  for (int round = 0; round < 3; ++round) {
    for (TTestEntity* m : models) Manager->Select(m, true);
    Manager->GroupSelection(0);
    Manager->Ungroup(false);
    // Ungrouping leaves the former members selected together, so adding one of them again takes it
    // out. In round 0 models[0] drops out and the other five form the next group.
    Manager->Select(models[round], true);
    Manager->GroupSelection(0);
    Manager->Select(nullptr, false);
  }
  // Deletes a model directly while it may still be a group's member; the remaining five must stay
  // registered and keep their places.
  delete models[5];
  for (TTestEntity* m : {models[0], models[1], models[2], models[3], models[4]})
    EXPECT_EQ(Manager->EntityByID(m->ID), m);
  Scene.Root()->Update(false);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(models[i]->WorldPosition.x, i * 30.0f, 1e-3);
}

// A seeded random walk through selecting, grouping, ungrouping, deleting and creating; after
// every step the ID table, the selection and the scene must agree (and the sanitizer sees every
// dangling pointer).
TEST_F(RREntityGroup, RandomEditsKeepTableSelectionAndSceneConsistent) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // A fixed seed yields the same sequence on each run, so the seed and step in a failure's trace
    // are enough to replay it.
    std::mt19937 random(seed);
    // IDs are kept rather than pointers because steps delete entities; a dead ID simply looks up
    // as null.
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(Add("TRRModel", i * 40.0f, 0)->ID);
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      std::vector<TRREntity*> alive;
      for (int32_t id : ids)
        if (TRREntity* e = Manager->EntityByID(id)) alive.push_back(e);
      // With nothing alive the pick is null, which also avoids a modulo by zero.
      TRREntity* pick = alive.empty() ? nullptr : alive[random() % alive.size()];
      switch (random() % 7) {
        case 0:
          Manager->Select(pick, false);
          break;
        case 1:
          Manager->Select(pick, true);
          break;
        case 2:
          Manager->GroupSelection(0);
          break;
        case 3:
          Manager->Ungroup(true);
          break;
        case 4:
          if (Manager->Selection) Manager->DeleteEntity(*Manager->Selection);
          break;
        case 5:
          ids.push_back(Add("TRRModel", (random() % 200) * 1.0f, 0)->ID);
          break;
        case 6:
          if (Manager->Selection) {
            auto copy = Manager->Selection->CreateDescription();
            // Fresh IDs are requested because the described original is still in the scene.
            TRREntity* created = Manager->CreateEntity(Root, *copy, true);
            ids.push_back(created->ID);
          }
          break;
      }
      Scene.Root()->Update(false);
      for (int32_t slot = 0; slot < Manager->Entities.Count; ++slot)
        if (TRREntity* e = Manager->Entities.Items[slot]) {
          // Slots count from 0 and IDs from 1, so ID 1 lives in slot 0. Slots of deleted entities
          // are null and skipped.
          ASSERT_EQ(e->ID, slot + 1);
          ASSERT_EQ(e->Manager, Manager.get());
          ASSERT_NE(e->Parent, nullptr);
        }
      if (TRREntity* selection = Manager->Selection) {
        ASSERT_EQ(Manager->EntityByID(selection->ID), selection);
        ASSERT_TRUE(selection->Selected);
      }
      if (TRREntity* group = Manager->EntityByID(1)) {
        // ID 1 belongs to the selection group, so an entity holding it must be the current
        // selection.
        ASSERT_EQ(group, Manager->Selection);
      }
      if (auto* group = dynamic_cast<TRRSelectionGroup*>(Manager->Selection)) {
        // A selection group that shrinks to one member has to give way to a plain selection.
        ASSERT_GE(group->ChildCount(), 2);
      }
    }
    // Clears the selection before the scene is emptied for the next seed. The loop below ends
    // because a deleted child leaves Root, which moves the next one to index 0.
    Manager->Select(nullptr, false);
    while (Root->ChildCount() > 0) delete Root->Child(0);
  }
}
