// What tests and benchmarks that draw set up around their scene: the scene-wide light values a
// project feeds its effects, and a camera looking straight down.
#pragma once

#include <cstring>
#include <memory>

#include "KXEffect.h"
#include "KXMath.h"
#include "KXNode.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"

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

// An orthographic camera above centre looking straight down (screen up is +z), seeing height cm
// from top to bottom, as the viewport's camera.
inline TKXCamera* LookStraightDown(TKXViewport& viewport, TKXScene& scene, const TVector3& above,
                                   float height, float farPlane) {
  auto* node = new TKXSceneNode("Kamera", scene.Root());
  node->SetPosition(above);
  node->SetOrientation(D3DXQuaternionRotationAxis({1, 0, 0}, 1.5707963f));
  auto* camera = new TKXCamera(node);
  camera->SetOrthographic(1, farPlane, height);
  viewport.Camera = camera;
  return camera;
}
