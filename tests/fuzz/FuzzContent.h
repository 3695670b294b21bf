// A game folder for the resource readers: the program's effect sources beside the input, and a
// resource manager with the factories that models, meshes and materials need. Nothing is drawn,
// so no graphics context is needed.
#pragma once

#include <filesystem>

#include "FuzzSupport.h"
#include "KXEffect.h"
#include "KXFileSystem.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXResource.h"
#include "KXTexture.h"

namespace Fuzz {

// The effects the content's materials name, linked into the scratch folder once per process.
inline void LinkEffects() {
  static const bool linked = [] {
    const std::filesystem::path link = TScratch::Instance().Path() / "Effekte";
    std::error_code error;
    std::filesystem::create_directory_symlink(TRASSIMO_EFFECT_DIR, link, error);
    return true;
  }();
  (void)linked;
}

// Textures have a target of their own (images); here every texture is a blank one of one pixel,
// so that loading a model or material goes on past its textures to what follows them.
class TBlankTextureFactory : public TKXTextureFactory {
 public:
  using TKXTextureFactory::TKXTextureFactory;
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool) override {
    auto texture = std::make_shared<TKXTexture>(this, name, true);
    texture->SetWidth(1);
    texture->SetHeight(1);
    texture->SetMipLevels(1);
    return texture;
  }
};

struct TContent {
  TContent() {
    LinkEffects();
    Files.SetDevice("Game", TScratch::Instance().Path().string());
    Effects.Parameters = &Parameters;
  }
  TKXFileSystem Files;
  TKXResourceManager Resources{&Files};
  TKXEffectParameterManager Parameters;
  TKXEffectFactory Effects{&Resources};
  TKXMaterialFactory Materials{&Resources};
  TBlankTextureFactory Textures{&Resources};
  TKXMeshFactory Meshes{&Resources};
};

}  // namespace Fuzz
