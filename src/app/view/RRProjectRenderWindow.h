// The 3D view of the open project, drawn by the engine into its own context; the user interface
// shows the finished pictures and hands it the cursor and the size of its widget.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "KXImage.h"
#include "KXRenderer.h"
#include "core/RREntityManager.h"

class IKXGLContext;
class TKXOffscreenRenderWindow;
class TKXRenderCore;
class TKXScene;
class TKXViewport;

namespace RRViewColor {
// The background of the technical drawing and of a layout without light.
inline constexpr uint32_t Drawing = 0xFFABABAB;
}  // namespace RRViewColor

// Where the finished frames go and what the view reports (the widget implements it).
class IRRViewSurface {
 public:
  virtual ~IRRViewSurface() = default;
  virtual void Present(const TKXImage& frame) = 0;
  virtual void CaptureMouse(bool /*on*/) {}
  // Frames drawn in the last accumulated second.
  virtual void ShowFrameRate(int32_t /*frames*/) {}
};

class TRRProjectRenderWindow : public IRRRenderView {
 public:
  // Draws scene with context; the render core's effect parameters carry the scene values.
  TRRProjectRenderWindow(IKXGLContext& context, TKXRenderCore& core, TKXScene& scene);
  ~TRRProjectRenderWindow() override;
  TRRProjectRenderWindow(const TRRProjectRenderWindow&) = delete;
  TRRProjectRenderWindow& operator=(const TRRProjectRenderWindow&) = delete;

  // The size of the drawable in pixels (at least 1 × 1); the camera's aspect follows.
  void SetSize(int32_t width, int32_t height);
  int32_t Width() const;
  int32_t Height() const;
  // The cursor in client pixels, for the pick ray.
  void SetCursor(int32_t x, int32_t y) {
    FCursorX = x;
    FCursorY = y;
  }
  void Cursor(int32_t& x, int32_t& y) const {
    x = FCursorX;
    y = FCursorY;
  }
  // The pick ray through a client pixel; false without a camera.
  bool RayThrough(int32_t x, int32_t y, TVector3& origin, TVector3& direction);
  void SetCamera(TKXCamera* camera);
  // A viewport over the whole window drawing scene after the layout, clearing only the depth;
  // disabled until its owner enables it. It looks through the layout's camera.
  TKXViewport* AddOverlay(TKXScene& scene);
  void RemoveOverlay();

  // One frame: the background from the drawing mode or the light, draw, read the picture back
  // for the surface, count the frame rate with the frame's seconds.
  void Render(const TRREntityManager* manager, float seconds);
  // The two halves of Render, for a caller with work of its own to do while the frame is
  // rasterised: Draw issues the frame and starts its rasterisation; Finish waits for it, reads
  // it back, presents it and counts it.
  void Draw(const TRREntityManager* manager);
  void Finish(float seconds);
  // The last frame drawn (empty before the first).
  const TKXImage& LastFrame() const { return FLastFrame; }
  // The renderer's settings (texture filtering) follow the user's display quality.
  TKXRenderer& Renderer() { return FRenderer; }

  bool GetPickRay(TVector3& origin, TVector3& direction) override;
  void CaptureMouse(bool on) override;
  bool GetCameraDirection(TVector3& direction) override;
  TKXEffectParameterManager* EffectParameters() override;

  IRRViewSurface* Surface = nullptr;
  // A background of its own (ARGB) instead of the drawing mode's or the light's: a preview is
  // cleared with the window colour.
  std::optional<uint32_t> BackgroundColor;
  TKXViewport* Viewport = nullptr;
  TKXViewport* OverlayViewport = nullptr;
  int32_t FrameCount = 0;
  float FrameTime = 0;
  int32_t LastFrameRate = 0;
  int64_t FramesDrawn = 0;  // since the window was made

 private:
  IKXGLContext& FContext;
  TKXRenderCore& FCore;
  std::unique_ptr<TKXOffscreenRenderWindow> FWindow;
  TKXRenderer FRenderer;
  TKXImage FLastFrame;
  int32_t FCursorX = 0, FCursorY = 0;
};
