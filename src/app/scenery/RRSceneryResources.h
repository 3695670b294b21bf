// Loading the effects, textures and materials of the scenery kinds from the content, with the
// failure kept as text instead of thrown: scenery without its content still loads and saves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class IKXTexture;
class TKXEffect;
class TKXMaterial;
class TKXResourceManager;
class TKXVertexLayout;
struct TKXBuffer;

namespace RRScenery {

// The loaded effect, or null with the reason appended to error.
std::shared_ptr<TKXEffect> LoadEffect(TKXResourceManager* resources, std::string_view path,
                                      std::string& error);
// The loaded texture, or null with the reason appended to error.
std::shared_ptr<IKXTexture> LoadTexture(TKXResourceManager* resources, std::string_view path,
                                        std::string& error);
// A new manual material of its own (not shared through the cache) drawing with effect, its
// values starting from the effect's declared defaults. Null when resources or effect are null.
std::shared_ptr<TKXMaterial> MakeMaterial(TKXResourceManager* resources, std::string_view name,
                                          const std::shared_ptr<TKXEffect>& effect);

// Material values by name; a parameter the effect does not declare (or of another size) is
// left alone, so content with fewer parameters still draws.
void SetTexture(TKXMaterial& material, std::string_view name, std::shared_ptr<IKXTexture> texture);
void SetFloats(TKXMaterial& material, std::string_view name, const float* values, int count,
               int firstFloat = 0);
inline void SetSingle(TKXMaterial& material, std::string_view name, float value) {
  SetFloats(material, name, &value, 1);
}

// One vertex attribute of a layout built in code.
struct TRRLayoutElement {
  uint16_t Stream;
  uint8_t Type;   // TKXDeclType
  uint8_t Usage;  // TKXDeclUsage
};
// A checked layout of the elements, in canonical order with computed offsets.
std::shared_ptr<TKXVertexLayout> MakeLayout(std::initializer_list<TRRLayoutElement> elements);
// A 16-bit index buffer holding the indices.
std::shared_ptr<TKXBuffer> MakeIndexBuffer(const std::vector<uint16_t>& indices, int32_t usage,
                                           int32_t pool);

}  // namespace RRScenery
