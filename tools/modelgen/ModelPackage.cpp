// modelgen: assembling and checking a .kxmodel archive.
#include "ModelPackage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "KXAnimation.h"
#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXPackWriter.h"
#include "KXResource.h"
#include "KXSerializer.h"
#include "KXStream.h"
#include "MeshBuilder.h"

namespace {

// Effect path written into each material entry right after the header, as plain text; the effect
// itself is not opened here.
constexpr const char* STANDARD_EFFECT = "Game:\\Effekte\\Standard.fx";

// Linear search with exact, case-sensitive comparison, so names must include their extension, as
// the adding methods return them.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Searches depth first, a node before its children, so the first of several equal names wins. The
// result points into the caller's tree and is null when the name is absent.
const TKXModelNodeDecl* FindNode(const TKXModelNodeDecl& node, const std::string& name) {
  if (node.Name == name) return &node;
  for (const TKXModelNodeDecl& child : node.Children)
    if (const TKXModelNodeDecl* found = FindNode(child, name)) return found;
  return nullptr;
}

}  // namespace

// The slope 6t(1 − t) is 0 at both ends. For example, t = 0.25 gives 0.0625 · 2.5 = 0.15625. Input
// outside 0..1 is not clamped.
float Ease(float t) {
  return t * t * (3 - 2 * t);
}

TQuaternion Rotation(const TVector3& axis, float degrees) {
  return D3DXQuaternionRotationAxis(axis, degrees * std::numbers::pi_v<float> / 180);
}

// Slashes become backslashes throughout, so "Modelle/Gebaeude/Haus.kxmodel" is kept as
// "Game:\Modelle\Gebaeude\Haus.kxmodel".
TModelPackage::TModelPackage(const std::string& path) : FResourcePath("Game:\\" + path) {
  std::replace(FResourcePath.begin(), FResourcePath.end(), '/', '\\');
}

// All kinds of entry share one set of names, and only the extension keeps them apart: Lok has both
// "Licht.mat" and "Licht.kxmesh". A repeated name throws before anything is stored.
void TModelPackage::Add(const std::string& name, std::vector<uint8_t> data) {
  for (const TEntry& entry : FEntries)
    if (entry.Name == name) throw std::logic_error(FResourcePath + ": " + name + " doppelt");
  FEntries.push_back({name, std::move(data)});
}

// The texture may be added later, because its name is checked only in Write. It must be the full
// entry name that Texture returns, with ".png".
std::string TModelPackage::Material(const std::string& name, const TColor& color,
                                    const std::string& texture) {
  const std::string entry = name + ".mat";
  // Written as TKXMaterial::SaveToStream does, without loading the effect. Every parameter of
  // the material's own is given: a material starts from zero, not from the effect's defaults.
  TKXEffectTextureSource map("DiffuseMap", 1);
  // The part before ">" is this archive and the part after it the entry inside. With no texture
  // given, the name stays as the source was constructed.
  if (!texture.empty()) map.TextureName = FResourcePath + ">" + texture;
  TKXEffectVector4Source diffuse("DiffuseColor", 1);
  const float rgba[4] = {color.R, color.G, color.B, color.A};
  std::memcpy(diffuse.Data.data(), rgba, 16);
  TKXEffectVector4Source cad("CADColor", 1);
  const float grey[4] = {0.25f, 0.25f, 0.25f, 1};
  std::memcpy(cad.Data.data(), grey, 16);

  TKXMemoryStream out;
  TKXSerializer(KXResourceType::Material, TKXMaterial::Version).WriteHeader(out);
  WriteString(out, STANDARD_EFFECT);
  const TKXEffectParameterSource* sources[] = {&map, &diffuse, &cad};
  // The count comes before the parameters, and each of them follows as class name, parameter name
  // and value. Keep this order when adding a source to the array.
  out.WriteValue(static_cast<int32_t>(std::size(sources)));
  for (const TKXEffectParameterSource* source : sources) {
    WriteString(out, std::string(source->ClassName()));
    WriteString(out, source->Name);
    source->WriteValue(out);
  }
  Add(entry, out.TakeData());
  FMaterials.push_back(entry);
  if (!texture.empty()) FMaterialTextures.emplace_back(entry, texture);
  return entry;
}

std::string TModelPackage::Texture(const std::string& name, const TKXImage& image) {
  const std::string entry = name + ".png";
  Add(entry, EncodePNG(image));
  FTextures.push_back(entry);
  return entry;
}

// Takes the builder's triangles as they are now, so later additions to it do not reach the entry.
// The material names come in sub-mesh order, which pairs each with its triangles.
TKXModelEntityDecl TModelPackage::Mesh(const std::string& name, const TMeshBuilder& mesh) {
  const std::string entry = name + ".kxmesh";
  Add(entry, mesh.Write(entry));
  FMeshes.push_back(entry);
  FMeshMaterials.emplace_back(entry, mesh.Materials());
  return {entry, mesh.Materials()};
}

// Builds the tracks, serialises them and remembers each first key for the pose check in Write.
// Every track needs at least its frame 0 key, which the inclusive loop provides.
void TModelPackage::Animation(const std::string& name, const std::vector<TSwing>& tracks) {
  const std::string entry = name + ".kxanim";
  TKXAnimation animation(nullptr, TKXHashString(entry), true);
  for (const TSwing& swing : tracks) {
    TKXSubAnimation* track = animation.AddTrack(swing.Node);
    // Both ends are included, which makes 21 keys. Frame 5 has t = 0.25 and so asks Rotation for
    // progress 0.15625.
    for (uint32_t frame = 0; frame <= LastFrame; ++frame)
      track->AddRotationKey(
          frame,
          D3DXQuaternionNormalize(swing.Rotation(Ease(static_cast<float>(frame) / LastFrame))));
    FTracks.push_back({swing.Node, track->RotationKeys().front().Value});
  }
  TKXMemoryStream out;
  animation.SaveToStream(out);
  Add(entry, out.TakeData());
  FAnimations.push_back(entry);
}

std::vector<uint8_t> TModelPackage::Write(const TKXModelSceneDecl& scene) const {
  // Always throws, so the code after a failed check can rely on it, such as the use of node once
  // it has been found.
  auto refuse = [this](const std::string& what) {
    throw std::logic_error(FResourcePath + ": " + what);
  };
  // A std::function, because the lambda has to call itself for the child nodes.
  std::function<void(const TKXModelNodeDecl&)> check = [&](const TKXModelNodeDecl& node) {
    for (const TKXModelEntityDecl& entity : node.Entities) {
      if (!Contains(FMeshes, entity.MeshName)) refuse("Mesh " + entity.MeshName + " fehlt");
      for (const std::string& material : entity.MaterialNames)
        if (!Contains(FMaterials, material)) refuse("Material " + material + " fehlt");
    }
    for (const TKXModelNodeDecl& child : node.Children) check(child);
  };
  check(scene.Root);
  // Covers every material added, even one that no mesh in the scene uses.
  for (const auto& [material, texture] : FMaterialTextures)
    if (!Contains(FTextures, texture)) refuse(material + ": Textur " + texture + " fehlt");
  for (const std::string& animation : scene.Animations)
    if (!Contains(FAnimations, animation)) refuse("Animation " + animation + " fehlt");
  // Looks at the tracks of all animations added, listed in the scene or not. The dot product's
  // absolute value is compared with 1 because q and −q are the same rotation; for unit quaternions
  // the tolerance allows about half a degree.
  for (const TAnimationTrack& track : FTracks) {
    const TKXModelNodeDecl* node = FindNode(scene.Root, track.Node);
    if (!node) refuse("animierter Knoten " + track.Node + " fehlt");
    // Before the program starts an animation the model shows its scene pose: that must be the
    // animation's first frame, or the part would jump.
    if (std::fabs(std::fabs(Dot(node->Orientation, track.First)) - 1) > 1e-5f)
      refuse(track.Node + " steht nicht wie im ersten Bild der Animation");
  }

  TKXMemoryStream sceneFile;
  TKXModelSerializer::WriteModelScene(sceneFile, scene);
  TKXMemoryStream out;
  TKXPackWriter writer(out);
  std::vector<uint8_t> sceneData = sceneFile.TakeData();
  // The scene goes in as the first entry, deflated only if that makes it strictly smaller.
  writer.Add({.Name = TKXModelSerializer::SceneEntry,
              .Data = sceneData,
              .Deflate = DeflateRaw(sceneData).size() < sceneData.size()});
  // Entries keep the order in which they were added.
  for (const TEntry& entry : FEntries) {
    // Stored as it is where deflating gains nothing (PNG is compressed already).
    const bool deflate = DeflateRaw(entry.Data).size() < entry.Data.size();
    writer.Add({.Name = entry.Name, .Data = entry.Data, .Deflate = deflate});
  }
  writer.Finish();
  return out.TakeData();
}
