// The editing tools without a window: the ruler's scale, the gizmo's size and hit test, and the
// transformation tool's thresholds, rotation and snapping of a moved tree.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KXMathUtils.h"
#include "KXNode.h"
#include "TrackHost.h"
#include "core/RRCommand.h"
#include "core/RREntityGroup.h"
#include "track/RRTrack.h"
#include "track/RRTrackRoute.h"
#include "view/RRRuler.h"
#include "view/RRTransformationGizmo.h"
#include "view/RRTransformationModifier.h"

namespace N = RREntityClassName;

namespace {

// 300 units over 900 pixels: a step of 1 gives exactly 3 pixels, which is not more than 3, so
// the step is 10; ticks every 30 pixels, labelled every 100, medium at every 50.
TEST(RulerTest, StepTicksAndLabelsFollowTheVisibleSpan) {
  const TRRRulerScale scale = RulerTicks(0, 300, 900, 0, 150, 450);
  EXPECT_EQ(scale.Step, 10);
  EXPECT_FLOAT_EQ(scale.PixelsPerStep, 30);
  ASSERT_GE(scale.Top.size(), 11u);
  for (size_t i = 0; i < scale.Top.size(); ++i) {
    const TRRRulerTick& tick = scale.Top[i];
    EXPECT_EQ(tick.Pixel, static_cast<int32_t>(30 * i));
    EXPECT_EQ(tick.Value, static_cast<int64_t>(10 * i));
    const int32_t expected = tick.Value % 100 == 0  ? RRRuler::MajorTick
                             : tick.Value % 50 == 0 ? RRRuler::MediumTick
                                                    : RRRuler::MinorTick;
    EXPECT_EQ(tick.Length, expected) << tick.Value;
    EXPECT_EQ(tick.Labelled, tick.Value % 100 == 0);
  }
  // Down the left strip the values fall (world z decreases down the screen).
  ASSERT_GE(scale.Left.size(), 2u);
  EXPECT_EQ(scale.Left[0].Value, 0);
  EXPECT_EQ(scale.Left[1].Value, -10);

  // An origin off the step: the first tick lies inside the strip at the next multiple.
  const TRRRulerScale shifted = RulerTicks(-37, 300, 900, 37, 150, 450);
  ASSERT_FALSE(shifted.Top.empty());
  EXPECT_EQ(shifted.Top[0].Value, -30);
  EXPECT_EQ(shifted.Top[0].Pixel, 21);
  EXPECT_EQ(shifted.Left[0].Value, 30);
  EXPECT_EQ(shifted.Left[0].Pixel, 21);

  // No span, no ticks.
  EXPECT_EQ(RulerTicks(0, 0, 900, 0, 150, 450).Step, 0);
  EXPECT_TRUE(RulerTicks(0, -5, 900, 0, 150, 450).Top.empty());
}

// With the camera 500 from the pivot the lines are 37.5 long and the rings have radius 50; in
// drawing mode only the X and "Y" lines and the vertical ring react.
TEST(GizmoTest, SizeFollowsTheCameraAndTheHitTestFindsLinesAndRings) {
  TRRTransformationGizmo gizmo;
  gizmo.Shown = true;
  const TVector3 p{100, 0, 50};
  gizmo.Place(p, p + TVector3{0, 300, -400});
  EXPECT_FLOAT_EQ(gizmo.Size, 50);
  const TVector3 down{0, -1, 0};
  TRRGizmoHit hit;
  struct TCase {
    TVector3 Over;  // offset from the pivot of a ray straight down
    int32_t Handle;
  };
  const TCase cases[] = {
      {{37, 0, 0}, 1},
      {{0, 0, 37}, 2},
      // Past the line's end the ray meets the sphere where ring 8 (about Z) runs.
      {{38, 0, 0}, 8},
      {{-30, 0, -40.5f}, 9},
      {{35.5f, 0, -35.5f}, 9},
      {{0, 0, -60}, 0},
      {{20, 0, -20}, 0},
  };
  for (const TCase& c : cases) {
    const bool found = gizmo.HitTest(p + c.Over + TVector3{0, 1000, 0}, down, hit);
    EXPECT_EQ(found ? hit.Handle : 0, c.Handle) << c.Over.x << ", " << c.Over.z;
  }
  // Looking along X at the vertical line.
  ASSERT_TRUE(gizmo.HitTest(p + TVector3{-500, 30, 0}, {1, 0, 0}, hit));
  EXPECT_EQ(hit.Handle, 3);

  gizmo.DrawingMode = true;
  EXPECT_FALSE(gizmo.HitTest(p + TVector3{-500, 30, 0}, {1, 0, 0}, hit));
  EXPECT_TRUE(gizmo.HandleEnabled(9));
  EXPECT_FALSE(gizmo.HandleEnabled(7));
  EXPECT_FALSE(gizmo.HandleEnabled(3));

  gizmo.SetHandleState(1, RRGizmo::StateHighlight);
  EXPECT_EQ(gizmo.HandleState(4), RRGizmo::StateHighlight);
  gizmo.SetHandleState(2, RRGizmo::StateDimmed);
  EXPECT_FLOAT_EQ(gizmo.Color(2).w, 0.2f);
  gizmo.Shown = false;
  EXPECT_FALSE(gizmo.HitTest(p + TVector3{37, 1000, 0}, down, hit));
}

class TRecordingHost : public TQuietHost {
 public:
  void RecordCommand(std::unique_ptr<TRRCommand> command) override {
    Commands.push_back(std::move(command));
  }
  std::vector<std::unique_ptr<TRRCommand>> Commands;
};

class TRayView : public IRRRenderView {
 public:
  bool GetPickRay(TVector3& origin, TVector3& direction) override {
    origin = Origin;
    direction = {0, -1, 0};
    return true;
  }
  TVector3 Origin{0, 1000, 0};
};

class TransformationToolTest : public ::testing::Test {
 protected:
  TransformationToolTest() : Root(new TKXSceneNode("Project", Scene.Root())) {
    Manager = std::make_unique<TRREntityManager>(Host, *Root, &View);
  }
  ~TransformationToolTest() override {
    Tool.reset();
    delete Root;
    Manager.reset();
  }
  TRRTrack* Straight(const TVector3& position, TKXNode* parent = nullptr) {
    auto description = DescribeTrack(N::LinearTrack, {{20}});
    auto* track = dynamic_cast<TRRTrack*>(description->EntityClass()->Construct(
        parent ? parent : Root, Manager->NextID(), Manager.get(), description.get()));
    track->SetPosition(position);
    Scene.Root()->Update(false);
    return track;
  }
  void MakeTool(TRREntity& entity) {
    TRRTransformationContext context;
    context.Cursor = [this](int32_t& x, int32_t& y) {
      x = CursorX;
      y = CursorY;
    };
    Tool = std::make_unique<TRRTransformationModifier>(&entity, context);
    Tool->Active = true;  // as on a stack
  }

  TKXScene Scene;
  TKXSceneNode* Root;
  TRecordingHost Host;
  TRayView View;
  std::unique_ptr<TRREntityManager> Manager;
  std::unique_ptr<TRRTransformationModifier> Tool;
  int32_t CursorX = 0, CursorY = 0;
};

// A drag that moves 0.005 records nothing; one that moves 1 records one command; Esc puts the
// piece back and drops the command.
TEST_F(TransformationToolTest, ThresholdsAndCancel) {
  TRRTrack* piece = Straight({0, 0, 0});
  MakeTool(*piece);
  View.Origin = {0, 1000, 5};
  Tool->BeginDrag(RRDragMode::Free, {0, 0, 5}, true, {0, 1, 0});
  View.Origin = {0.005f, 1000, 5};
  Tool->Update();
  Tool->EndDrag();
  EXPECT_TRUE(Host.Commands.empty());

  Tool->BeginDrag(RRDragMode::Free, {0, 0, 5}, true, {0, 1, 0});
  View.Origin = {1, 1000, 5};
  Tool->Update();
  EXPECT_NEAR(piece->WorldPosition.x, 1, 1e-4f);
  Tool->CancelDrag();
  EXPECT_NEAR(piece->WorldPosition.x, 0, 1e-6f);
  EXPECT_TRUE(Host.Commands.empty());

  // An axis drag keeps the other components.
  Tool->BeginDrag(RRDragMode::AlongZ, {0, 0, 5}, true, {0, 1, 0});
  View.Origin = {7, 1000, 9};
  Tool->Update();
  Tool->EndDrag();
  EXPECT_NEAR(piece->WorldPosition.x, 0, 1e-5f);
  EXPECT_NEAR(piece->WorldPosition.z, 4, 1e-4f);
  ASSERT_EQ(Host.Commands.size(), 1u);
  Host.Commands[0]->Undo();
  EXPECT_NEAR(piece->WorldPosition.z, 0, 1e-5f);
}

// 157 pixels to the right with the vertical ring turn by −1.57 rad about the pivot.
TEST_F(TransformationToolTest, RotationFollowsTheCursorAboutThePivot) {
  TRRTrack* piece = Straight({10, 0, 10});
  piece->Pivot = {0, 0, 10};
  Scene.Root()->Update(false);
  const TVector3 pivot = piece->TransformPoint(piece->Pivot, tsWorld);
  MakeTool(*piece);
  CursorX = 100;
  Tool->BeginDrag(RRDragMode::AboutY, pivot, true, {0, 1, 0});
  // The scene here is only the piece itself; let it turn out of its own box.
  Tool->SceneMin = {-1000, -1000, -1000};
  Tool->SceneMax = {1000, 1000, 1000};
  CursorX = 257;
  Tool->Update();
  const TVector3 forward = RotateVector(piece->WorldOrientation, {0, 0, 1});
  EXPECT_NEAR(std::atan2(forward.x, forward.z), -1.57f, 1e-4f);
  EXPECT_LT(Length(piece->TransformPoint(piece->Pivot, tsWorld) - pivot), 1e-3f);
}

// A moved group snaps by its member nearest to a target, the whole group follows rigidly, and
// its members never snap onto each other.
TEST_F(TransformationToolTest, MovedGroupSnapsByItsNearestMember) {
  TRRTrack* fixed = Straight({0, 0, -20});
  TRRTrack* first = Straight({50, 0, 0});
  TRRTrack* second = Straight({50, 0, 20});
  auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
  group->AddMember(first);
  group->AddMember(second);
  Scene.Root()->Update(false);
  MakeTool(*group);
  // The group's centre lies 20 beyond its first member's open end.
  Tool->ApplyTransform({0.5f, 0, 21.4f}, IdentityQuaternion());
  const TVector3 joint = fixed->Route(0).Contacts[1]->WorldPosition();
  EXPECT_LT(Length(first->Route(0).Contacts[0]->WorldPosition() - joint), 1e-3f);
  EXPECT_NEAR(second->WorldPosition.z - first->WorldPosition.z, 20, 1e-3f);
  EXPECT_NEAR(second->WorldPosition.x - first->WorldPosition.x, 0, 1e-3f);
}

}  // namespace
