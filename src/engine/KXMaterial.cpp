// Materials: loading, saving and applying their values.
#include "KXMaterial.h"

#include <chrono>
#include <thread>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXSerializer.h"
#include "KXStream.h"
#include "KXTexture.h"

// A new material has no effect and no parameters. The effect comes from SetEffect or
// SetEffectName, or from the file LoadData reads; LoadData then waits for it, clones its
// parameters, fills the clones from the file and picks a technique. Apply hands those values to
// the shared effect by index, and SaveToStream writes the layout LoadData expects.
TKXMaterial::TKXMaterial(TKXResourceFactory* factory, const TKXHashString& name, bool manual)
    : TKXResource(factory, name, manual) {}

TKXMaterial::~TKXMaterial() = default;

// A loaded material keeps its effect because FParameters are clones that Apply matches to that
// effect by index.
void TKXMaterial::SetEffect(std::shared_ptr<IKXEffect> effect) {
  if (IsLoaded()) return;
  FEffect = std::move(effect);
}

// LoadData calls this for the name in the file, so IsLoaded must still be false while loading
// runs.
void TKXMaterial::SetEffectName(const std::string& name) {
  if (IsLoaded()) return;
  TKXResourceManager* manager = Factory() ? Factory()->Manager : nullptr;
  if (!manager) throw EKXException("Kein Ressourcenverwalter für " + GetName().Text());
  FEffect = manager->Get<IKXEffect>(KXResourceType::Effect, name);
}

// Returns null when nothing matches, which includes the time before loading. The material owns the
// result.
TKXEffectParameterSource* TKXMaterial::FindParameter(std::string_view name) const {
  for (const auto& parameter : FParameters)
    if (parameter->Name == name) return parameter.get();
  return nullptr;
}

// File order is header, effect name, parameter count, then class name, name and value for each
// parameter. A manual material reads no file and needs its effect set beforehand; the null stream
// marks that case further down.
void TKXMaterial::LoadData() {
  std::unique_ptr<TKXMemoryStream> file;
  if (!IsManual()) {
    TKXFileSystem* fileSystem = FileSystem();
    if (!fileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
    file = fileSystem->LoadFile(GetName().Text());
    TKXSerializer(KXResourceType::Material, Version).ReadHeader(*file);
    try {
      SetEffectName(ReadString(*file));
    } catch (const EStreamError& error) {
      throw EKXException("Material " + GetName().Text() + " unvollständig (" + error.what() + ")");
    }
  }
  if (!FEffect) throw EKXException("Material " + GetName().Text() + " hat keinen Effekt");

  // The effect may be loading on another thread; wait for it, but not forever: a failed load
  // never reaches the loaded state.
  FEffect->Load();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(EffectWaitMilliseconds);
  while (!FEffect->IsLoaded()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw EKXException("Effekt " + FEffect->GetName().Text() + " für " + GetName().Text() +
                         " wurde nicht geladen");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Cloning gives each material its own values, in the effect's order. The clear invalidates
  // pointers handed out earlier by GetParameter or FindParameter.
  FParameters.clear();
  for (int32_t i = 0; i < FEffect->GetParameterCount(); ++i)
    FParameters.push_back(FEffect->GetParameter(i)->Clone());

  if (file) {
    try {
      // The count may be lower than the effect's: parameters the file omits keep the cloned
      // values.
      const auto count = file->ReadValue<int32_t>();
      for (int32_t i = 0; i < count; ++i) {
        const std::string className = ReadString(*file);
        const std::string name = ReadString(*file);
        TKXEffectParameterSource* parameter = FindParameter(name);
        // The stored value's size follows from the effect's declaration, so a parameter the
        // effect lacks (or declares differently) cannot be skipped safely.
        if (!parameter || parameter->ClassName() != className)
          throw EKXException("Material " + GetName().Text() + ": Parameter " + name +
                             " passt nicht zum Effekt");
        parameter->ReadValue(*file);
      }
    } catch (const EStreamError& error) {
      throw EKXException("Material " + GetName().Text() + " unvollständig (" + error.what() + ")");
    }
    // Textures are requested only after the whole file has parsed. Unlike the effect, they are not
    // waited for here.
    TKXResourceManager* manager = Factory() ? Factory()->Manager : nullptr;
    for (const auto& parameter : FParameters)
      if (auto* texture = dynamic_cast<TKXEffectTextureSource*>(parameter.get());
          texture && !texture->TextureName.empty() && manager) {
        texture->Texture = manager->Get<IKXTexture>(KXResourceType::Texture, texture->TextureName);
        if (texture->Texture) texture->Texture->Load();
      }
  }
  FTechnique = FEffect->GetValidTechnique();
  if (!FTechnique)
    throw EKXException("Effekt " + FEffect->GetName().Text() + " hat keine gültige Technik");
}

// The flag is ignored, so every call sets all values. Does nothing without an effect or with one
// that is not a TKXEffect.
void TKXMaterial::Apply(bool) {
  auto* effect = dynamic_cast<TKXEffect*>(FEffect.get());
  if (!effect) return;
  for (size_t i = 0; i < FParameters.size() && i < effect->OwnParameters.size(); ++i)
    FParameters[i]->ApplyTo(*effect, effect->OwnParameters[i].Handle);
}

void TKXMaterial::SaveToStream(TKXStream& stream) {
  TKXSerializer(KXResourceType::Material, Version).WriteHeader(stream);
  WriteString(stream, FEffect ? FEffect->GetName().Text() : std::string());
  stream.WriteValue(GetParameterCount());
  for (const auto& parameter : FParameters) {
    // The class name comes first so that LoadData can check the type before it reads the value.
    WriteString(stream, std::string(parameter->ClassName()));
    WriteString(stream, parameter->Name);
    parameter->WriteValue(stream);
  }
}
