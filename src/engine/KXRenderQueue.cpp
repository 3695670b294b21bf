// The render queue: passes of the primitives to draw, grouped for few state changes.
#include <algorithm>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXRenderPrimitive.h"
#include "KXRenderer.h"

// Turns primitives into an ordered list of passes to draw. Calls must run Clear, Add for each
// primitive, Sort, then First and Next. Add splits passes into opaque and transparent ones; Sort
// orders the opaque ones, cuts them into groups and copies these into FSorted by distance, while
// the transparent ones are sorted in place. First, Next and Peek share one cursor that runs
// through FSorted and then FTransparent, and the pointers they return last until the lists change.
void TKXRenderQueue::Clear(uint8_t techniqueSelector) {
  TechniqueSelector = techniqueSelector;
  FOpaque.clear();  // keeps the capacity: the records are reused next frame
  FGroups.clear();
  FTransparent.clear();
  FSorted.clear();
  FCursor = 0;
}

void TKXRenderQueue::Add(TKXRenderPrimitive* primitive, float distance) {
  IKXMaterial* material = primitive->Material.get();
  if (!material) return;
  TKXEffectTechnique* technique = nullptr;
  // Selector 0 takes the material's own technique, 1 to 3 a special one of its effect; a higher
  // selector finds none, so nothing is queued.
  if (TechniqueSelector == 0) {
    technique = material->GetTechnique();
  } else if (TechniqueSelector <= 3) {
    if (std::shared_ptr<IKXEffect> effect = material->GetEffect())
      technique = effect->GetSpecialTechnique(TechniqueSelector);
  }
  if (!technique) return;
  for (const auto& pass : technique->Passes) {
    // A technique with two passes gives two entries for the same primitive, which land in
    // different lists if only one pass blends.
    const TKXRenderQueueEntry entry{primitive, distance, pass.get(), 0};
    (pass->AlphaBlend ? FTransparent : FOpaque).push_back(entry);
  }
}

void TKXRenderQueue::Sort() {
  std::sort(FOpaque.begin(), FOpaque.end(),
            [](const TKXRenderQueueEntry& a, const TKXRenderQueueEntry& b) {
              const auto* ta = a.Pass->Technique;
              const auto* tb = b.Pass->Technique;
              // std::less gives unrelated pointers a consistent order, which a plain < does not
              // promise.
              if (ta != tb) return std::less<const void*>()(ta, tb);
              if (a.Order != b.Order) return a.Order < b.Order;
              if (a.Distance != b.Distance) return a.Distance < b.Distance;
              // Equal distances (most objects queue at 0) fall into one run per material, so a
              // material is applied once per frame, not once per primitive.
              const void* ma = a.Primitive->Material.get();
              const void* mb = b.Primitive->Material.get();
              if (ma != mb) return std::less<const void*>()(ma, mb);
              if (a.Pass->Index != b.Pass->Index) return a.Pass->Index < b.Pass->Index;
              // Then by geometry, so that objects of one mesh follow each other and the renderer
              // can draw them together. Their order among themselves was free before as well.
              const TKXRenderPrimitive& pa = *a.Primitive;
              const TKXRenderPrimitive& pb = *b.Primitive;
              if (pa.VertexGeometry != pb.VertexGeometry)
                return std::less<const void*>()(pa.VertexGeometry, pb.VertexGeometry);
              const TKXIndexGeometry* ia = pa.IndexGeometry;
              const TKXIndexGeometry* ib = pb.IndexGeometry;
              const void* ba = ia ? ia->IndexBuffer.get() : nullptr;
              const void* bb = ib ? ib->IndexBuffer.get() : nullptr;
              if (ba != bb) return std::less<const void*>()(ba, bb);
              if (!ia || !ib) return false;
              if (ia->StartIndex != ib->StartIndex) return ia->StartIndex < ib->StartIndex;
              return ia->IndexCount < ib->IndexCount;
            });
  FGroups.clear();
  for (int32_t i = 0; i < static_cast<int32_t>(FOpaque.size()); ++i) {
    // Only neighbours join. Within one technique, materials A, A, B, A at distances 1, 2, 3, 4
    // give groups of 2, 1 and 1 with keys 1, 3 and 4; each key is the distance of the group's
    // first entry.
    if (!FGroups.empty() && FOpaque[i].Primitive->Material == FOpaque[i - 1].Primitive->Material &&
        FOpaque[i].Pass->Technique == FOpaque[i - 1].Pass->Technique) {
      ++FGroups.back().Count;
      continue;
    }
    FGroups.push_back({1, i, FOpaque[i].Distance});
  }
  // Stable, so groups with equal keys keep the technique and material order made above.
  std::stable_sort(
      FGroups.begin(), FGroups.end(),
      [](const TKXRenderQueueGroup& a, const TKXRenderQueueGroup& b) { return a.Key < b.Key; });
  FSorted.clear();
  for (const TKXRenderQueueGroup& group : FGroups)
    FSorted.insert(FSorted.end(), FOpaque.begin() + group.First,
                   FOpaque.begin() + group.First + group.Count);
  // Farther entries come first so that nearer ones blend over them; stability keeps the passes of
  // one primitive in the order they were added.
  std::stable_sort(FTransparent.begin(), FTransparent.end(),
                   [](const TKXRenderQueueEntry& a, const TKXRenderQueueEntry& b) {
                     return a.Distance > b.Distance;
                   });
}

const TKXRenderQueueEntry* TKXRenderQueue::First() {
  FCursor = 0;
  return Next();
}

const TKXRenderQueueEntry* TKXRenderQueue::Next() {
  const size_t index = FCursor++;
  if (index < FSorted.size()) return &FSorted[index];
  // With 3 opaque entries, cursor position 4 is transparent entry 1. Past the end the result stays
  // null.
  const size_t transparent = index - FSorted.size();
  return transparent < FTransparent.size() ? &FTransparent[transparent] : nullptr;
}

const TKXRenderQueueEntry* TKXRenderQueue::Peek() const {
  if (FCursor < FSorted.size()) return &FSorted[FCursor];
  const size_t transparent = FCursor - FSorted.size();
  return transparent < FTransparent.size() ? &FTransparent[transparent] : nullptr;
}
