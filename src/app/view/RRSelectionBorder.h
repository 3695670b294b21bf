// The rubber band: a rectangle dragged on the view with the left button where nothing else took
// the press. On release every outermost entity inside the volume under the rectangle joins the
// selection; base plates and locked entities never do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXBoundingGeometry.h"
#include "KXMath.h"
#include "KXMesh.h"
#include "KXNode.h"
#include "KXRenderPrimitive.h"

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

class TRRSelectionBorder;
class TKXResourceManager;

namespace RRSelectionContent {
inline constexpr std::string_view BorderEffect = "Game:\\Effekte\\Overlay\\SelectionBorder.fx";
inline constexpr std::string_view BoxEffect = "Game:\\Effekte\\SelectionBox.fx";
// Fill and outline of the rubber band (ARGB).
inline constexpr uint32_t FillColor = 0x663399FF;
inline constexpr uint32_t OutlineColor = 0xFF3399FF;
}  // namespace RRSelectionContent

// The fill or the outline of the rubber band, in client pixels.
class TRRSelectionBorderPrimitive : public TKXRenderPrimitive {
 public:
  void SetEffectParameters(TKXEffect& effect) override;

  TRRSelectionBorder* Border = nullptr;
  TKXVertexGeometry Range;
};

// The rubber band as the overlay's scene draws it (enabled only while a band is drawn).
class TRRSelectionBorderObject : public TKXSceneObject {
 public:
  TRRSelectionBorderObject(TKXSceneNode* node, TRRSelectionBorder& border,
                           TKXResourceManager* resources);
  bool RayTest(const TVector3&, const TVector3&, TVector3&, TVector3&) override { return false; }
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  TRRSelectionBorder& Border;
  TRRSelectionBorderPrimitive Fill;
  TRRSelectionBorderPrimitive Outline;
  std::shared_ptr<TKXBuffer> Vertices;  // nine 20-byte vertices, rewritten when the band moves
  std::string Error;
};

// The bracket cube every selection box draws: 24 lines, three at each corner towards the centre,
// each 30 % of the edge, and the material that maps them onto a box.
struct TRRSelectionBoxGeometry {
  explicit TRRSelectionBoxGeometry(TKXResourceManager* resources);
  TKXVertexGeometry Geometry;
  std::shared_ptr<IKXMaterial> Material;
  std::string Error;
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
  // The size of the view in pixels, for drawing.
  int32_t ViewWidth = 1, ViewHeight = 1;

 private:
  void Walk(TKXSceneNode& node, const TKXFrustum& volume, const TVector3& cameraPosition,
            TKXSceneCamera* camera);

  TRREntityManager& FManager;
  IRRScreenRays& FRays;
  TVector3 FVolumeLow{}, FVolumeHigh{};
};
