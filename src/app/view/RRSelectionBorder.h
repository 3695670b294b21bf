// The rubber band: a rectangle dragged on the view with the left button where nothing else took
// the press. On release every outermost entity inside the volume under the rectangle joins the
// selection; base plates and locked entities never do.
#pragma once

#include <cstdint>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXMath.h"

class TKXSceneCamera;
class TKXSceneNode;
class TRREntity;
class TRREntityManager;

// The pick ray through a client pixel of the main view; false when the view has no camera.
class IRRScreenRays {
 public:
  virtual ~IRRScreenRays() = default;
  virtual bool RayThrough(int32_t x, int32_t y, TVector3& origin, TVector3& direction) = 0;
  // The camera the main view is drawn with (null: none).
  virtual TKXSceneCamera* ViewCamera() = 0;
};

struct TRRPixelRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TRRPixelRect&, const TRRPixelRect&) = default;
};

class TRRSelectionBorder {
 public:
  TRRSelectionBorder(TRREntityManager& manager, IRRScreenRays& rays);

  void Begin(int32_t x, int32_t y);
  void Move(int32_t x, int32_t y);
  // Ends the band and adds what lies under it to the selection.
  void Finish(int32_t x, int32_t y);
  void Cancel();

  // The entities under the rectangle, outermost only, in scene order.
  void Collect(const TKXFrustum& volume, const TVector3& cameraPosition, TKXSceneCamera* camera);

  bool Enabled = false;
  int32_t StartX = 0, StartY = 0;
  int32_t CurrentX = 0, CurrentY = 0;
  TRRPixelRect Rect;
  // The rectangle changed since it was last drawn.
  bool Dirty = false;
  std::vector<TRREntity*> Found;

 private:
  void Walk(TKXSceneNode& node, const TKXFrustum& volume, const TVector3& cameraPosition,
            TKXSceneCamera* camera);

  TRREntityManager& FManager;
  IRRScreenRays& FRays;
};
