// Effect files: the parser, with one include file that is the input itself, then the program
// sources and sampled textures of every pass, as the effect resource builds them.
#include <string>

#include "FuzzSupport.h"
#include "KXEffectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int includes = 0;
  // Every include reads the input again, a few times at most, so include chains are reached
  // without a second file.
  const auto loadInclude = [&](const std::string& path) -> std::string {
    if (++includes > 4) throw std::runtime_error("Datei " + path + " fehlt");
    return text;
  };
  try {
    const TKXEffectFileDecl effect = ParseEffect(text, "Game:\\Effekte\\Fuzz.fx", loadInclude);
    for (const TKXEffectTechniqueDecl& technique : effect.Techniques)
      for (const TKXEffectPassDecl& pass : technique.Passes) {
        BuildProgramSource(effect, pass, TKXEffectStage::Vertex);
        BuildProgramSource(effect, pass, TKXEffectStage::Pixel);
        for (int32_t index : SampledTextures(effect, pass))
          if (index < 0 || index >= static_cast<int32_t>(effect.Parameters.size())) std::abort();
      }
  } catch (const std::exception&) {
  }
  return 0;
}
