// Material files through the material resource: the effect they name (the program's own
// effects), then each parameter's class, name and value, and the textures named.
#include "FuzzContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One manager for the whole run: the effects parsed once stay cached while materials come and
  // go (each load makes a material of its own).
  static Fuzz::TContent content;
  static std::vector<std::shared_ptr<IKXResource>> effects = [] {
    std::vector<std::shared_ptr<IKXResource>> kept;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(TRASSIMO_EFFECT_DIR, error)) {
      if (entry.path().extension() != ".fx") continue;
      const std::string relative =
          std::filesystem::relative(entry.path(), TRASSIMO_EFFECT_DIR).string();
      std::string name = "Game:\\Effekte\\" + relative;
      for (char& c : name)
        if (c == '/') c = '\\';
      auto effect = content.Resources.GetResource(KXResourceType::Effect, name);
      try {
        effect->Load();
      } catch (const std::exception&) {
      }
      kept.push_back(effect);
    }
    return kept;
  }();
  Fuzz::TScratch::Instance().Write("Modelle/Fuzz.mat", data, size);
  try {
    auto material = content.Resources.Get<TKXMaterial>(KXResourceType::Material,
                                                       "Game:\\Modelle\\Fuzz.mat", true);
    material->Load();
    TKXMemoryStream written;
    material->SaveToStream(written);
  } catch (const std::exception&) {
  }
  return 0;
}
