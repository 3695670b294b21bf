// The built content read as the program reads it: the packages mounted from Ressourcen, meshes
// and models through the resource manager and the model loader. Checks the node names, poses,
// animations and sizes the program relies on, the faces' winding, and every shipped effect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "KXAnimation.h"
#include "KXEffect.h"
#include "KXEffectFile.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXModelSerializer.h"
#include "KXNode.h"
#include "KXResource.h"
#include "KXStream.h"
#include "KXTexture.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

struct TBox {
  TVector3 Min{1e30f, 1e30f, 1e30f}, Max{-1e30f, -1e30f, -1e30f};

  void Add(const TVector3& p) {
    Min = D3DXVec3Minimize(Min, p);
    Max = D3DXVec3Maximize(Max, p);
  }
  bool Overlaps(const TBox& o) const {
    return Min.x < o.Max.x && o.Min.x < Max.x && Min.y < o.Max.y && o.Min.y < Max.y &&
           Min.z < o.Max.z && o.Min.z < Max.z;
  }
};

std::string Text(const TVector3& v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// The triangles of a mesh as its buffers hold them, in the mesh's own space.
struct TTriangles {
  std::vector<TVector3> Positions, Normals;
  std::vector<TVector2> TexCoords;
  std::vector<std::array<uint32_t, 3>> Faces;
};

TTriangles Triangles(IKXMesh& mesh) {
  TTriangles t;
  const TKXVertexGeometry& g = *mesh.GetGeometry();
  int normalOffset = -1, uvOffset = -1, positionOffset = -1;
  for (const TKXVertexElement& e : g.Layout->Elements) {
    if (e.Stream != 0) continue;
    if (e.Usage == duPosition && e.Type == dtFloat3) positionOffset = e.Offset;
    if (e.Usage == duNormal && e.Type == dtFloat3) normalOffset = e.Offset;
    if (e.Usage == duTexCoord && e.Type == dtFloat2) uvOffset = e.Offset;
  }
  EXPECT_GE(positionOffset, 0);
  EXPECT_GE(normalOffset, 0) << "no normals";
  EXPECT_GE(uvOffset, 0) << "no texture coordinates";
  if (positionOffset < 0 || normalOffset < 0 || uvOffset < 0) return t;
  const std::vector<uint8_t>& data = g.VertexBuffers[0]->Data;
  const uint32_t stride = g.Strides[0];
  for (size_t v = 0; v * stride < data.size(); ++v) {
    TVector3 p, n;
    TVector2 uv;
    std::memcpy(&p, data.data() + v * stride + positionOffset, 12);
    std::memcpy(&n, data.data() + v * stride + normalOffset, 12);
    std::memcpy(&uv, data.data() + v * stride + uvOffset, 8);
    t.Positions.push_back(p);
    t.Normals.push_back(n);
    t.TexCoords.push_back(uv);
  }
  for (int32_t s = 0; s < mesh.GetSubMeshCount(); ++s) {
    const std::vector<uint32_t>& indices = mesh.GetSubMesh(s)->CpuIndices;
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
      t.Faces.push_back({indices[i], indices[i + 1], indices[i + 2]});
  }
  return t;
}

// Front faces are clockwise seen from outside, as on Direct3D: the corners' cross product points
// the way the vertex normals do. Counts the triangles that break this.
int WrongWinding(const TTriangles& t) {
  int wrong = 0;
  for (const auto& f : t.Faces) {
    const TVector3 face =
        Cross(t.Positions[f[1]] - t.Positions[f[0]], t.Positions[f[2]] - t.Positions[f[0]]);
    if (Dot(face, t.Normals[f[0]] + t.Normals[f[1]] + t.Normals[f[2]]) <= 0) ++wrong;
  }
  return wrong;
}

// Calls visit for every entity below and including node.
void ForEachEntity(TKXNode& node, const std::function<void(TKXSceneNode&, TKXEntity&)>& visit) {
  if (auto* scene = dynamic_cast<TKXSceneNode*>(&node))
    for (int32_t i = 0; i < scene->SceneObjects.Count; ++i)
      if (auto* entity = dynamic_cast<TKXEntity*>(scene->SceneObjects[i])) visit(*scene, *entity);
  for (int32_t i = 0; i < node.ChildCount(); ++i) ForEachEntity(*node.Child(i), visit);
}

void ForEachNode(TKXNode& node, const std::function<void(TKXNode&)>& visit) {
  visit(node);
  for (int32_t i = 0; i < node.ChildCount(); ++i) ForEachNode(*node.Child(i), visit);
}

// The exact box of every vertex below node, in world space (or in node's own space).
TBox Bounds(TKXNode& node, bool local = false) {
  TBox box;
  ForEachEntity(node, [&](TKXSceneNode& owner, TKXEntity& entity) {
    TMatrix m = owner.WorldMatrix;
    if (local) m = D3DXMatrixMultiply(m, node.InverseWorldMatrix);
    for (const TVector3& p : Triangles(*entity.Mesh).Positions)
      box.Add(D3DXVec3TransformCoord(p, m));
  });
  return box;
}

// Mounts the packages beside the program as it does and serves meshes, materials, textures and
// effects; the scene-wide light values are engine sources, as the program's light makes them.
class Content : public ::testing::Test {
 protected:
  Content() {
    FileSystem.SetDevice("Game", TRASSIMO_RESOURCE_DIR);
    for (const char* package : {"Effekte", "Modelle"})
      FileSystem.MountPackage(std::string("Game:\\") + package + ".kxp",
                              std::string("Game:\\") + package);
    Parameters.Add(std::make_unique<TKXEffectVector3Source>("LIGHTPOSITION", 1));
    Parameters.Add(std::make_unique<TKXEffectVector4Source>("AMBIENTCOLOR", 1));
    Parameters.Add(std::make_unique<TKXEffectVector4Source>("LIGHTCOLOR", 1));
    Effects.Parameters = &Parameters;
  }

  struct TLoaded {
    std::unique_ptr<TKXSceneNode> Root;
    std::vector<std::shared_ptr<IKXAnimation>> Animations;
  };

  TLoaded Load(const std::string& path) {
    TKXModelSerializer serializer(&Resources);
    TKXSceneNode* root = nullptr;
    serializer.Load(path, root);
    return {std::unique_ptr<TKXSceneNode>(root), std::move(serializer.Animations)};
  }

  // Plays the model's first animation to the frame, as the program drives it.
  static void Pose(TLoaded& model, float frame) {
    TKXAnimationController controller;
    controller.Bind(model.Animations.front(), model.Root.get());
    controller.SetEndFrame(20);
    controller.Looping = false;
    controller.Advance(frame * controller.SecondsPerFrame);
    model.Root->Update(false);
  }

  TKXFileSystem FileSystem;
  TKXResourceManager Resources{&FileSystem};
  TKXEffectParameterManager Parameters;
  TKXEffectFactory Effects{&Resources};
  TKXMaterialFactory Materials{&Resources};
  TKXTextureFactory Textures{&Resources};
  TKXMeshFactory Meshes{&Resources};
};

std::string Model(const std::string& path) {
  return "Game:\\Modelle\\" + path + ".kxmodel";
}

}  // namespace

TEST_F(Content, EveryEffectParsesAndThePrimitiveEffectHasItsParameters) {
  const fs::path source = fs::path(TRASSIMO_SOURCE_DIR) / "content/packages/Effekte";
  const auto load = [this](const std::string& path) {
    const std::unique_ptr<TKXMemoryStream> file = FileSystem.LoadFile(path);
    return std::string(file->Data().begin(), file->Data().end());
  };
  std::map<std::string, TKXEffectFileDecl> parsed;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.path().extension() != ".fx") continue;
    std::string name = "Game:\\Effekte\\" + fs::relative(entry.path(), source).string();
    std::replace(name.begin(), name.end(), '/', '\\');
    SCOPED_TRACE(name);
    try {
      // From the package, so a file the build did not pack fails here too.
      const TKXEffectFileDecl effect = ParseEffect(load(name), name, load);
      EXPECT_FALSE(effect.Techniques.empty());
      parsed[name] = effect;
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  ASSERT_TRUE(parsed.count("Game:\\Effekte\\Standard.fx"));
  ASSERT_TRUE(parsed.count("Game:\\Effekte\\Primitive.fx"));

  const TKXEffectFileDecl& primitive = parsed["Game:\\Effekte\\Primitive.fx"];
  using T = TKXEffectValueType;
  const struct {
    const char* Name;
    TKXEffectValueType Type;
    std::vector<double> Default;
  } expected[] = {{"Color", T::Float3, {1, 1, 1}},   {"DiffuseMap", T::Texture, {}},
                  {"TexScaling", T::Float2, {1, 1}}, {"LIGHTPOSITION", T::Float3, {}},
                  {"AMBIENTCOLOR", T::Float4, {}},   {"LIGHTCOLOR", T::Float4, {}}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.Name);
    const auto found = std::find_if(primitive.Parameters.begin(), primitive.Parameters.end(),
                                    [&](const auto& p) { return p.Name == e.Name; });
    ASSERT_NE(found, primitive.Parameters.end());
    EXPECT_EQ(found->Type, e.Type);
    EXPECT_EQ(found->Default, e.Default);
  }
  // Drawn lit by default (the first technique); the drawing view asks for CAD by name.
  ASSERT_EQ(primitive.Techniques.size(), 2u);
  EXPECT_NE(primitive.Techniques[0].Name, "CAD");
  EXPECT_EQ(primitive.Techniques[1].Name, "CAD");
}

TEST_F(Content, EveryEffectCompilesOnTheGraphicsCard) {
  if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
  TKXEGLContext context;
  context.MakeCurrent();
  const fs::path source = fs::path(TRASSIMO_SOURCE_DIR) / "content/packages/Effekte";
  int compiled = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.path().extension() != ".fx") continue;
    std::string name = "Game:\\Effekte\\" + fs::relative(entry.path(), source).string();
    std::replace(name.begin(), name.end(), '/', '\\');
    SCOPED_TRACE(name);
    auto effect = Resources.Get<TKXEffect>(KXResourceType::Effect, name);
    // Loading with a current context builds every pass.
    EXPECT_NO_THROW(effect->Load());
    EXPECT_TRUE(effect->IsLoaded());
    compiled += effect->IsLoaded();
  }
  EXPECT_GT(compiled, 10);
}

TEST_F(Content, PrimitiveSolidsAreClosedUnitSolidsFacingOutwards) {
  const struct {
    const char* Name;
    TVector3 Min, Max, Centre;
    float Volume, Tolerance;  // relative: the round solids are polygons
  } cases[] = {
      {"Box", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, {0, 0.5f, 0}, 1, 1e-5f},
      {"Sphere", {-1, 0, -1}, {1, 2, 1}, {0, 1, 0}, 4 * PI / 3, 0.03f},
      {"Cylinder", {-1, 0, -1}, {1, 1, 1}, {0, 0.5f, 0}, PI, 0.01f},
      {"Ramp", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, {0.17f, 0.33f, 0}, 0.5f, 1e-5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto mesh = Resources.Get<IKXMesh>(
        KXResourceType::Mesh, std::string("Game:\\Modelle\\Sonstiges\\") + c.Name + ".kxmesh");
    ASSERT_NO_THROW(mesh->Load());
    ASSERT_EQ(mesh->GetSubMeshCount(), 1);
    const TTriangles t = Triangles(*mesh);
    ASSERT_FALSE(t.Faces.empty());
    TBox box;
    for (const TVector3& p : t.Positions) box.Add(p);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR((&box.Min.x)[axis], (&c.Min.x)[axis], 1e-5f) << "axis " << axis;
      EXPECT_NEAR((&box.Max.x)[axis], (&c.Max.x)[axis], 1e-5f) << "axis " << axis;
    }
    // Closed and outward: the signed volume over all faces is the solid's volume (a hole or an
    // inverted face would change it), and every face turns away from the inside.
    double volume = 0;
    int inward = 0;
    for (const auto& f : t.Faces) {
      const TVector3 &a = t.Positions[f[0]], &b = t.Positions[f[1]], &d = t.Positions[f[2]];
      volume += Dot(a, Cross(b, d)) / 6.0;
      if (Dot(Cross(b - a, d - a), (a + b + d) / 3 - c.Centre) <= 0) ++inward;
    }
    EXPECT_NEAR(volume, c.Volume, c.Volume * c.Tolerance);
    EXPECT_EQ(inward, 0);
    EXPECT_EQ(WrongWinding(t), 0);
    for (const TVector2& uv : t.TexCoords) {
      EXPECT_TRUE(uv.x >= -1e-5f && uv.x <= 1 + 1e-5f && uv.y >= -1e-5f && uv.y <= 1 + 1e-5f)
          << uv.x << ", " << uv.y;
    }
  }
}

TEST_F(Content, ModelsLoadWithTheirPartsAtPlausibleSizes) {
  // Expected boxes of the models in their scene pose (animations at frame 0), in cm.
  const struct {
    const char* Path;
    TVector3 Min, Max, Tolerance;
    std::vector<std::string> Nodes;
    size_t Animations;
  } cases[] = {
      {"Landschaft\\Laubbaum", {-4.5f, 0, -4.5f}, {4.5f, 12, 4.5f}, {1, 0.15f, 1}, {}, 0},
      {"Landschaft\\Nadelbaum", {-3.4f, 0, -3.4f}, {3.4f, 14, 3.4f}, {0.4f, 0.05f, 0.4f}, {}, 0},
      {"Landschaft\\Busch", {-2, 0, -1.7f}, {2, 3, 2}, {0.4f, 0.2f, 0.4f}, {}, 0},
      {"Gebaeude\\Haus", {-8, 0, -5.7f}, {8, 12.3f, 5.7f}, {0.5f, 0.3f, 0.5f}, {}, 0},
      {"Sonstiges\\Lampe", {-1.2f, 0, -1.2f}, {1.2f, 4, 1.2f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      // The hall's outline is exact: the program joins halls at its back corners.
      {"Gebaeude\\Lokschuppen",
       {-12.49f, 0, -4.62f},
       {12.49f, 10, 4.62f},
       {0.06f, 0.5f, 0.06f},
       {"TorANIM0", "TorANIM1"},
       1},
      {"Gebaeude\\Lokschuppen_Verbindung",
       {0, 0, -6.25f},
       {24.98f, 8, 6.25f},
       {0.01f, 0.01f, 0.1f},
       {},
       0},
      {"Strasse\\Schranke",
       {-0.6f, 0, -0.85f},
       {11.4f, 13.3f, 0.6f},
       {0.3f, 0.3f, 0.1f},
       {"Schlagbaum"},
       1},
      {"Eisenbahnobjekte\\Oberleitung\\Mast",
       {-0.4f, 0, -0.4f},
       {1, 8, 4.2f},
       {0.2f, 0.1f, 0.2f},
       {"Mast", "Kabel"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\Lok",
       {-9.5f, 0, -1.75f},
       {9.5f, 6.5f, 1.75f},
       {0.5f, 0.01f, 0.1f},
       {"Rad0", "Rad1", "LK0", "LK1"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\Wagen",
       {-9, 0, -1.75f},
       {9, 4.6f, 1.75f},
       {0.5f, 0.05f, 0.1f},
       {"Rad0", "Rad1"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\Dampflok",
       {-11.4f, -0, -1.79f},
       {11.4f, 4.85f, 1.79f},
       {0.1f, 0.05f, 0.1f},
       {"Rad0", "Rad1", "LK0", "LK1"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\Diesellok",
       {-7.6f, -0, -1.62f},
       {7.6f, 4.15f, 1.62f},
       {0.1f, 0.05f, 0.1f},
       {"Rad0", "Rad1", "LK0", "LK1"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\Kesselwagen",
       {-7.05f, 0, -1.62f},
       {7.05f, 4.7f, 1.62f},
       {0.1f, 0.05f, 0.1f},
       {"Rad0", "Rad1", "LK0", "LK1"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\OffenerGueterwagen",
       {-7.25f, -0, -1.62f},
       {7.25f, 3.4f, 1.62f},
       {0.1f, 0.05f, 0.1f},
       {"Rad0", "Rad1", "LK0", "LK1"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\GedeckterGueterwagen",
       {-7.05f, -0, -1.62f},
       {7.05f, 4.4f, 1.62f},
       {0.1f, 0.05f, 0.1f},
       {"Rad0", "Rad1", "LK0", "LK1"},
       0},
      {"Eisenbahnobjekte\\Fahrzeuge\\Rungenwagen",
       {-7.65f, -0, -1.62f},
       {7.65f, 3.37f, 1.62f},
       {0.1f, 0.05f, 0.1f},
       {"Rad0", "Rad1", "LK0", "LK1"},
       0},
      {"Eisenbahnobjekte\\Prellbock\\Prellbock_ob",
       {-1.6f, 0, -2.3f},
       {1.6f, 2.27f, 1},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Eisenbahnobjekte\\Prellbock\\Prellbock_mb",
       {-2.3f, 0, -2.6f},
       {2.3f, 2.27f, 1},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Eisenbahnobjekte\\Drehscheibe\\Drehscheibe",
       {-10.5f, -1.2f, -10.5f},
       {10.5f, 3.1f, 10.5f},
       {0.1f, 0.05f, 0.1f},
       {"Rad", "Haus"},
       0},
      {"Gebaeude\\Stadthaus", {-6.7f, 0, -6.22f}, {6.7f, 16.2f, 6.22f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Gebaeude\\Bauernhaus",
       {-10.7f, 0, -7.16f},
       {10.7f, 12.2f, 7.16f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Gebaeude\\Siedlungshaus",
       {-5.7f, 0, -4.86f},
       {5.7f, 9.7f, 4.86f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Gebaeude\\Mehrfamilienhaus",
       {-9.7f, 0, -6.2f},
       {9.7f, 14.7f, 6.2f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Gebaeude\\Bahnhof", {-15.7f, 0, -6.21f}, {15.7f, 10.9f, 10.5f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Gebaeude\\Stellwerk", {-5.3f, 0, -3.8f}, {5.8f, 9, 3.8f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Gebaeude\\Bahnsteig", {-20, 0, -2.5f}, {20, 0.91f, 2.5f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Gebaeude\\Kirche", {-14.2f, 0, -5.64f}, {10.7f, 38, 5.64f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Gebaeude\\Fabrik", {-15, 0, -8.03f}, {15.05f, 35, 8.03f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Gebaeude\\Bruecke", {-4, -12, -20}, {4, 0.8f, 20}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Gebaeude\\Tunnelportal", {-7.4f, 0, -0.2f}, {7.4f, 10.6f, 12}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Strasse\\Auto_rot",
       {-2.55f, 0.01f, -1.02f},
       {2.56f, 1.65f, 1.02f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Strasse\\Auto_blau",
       {-2.55f, 0.01f, -1.02f},
       {2.56f, 1.7f, 1.02f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Strasse\\Lastwagen",
       {-5.15f, 0.01f, -1.42f},
       {5.16f, 3.5f, 1.42f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Strasse\\Bus", {-6.9f, 0.01f, -1.47f}, {6.91f, 3.5f, 1.47f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Strasse\\Strassenlaterne",
       {-0.09f, 0, -0.25f},
       {1.5f, 6.05f, 0.25f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Landschaft\\Felsen",
       {-4.38f, -1.66f, -3.45f},
       {4.76f, 4.21f, 3.8f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Landschaft\\Zaun", {-10.08f, 0, -0.08f}, {10.08f, 1.3f, 0.18f}, {0.1f, 0.05f, 0.1f}, {}, 0},
      {"Landschaft\\Figur_Mann",
       {-0.22f, 0, -0.33f},
       {0.22f, 1.87f, 0.33f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Landschaft\\Figur_Frau",
       {-0.22f, 0, -0.33f},
       {0.22f, 1.87f, 0.33f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Landschaft\\Eisenbahner",
       {-0.22f, 0, -0.33f},
       {0.22f, 1.87f, 0.33f},
       {0.1f, 0.05f, 0.1f},
       {},
       0},
      {"Eisenbahnobjekte\\Signale\\Formsignal",
       {-0.4f, 0, -2.4f},
       {0.5f, 9, 0.4f},
       {0.15f, 0.2f, 0.15f},
       {"Fluegel"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TLoaded model;
    ASSERT_NO_THROW(model = Load(Model(c.Path)));
    ASSERT_NE(model.Root, nullptr);
    for (const std::string& name : c.Nodes) EXPECT_NE(model.Root->FindNode(name), nullptr) << name;

    const TBox box = Bounds(*model.Root);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR((&box.Min.x)[axis], (&c.Min.x)[axis], (&c.Tolerance.x)[axis])
          << "minimum " << Text(box.Min);
      EXPECT_NEAR((&box.Max.x)[axis], (&c.Max.x)[axis], (&c.Tolerance.x)[axis])
          << "maximum " << Text(box.Max);
    }

    int parts = 0;
    ForEachEntity(*model.Root, [&](TKXSceneNode& node, TKXEntity& entity) {
      SCOPED_TRACE(node.Name + ": " + entity.Mesh->GetName().Text());
      EXPECT_EQ(WrongWinding(Triangles(*entity.Mesh)), 0);
      for (const auto& sub : entity.SubEntities) {
        ++parts;
        ASSERT_NE(sub->Material, nullptr);
        EXPECT_TRUE(sub->Material->IsLoaded());
        // Every value is stored: a material starts from zero, and zero alpha is invisible.
        const TKXEffectParameterSource* colour = sub->Material->FindParameter("DiffuseColor");
        ASSERT_NE(colour, nullptr);
        float rgba[4];
        std::memcpy(rgba, colour->Data.data(), 16);
        EXPECT_EQ(rgba[3], 1.0f);
        EXPECT_GT(rgba[0] + rgba[1] + rgba[2], 0.1f);
        const auto* map =
            dynamic_cast<const TKXEffectTextureSource*>(sub->Material->FindParameter("DiffuseMap"));
        ASSERT_NE(map, nullptr);
        if (!map->TextureName.empty()) {
          ASSERT_NE(map->Texture, nullptr) << map->TextureName;
          EXPECT_TRUE(map->Texture->IsLoaded()) << map->TextureName;
        }
      }
    });
    EXPECT_GT(parts, 0);

    ASSERT_EQ(model.Animations.size(), c.Animations);
    for (const auto& animation : model.Animations) {
      ASSERT_GT(animation->GetTrackCount(), 0);
      for (int32_t i = 0; i < animation->GetTrackCount(); ++i) {
        const TKXSubAnimation& track = *animation->GetTrack(i);
        EXPECT_NE(model.Root->FindNode(track.NodeName), nullptr) << track.NodeName;
        ASSERT_FALSE(track.RotationKeys().empty());
        // Frames 0 to 20 at least, the first one the pose the model is loaded in.
        EXPECT_EQ(track.RotationKeys().front().Time, 0u);
        EXPECT_GE(track.RotationKeys().back().Time, 20u);
        const TQuaternion rest = model.Root->FindNode(track.NodeName)->Orientation;
        EXPECT_NEAR(std::fabs(Dot(rest, track.SampleRotation(0))), 1, 1e-5f) << track.NodeName;
      }
    }
  }
}

TEST_F(Content, VehiclesStandOnTheRailsWithBogiesWheelsetsAndLamps) {
  // Locomotives light white head lamps, coaches and wagons red tail lamps.
  const struct {
    const char* Path;
    bool Engine;
  } vehicles[] = {
      {"Eisenbahnobjekte\\Fahrzeuge\\Lok", true},
      {"Eisenbahnobjekte\\Fahrzeuge\\Dampflok", true},
      {"Eisenbahnobjekte\\Fahrzeuge\\Diesellok", true},
      {"Eisenbahnobjekte\\Fahrzeuge\\Wagen", false},
      {"Eisenbahnobjekte\\Fahrzeuge\\Kesselwagen", false},
      {"Eisenbahnobjekte\\Fahrzeuge\\OffenerGueterwagen", false},
      {"Eisenbahnobjekte\\Fahrzeuge\\GedeckterGueterwagen", false},
      {"Eisenbahnobjekte\\Fahrzeuge\\Rungenwagen", false},
  };
  for (const auto& [path, engine] : vehicles) {
    SCOPED_TRACE(path);
    TLoaded model = Load(Model(path));
    const TBox box = Bounds(*model.Root);
    EXPECT_NEAR((box.Min.x + box.Max.x) / 2, 0, 0.05f);
    EXPECT_NEAR((box.Min.z + box.Max.z) / 2, 0, 0.05f);

    TKXNode* front = model.Root->FindNode("Rad0");
    TKXNode* back = model.Root->FindNode("Rad1");
    ASSERT_TRUE(front && back);
    EXPECT_GT(front->WorldPosition.x, 2);
    EXPECT_LT(back->WorldPosition.x, -2);
    for (TKXNode* bogie : {front, back}) {
      // The program sets the vehicle down on its bogies' lowest points.
      EXPECT_NEAR(Bounds(*bogie).Min.y, 0, 1e-3f) << bogie->Name;
      std::vector<TKXNode*> wheelsets;
      ForEachNode(*bogie, [&](TKXNode& n) {
        if (n.Name.find("RADANIM") != std::string::npos) wheelsets.push_back(&n);
      });
      ASSERT_GE(wheelsets.size(), 2u) << bogie->Name;
      for (TKXNode* wheels : wheelsets) {
        SCOPED_TRACE(wheels->Name);
        // Round about the local z axis through the origin: turning it does not move it, and its
        // treads rest on the rail top.
        const TBox local = Bounds(*wheels, true);
        EXPECT_NEAR(local.Min.x, -local.Max.x, 1e-3f);
        EXPECT_NEAR(local.Min.y, -local.Max.y, 1e-3f);
        EXPECT_NEAR(local.Min.z, -local.Max.z, 1e-3f);
        EXPECT_GT(local.Max.z, 0.7f);  // wheels on both rails
        const float radius = wheels->WorldPosition.y;
        EXPECT_GT(radius, 0.4f);
        EXPECT_NEAR(Bounds(*wheels).Min.y, 0, 1e-3f);  // on the rail top
      }
    }
    {
      TKXNode* lamps[2] = {model.Root->FindNode("LK0"), model.Root->FindNode("LK1")};
      ASSERT_TRUE(lamps[0] && lamps[1]);
      // At the ends, shining outwards along their own +x.
      EXPECT_GT(lamps[0]->WorldPosition.x, box.Max.x - 1.5f);
      EXPECT_LT(lamps[1]->WorldPosition.x, box.Min.x + 1.5f);
      EXPECT_GT(lamps[0]->TransformNormal({1, 0, 0}, tsWorld).x, 0.99f);
      EXPECT_LT(lamps[1]->TransformNormal({1, 0, 0}, tsWorld).x, -0.99f);
      // Something in them glows: brighter than white before the light is applied.
      for (TKXNode* lamp : lamps) {
        bool glows = false;
        ForEachEntity(*lamp, [&](TKXSceneNode&, TKXEntity& entity) {
          for (const auto& sub : entity.SubEntities) {
            float rgba[4];
            std::memcpy(rgba, sub->Material->FindParameter("DiffuseColor")->Data.data(), 16);
            glows = glows || (engine ? std::min({rgba[0], rgba[1], rgba[2]}) > 1
                                     : rgba[0] > 1 && rgba[1] < 0.5f);
          }
        });
        EXPECT_TRUE(glows) << lamp->Name;
      }
    }
  }
}

TEST_F(Content, AnimationsMoveTheBarrierTheSignalArmAndTheShedDoors) {
  // Barrier: the boom stands up at frame 0 and lies across x 0..12 at frame 20.
  {
    TLoaded barrier = Load(Model("Strasse\\Schranke"));
    TKXNode& boom = *barrier.Root->FindNode("Schlagbaum");
    Pose(barrier, 0);
    EXPECT_GT(Bounds(boom).Max.y, 10);
    EXPECT_LT(Bounds(boom).Max.x, 2);
    Pose(barrier, 20);
    const TBox down = Bounds(boom);
    EXPECT_NEAR(down.Max.x, 12, 0.5f);
    EXPECT_LT(down.Max.y, 1.6f);
    EXPECT_GT(down.Min.y, 0.3f);  // the counterweight stays above the ground
    // Inside the box the program picks the barrier by.
    EXPECT_TRUE(down.Min.x > -15 && down.Max.x < 15 && down.Max.y < 5 && down.Min.z > -4 &&
                down.Max.z < 4);
  }
  // Signal: the arm is level at frame 0 and raised 45° at frame 20.
  {
    TLoaded signal = Load(Model("Eisenbahnobjekte\\Signale\\Formsignal"));
    TKXNode& arm = *signal.Root->FindNode("Fluegel");
    const float pivot = arm.WorldPosition.y;
    Pose(signal, 0);
    const TBox stop = Bounds(arm);
    const float length = -stop.Min.z;
    EXPECT_GT(length, 1.5f);
    EXPECT_LT(stop.Max.y - pivot, 0.4f);
    Pose(signal, 20);
    const TBox clear = Bounds(arm);
    EXPECT_NEAR(clear.Max.y - pivot, length * std::sin(PI / 4), 0.4f);
    EXPECT_NEAR(-clear.Min.z, length * std::cos(PI / 4), 0.4f);
  }
  // Shed: the doors close the opening at frame 0 and stand open outwards at frame 20.
  {
    TLoaded hall = Load(Model("Gebaeude\\Lokschuppen"));
    for (const char* name : {"TorANIM0", "TorANIM1"}) {
      SCOPED_TRACE(name);
      TKXNode& door = *hall.Root->FindNode(name);
      Pose(hall, 0);
      const TBox closed = Bounds(door);
      EXPECT_LT(closed.Max.x, 12.5f);
      EXPECT_GT(closed.Max.x - closed.Min.x, 0);
      EXPECT_LT(closed.Max.x - closed.Min.x, 0.3f);
      Pose(hall, 20);
      const TBox open = Bounds(door);
      EXPECT_GT(open.Max.x, 14.5f);
      // Turned aside, out of the way in.
      EXPECT_TRUE(open.Min.z > 1.8f || open.Max.z < -1.8f) << Text(open.Min) << Text(open.Max);
    }
  }
}

TEST_F(Content, ShedDoorBoxesMeetVehiclesEnteringTheHall) {
  TLoaded hall = Load(Model("Gebaeude\\Lokschuppen"));
  // The program's box around each door node, taken in the loaded pose.
  std::vector<TBox> boxes;
  ForEachNode(*hall.Root, [&](TKXNode& node) {
    if (node.Name.find("ANIM") == std::string::npos) return;
    TBox box;
    for (float x : {-8.0f, 8.0f})
      for (float y : {-3.5f, 3.5f})
        for (float z : {-1.5f, 1.5f}) box.Add(D3DXVec3TransformCoord({x, y, z}, node.WorldMatrix));
    boxes.push_back(box);
  });
  ASSERT_EQ(boxes.size(), 2u);
  TBox entering, parked;  // a vehicle 3.5 cm wide before the doors, and one at the back wall
  entering.Add({13, 0, -1.75f});
  entering.Add({20, 4.5f, 1.75f});
  parked.Add({-12, 0, -1.75f});
  parked.Add({-1, 4.5f, 1.75f});
  for (const TBox& box : boxes) {
    EXPECT_TRUE(box.Overlaps(entering)) << Text(box.Min) << Text(box.Max);
    EXPECT_FALSE(box.Overlaps(parked)) << Text(box.Min) << Text(box.Max);
  }
}

TEST_F(Content, TheJointPieceFillsTheGapBetweenBentHalls) {
  // The program puts hall i+1 turned by −B about y with its corner (−12.49, 0, −4.62) on hall i's
  // corner (−12.49, 0, 4.62); the joint stands on that corner, stretched in z by 2B and turned
  // by −B/2. Along both halls' side walls it must leave no slit, and its far corners must meet
  // the halls' front corners: exactly at the default 25°, within 0.6 cm at other angles.
  const TVector3 corner{-12.49f, 0, 4.62f}, mirrored{-12.49f, 0, -4.62f};
  for (float degrees : {5.0f, 15.0f, 25.0f, 30.0f}) {
    SCOPED_TRACE(degrees);
    const float bend = degrees * PI / 180;
    const TMatrix turn = D3DXMatrixRotationY(-bend);
    const TVector3 shift = corner - D3DXVec3TransformCoord(mirrored, turn);
    const TVector3 fronts[2] = {{12.49f, 0, 4.62f},
                                D3DXVec3TransformCoord({12.49f, 0, -4.62f}, turn) + shift};

    TLoaded joint = Load(Model("Gebaeude\\Lokschuppen_Verbindung"));
    joint.Root->SetScale({1, 1, 2 * bend});
    joint.Root->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, -0.5f * bend));
    joint.Root->SetPosition(corner);
    joint.Root->Update(false);
    // The outline on the ground, in order around it (the polygon is convex).
    std::vector<TVector3> ground;
    ForEachEntity(*joint.Root, [&](TKXSceneNode& node, TKXEntity& entity) {
      for (const TVector3& p : Triangles(*entity.Mesh).Positions) {
        const TVector3 w = D3DXVec3TransformCoord(p, node.WorldMatrix);
        if (p.y == 0 && std::none_of(ground.begin(), ground.end(),
                                     [&](const TVector3& q) { return Length(q - w) < 1e-4f; }))
          ground.push_back(w);
      }
    });
    ASSERT_GE(ground.size(), 3u);
    TVector3 middle{};
    for (const TVector3& p : ground) middle += p / static_cast<float>(ground.size());
    std::sort(ground.begin(), ground.end(), [&](const TVector3& a, const TVector3& b) {
      return std::atan2(a.z - middle.z, a.x - middle.x) <
             std::atan2(b.z - middle.z, b.x - middle.x);
    });
    // Distance of p outside the polygon's edges (≤ 0 inside).
    const auto outside = [&](const TVector3& p) {
      float worst = -1e30f;
      for (size_t i = 0; i < ground.size(); ++i) {
        const TVector3 a = ground[i], b = ground[(i + 1) % ground.size()];
        TVector3 normal = TVector3{b.z - a.z, 0, a.x - b.x} / Length(b - a);
        if (Dot(normal, middle - a) > 0) normal = -normal;
        worst = std::max(worst, Dot(p - a, normal));
      }
      return worst;
    };
    EXPECT_TRUE(std::any_of(ground.begin(), ground.end(),
                            [&](const TVector3& p) { return Length(p - corner) < 1e-3f; }));
    for (const TVector3& front : fronts) {
      for (float f = 0.02f; f < 0.97f; f += 0.05f)
        EXPECT_LT(outside(corner + (front - corner) * f), 0.01f)
            << f << " along to " << Text(front);
      float nearest = 1e30f;
      for (const TVector3& p : ground) nearest = std::min(nearest, Length(p - front));
      EXPECT_LT(nearest, degrees == 25 ? 0.05f : 0.6f) << Text(front);
    }
  }
}

TEST_F(Content, MastWireStartsAtTheCantileverAndRunsAlongTheTrack) {
  TLoaded mast = Load(Model("Eisenbahnobjekte\\Oberleitung\\Mast"));
  TKXNode& pole = *mast.Root->FindNode("Mast");
  TKXNode& wire = *mast.Root->FindNode("Kabel");
  EXPECT_NEAR(wire.WorldPosition.y, 6.5f, 0.2f);
  // 1 cm along its own +y from its origin, thin across: the program stretches it in y.
  const TBox local = Bounds(wire, true);
  EXPECT_NEAR(local.Min.y, 0, 1e-4f);
  EXPECT_NEAR(local.Max.y, 1, 0.1f);
  EXPECT_LT(std::max({-local.Min.x, local.Max.x, -local.Min.z, local.Max.z}), 0.1f);
  EXPECT_NEAR(wire.TransformNormal({0, 1, 0}, tsWorld).y, 0, 1e-4f);
  // The cantilever holds the wire: some part of the mast reaches its start.
  float nearest = 1e30f;
  ForEachEntity(pole, [&](TKXSceneNode& node, TKXEntity& entity) {
    for (const TVector3& p : Triangles(*entity.Mesh).Positions)
      nearest = std::min(nearest,
                         Length(D3DXVec3TransformCoord(p, node.WorldMatrix) - wire.WorldPosition));
  });
  EXPECT_LT(nearest, 0.15f);
  EXPECT_GT(Bounds(pole).Max.y, 7.5f);
}

TEST(ContentGeneration, ModelgenWritesTheSameBytesAndLeavesUnchangedFilesAlone) {
  const fs::path out = fs::temp_directory_path() / ("modelgen-" + std::to_string(::getpid()));
  fs::remove_all(out);
  const TProcessRun first = RunCommand(std::string(MODELGEN_PATH) + " '" + out.string() + "'");
  ASSERT_EQ(first.Status, 0) << first.Output;
  std::map<fs::path, fs::file_time_type> written;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), out);
    written[relative] = entry.last_write_time();
    // The build's own run made the same bytes.
    const fs::path built = fs::path(GENERATED_DIR) / relative;
    ASSERT_TRUE(fs::exists(built)) << relative;
    TKXFileStream a(entry.path().string(), TKXFileMode::OpenRead);
    TKXFileStream b(built.string(), TKXFileMode::OpenRead);
    EXPECT_EQ(ReadBytes(a, a.Size()), ReadBytes(b, b.Size())) << relative;
  }
  EXPECT_GE(written.size(), 16u);
  const TProcessRun second = RunCommand(std::string(MODELGEN_PATH) + " '" + out.string() + "'");
  ASSERT_EQ(second.Status, 0) << second.Output;
  for (const auto& [relative, time] : written)
    EXPECT_EQ(fs::last_write_time(out / relative), time) << relative;
  fs::remove_all(out);
}

// The two track segments as the track effects use them: one sub-mesh of 32-byte vertices whose
// fourth position float is 0, at most 1024 vertices, one segment long, front faces outwards; the
// rails with their heads 16.5 mm apart at the same height in both, nothing above them.
TEST_F(Content, TrackSegmentsKeepTheBendingContractAndPutTheRailsAlike) {
  float railTop[2] = {};
  int index = 0;
  for (const char* name : {"Track", "TrackBed"}) {
    SCOPED_TRACE(name);
    auto mesh = Resources.Get<IKXMesh>(
        KXResourceType::Mesh,
        std::string("Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\") + name + ".kxmesh");
    ASSERT_NO_THROW(mesh->Load());
    ASSERT_EQ(mesh->GetSubMeshCount(), 1);
    const TKXVertexGeometry& g = *mesh->GetGeometry();
    ASSERT_EQ(g.Strides[0], 32u);
    ASSERT_LE(g.VertexCount, 1024);
    ASSERT_EQ(mesh->GetSubMesh(0)->Indices.IndexSize, 2);
    int normalOffset = -1;
    for (const TKXVertexElement& e : g.Layout->Elements)
      if (e.Usage == duNormal) {
        EXPECT_EQ(e.Type, dtShort4N);
        normalOffset = e.Offset;
      }
    ASSERT_GE(normalOffset, 0);
    const std::vector<uint8_t>& data = g.VertexBuffers[0]->Data;
    std::vector<TVector3> positions, normals;
    TBox box;
    for (int32_t v = 0; v < g.VertexCount; ++v) {
      float p[4];
      int16_t n[4];
      std::memcpy(p, data.data() + v * 32, 16);
      std::memcpy(n, data.data() + v * 32 + normalOffset, 8);
      EXPECT_EQ(p[3], 0.0f);
      positions.push_back({p[0], p[1], p[2]});
      normals.push_back({n[0] / 32767.0f, n[1] / 32767.0f, n[2] / 32767.0f});
      box.Add(positions.back());
    }
    EXPECT_NEAR(box.Min.z, 0, 1e-6f);
    EXPECT_NEAR(box.Max.z, 1, 1e-6f);
    EXPECT_NEAR(box.Min.y, 0, 1e-6f);
    railTop[index++] = box.Max.y;
    // The rail heads: the highest vertices, with their inner edges 1.65 apart.
    float inner = 1e9f;
    for (const TVector3& p : positions)
      if (p.y > box.Max.y - 1e-4f) inner = std::min(inner, std::fabs(p.x));
    EXPECT_NEAR(2 * inner, 1.65f, 0.01f);
    const std::vector<uint32_t>& indices = mesh->GetSubMesh(0)->CpuIndices;
    int wrong = 0;
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
      const TVector3 a = positions[indices[i]], b = positions[indices[i + 1]],
                     c = positions[indices[i + 2]];
      if (Dot(Cross(b - a, c - a), normals[indices[i]]) <= 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(railTop[0], railTop[1]);
  EXPECT_NEAR(railTop[1], 0.71f, 1e-4f);
  auto texture = Resources.Get<IKXTexture>(
      KXResourceType::Texture, "Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\DefaultTrack.dds");
  EXPECT_NO_THROW(texture->Load());
}

// The buffer stops face the arriving train (+z) with their buffers at buffer height over the
// rail top, and stand behind the closed end; the turntable's house rides on its bridge.
TEST_F(Content, BufferStopsFaceTheTrainAndTheTurntableBridgeCarriesItsHouse) {
  for (const char* name : {"Prellbock_ob", "Prellbock_mb"}) {
    SCOPED_TRACE(name);
    TLoaded model = Load(Model(std::string("Eisenbahnobjekte\\Prellbock\\") + name));
    const TBox box = Bounds(*model.Root);
    EXPECT_NEAR(box.Max.z, 1.0f, 0.01f);         // buffer plates just past the closed end
    EXPECT_LT(box.Min.z, -1.5f);                 // struts behind it
    EXPECT_GT(box.Max.y, 0.71f + 1.22f + 0.3f);  // the beam over the buffers
  }
  TLoaded turntable = Load(Model("Eisenbahnobjekte\\Drehscheibe\\Drehscheibe"));
  TKXNode* bridge = turntable.Root->FindNode("Rad");
  ASSERT_NE(bridge, nullptr);
  EXPECT_NEAR(Length(bridge->WorldPosition), 0, 1e-6f);  // turns about the pit centre
  TKXNode* house = bridge->FindNode("Haus");
  ASSERT_NE(house, nullptr);
  const TBox pit = Bounds(*turntable.Root);
  // The pit ends inside the 26 units the program stretches over the connection circle, where
  // the drawn track stubs begin.
  EXPECT_NEAR(pit.Max.x, 10.5f, 0.05f);
  EXPECT_LT(pit.Min.y, -1);
}

// The running sounds: 16-bit mono PCM WAV files of two seconds that loop without a click (the
// jump from the last sample to the first is no larger than the sound's own steps) and are loud
// enough to hear.
TEST_F(Content, RunningSoundsAreLoopCleanWavFiles) {
  FileSystem.MountPackage("Game:\\Sounds.kxp", "Game:\\Sounds");
  std::vector<std::vector<int16_t>> sounds;
  for (const char* name : {"Dampflok", "Diesellok", "E-Lok"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> wav;
    ASSERT_NO_THROW(
        wav = FileSystem.LoadFile(std::string("Game:\\Sounds\\Fahrgeraeusche\\") + name + ".wav")
                  ->Data());
    ASSERT_GT(wav.size(), 44u);
    ASSERT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    ASSERT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    uint16_t format, channels, bits;
    uint32_t rate;
    std::memcpy(&format, wav.data() + 20, 2);
    std::memcpy(&channels, wav.data() + 22, 2);
    std::memcpy(&rate, wav.data() + 24, 4);
    std::memcpy(&bits, wav.data() + 34, 2);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    std::vector<int16_t> samples((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    EXPECT_NEAR(static_cast<double>(samples.size()) / rate, 2.0, 0.01);
    std::vector<int> steps;
    double energy = 0;
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
      steps.push_back(std::abs(samples[i + 1] - samples[i]));
      energy += static_cast<double>(samples[i]) * samples[i];
    }
    std::sort(steps.begin(), steps.end());
    const int jump = std::abs(samples.front() - samples.back());
    EXPECT_LE(jump, steps[steps.size() * 99 / 100]) << "click at the loop point";
    EXPECT_GT(std::sqrt(energy / samples.size()), 2000);
    sounds.push_back(std::move(samples));
  }
  EXPECT_NE(sounds[0], sounds[1]);
  EXPECT_NE(sounds[1], sounds[2]);
}
