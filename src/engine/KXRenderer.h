// The renderer: draws a viewport's scene through its camera, from the collected render queue, with
// the state manager issuing only changed graphics state.
#pragma once

#include <cstdint>
#include <string>

#include "KXCamera.h"
#include "KXImage.h"
#include "KXRenderQueue.h"
#include "KXRenderState.h"
#include "KXRenderTarget.h"

class TKXEffectParameterManager;

class TKXRenderer {
 public:
  TKXRenderer();
  ~TKXRenderer();

  // One viewport's frame: collect, sort, clear, draw in queue order.
  void RenderViewport(TKXViewport& viewport);
  void DrawEntry(const TKXRenderQueueEntry& entry);

  TKXRenderQueue Queue;
  TKXRenderStateManager State;
  // The texture-filter level in use (the adapter's chosen level); linear without anisotropy by
  // default.
  int32_t MinFilter = 2, MagFilter = 2, MipFilter = 2, MaxAnisotropy = 1;
  TKXNullCamera NullCamera;
  TMatrix WorldMatrix = IdentityMatrix();
  TMatrix View = IdentityMatrix();
  TMatrix Projection = IdentityMatrix();
  TMatrix ViewProjection = IdentityMatrix();
  // The device's shared effect sources (the render core's) that get the camera matrices; null:
  // effects see only their own values.
  TKXEffectParameterManager* Parameters = nullptr;
};

// Saves an image as a screenshot; the format follows the extension (.bmp, .jpg/.jpeg, .png).
void SaveScreenshot(const TKXImage& image, const std::string& realPath);
