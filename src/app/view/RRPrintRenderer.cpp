// Offscreen drawing of parts of the view for the printer.
#include "view/RRPrintRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "KXGLContext.h"
#include "KXRenderer.h"
#include "view/RRProjectRenderWindow.h"

TRRFixedCamera::TRRFixedCamera() : TKXSceneCamera(nullptr) {}

void TRRFixedCamera::Set(const TMatrix& view, const TMatrix& projection) {
  FView = view;
  FProjection = projection;
  // The product is kept because IsBoxVisible culls with it, so the matrices must be changed
  // together through this method. Row vectors put the view first.
  FViewProjection = D3DXMatrixMultiply(view, projection);
}

bool TRRFixedCamera::IsBoxVisible(const TKXBoundingBox& box) {
  // A box without extent says nothing about where its node draws, so it is not culled.
  if (box.Empty) return true;
  // Hidden only when all eight corners lie beyond the same side of the clip volume.
  int32_t outside[6] = {};
  for (const TVector3& corner : box.Corners) {
    const TVector4 c = D3DXVec3Transform(corner, FViewProjection);
    // Comparing with w instead of dividing by it keeps corners behind the camera from flipping
    // sides. Depth runs from 0 to w, the other two axes from -w to w. A corner may count for
    // several sides.
    outside[0] += c.x < -c.w;
    outside[1] += c.x > c.w;
    outside[2] += c.y < -c.w;
    outside[3] += c.y > c.w;
    outside[4] += c.z < 0;
    outside[5] += c.z > c.w;
  }
  return std::none_of(std::begin(outside), std::end(outside), [](int32_t n) { return n == 8; });
}

TRRPrintRenderer::TRRPrintRenderer(IKXGLContext& context, TKXRenderCore& core, TKXScene& scene,
                                   const TRREntityManager* manager, const TKXRenderer& filters)
    : FContext(context), FManager(manager) {
  FWindow = std::make_unique<TRRProjectRenderWindow>(context, core, scene);
  // Set directly, since SetCamera takes a TKXCamera. The window keeps this pointer, so one camera
  // serves every tile and only its matrices change.
  FWindow->Viewport->Camera = &FCamera;
  TKXRenderer& renderer = FWindow->Renderer();
  renderer.MinFilter = filters.MinFilter;
  renderer.MagFilter = filters.MagFilter;
  renderer.MipFilter = filters.MipFilter;
  renderer.MaxAnisotropy = filters.MaxAnisotropy;
  // The limits below are read from whichever context is current, so this one must be made current
  // first.
  FContext.MakeCurrent();
  GLint renderbuffer = 0;
  GLint viewport[2] = {};
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  const GLint limit = std::min({renderbuffer, viewport[0], viewport[1]});
  // A card allowing 16384 still gets 4096; if no positive limit is reported, the default of 1024
  // stays.
  if (limit > 0) FMaxTile = std::min(4096, static_cast<int32_t>(limit));
}

// Defined here because the header only declares TRRProjectRenderWindow, and deleting it needs the
// full type.
TRRPrintRenderer::~TRRPrintRenderer() = default;

TKXImage TRRPrintRenderer::Render(const TMatrix& view, const TMatrix& projection,
                                  const TRRPrintRect& fraction, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > FMaxTile || height > FMaxTile || !(fraction.Width > 0) ||
      !(fraction.Height > 0))
    return {};
  FCamera.Set(view, PartProjection(projection, fraction));
  FWindow->SetSize(width, height);
  // Zero seconds leave the window's frame time at 0, so printing never completes a frame-rate
  // period.
  FWindow->Render(FManager, 0);
  TKXImage frame = FWindow->LastFrame();
  // A picture of another size would not fit its tile on the page, so it is given back as a
  // failure.
  if (frame.Width != width || frame.Height != height) return {};
  return frame;
}
