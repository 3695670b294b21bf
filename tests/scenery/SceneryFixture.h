// A project-like scene with an entity manager and a content folder holding the effects, a few
// plain ground textures and the models the tests write, for the scenery tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KXAnimation.h"
#include "KXEffect.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXImage.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXModelSerializer.h"
#include "KXNode.h"
#include "KXPackWriter.h"
#include "KXResource.h"
#include "KXStream.h"
#include "KXTexture.h"
#include "TrackHost.h"
#include "core/RRCommand.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"
#include "scenery/RRPanelSurface.h"

// Keeps what the tools hand to the history.
class TPanelHost : public TQuietHost {
 public:
  // Takes ownership and appends, so a test finds the commands in the order in which they were
  // recorded.
  void RecordCommand(std::unique_ptr<TRRCommand> command) override {
    Commands.push_back(std::move(command));
  }
  // Time stands still unless a test changes Frame or Seconds itself, which keeps time-dependent
  // results repeatable.
  int64_t FrameCount() override { return Frame; }
  float FrameSeconds() override { return Seconds; }
  std::vector<std::unique_ptr<TRRCommand>> Commands;
  int64_t Frame = 0;
  // 0.04 seconds for each frame correspond to 25 frames a second.
  float Seconds = 0.04f;
};

// A view whose pick ray the test sets.
class TFixedRayView : public IRRRenderView {
 public:
  // Reports success whatever the ray is, so code that picks through this view goes on to test the
  // scene.
  bool GetPickRay(TVector3& origin, TVector3& direction) override {
    origin = Origin;
    direction = Direction;
    return true;
  }
  // Stays null until a test sets Parameters.
  TKXEffectParameterManager* EffectParameters() override { return Parameters; }
  TVector3 Origin{0, 100, 0};
  TVector3 Direction{0, -1, 0};
  TKXEffectParameterManager* Parameters = nullptr;  // the scene values a light feeds
};

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  // Creates the whole chain of parent folders first and accepts folders that already exist, so
  // callers may write several files into one.
  std::filesystem::create_directories(path.parent_path());
  TKXFileStream file(path.string(), TKXFileMode::Create);
  file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// A plain texture of one colour; the loader goes by content, so a PNG may be called .dds.
inline std::vector<uint8_t> PlainTexture(uint8_t r, uint8_t g, uint8_t b, int32_t size = 4) {
  TKXImage image;
  image.Width = image.Height = size;
  std::vector<uint8_t> pixels;
  // Four bytes for each pixel, with alpha at 255 for full opacity. The default size of 4 gives 16
  // pixels and 64 bytes.
  for (int32_t i = 0; i < size * size; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
  // One level, the full-size picture; smaller mip levels are not supplied.
  image.Levels.push_back(std::move(pixels));
  return EncodePNG(image);
}

// A box mesh from min to max whose faces are split into parts sub-meshes (positions, normals
// and texture coordinates; clockwise seen from outside).
inline std::vector<uint8_t> BoxMesh(const TVector3& min, const TVector3& max, int32_t parts = 1) {
  TKXMesh mesh(nullptr, TKXHashString("Kasten"), true);
  TKXVertexLayoutDecl decl;
  // The three elements take 12 + 12 + 8 = 32 bytes. This has to match the stride set further down
  // and the 8 floats written for each vertex.
  decl.AddElement(0, dtFloat3, duPosition);
  decl.AddElement(0, dtFloat3, duNormal);
  decl.AddElement(0, dtFloat2, duTexCoord);
  TKXVertexGeometry& geometry = *mesh.GetGeometry();
  geometry.Layout = mesh.GetLayout(decl);
  std::vector<float> v;
  std::vector<bool> outward;  // per face: whether corners 0, 1, 2 already wind clockwise outside
  // Six faces: normal and the four corners, clockwise seen from outside.
  const TVector3 n[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (const TVector3& normal : n) {
    // The helper axis must not be parallel to the normal, or the cross product would be zero. The
    // top and bottom faces therefore use x and the other four use y.
    TVector3 u = std::fabs(normal.y) > 0.5f ? TVector3{1, 0, 0} : TVector3{0, 1, 0};
    TVector3 w = Cross(normal, u);
    // Index of the face's first vertex: the floats written so far divided by 8 for each vertex. It
    // is taken before the four corners are added.
    const auto base = static_cast<uint16_t>(v.size() / 8);
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (const auto& c : corners) {
      TVector3 p = normal + u * c[0] + w * c[1];  // on the unit cube
      // Maps -1 to min and 1 to max on each axis. With min 45 and max 55, 0 would land on 50.
      p = {min.x + (p.x + 1) / 2 * (max.x - min.x), min.y + (p.y + 1) / 2 * (max.y - min.y),
           min.z + (p.z + 1) / 2 * (max.z - min.z)};
      v.insert(v.end(),
               {p.x, p.y, p.z, normal.x, normal.y, normal.z, (c[0] + 1) / 2, (c[1] + 1) / 2});
    }
    TVector3 a{v[base * 8], v[base * 8 + 1], v[base * 8 + 2]};
    TVector3 b{v[base * 8 + 8], v[base * 8 + 9], v[base * 8 + 10]};
    TVector3 c{v[base * 8 + 16], v[base * 8 + 17], v[base * 8 + 18]};
    // The sign of the cross product against the normal tells which way the first three corners
    // wind, so the index order can be chosen for each face instead of relying on the corner table.
    outward.push_back(Dot(Cross(b - a, c - a), normal) > 0);
  }
  // Vertex buffers hold raw bytes, so the floats are copied over, 4 bytes each.
  std::vector<uint8_t> bytes(v.size() * 4);
  std::memcpy(bytes.data(), v.data(), bytes.size());
  geometry.VertexBuffers.push_back(std::make_shared<TKXBuffer>(std::move(bytes), 8, 1));
  geometry.Strides.push_back(32);
  geometry.VertexCount = static_cast<int32_t>(v.size() / 8);
  // The faces in parts runs, one sub-mesh each.
  const int32_t faces = 6;
  for (int32_t p = 0; p < parts; ++p) {
    // The integer division spreads the six faces without a gap or an overlap: 4 parts get faces 0,
    // 1 to 2, 3 and 4 to 5. More than 6 parts would leave some of them empty.
    const int32_t first = faces * p / parts, last = faces * (p + 1) / parts;
    std::vector<uint16_t> part;
    for (int32_t f = first; f < last; ++f) {
      // Two triangles share the diagonal from corner 0 to corner 2. The second table swaps the
      // last two corners of each triangle and so reverses its winding.
      static constexpr uint16_t kept[6] = {0, 1, 2, 0, 2, 3}, turned[6] = {0, 2, 1, 0, 3, 2};
      for (uint16_t k : outward[static_cast<size_t>(f)] ? kept : turned)
        part.push_back(static_cast<uint16_t>(f * 4 + k));
    }
    std::vector<uint8_t> indexBytes(part.size() * 2);
    std::memcpy(indexBytes.data(), part.data(), indexBytes.size());
    TKXSubMesh* sub = mesh.AddSubMesh();
    sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(indexBytes), 8, 1);
    sub->Indices.IndexCount = static_cast<int32_t>(part.size());
    // Each sub-mesh gets the bounds of the whole box, not of its own faces.
    sub->BoundsMin = min;
    sub->BoundsMax = max;
  }
  // Comes after the sub-meshes have received their bounds and before the mesh is written.
  mesh.UpdateBounds();
  TKXMemoryStream out;
  mesh.SaveToStream(out);
  return out.TakeData();
}

// A material file of Standard.fx (its values are the effect's, set on loading).
inline std::vector<uint8_t> MaterialFile(TKXResourceManager& resources, const std::string& name) {
  // The path needs the "Game" device and a copy of the effects, which SceneryFixture provides
  // before a test body runs.
  auto effect = resources.Get<TKXEffect>(KXResourceType::Effect, "Game:\\Effekte\\Standard.fx");
  auto material = resources.Get<TKXMaterial>(KXResourceType::Material, name, true, true);
  material->SetEffect(effect);
  TKXMemoryStream out;
  material->SaveToStream(out);
  return out.TakeData();
}

// An animation moving node from one position at frame 0 to another at frame 20.
inline std::vector<uint8_t> MoveAnimation(const std::string& node, const TVector3& from,
                                          const TVector3& to) {
  TKXAnimation animation(nullptr, TKXHashString("Bewegung"), true);
  TKXSubAnimation* track = animation.AddTrack(node);
  track->AddPositionKey(0, from);
  track->AddPositionKey(20, to);
  TKXMemoryStream out;
  animation.SaveToStream(out);
  return out.TakeData();
}

// Packs a model archive: the scene plus the named entries.
inline std::vector<uint8_t> ModelFile(
    const TKXModelSceneDecl& scene,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
  TKXMemoryStream sceneFile;
  TKXModelSerializer::WriteModelScene(sceneFile, scene);
  TKXMemoryStream package;
  TKXPackWriter writer(package);
  // The scene goes in first, under the fixed entry name of the serializer; the other entries keep
  // the order in which the caller lists them.
  writer.Add({.Name = TKXModelSerializer::SceneEntry, .Data = sceneFile.TakeData()});
  for (const auto& [name, data] : entries) writer.Add({.Name = name, .Data = data});
  // Completes the package and must run before its bytes are taken.
  writer.Finish();
  return package.TakeData();
}

inline std::string Ground(const std::string& file) {
  // Joins the two strings without adding a separator, so the folder constant has to bring its own.
  return std::string(RRPanelContent::GroundFolder) + file;
}

class SceneryFixture : public ::testing::Test {
 protected:
  SceneryFixture() {
    // The process id keeps test programs running at the same time apart, and the counter does so
    // for the tests within one process. The increment comes first, so the first folder ends in 1.
    Game = std::filesystem::temp_directory_path() /
           ("panel-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter()));
    // A process id can come round again, so a folder left by an aborted run is cleared first.
    std::filesystem::remove_all(Game);
    std::filesystem::create_directories(Game);
    std::filesystem::copy(std::filesystem::path(TRASSIMO_SOURCE_DIR) / "content/packages/Effekte",
                          Game / "Effekte", std::filesystem::copy_options::recursive);
    const auto ground = Game / "Texturen/Bodentexturen";
    WriteFile(ground / "Holz.dds", PlainTexture(150, 100, 50));
    WriteFile(ground / "Gras.dds", PlainTexture(0, 200, 0));
    WriteFile(ground / "Sand.dds", PlainTexture(220, 200, 120));
    WriteFile(ground / "Kies.dds", PlainTexture(128, 128, 128));
    WriteFile(ground / "Erde.dds", PlainTexture(100, 60, 20));
    WriteFile(ground / "Fels mit Moos.dds", PlainTexture(90, 110, 90));
    // Ties the "Game:" prefix to the temporary folder, so paths such as those from Ground lead to
    // the files written above.
    FileSystem.SetDevice("Game", Game.string());
    // The entities hang below this node and not directly below the scene's root, so the destructor
    // can remove them together.
    Root = new TKXSceneNode("Project", Scene.Root());
    Manager = std::make_unique<TRREntityManager>(Host, *Root, &View);
    Manager->Resources = &Resources;
  }
  ~SceneryFixture() override {
    // The order matters: panels leave the manager's list when they are deleted, so the nodes go
    // while the manager still exists. The folder is removed last.
    delete Root;
    Manager.reset();
    std::filesystem::remove_all(Game);
  }
  static int& Counter() {
    // Being a static local, the counter lives as long as the process, although each test gets a
    // new fixture. The reference lets the constructor increment it.
    static int counter = 0;
    return counter;
  }

  static std::unique_ptr<TRREntityDescription> Describe(const TRRPanelParams& params) {
    // Sets only the parameters. Tests add textures and "PanelData" where they need them; without
    // these the plate loads flat and covered in wood.
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Panel));
    d->Add<TRREntityMemoryProperty>("PanelParams", params.ToBytes());
    return d;
  }
  TRRPanel* Make(const TRREntityDescription& description) {
    // An exception from Construct passes straight to the test, which the damage cases rely on. The
    // cast gives null if the description belongs to another entity class.
    auto* panel = dynamic_cast<TRRPanel*>(
        description.EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), &description));
    // Brings the world matrices up to date, so a test can pick or measure at once. After moving
    // the plate it has to update again.
    Scene.Root()->Update(false);
    return panel;
  }
  // The temporary description lives until the other overload has returned. Without an argument the
  // parameters' own defaults apply.
  TRRPanel* Make(const TRRPanelParams& params = {}) { return Make(*Describe(params)); }

  std::filesystem::path Game;
  // Members are built in the order of declaration and destroyed in reverse. Resources takes the
  // address of FileSystem and the factories take that of Resources, so this order keeps each
  // target alive longer than its user.
  TKXFileSystem FileSystem;
  TKXResourceManager Resources{&FileSystem};
  TKXEffectFactory Effects{&Resources};
  TKXMaterialFactory Materials{&Resources};
  TKXTextureFactory Textures{&Resources};
  TKXMeshFactory Meshes{&Resources};
  TKXScene Scene;
  TKXSceneNode* Root;
  TPanelHost Host;
  TFixedRayView View;
  // Created in the constructor body, because it needs Root, which is set there, along with Host
  // and View declared above.
  std::unique_ptr<TRREntityManager> Manager;
};
