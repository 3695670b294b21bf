// The catalog preview's camera: framing by kind, turning by drags within its limits, the wheel
// within the distances the entity's size allows, and the eased orbit around the entity.
#include <gtest/gtest.h>

#include <cmath>

#include "KXBoundingGeometry.h"
#include "KXCamera.h"
#include "TrackFixture.h"
#include "core/RRInput.h"
#include "view/RRPreviewCamera.h"

namespace {

// Drives the preview camera through synthetic mouse messages and direct calls, then reads back its
// angles, distances and world transform. Each test builds a new scene in which SetTarget derives
// the framing from the target's world bounds, so the scene must be updated, or the bounds written
// by hand, before it is called. Drags change the angles at once, while the wheel moves only the
// wanted distance. Update then brings the actual distance closer to it and places the camera.
class PreviewCameraTest : public TrackFixture {
 protected:
  PreviewCameraTest() : Camera(new TRRPreviewCamera(Scene.Root())) {}

  bool Mouse(uint32_t message, int x, int y) {
    return Camera->HandleMouse(TRRInputMessage::Mouse(message, x, y, 0));
  }
  bool Wheel(int delta) {
    TRRInputMessage m;
    m.Message = RRMessage::MouseWheel;
    // The wheel delta travels in the high word. Going through 16 bits keeps a negative delta from
    // spilling its sign into the upper half: -120 becomes 0xFF88 and is then shifted.
    m.WParam = static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16;
    return Camera->HandleMouse(m);
  }
  static float HalfDiagonal(const TRREntity& e) {
    // Corners 0 and 6 are diagonally opposite, so this is the radius of the sphere around the box,
    // the unit for the expected distances.
    return Length(e.WorldBounds.Corners[6] - e.WorldBounds.Corners[0]) / 2;
  }

  TRRPreviewCamera* Camera;  // owned by the scene
};

TEST_F(PreviewCameraTest, APieceIsSeenFromAboveAndAnythingElseFromAnEighthTurnAside) {
  TRRTrack* piece = Straight(30);
  Camera->SetTarget(piece);
  const float r = HalfDiagonal(*piece);
  ASSERT_GT(r, 1);
  EXPECT_FLOAT_EQ(Camera->Pitch, TRRPreviewCamera::SteepestPitch);
  EXPECT_FLOAT_EQ(Camera->Yaw, 0);
  EXPECT_FLOAT_EQ(Camera->Distance, 3.3f * r);
  EXPECT_FLOAT_EQ(Camera->MinDistance, r);
  EXPECT_FLOAT_EQ(Camera->MaxDistance, 6 * r);

  TRREntityDescription d(FindEntityClass(RREntityClassName::CameraTarget));
  TRREntity* other = Manager->CreateEntity(Root, d, true);
  Scene.Root()->Update(false);
  // The bounds are written after the scene update so that it cannot replace them. The box measures
  // 20 by 40 by 40, its diagonal is 60 and s is 30, which puts the camera at 105.
  SetFromMinMax(other->WorldBounds, {-10, 0, -20}, {10, 40, 20});
  Camera->SetTarget(other);
  const float s = HalfDiagonal(*other);
  EXPECT_FLOAT_EQ(Camera->Pitch, 0.4f);
  EXPECT_FLOAT_EQ(Camera->Yaw, 0.4f);
  EXPECT_FLOAT_EQ(Camera->Distance, 3.5f * s);
  EXPECT_FLOAT_EQ(Camera->TargetDistance, Camera->Distance);
}

TEST_F(PreviewCameraTest, DragsTurnWithinTheirLimitsAndTheWheelStaysWithinTheDistances) {
  TRRTrack* piece = Straight(30);
  Camera->SetTarget(piece);
  const float r = HalfDiagonal(*piece);
  EXPECT_FALSE(Mouse(RRMessage::MouseMove, 10, 10)) << "a move without a drag is not the camera's";
  EXPECT_TRUE(Mouse(RRMessage::LButtonDown, 100, 100));
  Mouse(RRMessage::MouseMove, 150, 400);  // far down: nearly straight down, no further
  EXPECT_FLOAT_EQ(Camera->Pitch, TRRPreviewCamera::SteepestPitch);
  EXPECT_NEAR(Camera->Yaw, 0.5f, 1e-6f);
  Mouse(RRMessage::MouseMove, 40, -600);  // far up: nearly level, no further; yaw is not limited
  EXPECT_FLOAT_EQ(Camera->Pitch, TRRPreviewCamera::FlattestPitch);
  EXPECT_NEAR(Camera->Yaw, -0.6f, 1e-6f);
  // The turn counts from where the button went down, at 0.01 rad per pixel, not from the last
  // limited pitch. Being 50 pixels above the start gives steepest minus 0.5; adding the 650 pixels
  // since the previous move to the flattest pitch would end at the steepest limit again.
  Mouse(RRMessage::MouseMove, 100, 50);
  EXPECT_NEAR(Camera->Pitch, TRRPreviewCamera::SteepestPitch - 0.5f, 1e-5f);
  EXPECT_TRUE(Mouse(RRMessage::LButtonUp, 100, 50));
  const float pitch = Camera->Pitch;
  Mouse(RRMessage::MouseMove, 0, 0);
  EXPECT_FLOAT_EQ(Camera->Pitch, pitch) << "the drag ended with the button";

  // A forward notch brings the camera 1.2 cm nearer; no nearer than r, no farther than 6 r.
  const float start = Camera->TargetDistance;
  EXPECT_TRUE(Wheel(120));
  EXPECT_NEAR(Camera->TargetDistance, start - 1.2f, 1e-4f);
  // No Update runs in between, so the limits must hold for the wanted distance itself and not just
  // for the eased one.
  for (int i = 0; i < 1000; ++i) Wheel(120);
  EXPECT_FLOAT_EQ(Camera->TargetDistance, r);
  for (int i = 0; i < 1000; ++i) Wheel(-120);
  EXPECT_FLOAT_EQ(Camera->TargetDistance, 6 * r);
}

TEST_F(PreviewCameraTest, TheCameraEasesTowardsItsDistanceAndOrbitsTheCentreLookingAtIt) {
  TRRTrack* piece = Straight(30, {5, 2, -7});
  Camera->SetTarget(piece);
  const TVector3 centre = (piece->WorldBounds.Corners[0] + piece->WorldBounds.Corners[6]) * 0.5f;
  Camera->Pitch = 0.7f;
  Camera->Yaw = 1.1f;
  Camera->TargetDistance = Camera->MaxDistance;
  const float before = Camera->Distance;
  Camera->Update();
  // One update covers half of the remaining gap: from 3.3 r towards 6 r the camera reaches 4.65 r.
  EXPECT_NEAR(Camera->Distance, before + (Camera->MaxDistance - before) / 2, 1e-3f);
  const TVector3 at = Camera->WorldPosition;
  EXPECT_NEAR(Length(at - centre), Camera->Distance, 1e-2f);
  // The camera's forward axis points at the centre, from above at the pitch's angle.
  const TVector3 forward = D3DXVec3Normalize(
      {Camera->WorldMatrix(2, 0), Camera->WorldMatrix(2, 1), Camera->WorldMatrix(2, 2)});
  const TVector3 toCentre = D3DXVec3Normalize(centre - at);
  EXPECT_NEAR(Dot(forward, toCentre), 1, 1e-4f);
  EXPECT_NEAR(std::asin((at.y - centre.y) / Length(at - centre)), 0.7f, 1e-3f);
  // MinDistance is the radius of the target's sphere, so the near plane sits 0.1 beyond the
  // sphere's nearest point, and it has to move along with the eased distance.
  EXPECT_NEAR(Camera->Camera->NearPlane, Camera->Distance - Camera->MinDistance + 0.1f, 1e-4f);
  // Forty more halvings shrink the gap far below the tolerance.
  for (int i = 0; i < 40; ++i) Camera->Update();
  EXPECT_NEAR(Camera->Distance, Camera->MaxDistance, 1e-3f);

  Camera->SetTarget(nullptr);
  const TVector3 kept = Camera->WorldPosition;
  Camera->Update();
  EXPECT_EQ(Camera->WorldPosition.x, kept.x) << "without a target the camera stays";
}

}  // namespace
