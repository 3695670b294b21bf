// Primitives.
#include "scenery/RRPrimitive.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXNode.h"
#include "KXTexture.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "scenery/RRModel.h"
#include "scenery/RRSceneryResources.h"

TRRPrimitive::TRRPrimitive(TKXNode* parent, int32_t id, TRREntityManager* manager,
                           const TRREntityDescription* description)
    : TRREntity(FindEntityClass(RREntityClassName::Primitive), parent, id, manager, description) {
  if (description)
    if (const auto* kind = description->Find<TRREntityIntegerProperty>("PrimitiveType"))
      if (kind->Value() >= pkBox && kind->Value() <= pkRamp)
        PrimitiveKind = static_cast<uint8_t>(kind->Value());
  TKXResourceManager* resources = manager ? manager->ContentResources() : nullptr;
  Material = RRScenery::MakeMaterial(
      resources, "Primitive",
      RRScenery::LoadEffect(resources, RRPrimitiveContent::Effect, ContentError));
  const auto* color = description ? description->Find<TRREntityVector3Property>("Color") : nullptr;
  SetColor(color ? color->Value() : TVector3{1, 1, 1});
  if (description)
    if (const auto* texture = description->Find<TRREntityFilenameProperty>("TextureName"))
      SetTexture(texture->Value());
  const auto* scaling =
      description ? description->Find<TRREntityVector2Property>("TexScaling") : nullptr;
  SetTexScaling(scaling ? scaling->Value() : TVector2{1, 1});

  ShapeNode = new TKXSceneNode("", this);
  if (resources) try {
      auto mesh = resources->Get<IKXMesh>(KXResourceType::Mesh,
                                          std::string(RRPrimitiveContent::Meshes[PrimitiveKind]));
      if (!mesh) throw std::runtime_error("keine Netze");
      mesh->Load();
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

void TRRPrimitive::SetColor(const TVector3& value) {
  FColor = value;
  if (Material) RRScenery::SetFloats(*Material, "Color", &value.x, 3);
}

void TRRPrimitive::SetTexture(const std::string& path) {
  FTextureName.clear();
  if (!Material) {
    FTextureName = path;
    return;
  }
  if (path.empty()) {
    RRScenery::SetTexture(*Material, "DiffuseMap", nullptr);
    return;
  }
  std::string error;
  std::shared_ptr<IKXTexture> texture =
      RRScenery::LoadTexture(Manager ? Manager->ContentResources() : nullptr, path, error);
  RRScenery::SetTexture(*Material, "DiffuseMap", texture);
  if (texture) FTextureName = path;
}

void TRRPrimitive::SetTexScaling(const TVector2& value) {
  FTexScaling = value;
  if (Material) RRScenery::SetFloats(*Material, "TexScaling", &value.x, 2);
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
