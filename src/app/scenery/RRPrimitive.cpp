// Primitives.
#include "scenery/RRPrimitive.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <tuple>
#include <unordered_map>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXNode.h"
#include "KXTexture.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "scenery/RRModel.h"
#include "scenery/RRSceneryResources.h"

namespace {

// The manager's primitive materials by look. A material lives as long as a primitive uses it;
// an entry whose material has gone is made anew when the look comes back.
class TRRPrimitiveMaterials : public IRRManagerService {
 public:
  explicit TRRPrimitiveMaterials(TRREntityManager&) {}

  std::shared_ptr<TKXMaterial> Find(TKXResourceManager* resources,
                                    const std::shared_ptr<TKXEffect>& effect,
                                    const TVector3& colour,
                                    const std::shared_ptr<IKXTexture>& texture,
                                    const TVector2& scaling) {
    const TKey key{effect.get(), texture.get(), colour.x, colour.y, colour.z, scaling.x, scaling.y};
    auto found = FMaterials.find(key);
    if (found != FMaterials.end())
      if (std::shared_ptr<TKXMaterial> material = found->second.lock()) return material;
    std::shared_ptr<TKXMaterial> material = RRScenery::MakeMaterial(resources, "Primitive", effect);
    if (!material) return nullptr;
    RRScenery::SetFloats(*material, "Color", &colour.x, 3);
    RRScenery::SetTexture(*material, "DiffuseMap", texture);
    RRScenery::SetFloats(*material, "TexScaling", &scaling.x, 2);
    // Gone entries are dropped as new looks come, so the table stays as large as the layout's
    // looks.
    std::erase_if(FMaterials, [](const auto& entry) { return entry.second.expired(); });
    FMaterials[key] = material;
    return material;
  }

 private:
  // The pointers are held alive by the material the entry names, so while it lives they name
  // nothing else.
  using TKey = std::tuple<const void*, const void*, float, float, float, float, float>;
  std::map<TKey, std::weak_ptr<TKXMaterial>> FMaterials;
};

// The primitive effect, meshes and textures, looked up once for all primitives of a manager: a
// layout's thousands of primitives each asked the resource manager for them by path. Meshes and
// textures are only remembered: they live as long as a primitive holds them.
struct TRRPrimitiveEffect : IRRManagerService {
  explicit TRRPrimitiveEffect(TRREntityManager&) {}
  std::shared_ptr<TKXEffect> Effect;
  std::array<std::weak_ptr<IKXMesh>, RRPrimitiveContent::Meshes.size()> Meshes;
  std::unordered_map<std::string, std::weak_ptr<IKXTexture>> Textures;
};

}  // namespace

TRRPrimitive::TRRPrimitive(TKXNode* parent, int32_t id, TRREntityManager* manager,
                           const TRREntityDescription* description)
    : TRREntity(FindEntityClass(RREntityClassName::Primitive), parent, id, manager, description) {
  if (description)
    if (const auto* kind = description->Find<TRREntityIntegerProperty>("PrimitiveType"))
      if (kind->Value() >= pkBox && kind->Value() <= pkRamp)
        PrimitiveKind = static_cast<uint8_t>(kind->Value());
  TKXResourceManager* resources = manager ? manager->ContentResources() : nullptr;
  TRRPrimitiveEffect* shared =
      manager && resources ? &manager->Service<TRRPrimitiveEffect>() : nullptr;
  if (shared && shared->Effect && shared->Effect->IsLoaded()) FEffect = shared->Effect;
  if (!FEffect)
    FEffect = RRScenery::LoadEffect(resources, RRPrimitiveContent::Effect, ContentError);
  if (shared && FEffect) shared->Effect = FEffect;
  ShapeNode = new TKXSceneNode("", this);
  // The whole look first, then one material for it.
  const auto* color = description ? description->Find<TRREntityVector3Property>("Color") : nullptr;
  FColor = color ? color->Value() : TVector3{1, 1, 1};
  const auto* scaling =
      description ? description->Find<TRREntityVector2Property>("TexScaling") : nullptr;
  FTexScaling = scaling ? scaling->Value() : TVector2{1, 1};
  if (description)
    if (const auto* texture = description->Find<TRREntityFilenameProperty>("TextureName"))
      SetTexture(texture->Value());
  if (!Material) ChooseMaterial();

  if (resources) try {
      std::shared_ptr<IKXMesh> mesh = shared ? shared->Meshes[PrimitiveKind].lock() : nullptr;
      if (!mesh || !mesh->IsLoaded()) {
        mesh = resources->Get<IKXMesh>(KXResourceType::Mesh,
                                       std::string(RRPrimitiveContent::Meshes[PrimitiveKind]));
        if (!mesh) throw std::runtime_error("keine Netze");
        mesh->Load();
        if (shared) shared->Meshes[PrimitiveKind] = mesh;
      }
      // The mesh is shared; its sub-meshes carry this primitive's material only while the
      // entity below copies it into its parts.
      for (int32_t i = 0; i < mesh->GetSubMeshCount(); ++i)
        mesh->GetSubMesh(i)->Material = Material;
      new TKXEntity(ShapeNode, mesh);
    } catch (const std::exception& error) {
      ContentError += std::string(RRPrimitiveContent::Meshes[PrimitiveKind]) + ": " + error.what();
    }
  const auto* size =
      description ? description->Find<TRREntityVector3Property>("PrimitiveScale") : nullptr;
  ShapeNode->SetScale(size ? size->Value() : RRPrimitiveContent::DefaultSizes[PrimitiveKind]);
}

bool TRRPrimitive::Update(bool force) {
  bool changed = TRREntity::Update(force);
  // The world scale is known only after the transform update: a group's scale is taken back at
  // once, in the same update, so the primitive is never drawn scaled.
  if (std::fabs(WorldScale.x - 1) > 0.001f) {
    SetWorldScale({1, 1, 1});
    TRREntity::Update(true);
    changed = true;
  }
  return changed;
}

void TRRPrimitive::ChooseMaterial() {
  if (!Manager || !FEffect) return;
  Material = Manager->Service<TRRPrimitiveMaterials>().Find(Manager->ContentResources(), FEffect,
                                                            FColor, FTexture, FTexScaling);
  if (!ShapeNode) return;
  for (int32_t i = 0; i < ShapeNode->SceneObjects.Count; ++i)
    if (auto* entity = dynamic_cast<TKXEntity*>(ShapeNode->SceneObjects.Items[i]))
      for (const auto& part : entity->SubEntities) part->Material = Material;
}

void TRRPrimitive::SetColor(const TVector3& value) {
  FColor = value;
  ChooseMaterial();
}

void TRRPrimitive::SetTexture(const std::string& path) {
  FTextureName.clear();
  FTexture.reset();
  if (!Manager || !FEffect) {
    FTextureName = path;
    return;
  }
  if (!path.empty()) {
    TRRPrimitiveEffect& shared = Manager->Service<TRRPrimitiveEffect>();
    const auto known = shared.Textures.find(path);
    if (known != shared.Textures.end()) FTexture = known->second.lock();
    if (FTexture && !FTexture->IsLoaded()) FTexture.reset();
    if (!FTexture) {
      std::string error;
      FTexture = RRScenery::LoadTexture(Manager->ContentResources(), path, error);
      if (FTexture) {
        std::erase_if(shared.Textures, [](const auto& entry) { return entry.second.expired(); });
        shared.Textures[path] = FTexture;
      }
    }
    if (FTexture) FTextureName = path;
  }
  ChooseMaterial();
}

void TRRPrimitive::SetTexScaling(const TVector2& value) {
  FTexScaling = value;
  ChooseMaterial();
}

void TRRPrimitive::SetSize(const TVector3& size) {
  using RRPrimitiveContent::MaxSize;
  using RRPrimitiveContent::MinSize;
  auto clamp = [](float v) { return std::isnan(v) ? MinSize : std::clamp(v, MinSize, MaxSize); };
  ShapeNode->SetScale({clamp(size.x), clamp(size.y), clamp(size.z)});
}

std::unique_ptr<TRREntityDescription> TRRPrimitive::CreateDescription() const {
  auto description = std::make_unique<TRREntityDescription>(EntityClass());
  WriteCommonProperties(*description);
  description->Add<TRREntityIntegerProperty>("PrimitiveType", PrimitiveKind);
  description->Add<TRREntityVector3Property>("PrimitiveScale", ShapeNode->Scale);
  description->Add<TRREntityVector3Property>("Color", FColor);
  if (!FTextureName.empty())
    description->Add<TRREntityFilenameProperty>("TextureName", FTextureName);
  description->Add<TRREntityVector2Property>("TexScaling", FTexScaling);
  WriteChildDescriptions(*description);
  return description;
}

bool TRRPrimitive::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::Primitive;
    return true;
  }
  if (index == 1) {
    menuClass = RRMenuClass::Transformation;
    return true;
  }
  return false;
}
