// Drawing for real on a headless OpenGL context: what the camera sees lands where it should, in
// the texture's colour, on the clear colour; transparency is drawn last and its blending ends
// with the frame; textures uploaded while drawing leave the units' bindings alone; state is not
// repeated.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "KXEffect.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXMaterial.h"
#include "KXMathUtils.h"
#include "KXMesh.h"
#include "KXRenderCore.h"
#include "KXRenderPrimitive.h"
#include "KXRenderQueue.h"
#include "KXRenderer.h"
#include "KXResource.h"
#include "KXTexture.h"
#include "OffscreenGL.h"
#include "PackageFixture.h"

namespace fs = std::filesystem;

namespace {

// A pane of a mesh whose tint is its own, set on the effect per object as tracks set theirs.
class TTintedPane : public TKXSceneObject {
 public:
  TTintedPane(TKXSceneNode* node, TKXMesh& mesh, const TVector4& tint)
      : TKXSceneObject(node), FPrimitive(*node, tint) {
    FPrimitive.Material = mesh.GetSubMesh(0)->Material;
    FPrimitive.VertexGeometry = mesh.GetGeometry();
    FPrimitive.IndexGeometry = &mesh.GetSubMesh(0)->Indices;
  }
  void AddToRenderQueue(TKXSceneCamera&, TKXRenderQueue& queue) override {
    queue.Add(&FPrimitive, 0);
  }

 private:
  struct TPrimitive : TKXRenderPrimitive {
    TPrimitive(TKXSceneNode& node, const TVector4& tint) : Node(node), Tint(tint) {}
    void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override {
      matrices = &Node.WorldMatrix;
      count = 1;
    }
    void SetEffectParameters(TKXEffect& effect) override {
      effect.SetValue(effect.HandleOf("DiffuseColor"), reinterpret_cast<const uint8_t*>(&Tint), 16);
    }
    TKXSceneNode& Node;
    TVector4 Tint;
  };
  TPrimitive FPrimitive;
};

// Renders with the shipped effects from a temporary game folder.
class KXRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TOffscreenGL::Available()) GTEST_SKIP() << "no headless OpenGL here";
    fs::create_directories(Game / "Effekte");
    for (const char* file : {"Standard.fx", "StandardCAD.fx", "Common.fxh"})
      fs::copy_file(fs::path(TRASSIMO_SOURCE_DIR) / "content/packages/Effekte" / file,
                    Game / "Effekte" / file);
    FileSystem.SetDevice("Game", Game.Path().string());
    GL.Start(Resources, Scene, 64, 64, 0xFF0000FF);  // cleared blue
    // The scene-wide light: white ambient, so lit colours equal the material colours.
    auto ambient = std::make_unique<TKXEffectVector4Source>("AMBIENTCOLOR", 1);
    const float white[4] = {1, 1, 1, 1};
    std::memcpy(ambient->Data.data(), white, 16);
    GL.Core->ParameterManager->Add(std::move(ambient));
    GL.Core->ParameterManager->Add(std::make_unique<TKXEffectVector4Source>("LIGHTCOLOR", 1));
    GL.Core->ParameterManager->Add(std::make_unique<TKXEffectVector3Source>("LIGHTPOSITION", 1));
    Viewport = GL.Viewport;
    CameraNode = new TKXSceneNode("Kamera", Scene.Root());
    CameraNode->SetPosition({0, 0, -10});  // looking along +z at the origin
    Camera = new TKXCamera(CameraNode);
    Viewport->Camera = Camera;
  }

  void TearDown() override {
    GL.MakeCurrent();
    Entities.clear();
    Materials.clear();
    Meshes.clear();
    GL.Stop();
  }

  std::shared_ptr<TKXMaterial> Material(const std::string& name,
                                        std::shared_ptr<IKXTexture> texture,
                                        const std::string& effect = "Game:\\Effekte\\Standard.fx") {
    auto material = Resources.Get<TKXMaterial>(KXResourceType::Material, name, false, true);
    material->SetEffectName(effect);
    material->Load();
    if (texture)
      static_cast<TKXEffectTextureSource*>(material->FindParameter("DiffuseMap"))->Texture =
          texture;
    // A material's values start at zero; these materials show their texture unchanged, the
    // glass at half opacity.
    const float colour[4] = {1, 1, 1, texture ? 1.0f : 0.5f};
    std::memcpy(material->FindParameter("DiffuseColor")->Data.data(), colour, 16);
    Materials.push_back(material);
    return material;
  }

  std::shared_ptr<TKXTexture> Texture(const std::string& name, uint8_t r, uint8_t g, uint8_t b,
                                      uint8_t a = 255) {
    TKXImage image;
    image.Width = image.Height = 4;
    image.Levels.push_back({});
    for (int i = 0; i < 16; ++i) image.Levels[0].insert(image.Levels[0].end(), {r, g, b, a});
    WriteDisk(Game / "Texturen" / name, EncodePNG(image));
    auto texture = Resources.Get<TKXTexture>(KXResourceType::Texture, "Game:\\Texturen\\" + name);
    texture->Load();
    return texture;
  }

  // A square of the given size facing the camera (normal -z), clockwise seen from the camera.
  std::shared_ptr<TKXMesh> Square(float size, std::shared_ptr<IKXMaterial> material) {
    auto mesh = std::make_shared<TKXMesh>(nullptr, TKXHashString("Quadrat"), true);
    TKXVertexLayoutDecl decl;
    decl.AddElement(0, dtFloat3, duPosition, 0);
    decl.AddElement(0, dtFloat3, duNormal, 0);
    decl.AddElement(0, dtFloat2, duTexCoord, 0);
    TKXVertexGeometry& geometry = *mesh->GetGeometry();
    geometry.Layout = mesh->GetLayout(decl);
    const float h = size / 2;
    const float vertices[] = {-h, -h, 0, 0, 0, -1, 0, 1, -h, h,  0, 0, 0, -1, 0, 0,
                              h,  h,  0, 0, 0, -1, 1, 0, h,  -h, 0, 0, 0, -1, 1, 1};
    std::vector<uint8_t> bytes(sizeof vertices);
    std::memcpy(bytes.data(), vertices, sizeof vertices);
    geometry.VertexBuffers.push_back(std::make_shared<TKXBuffer>(std::move(bytes), 8, 1));
    geometry.Strides.push_back(32);
    geometry.VertexCount = 4;
    TKXSubMesh* sub = mesh->AddSubMesh();
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    std::vector<uint8_t> indexBytes(sizeof indices);
    std::memcpy(indexBytes.data(), indices, sizeof indices);
    sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(indexBytes), 8, 1);
    sub->Indices.IndexCount = 6;
    sub->Indices.IndexSize = 2;
    sub->BoundsMin = {-h, -h, 0};
    sub->BoundsMax = {h, h, 0};
    sub->Material = material;
    mesh->UpdateBounds();
    Meshes.push_back(mesh);
    return mesh;
  }

  TKXSceneNode* Place(std::shared_ptr<TKXMesh> mesh, const TVector3& position) {
    auto* node = new TKXSceneNode("Objekt", Scene.Root());
    node->SetPosition(position);
    Entities.push_back(new TKXEntity(node, mesh));
    return node;
  }

  std::array<int, 4> Pixel(const TKXImage& image, int x, int y) {
    const uint8_t* p = image.Levels[0].data() + (static_cast<size_t>(y) * image.Width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

  TKXImage Frame() { return GL.Frame(); }

  TTempFolder Game;
  TKXFileSystem FileSystem;
  TKXResourceManager Resources{&FileSystem};
  TKXViewport* Viewport = nullptr;
  TKXScene Scene;
  TKXSceneNode* CameraNode = nullptr;
  TKXCamera* Camera = nullptr;
  TOffscreenGL GL;
  std::vector<std::shared_ptr<TKXMaterial>> Materials;
  std::vector<std::shared_ptr<TKXMesh>> Meshes;
  std::vector<TKXEntity*> Entities;
};

}  // namespace

TEST_F(KXRenderer, ATexturedSquareAppearsWhereTheCameraLooks) {
  auto red = Material("rot", Texture("rot.png", 255, 0, 0));
  Place(Square(4, red), {0, 0, 0});
  TKXImage image = Frame();
  EXPECT_EQ(Pixel(image, 32, 32), (std::array<int, 4>{255, 0, 0, 255}));  // the texture's colour
  EXPECT_EQ(Pixel(image, 1, 1), (std::array<int, 4>{0, 0, 255, 255}));    // the clear colour

  // Moved to the right: the middle is background, the right half shows the square.
  Scene.Root()->Child(1)->SetPosition({3, 0, 0});
  image = Frame();
  EXPECT_EQ(Pixel(image, 32, 32), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(Pixel(image, 48, 32)[0], 255);

  // A screenshot keeps what was drawn.
  SaveScreenshot(image, (Game / "Bild.png").string());
  const std::vector<uint8_t> png = ReadDisk(Game / "Bild.png");
  const TKXImage saved = DecodeImage(png.data(), png.size());
  EXPECT_EQ(saved.Levels[0], image.Levels[0]);
  EXPECT_THROW(SaveScreenshot(image, (Game / "Bild.gif").string()), EInvalidArgument);

  // Orthographic, 8 units high: the 4-unit square fills the middle half of the image.
  Scene.Root()->Child(1)->SetPosition({0, 0, 0});
  Camera->SetOrthographic(1, 100, 8);
  image = Frame();
  EXPECT_EQ(Pixel(image, 20, 32)[0], 255);
  EXPECT_EQ(Pixel(image, 12, 32)[2], 255);
  EXPECT_EQ(Pixel(image, 32, 20)[0], 255);
  EXPECT_EQ(Pixel(image, 32, 12)[2], 255);
}

TEST_F(KXRenderer, TransparentPassesAreDrawnLastWhatEverTheOrder) {
  const std::string blend =
      "#include \"Common.fxh\"\nfloat4 DiffuseColor = {1, 1, 1, 0.5};\ntexture DiffuseMap;\n"
      "technique Glas { pass P0 { AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = "
      "InvSrcAlpha;\n"
      "  VertexShader = glsl { in vec3 POSITION; void main() { gl_Position = "
      "ClipPosition(WorldPosition(POSITION)); } };\n"
      "  PixelShader = glsl { out vec4 C; void main() { C = DiffuseColor; } }; } }\n";
  std::ofstream(Game / "Effekte/Glas.fx") << blend;
  auto glass = Material("glas", nullptr, "Game:\\Effekte\\Glas.fx");
  auto green = Material("gruen", Texture("gruen.png", 0, 255, 0));
  // The glass is nearer and made first; were it drawn first, the depth test would hide the green
  // behind it and the pixel would be glass over blue.
  Place(Square(4, glass), {0, 0, -1});
  Place(Square(4, green), {0, 0, 0});
  const std::array<int, 4> pixel = Pixel(Frame(), 32, 32);
  // Half white over green; drawn first, it would be half white over blue (128, 128, 255).
  EXPECT_NEAR(pixel[0], 128, 2);
  EXPECT_NEAR(pixel[1], 255, 2);
  EXPECT_NEAR(pixel[2], 128, 2);
}

TEST_F(KXRenderer, EachSharedMaterialIsAppliedOncePerFrame) {
  auto a = Material("a", Texture("a.png", 200, 0, 0));
  auto b = Material("b", Texture("b.png", 0, 200, 0));
  for (int i = 0; i < 10; ++i) Place(Square(0.5f, i % 2 ? a : b), {i * 0.6f - 3, 0, 0});
  Frame();
  EXPECT_EQ(GL.Renderer.State.Stats.DrawCalls, 10);
  EXPECT_EQ(GL.Renderer.State.Stats.MaterialApplications, 2);
  EXPECT_EQ(GL.Renderer.State.Stats.TechniqueSwitches, 1);
  Frame();  // the samplers are set up by the first frame only
  const int32_t changes = GL.Renderer.State.Stats.StateChanges;
  Frame();  // the same scene again costs the same
  EXPECT_EQ(GL.Renderer.State.Stats.StateChanges, changes);
}

TEST_F(KXRenderer, FramesLeaveNoVertexArraysBehind) {
  Place(Square(4, Material("rot", Texture("rot.png", 255, 0, 0))), {0, 0, 0});
  for (int frame = 0; frame < 5; ++frame) Frame();
  GL.MakeCurrent();
  int living = 0;
  for (GLuint name = 1; name < 200; ++name) living += glIsVertexArray(name) ? 1 : 0;
  EXPECT_EQ(living, 0);
}

TEST_F(KXRenderer, BlendingEndsWithTheFrameThatUsedIt) {
  // Adds its colour to what lies below; the last pass of every frame.
  std::ofstream(Game / "Effekte/Additiv.fx")
      << "#include \"Common.fxh\"\nfloat4 DiffuseColor;\n"
         "technique Glut { pass P0 { AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;\n"
         "  VertexShader = glsl { in vec3 POSITION; void main() { gl_Position = "
         "ClipPosition(WorldPosition(POSITION)); } };\n"
         "  PixelShader = glsl { out vec4 C; void main() { C = DiffuseColor; } }; } }\n";
  auto glow = Material("glut", nullptr, "Game:\\Effekte\\Additiv.fx");
  const float green[4] = {0, 0.4f, 0, 0};
  std::memcpy(glow->FindParameter("DiffuseColor")->Data.data(), green, 16);
  // Side by side, 8 pixels a unit: the red square around x 16, the glow around x 48.
  Camera->SetOrthographic(1, 100, 8);
  Place(Square(2, Material("rot", Texture("rot.png", 255, 0, 0))), {-2, 0, 0});
  Place(Square(2, glow), {2, 0, 0});
  // The first frame starts with blending off anyway; the next ones start after the glow's pass.
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const TKXImage image = Frame();
    // Red replaces the blue clear colour; added to it, it would be magenta.
    EXPECT_EQ(Pixel(image, 16, 32), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(image, 48, 32), (std::array<int, 4>{0, 102, 255, 255}));
    EXPECT_EQ(Pixel(image, 32, 32), (std::array<int, 4>{0, 0, 255, 255}));
  }
}

TEST_F(KXRenderer, TexturesUploadedWhileDrawingLandOnTheirOwnUnits) {
  // Four texture units, each shown in its own quarter of the square from left to right.
  std::ofstream(Game / "Effekte/Viertel.fx")
      << "#include \"Common.fxh\"\ntexture MapA;\ntexture MapB;\ntexture MapC;\ntexture MapD;\n"
         "technique Viertel { pass P0 {\n"
         "  VertexShader = glsl { in vec3 POSITION; in vec2 TEXCOORD0; out vec2 TexCoord;\n"
         "    void main() { TexCoord = TEXCOORD0; gl_Position = "
         "ClipPosition(WorldPosition(POSITION)); } };\n"
         "  PixelShader = glsl { in vec2 TexCoord; out vec4 C; void main() {\n"
         "    vec4 maps[4] = vec4[4](texture(MapA, TexCoord), texture(MapB, TexCoord),\n"
         "                           texture(MapC, TexCoord), texture(MapD, TexCoord));\n"
         "    C = maps[min(int(TexCoord.x * 4.0), 3)]; } }; } }\n";
  using TMaps = std::vector<std::pair<const char*, std::shared_ptr<IKXTexture>>>;
  auto material = [&](const std::string& name, const TMaps& maps) {
    auto result = Resources.Get<TKXMaterial>(KXResourceType::Material, name, false, true);
    result->SetEffectName("Game:\\Effekte\\Viertel.fx");
    result->Load();
    for (const auto& [parameter, texture] : maps)
      static_cast<TKXEffectTextureSource*>(result->FindParameter(parameter))->Texture = texture;
    Materials.push_back(result);
    return result;
  };
  // None of the textures has been drawn before, and MapD is left to the engine's white one, so
  // the first frame uploads every texture in the middle of binding the units. The second
  // material shares two textures with the first: the state manager skips their units, and an
  // upload must not have changed what those units hold.
  auto red = Texture("rot.png", 255, 0, 0);
  auto green = Texture("gruen.png", 0, 255, 0);
  auto yellow = Texture("gelb.png", 255, 255, 0);
  auto magenta = Texture("magenta.png", 255, 0, 255);
  auto top = material("oben", {{"MapA", red}, {"MapB", green}, {"MapC", yellow}});
  auto bottom = material("unten", {{"MapA", magenta}, {"MapB", green}, {"MapC", yellow}});
  // 8 pixels a unit: the squares fill x 16 to 48, one above the other; quarters 8 pixels wide.
  Camera->SetOrthographic(1, 100, 8);
  Place(Square(4, top), {0, 2, 0});
  Place(Square(4, bottom), {0, -2, 0});
  const std::array<int, 4> white{255, 255, 255, 255};
  const std::array<int, 4> expected[2][4] = {
      {{255, 0, 0, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}, white},
      {{255, 0, 255, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}, white}};
  // The first frame is the one that uploads; the second binds what is already there.
  for (int frame = 0; frame < 2; ++frame) {
    const TKXImage image = Frame();
    for (int row = 0; row < 2; ++row)
      for (int quarter = 0; quarter < 4; ++quarter)
        EXPECT_EQ(Pixel(image, 20 + quarter * 8, 16 + row * 32), expected[row][quarter])
            << "frame " << frame << ", " << (row ? "bottom" : "top") << " square, quarter "
            << quarter;
  }
}

// Programs outlive their effects in the context: an effect loaded again takes them over instead
// of compiling them again, and draws with its own values; two living effects never share one.
TEST_F(KXRenderer, AnEffectLoadedAgainTakesOverTheProgramsOfItsFreedForerunner) {
  const auto programs = [](const IKXEffect& effect) {
    std::vector<uint32_t> names;
    for (const auto& technique : dynamic_cast<const TKXEffect&>(effect).Techniques)
      for (const auto& pass : technique->Passes) names.push_back(pass->Program);
    return names;
  };
  Place(Square(4, Material("rot", Texture("rot.png", 255, 0, 0))), {0, 0, 0});
  EXPECT_EQ(Pixel(Frame(), 32, 32), (std::array<int, 4>{255, 0, 0, 255}));
  std::weak_ptr<IKXEffect> first = Materials.back()->GetEffect();
  const std::vector<uint32_t> firstPrograms = programs(*first.lock());
  ASSERT_FALSE(firstPrograms.empty());
  EXPECT_EQ(std::count(firstPrograms.begin(), firstPrograms.end(), 0u), 0);

  // Another manager's effect of the same file, while the first lives: programs of its own.
  std::vector<uint32_t> spare = firstPrograms;
  {
    TKXResourceManager other{&FileSystem};
    TKXEffectFactory effects(&other);
    auto twin = other.Get<TKXEffect>(KXResourceType::Effect, "Game:\\Effekte\\Standard.fx");
    twin->Load();
    for (uint32_t name : programs(*twin)) {
      EXPECT_EQ(std::count(firstPrograms.begin(), firstPrograms.end(), name), 0) << name;
      spare.push_back(name);
    }
  }

  GL.MakeCurrent();
  for (TKXEntity* entity : Entities) delete entity->Node;
  Entities.clear();
  Meshes.clear();
  Materials.clear();
  ASSERT_TRUE(first.expired());
  EXPECT_EQ(GL.Context->SparePrograms.size(), spare.size());

  // Loaded again, with other values: programs of the freed effects, showing the new material.
  auto green = Material("gruen", Texture("gruen.png", 0, 255, 0));
  Place(Square(4, green), {0, 0, 0});
  EXPECT_EQ(Pixel(Frame(), 32, 32), (std::array<int, 4>{0, 255, 0, 255}));
  const std::vector<uint32_t> again = programs(*green->GetEffect());
  EXPECT_EQ(again.size(), firstPrograms.size());
  for (uint32_t name : again) EXPECT_EQ(std::count(spare.begin(), spare.end(), name), 1) << name;
  EXPECT_EQ(GL.Context->SparePrograms.size(), spare.size() - again.size());
}

// Objects of one mesh and material go out in one instanced call and look as when each is drawn
// by itself, turned and scaled each its own way; a batch keeps the queue's order, so panes of
// glass still blend back to front.
TEST_F(KXRenderer, ObjectsOfOneMeshAndMaterialAreDrawnTogetherAndLookTheSame) {
  std::ofstream(Game / "Effekte/Glas.fx")
      << "#include \"Common.fxh\"\nfloat4 DiffuseColor;\n"
         "technique Glas { pass P0 { AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = "
         "InvSrcAlpha;\n"
         "  VertexShader = glsl { in vec3 POSITION; void main() { gl_Position = "
         "ClipPosition(WorldPosition(POSITION)); } };\n"
         "  PixelShader = glsl { out vec4 C; void main() { C = DiffuseColor; } }; } }\n";
  Camera->SetOrthographic(1, 100, 8);
  auto red = Square(0.6f, Material("rot", Texture("rot.png", 255, 0, 0)));
  auto green = Square(0.6f, Material("gruen", Texture("gruen.png", 0, 255, 0)));
  for (int i = 0; i < 100; ++i) {
    TKXSceneNode* node =
        Place(i % 3 ? red : green, {(i % 10) * 0.75f - 3.4f, (i / 10) * 0.75f - 3.4f, 0});
    node->SetOrientation(D3DXQuaternionRotationAxis({0, 0, 1}, i * 0.17f));
    node->SetScale({1 + (i % 4) * 0.1f, 1, 1});
  }
  // Three panes of one glass, each tinted its own way and over the last; the last one made is
  // drawn last.
  auto glass = Material("glas", nullptr, "Game:\\Effekte\\Glas.fx");
  auto pane = Square(3, glass);
  const TVector4 tints[3] = {{1, 1, 0, 0.5f}, {0, 1, 1, 0.5f}, {1, 0, 1, 0.6f}};
  for (int i = 0; i < 3; ++i) {
    auto* node = new TKXSceneNode("Scheibe", Scene.Root());
    node->SetPosition({i - 1.0f, i * 0.5f - 0.5f, -1 - i * 0.1f});
    new TTintedPane(node, *pane, tints[i]);
  }

  GL.Renderer.Batching = false;
  const TKXImage alone = Frame();
  EXPECT_EQ(GL.Renderer.State.Stats.DrawCalls, 103);
  GL.Renderer.Batching = true;
  const TKXImage together = Frame();
  EXPECT_EQ(GL.Renderer.State.Stats.DrawCalls, 3);  // red, green, glass
  GL.Expect(alone);
  int differing = 0;
  for (size_t i = 0; i < alone.Levels[0].size(); ++i)
    differing += std::abs(alone.Levels[0][i] - together.Levels[0][i]) > 1 ? 1 : 0;
  EXPECT_EQ(differing, 0);
  // Where all three overlap, the last pane's magenta lies on top: red and blue above green.
  const std::array<int, 4> middle = Pixel(together, 32, 32);
  EXPECT_GT(middle[0], middle[1] + 40);
  EXPECT_GT(middle[2], middle[1] + 40);
}

// Drawn together, a value is read from the object's record, yet code that reuses the value's name
// for a variable of its own still sees its variable.
TEST_F(KXRenderer, AnEffectsOwnNamesKeepTheirMeaningWhenDrawnTogether) {
  std::ofstream(Game / "Effekte/Eigen.fx")
      << "#include \"Common.fxh\"\nfloat4 DiffuseColor;\n"
         "technique T { pass P0 {\n"
         "  VertexShader = glsl { in vec3 POSITION; void main() { gl_Position = "
         "ClipPosition(WorldPosition(POSITION)); } };\n"
         "  PixelShader = glsl { out vec4 C; void main() { vec4 DiffuseColor = vec4(1, 1, 0, 1); "
         "C = DiffuseColor; } }; } }\n";
  Camera->SetOrthographic(1, 100, 8);
  auto yellow = Square(1, Material("eigen", nullptr, "Game:\\Effekte\\Eigen.fx"));
  for (int i = 0; i < 4; ++i) Place(yellow, {i * 2 - 3.0f, 0, 0});
  const TKXImage image = Frame();
  EXPECT_EQ(GL.Renderer.State.Stats.DrawCalls, 1);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Pixel(image, 8 + i * 16, 32), (std::array<int, 4>{255, 255, 0, 255})) << i;
}

TEST_F(KXRenderer, BrokenProgramsReportTheCompilerLog) {
  std::ofstream(Game / "Effekte/Kaputt.fx")
      << "float4 Farbe;\ntechnique T { pass P { VertexShader = glsl { void main() { gl_Position = "
         "vec4(0); } };\n"
         "PixelShader = glsl { out vec4 C; void main() { C = Farbe * Unbekannt; } }; } }\n";
  auto effect = Resources.Get<TKXEffect>(KXResourceType::Effect, "Game:\\Effekte\\Kaputt.fx");
  try {
    effect->Load();
    FAIL() << "no error";
  } catch (const EEffectCreate& error) {
    EXPECT_NE(std::string(error.what()).find("Unbekannt"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(effect->IsLoaded());
}

TEST(KXViewport, PixelsAreRoundedAndCutToTheTarget) {
  struct TTarget : TKXRenderTarget {
    uint32_t Framebuffer() const override { return 0; }
  } target;
  target.Width = 801;
  target.Height = 600;
  TKXViewport* viewport = target.AddViewport(0.5f, 0, 0.6f, 1);
  EXPECT_EQ(viewport->PixelX, 400);      // 400.5 rounds to even
  EXPECT_EQ(viewport->PixelWidth, 401);  // 480.6 → 481, cut to the target
}

TEST(KXCameraMatrices, UnchangedCamerasDoNotRebuild) {
  TKXScene scene;
  auto* node = new TKXSceneNode("Kamera", scene.Root());
  TKXCamera camera(node);
  scene.Root()->Update(false);
  camera.GetViewProjection();
  const int32_t built = camera.Rebuilds;
  camera.SetFieldOfView(camera.FieldOfView);
  camera.GetViewProjection();
  EXPECT_EQ(camera.Rebuilds, built);
  TKXBoundingBox empty;
  EXPECT_TRUE(camera.IsBoxVisible(empty));
  node->SetPosition({0, 0, 5});
  scene.Root()->Update(false);
  camera.GetView();
  EXPECT_EQ(camera.Rebuilds, built + 1);
  // A box behind the camera is not visible, one in front is.
  TKXBoundingBox behind, ahead;
  SetFromMinMax(behind, {-1, -1, -10}, {1, 1, -8});
  SetFromMinMax(ahead, {-1, -1, 20}, {1, 1, 22});
  EXPECT_FALSE(camera.IsBoxVisible(behind));
  EXPECT_TRUE(camera.IsBoxVisible(ahead));
}
