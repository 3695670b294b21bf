// Content loading for the scenery kinds.
#include "scenery/RRSceneryResources.h"

#include <cstring>
#include <exception>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXResource.h"
#include "KXTexture.h"

namespace RRScenery {

namespace {

// The newline goes only between entries, so one string can be passed through several loads and
// collects one line per failure, with no blank line at the start.
void Append(std::string& error, const std::string& text) {
  if (!error.empty()) error += "\n";
  error += text;
}

}  // namespace

std::shared_ptr<TKXEffect> LoadEffect(TKXResourceManager* resources, std::string_view path,
                                      std::string& error) {
  // Without a manager the result is null but error stays as it was, so callers must test the
  // pointer and not the text.
  if (!resources) return nullptr;
  try {
    auto effect = resources->Get<TKXEffect>(KXResourceType::Effect, std::string(path));
    // Thrown inside the try so that a null result, an unloaded effect and an exception from the
    // manager all end in the catch below, as one line naming the path.
    if (!effect) throw std::runtime_error("keine Effekte");
    effect->Load();
    if (!effect->IsLoaded()) throw std::runtime_error("nicht geladen");
    return effect;
  } catch (const std::exception& e) {
    Append(error, "Effekt " + std::string(path) + ": " + e.what());
    return nullptr;
  }
}

std::shared_ptr<IKXTexture> LoadTexture(TKXResourceManager* resources, std::string_view path,
                                        std::string& error) {
  if (!resources) return nullptr;
  try {
    auto texture = resources->Get<IKXTexture>(KXResourceType::Texture, std::string(path));
    if (!texture) throw std::runtime_error("keine Texturen");
    texture->Load();
    // Load returning without an exception is not taken as success; the state is asked for as well.
    if (!texture->IsLoaded()) throw std::runtime_error("nicht geladen");
    return texture;
  } catch (const std::exception& e) {
    Append(error, "Textur " + std::string(path) + ": " + e.what());
    return nullptr;
  }
}

std::shared_ptr<TKXMaterial> MakeMaterial(TKXResourceManager* resources, std::string_view name,
                                          const std::shared_ptr<TKXEffect>& effect) {
  if (!resources || !effect) return nullptr;
  auto material =
      resources->Get<TKXMaterial>(KXResourceType::Material, std::string(name), true, true);
  if (!material) return nullptr;
  material->SetEffect(effect);
  material->Load();
  // A fresh material's values are zero; the effect's declared defaults are the right start.
  for (int32_t i = 0; i < material->GetParameterCount(); ++i) {
    TKXEffectParameterSource* mine = material->GetParameter(i);
    const TKXEffectParameterSource* declared = effect->GetParameter(i);
    // Texture parameters are skipped because they carry their value in Texture; a size mismatch
    // keeps the material's own bytes.
    if (mine->DataSize() == declared->DataSize() && !dynamic_cast<TKXEffectTextureSource*>(mine))
      mine->Data = declared->Data;
  }
  return material;
}

void SetTexture(TKXMaterial& material, std::string_view name, std::shared_ptr<IKXTexture> texture) {
  // The cast gives null both for an unknown name and for a parameter that is no texture. A null
  // texture is stored too and empties the slot.
  if (auto* source = dynamic_cast<TKXEffectTextureSource*>(material.FindParameter(name)))
    source->Texture = std::move(texture);
}

void SetFloats(TKXMaterial& material, std::string_view name, const float* values, int count,
               int firstFloat) {
  TKXEffectParameterSource* source = material.FindParameter(name);
  if (!source || dynamic_cast<TKXEffectTextureSource*>(source)) return;
  const size_t offset = static_cast<size_t>(firstFloat) * 4;
  const size_t size = static_cast<size_t>(count) * 4;
  // The write happens whole or not at all: 2 floats from firstFloat 2 need bytes 8 to 15, so a
  // 12-byte value stays untouched. A larger value is accepted, and its other bytes are kept.
  if (offset + size > source->Data.size()) return;
  std::memcpy(source->Data.data() + offset, values, size);
}

std::shared_ptr<TKXVertexLayout> MakeLayout(std::initializer_list<TRRLayoutElement> elements) {
  TKXVertexLayoutDecl decl;
  for (const TRRLayoutElement& e : elements) decl.AddElement(e.Stream, e.Type, e.Usage);
  return TKXVertexLayoutFactory::CreateLayout(decl);
}

std::shared_ptr<TKXBuffer> MakeIndexBuffer(const std::vector<uint16_t>& indices, int32_t usage,
                                           int32_t pool) {
  // Two bytes per index in the machine's byte order, so 6 indices give 12 bytes.
  std::vector<uint8_t> bytes(indices.size() * 2);
  std::memcpy(bytes.data(), indices.data(), bytes.size());
  return std::make_shared<TKXBuffer>(std::move(bytes), usage, pool);
}

}  // namespace RRScenery
