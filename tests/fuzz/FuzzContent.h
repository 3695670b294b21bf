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
  TKXTextureFactory Textures{&Resources};
  TKXMeshFactory Meshes{&Resources};
};

}  // namespace Fuzz
