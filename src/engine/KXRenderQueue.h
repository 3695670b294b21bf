// The render queue: the passes of the primitives to draw in one viewport, sorted for few state
// changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TKXEffectPass;
class TKXRenderPrimitive;

struct TKXRenderQueueEntry {
  TKXRenderPrimitive* Primitive;
  float Distance;
  TKXEffectPass* Pass;
  int32_t Order;
};

struct TKXRenderQueueGroup {
  int32_t Count;
  int32_t First;
  float Key;
};

// Opaque entries grouped by technique and material, transparent ones back to front. The records
// are kept from frame to frame; clearing only resets the counts.
class TKXRenderQueue {
 public:
  void Clear(uint8_t techniqueSelector);
  // Adds one entry per pass of the technique the primitive's material uses for the selector.
  void Add(TKXRenderPrimitive* primitive, float distance);
  void Sort();
  const TKXRenderQueueEntry* First();
  const TKXRenderQueueEntry* Next();
  // The entry the next call of Next returns, without moving on.
  const TKXRenderQueueEntry* Peek() const;

  int32_t OpaqueCount() const { return static_cast<int32_t>(FOpaque.size()); }
  int32_t TransparentCount() const { return static_cast<int32_t>(FTransparent.size()); }
  uint8_t TechniqueSelector = 0;

 private:
  std::vector<TKXRenderQueueEntry> FOpaque;
  std::vector<TKXRenderQueueGroup> FGroups;
  std::vector<TKXRenderQueueEntry> FTransparent;
  std::vector<TKXRenderQueueEntry> FSorted;  // the opaque entries in group order
  size_t FCursor = 0;
};
