// The scene-wide light values a project feeds its effects, for tests and benchmarks that draw.
#pragma once

#include <cstring>
#include <memory>

#include "KXEffect.h"
#include "KXMath.h"
#include "KXRenderCore.h"

// Registers one engine-wide value of three (position) or four (colour) components.
inline void AddSceneValue(TKXRenderCore& core, const char* name, const TVector4& value,
                          int components) {
  std::unique_ptr<TKXEffectParameterSource> source;
  if (components == 3)
    source = std::make_unique<TKXEffectVector3Source>(name, 1);
  else
    source = std::make_unique<TKXEffectVector4Source>(name, 1);
  std::memcpy(source->Data.data(), &value, static_cast<size_t>(components) * 4);
  core.ParameterManager->Add(std::move(source));
}

// Ambient 0.3, a white light of 0.7 standing at position.
inline void AddSceneLight(TKXRenderCore& core, const TVector3& position) {
  AddSceneValue(core, "AMBIENTCOLOR", {0.3f, 0.3f, 0.3f, 1}, 4);
  AddSceneValue(core, "LIGHTCOLOR", {0.7f, 0.7f, 0.7f, 1}, 4);
  AddSceneValue(core, "LIGHTPOSITION", {position.x, position.y, position.z, 0}, 3);
}
