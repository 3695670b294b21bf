// The renderer: draws a viewport's scene through its camera, from the collected render queue, with
// the state manager issuing only changed graphics state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KXCamera.h"
#include "KXImage.h"
#include "KXRenderQueue.h"
#include "KXRenderState.h"
#include "KXRenderTarget.h"

class IKXMaterial;
class TKXEffectParameterManager;
class TKXEffectPass;
class TKXRenderPrimitive;
struct TKXIndexGeometry;
struct TKXVertexGeometry;

class TKXRenderer {
 public:
  TKXRenderer();
  ~TKXRenderer();

  // One viewport's frame: collect, sort, clear, draw in queue order.
  void RenderViewport(TKXViewport& viewport);
  // Draws one entry by itself, one call per world matrix.
  void DrawEntry(const TKXRenderQueueEntry& entry);

  // Consecutive entries of one pass, material and geometry are drawn with one instanced call,
  // their world matrices and per-object values in instance records. Off, every entry is drawn by
  // itself: the reference for the pictures, and a way to rule batching out when looking for a
  // fault.
  bool Batching = true;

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

 private:
  // The batch being gathered: what its entries share, and their records.
  struct TBatch {
    int32_t Count = 0;  // instances gathered
    TKXEffectPass* Pass = nullptr;
    TKXEffectPass* Instanced = nullptr;
    IKXMaterial* Material = nullptr;
    TKXVertexGeometry* Vertices = nullptr;
    TKXIndexGeometry* Indices = nullptr;
    int32_t PrimitiveType = 0;
    std::vector<uint64_t> UniformVersions;  // of Instanced->UniformParameters at the start
    std::vector<float> Records;
  };

  void DrawPrepared(const TKXRenderQueueEntry& entry);
  // Adds an entry to the batch, drawing the batch first when the entry cannot join it.
  void Gather(const TKXRenderQueueEntry& entry);
  bool Joins(const TKXRenderPrimitive& primitive, const TKXRenderQueueEntry& entry) const;
  void StartBatch(const TKXRenderQueueEntry& entry, TKXEffectPass* instanced);
  void AddInstances(TKXRenderPrimitive& primitive);
  void FlushBatch();

  TBatch FBatch;
};

// Saves an image as a screenshot; the format follows the extension (.bmp, .jpg/.jpeg, .png).
void SaveScreenshot(const TKXImage& image, const std::string& realPath);
