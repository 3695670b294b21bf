// modelgen: one .kxmodel archive being put together: its scene, meshes, materials, textures and
// animations, checked against each other before it is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KXImage.h"
#include "KXMath.h"
#include "KXModelSerializer.h"

class TMeshBuilder;

struct TColor {
  float R, G, B, A = 1;
};

// Animations run over frames 0 to LastFrame, as the program plays them.
constexpr uint32_t LastFrame = 20;

class TModelPackage {
 public:
  // path: the archive below the output folder, its first folder the content package
  // ("Modelle/Gebaeude/Haus.kxmodel"); it also names the textures the materials refer to.
  explicit TModelPackage(const std::string& path);

  // A Standard.fx material; colours above 1 make a part look lit from within. texture names a
  // texture entry of this archive. Returns the material's entry name.
  std::string Material(const std::string& name, const TColor& color,
                       const std::string& texture = {});
  // A PNG entry; returns its entry name.
  std::string Texture(const std::string& name, const TKXImage& image);
  // The mesh entry of the builder's triangles and the entity showing it with its materials.
  TKXModelEntityDecl Mesh(const std::string& name, const TMeshBuilder& mesh);
  // One animation entry. Each track sets its node's orientation to what Rotation gives for the
  // progress 0..1; the keys lie on every frame 0..LastFrame and ease in and out.
  struct TSwing {
    std::string Node;
    std::function<TQuaternion(float progress)> Rotation;
  };
  void Animation(const std::string& name, const std::vector<TSwing>& tracks);

  // The archive's bytes. Refuses (std::logic_error) a scene that names a missing mesh, a mesh
  // with a missing material, a material with a missing texture or an animation of a node the
  // scene lacks; every animated node must start in its scene pose.
  std::vector<uint8_t> Write(const TKXModelSceneDecl& scene) const;

  // The archive's path as the program reads it: "Game:\Modelle\...".
  const std::string& ResourcePath() const { return FResourcePath; }

 private:
  struct TEntry {
    std::string Name;
    std::vector<uint8_t> Data;
  };
  struct TAnimationTrack {
    std::string Node;
    TQuaternion First;
  };

  void Add(const std::string& name, std::vector<uint8_t> data);

  std::string FResourcePath;
  std::vector<TEntry> FEntries;
  std::vector<std::string> FMaterials, FTextures, FMeshes, FAnimations;
  std::vector<std::pair<std::string, std::vector<std::string>>> FMeshMaterials;
  std::vector<std::pair<std::string, std::string>> FMaterialTextures;
  std::vector<TAnimationTrack> FTracks;
};

// Ease in and out: 0 → 0, 1 → 1, flat at both ends.
float Ease(float t);
// Rotation about an axis, the angle in degrees.
TQuaternion Rotation(const TVector3& axis, float degrees);
