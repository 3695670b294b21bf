// Draws parts of a view for printing, offscreen at any size: each part through the view's camera
// as it was when printing began, with a projection narrowed to that part, in tiles no larger
// than the graphics card's framebuffers.
#pragma once

#include <cstdint>
#include <memory>

#include "KXBoundingGeometry.h"
#include "KXImage.h"
#include "KXMath.h"
#include "KXNode.h"
#include "view/RRPrintLayout.h"

class IKXGLContext;
class TKXRenderCore;
class TKXRenderer;
class TKXScene;
class TRREntityManager;
class TRRProjectRenderWindow;

// A camera of fixed matrices, not on any node; culls against the frustum of its view-projection.
class TRRFixedCamera : public TKXSceneCamera {
 public:
  TRRFixedCamera();
  void Set(const TMatrix& view, const TMatrix& projection);
  const TMatrix* GetView() override { return &FView; }
  const TMatrix* GetProjection() override { return &FProjection; }
  const TMatrix* GetViewProjection() override { return &FViewProjection; }
  bool IsBoxVisible(const TKXBoundingBox& box) override;

 private:
  TMatrix FView = IdentityMatrix();
  TMatrix FProjection = IdentityMatrix();
  TMatrix FViewProjection = IdentityMatrix();
};

class TRRPrintRenderer {
 public:
  // Draws scene with context, with the manager's drawing mode and the render core's effect values;
  // filtering as filters (the view's renderer) has it.
  TRRPrintRenderer(IKXGLContext& context, TKXRenderCore& core, TKXScene& scene,
                   const TRREntityManager* manager, const TKXRenderer& filters);
  ~TRRPrintRenderer();
  TRRPrintRenderer(const TRRPrintRenderer&) = delete;
  TRRPrintRenderer& operator=(const TRRPrintRenderer&) = delete;

  // The largest tile side: the framebuffer and viewport limits of the card, at most 4096.
  int32_t MaxTile() const { return FMaxTile; }
  // The part of the view (fractions of it, y down) drawn width × height pixels large through the
  // view and projection the view had; width and height at most MaxTile. Empty on failure.
  TKXImage Render(const TMatrix& view, const TMatrix& projection, const TRRPrintRect& fraction,
                  int32_t width, int32_t height);

 private:
  IKXGLContext& FContext;
  const TRREntityManager* FManager;
  std::unique_ptr<TRRProjectRenderWindow> FWindow;
  TRRFixedCamera FCamera;
  int32_t FMaxTile = 1024;
};
