// The camera controllers that steer the active camera with mouse and keys, and the tool that
// picks the carrier a camera rides on.
#pragma once

#include <cstdint>

#include "KXMath.h"
#include "core/RREntity.h"

class TRRCamera;

// A cursor position in client pixels of the view.
struct TRRCursorPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// Steers the free camera: numpad +/- forward and back, arrows across the ground, A/Y and Q/W
// turn about the orbit point, right drag pans, middle drag orbits, the wheel moves along the
// view.
class TRRFreeCameraModifier : public TRREntityModifier {
 public:
  explicit TRRFreeCameraModifier(TRRCamera* camera);

  bool HandleKey(IRRRenderView* context, const TRRInputMessage& message) override;
  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) override;

  // Frame-timer count + 1 when the button went down, 0 while up.
  int64_t RightPressed = 0;
  int64_t MiddlePressed = 0;
  TRRCursorPoint LastCursor;
  // Where the viewing axis meets the ground; the turns go about it.
  TVector3 OrbitPoint{};

 private:
  TRRCamera& Camera() const;
  void UpdateOrbitPoint();
  // Whether the right button acts while both are down (the later press decides).
  bool RightActs() const;
  bool FRightLater = false;  // breaks the tie of two presses in one frame
};

// Steers both top views: it keeps them looking straight down; numpad +/- and the wheel change the
// height within 10 to 1000 cm, arrows and right drag move across the ground.
class TRR2DCameraModifier : public TRREntityModifier {
 public:
  // Takes over the position of the other top view, so switching between the two keeps the view.
  explicit TRR2DCameraModifier(TRRCamera* camera);

  bool HandleKey(IRRRenderView* context, const TRRInputMessage& message) override;
  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) override;
  // Straightens the camera every frame.
  void Update() override;

  int64_t RightPressed = 0;
  TRRCursorPoint LastCursor;

  static constexpr float MinHeight = 10;
  static constexpr float MaxHeight = 1000;

 private:
  TRRCamera& Camera() const;
  void LookDown();
  // Moves by delta; a change of height stays within MinHeight to MaxHeight.
  void MoveBy(const TVector3& delta, bool clampHeight);
};

// While on a camera's stack, a left click in the view makes the innermost entity under the cursor
// the camera's carrier and tells the open pages (the camera page then lets the tool go). Every
// left click is consumed.
class TRRCameraLinkModifier : public TRREntityModifier {
 public:
  explicit TRRCameraLinkModifier(TRRCamera* camera);

  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) override;
};
