// The project's 3D view: background, drawing, picture read-back and frame-rate count.
#include "view/RRProjectRenderWindow.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "KXCamera.h"
#include "KXGLContext.h"
#include "KXNode.h"
#include "KXRenderCore.h"
#include "KXRenderTarget.h"
#include "scenery/RRLight.h"

TRRProjectRenderWindow::TRRProjectRenderWindow(IKXGLContext& context, TKXRenderCore& core,
                                               TKXScene& scene)
    : FContext(context), FCore(core) {
  // The framebuffer is created in the current context, so this comes before the offscreen window
  // is made.
  FContext.MakeCurrent();
  // A starting size only; SetSize brings the real one.
  FWindow = std::make_unique<TKXOffscreenRenderWindow>(FContext, 64, 64);
  Viewport = FWindow->AddViewport(0, 0, 1, 1);
  Viewport->Scene = &scene;
  // The renderer gets a plain pointer to the core's parameters, so the core must outlive this
  // window.
  FRenderer.Parameters = FCore.ParameterManager.get();
}

TRRProjectRenderWindow::~TRRProjectRenderWindow() {
  // The framebuffer's names belong to the engine's context.
  FContext.MakeCurrent();
  FWindow.reset();
}

void TRRProjectRenderWindow::SetSize(int32_t width, int32_t height) {
  width = std::max(1, width);
  height = std::max(1, height);
  // An unchanged size skips rebuilding the framebuffer. The camera's aspect is not touched then
  // either, which is why SetCamera sets it itself.
  if (width == FWindow->Width && height == FWindow->Height) return;
  FContext.MakeCurrent();
  FWindow->Resize(width, height);
  // The viewports are placed as fractions of the window, so their pixel areas must be worked out
  // again after the resize.
  Viewport->UpdatePixels();
  if (OverlayViewport) OverlayViewport->UpdatePixels();
  // A camera of another type, such as the printing one with its fixed matrices, is left as it is.
  if (auto* camera = dynamic_cast<TKXCamera*>(Viewport->Camera))
    camera->SetAspect(static_cast<float>(width), static_cast<float>(height));
}

int32_t TRRProjectRenderWindow::Width() const {
  return FWindow->Width;
}
int32_t TRRProjectRenderWindow::Height() const {
  return FWindow->Height;
}

TKXViewport* TRRProjectRenderWindow::AddOverlay(TKXScene& scene) {
  // The viewport is made once and used again after RemoveOverlay, so repeated calls do not stack
  // viewports.
  if (!OverlayViewport) OverlayViewport = FWindow->AddViewport(0, 0, 1, 1);
  OverlayViewport->Scene = &scene;
  // The camera is taken over as it is now; later changes must go through SetCamera, which keeps
  // both viewports on the same one.
  OverlayViewport->Camera = Viewport->Camera;
  OverlayViewport->ClearFlags = 2;
  OverlayViewport->Enabled = false;
  return OverlayViewport;
}

// Only detaches the scene, so it can be destroyed afterwards without the viewport drawing it. The
// viewport stays with the window and its pointer stays valid.
void TRRProjectRenderWindow::RemoveOverlay() {
  if (!OverlayViewport) return;
  OverlayViewport->Scene = nullptr;
  OverlayViewport->Enabled = false;
}

// Null is allowed: no aspect is set, and RayThrough and GetCameraDirection then return false.
void TRRProjectRenderWindow::SetCamera(TKXCamera* camera) {
  Viewport->Camera = camera;
  if (OverlayViewport) OverlayViewport->Camera = camera;
  if (camera)
    camera->SetAspect(static_cast<float>(FWindow->Width), static_cast<float>(FWindow->Height));
}

void TRRProjectRenderWindow::Render(const TRREntityManager* manager, float seconds) {
  Draw(manager);
  Finish(seconds);
}

void TRRProjectRenderWindow::Draw(const TRREntityManager* manager) {
  const auto* light = manager ? dynamic_cast<const TRRLight*>(manager->Light) : nullptr;
  // An own background wins, then the drawing mode, then the light's sky. Without a manager there
  // is no light, so the drawing colour is used.
  Viewport->ClearColor = BackgroundColor                                 ? *BackgroundColor
                         : (manager && manager->DrawingMode()) || !light ? RRViewColor::Drawing
                                                                         : light->SkyColor();
  FContext.MakeCurrent();
  FWindow->RenderFrame(FRenderer);
  // A software rasteriser starts on the frame only when told to; the read-back would otherwise
  // be the first to ask for it and wait for all of it.
  glFlush();
}

void TRRProjectRenderWindow::Finish(float seconds) {
  // Made current again because the caller may have worked with another context since Draw.
  FContext.MakeCurrent();
  // Waits until the frame is finished, so work meant to overlap with the drawing belongs between
  // Draw and Finish.
  FLastFrame = FWindow->ReadPixels();
  if (Surface) Surface->Present(FLastFrame);
  ++FramesDrawn;
  ++FrameCount;
  FrameTime += seconds;
  // Four frames of 0.25 s report 4. The count restarts from zero and time beyond the second is
  // dropped, so a single frame of 2 s reports 1.
  if (FrameTime >= 1) {
    LastFrameRate = FrameCount;
    FrameCount = 0;
    FrameTime = 0;
    if (Surface) Surface->ShowFrameRate(LastFrameRate);
  }
}

bool TRRProjectRenderWindow::GetPickRay(TVector3& origin, TVector3& direction) {
  // Uses the position last given to SetCursor, so that has to be called before picking.
  return RayThrough(FCursorX, FCursorY, origin, direction);
}

bool TRRProjectRenderWindow::RayThrough(int32_t x, int32_t y, TVector3& origin,
                                        TVector3& direction) {
  if (!Viewport->Camera) return false;
  return FWindow->GetCursorRay(*Viewport, x, y, origin, direction);
}

void TRRProjectRenderWindow::CaptureMouse(bool on) {
  if (Surface) Surface->CaptureMouse(on);
}

bool TRRProjectRenderWindow::GetCameraDirection(TVector3& direction) {
  auto* camera = dynamic_cast<TKXCamera*>(Viewport->Camera);
  if (!camera || !camera->Node) return false;
  const TMatrix& world = camera->Node->WorldMatrix;
  // With row vectors the third row is the camera's z axis in the world. It is not normalised, so a
  // scaled node gives a longer or shorter vector, and it is as current as the node's last update.
  direction = {world.m31, world.m32, world.m33};
  return true;
}

TKXEffectParameterManager* TRRProjectRenderWindow::EffectParameters() {
  return FCore.ParameterManager.get();
}
