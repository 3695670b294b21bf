// Primitives: a box, sphere, cylinder or ramp in a colour, optionally textured, sized in cm on its
// own page and never scaled with a group.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KXMath.h"
#include "core/RREntity.h"

class IKXTexture;
class TKXEffect;
class TKXEffectParameterSource;
class TKXEffectTextureSource;
class TKXMaterial;

enum TRRPrimitiveKind : uint8_t { pkBox = 0, pkSphere = 1, pkCylinder = 2, pkRamp = 3 };

namespace RRPrimitiveContent {
inline constexpr std::string_view Effect = "Game:\\Effekte\\Primitive.fx";
inline constexpr std::array<std::string_view, 4> Meshes = {
    "Game:\\Modelle\\Sonstiges\\Box.kxmesh", "Game:\\Modelle\\Sonstiges\\Sphere.kxmesh",
    "Game:\\Modelle\\Sonstiges\\Cylinder.kxmesh", "Game:\\Modelle\\Sonstiges\\Ramp.kxmesh"};
inline constexpr std::array<TVector3, 4> DefaultSizes = {
    {{5, 5, 5}, {2.5f, 2.5f, 2.5f}, {2.5f, 5, 2.5f}, {10, 5, 3}}};
inline constexpr float MinSize = 0.1f, MaxSize = 1000;
}  // namespace RRPrimitiveContent

class TRRPrimitive : public TRREntity {
 public:
  TRRPrimitive(TKXNode* parent, int32_t id, TRREntityManager* manager,
               const TRREntityDescription* description);

  // A group's scale is taken back within the node update: the size lives in ShapeNode only.
  bool Update(bool force) override;
  std::unique_ptr<TRREntityDescription> CreateDescription() const override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  bool IsScalable() const override { return false; }

  TVector3 Color() const { return FColor; }
  void SetColor(const TVector3& value);
  // Empty clears the texture; a texture that cannot be loaded leaves the primitive plain.
  std::string TextureName() const { return FTextureName; }
  void SetTexture(const std::string& path);
  TVector2 TexScaling() const { return FTexScaling; }
  void SetTexScaling(const TVector2& value);
  // The size in cm, clamped to 0.1..1000 per component.
  void SetSize(const TVector3& size);

  uint8_t PrimitiveKind = pkBox;
  TKXSceneNode* ShapeNode = nullptr;  // child node; its scale is the size
  // Shared by the manager's primitives of the same colour, texture and repetition, so that the
  // renderer draws them together; a change of look takes another material, never alters this one.
  std::shared_ptr<TKXMaterial> Material;
  std::string ContentError;

 private:
  // Takes the material for the current look and hands it to the shape's parts.
  void ChooseMaterial();

  TVector3 FColor{1, 1, 1};
  std::string FTextureName;
  std::shared_ptr<IKXTexture> FTexture;
  TVector2 FTexScaling{1, 1};
  std::shared_ptr<TKXEffect> FEffect;
};
