// Render targets with their viewports, and render windows: over a host window's context, or
// headless into a framebuffer object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KXImage.h"
#include "KXMath.h"

class IKXGLContext;
class TKXScene;
class TKXSceneCamera;

class TKXRenderTarget;

class TKXViewport {
 public:
  // Targets make their viewports (TKXRenderTarget::AddViewport).
  TKXViewport(TKXRenderTarget* target, float left, float top, float width, float height);
  void SetRect(float left, float top, float width, float height);
  // Recomputes the pixel rectangle from the target's size.
  void UpdatePixels();

  TKXRenderTarget* Target;
  bool Enabled = true;
  TKXScene* Scene = nullptr;
  TKXSceneCamera* Camera = nullptr;
  float Left, Top, Width, Height;
  int32_t PixelX = 0, PixelY = 0, PixelWidth = 0, PixelHeight = 0;
  int32_t ClearFlags = 3;            // 1 colour, 2 depth
  uint32_t ClearColor = 0xFF000000;  // ARGB
};

class TKXRenderer;

class TKXRenderTarget {
 public:
  TKXRenderTarget() = default;
  virtual ~TKXRenderTarget();
  TKXRenderTarget(const TKXRenderTarget&) = delete;
  TKXRenderTarget& operator=(const TKXRenderTarget&) = delete;

  void AddChild(std::unique_ptr<TKXRenderTarget> child);
  // A new viewport over the given fractions of the target, owned by the target.
  TKXViewport* AddViewport(float left, float top, float width, float height);
  // Draws the child targets, then every enabled viewport.
  virtual void Render(TKXRenderer& renderer);
  virtual uint32_t Framebuffer() const = 0;

  TKXRenderTarget* Parent = nullptr;
  std::vector<std::unique_ptr<TKXRenderTarget>> Children;
  std::vector<std::unique_ptr<TKXViewport>> Viewports;
  int32_t Width = 0;
  int32_t Height = 0;
};

// A window's drawable, through the context the host window gives.
class TKXRenderWindow : public TKXRenderTarget {
 public:
  explicit TKXRenderWindow(IKXGLContext& context);
  // Follows the window's size, renders and shows the frame.
  void RenderFrame(TKXRenderer& renderer);
  uint32_t Framebuffer() const override;
  // Takes the new size from the context and recomputes the viewports' pixels.
  void CheckSize();
  // The pick ray of the viewport's camera through the client pixel (x, y).
  bool GetCursorRay(TKXViewport& viewport, int32_t x, int32_t y, TVector3& origin,
                    TVector3& direction);
  // The last frame as an RGBA image, top row first.
  TKXImage ReadPixels();

 protected:
  IKXGLContext& FContext;
};

// Drawing without a window: a framebuffer object of fixed size on a current context.
class TKXOffscreenRenderWindow : public TKXRenderWindow {
 public:
  TKXOffscreenRenderWindow(IKXGLContext& context, int32_t width, int32_t height);
  ~TKXOffscreenRenderWindow() override;
  uint32_t Framebuffer() const override { return FFramebuffer; }
  void Resize(int32_t width, int32_t height);

 private:
  void Release();

  uint32_t FFramebuffer = 0;
  uint32_t FColor = 0;
  uint32_t FDepth = 0;
};
