// Effects without drawing: parameter sources by type and shape, engine-wide bindings, special
// techniques; materials and their file; textures and their mip chains; adapters' filter levels.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "KXEffect.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXMaterial.h"
#include "KXRenderCore.h"
#include "KXRenderPrimitive.h"
#include "KXRenderer.h"
#include "KXSerializer.h"
#include "KXStream.h"
#include "KXTexture.h"
#include "PackageFixture.h"

namespace {

const char* EffectText =
    "float4x4 WORLD;\nfloat4x4 VIEW;\nfloat3 Richtung;\nfloat2 Versatz[4];\nbool Nebel = true;\n"
    "int Stufe;\ntexture Bild;\nfloat4 Farbe = {1, 0.5, 0.25, 1};\n"
    "technique Normal { pass P { VertexShader = glsl { void main() { gl_Position = VIEW * WORLD * "
    "vec4(Richtung, 1.0); } };\n"
    "  PixelShader = glsl { out vec4 C; void main() { C = texture(Bild, Versatz[Stufe]) * Farbe; } "
    "}; } }\n"
    "technique Schatten < string Art = \"SHADOWMAPPING\"; > { pass P { VertexShader = glsl { void "
    "main() { gl_Position = vec4(0.0); } };\n"
    "  PixelShader = glsl { out vec4 C; void main() { C = vec4(1.0); } }; } }\n";

// Effects and materials read from a temporary game folder; nothing is drawn, so no context.
class KXMaterial : public ::testing::Test {
 protected:
  KXMaterial() {
    fileSystem.SetDevice("Game", Game.Path().string());
    std::filesystem::create_directories(Game / "Effekte");
    std::ofstream(Game / "Effekte/Test.fx") << EffectText;
    effects.Parameters = &parameters;
  }

  std::shared_ptr<TKXEffect> Effect() {
    auto effect = resources.Get<TKXEffect>(KXResourceType::Effect, "Game:\\Effekte\\Test.fx");
    effect->Load();
    return effect;
  }

  TTempFolder Game;
  TKXFileSystem fileSystem;
  TKXResourceManager resources{&fileSystem};
  TKXEffectParameterManager parameters;
  TKXEffectFactory effects{&resources};
  TKXMaterialFactory materials{&resources};
  TKXTextureFactory textures{&resources};
};

}  // namespace

TEST_F(KXMaterial, EffectParametersGetSourcesByTypeAndShape) {
  auto effect = Effect();
  ASSERT_TRUE(effect->IsLoaded());
  ASSERT_EQ(effect->WorldParameters.size(), 1u);
  ASSERT_EQ(effect->SharedParameters.size(), 1u);
  EXPECT_EQ(effect->SharedParameters[0].Source, parameters.Find("VIEW"));
  struct {
    const char* Name;
    std::string_view Class;
    int32_t Size;
  } expected[] = {
      {"Richtung", "TKXEffectVector3Source", 12}, {"Versatz", "TKXEffectVector2Source", 32},
      {"Nebel", "TKXEffectSingleSource", 4},      {"Stufe", "TKXEffectIntegerSource", 4},
      {"Bild", "TKXEffectTextureSource", 4},      {"Farbe", "TKXEffectVector4Source", 16}};
  ASSERT_EQ(effect->GetParameterCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(effect->GetParameter(i)->Name, expected[i].Name);
    EXPECT_EQ(effect->GetParameter(i)->ClassName(), expected[i].Class);
    EXPECT_EQ(effect->GetParameter(i)->DataSize(), expected[i].Size);
  }
  EXPECT_EQ(effect->GetValidTechnique()->Name, "Normal");
  EXPECT_EQ(effect->GetSpecialTechnique(2)->Name, "Schatten");
  EXPECT_EQ(effect->GetSpecialTechnique(1), nullptr);
  EXPECT_EQ(effect->Techniques[0]->Passes[0]->TextureParameters, std::vector<int32_t>{4});
}

TEST_F(KXMaterial, MaterialFilesRoundTripAndRefuseWhatDoesNotFit) {
  auto material =
      resources.Get<TKXMaterial>(KXResourceType::Material, "Game:\\Material\\Neu.mat", false, true);
  material->SetEffectName("Game:\\Effekte\\Test.fx");
  material->Load();
  const float colour[4] = {0.1f, 0.2f, 0.3f, 1};
  std::memcpy(material->FindParameter("Farbe")->Data.data(), colour, 16);
  static_cast<TKXEffectTextureSource*>(material->FindParameter("Bild"))->TextureName =
      "Game:\\Texturen\\x.png";
  TKXMemoryStream written;
  material->SaveToStream(written);
  WriteDisk(Game / "Material/Holz.mat", written.Data());

  TKXImage pixel;
  pixel.Width = pixel.Height = 1;
  pixel.Levels.push_back({10, 20, 30, 255});
  WriteDisk(Game / "Texturen/x.png", EncodePNG(pixel));
  auto loaded = resources.Get<TKXMaterial>(KXResourceType::Material, "Game:\\Material\\Holz.mat");
  loaded->Load();
  ASSERT_TRUE(loaded->IsLoaded());
  EXPECT_EQ(std::memcmp(loaded->FindParameter("Farbe")->Data.data(), colour, 16), 0);
  EXPECT_EQ(loaded->GetTechnique()->Name, "Normal");
  auto* texture = static_cast<TKXEffectTextureSource*>(loaded->FindParameter("Bild"));
  ASSERT_NE(texture->Texture, nullptr);
  EXPECT_TRUE(texture->Texture->IsLoaded());
  TKXMemoryStream again;
  loaded->SaveToStream(again);
  EXPECT_EQ(again.Data(), written.Data());

  // An empty texture name leaves the texture unset.
  static_cast<TKXEffectTextureSource*>(material->FindParameter("Bild"))->TextureName.clear();
  TKXMemoryStream plain;
  material->SaveToStream(plain);
  WriteDisk(Game / "Material/Ohne.mat", plain.Data());
  auto without = resources.Get<TKXMaterial>(KXResourceType::Material, "Game:\\Material\\Ohne.mat");
  without->Load();
  EXPECT_EQ(static_cast<TKXEffectTextureSource*>(without->FindParameter("Bild"))->Texture, nullptr);

  std::vector<uint8_t> renamed = written.Data();
  const std::string name = "Farbe";
  auto at = std::search(renamed.begin(), renamed.end(), name.begin(), name.end());
  *at = 'X';  // a parameter the effect lacks
  struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } damaged[] = {{"cut", std::vector<uint8_t>(written.Data().begin(), written.Data().end() - 5)},
                 {"unknown parameter", renamed},
                 {"other format", std::vector<uint8_t>(22, 0)}};
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.Name);
    WriteDisk(Game / "Material" / (std::string(d.Name) + ".mat"), d.Bytes);
    auto broken = resources.Get<TKXMaterial>(KXResourceType::Material,
                                             "Game:\\Material\\" + std::string(d.Name) + ".mat");
    EXPECT_THROW(broken->Load(), EKXException);
    EXPECT_FALSE(broken->IsLoaded());
  }
}

TEST_F(KXMaterial, TheQueueSortsByMaterialAndDrawsTransparencyLast) {
  auto effect = Effect();
  auto make = [&](const char* name) {
    auto m = resources.Get<TKXMaterial>(KXResourceType::Material, name, false, true);
    m->SetEffect(effect);
    m->Load();
    return m;
  };
  auto a = make("a");
  auto b = make("b");
  std::vector<std::unique_ptr<TKXRenderPrimitive>> primitives;
  TKXRenderQueue queue;
  queue.Clear(0);
  for (int i = 0; i < 6; ++i) {
    primitives.push_back(std::make_unique<TKXRenderPrimitive>());
    primitives.back()->Material = i % 2 ? a : b;
    queue.Add(primitives.back().get(), 0);
  }
  auto none = std::make_unique<TKXRenderPrimitive>();  // without material: not queued
  queue.Add(none.get(), 0);
  queue.Sort();
  std::vector<IKXMaterial*> order;
  for (const TKXRenderQueueEntry* e = queue.First(); e; e = queue.Next())
    order.push_back(e->Primitive->Material.get());
  ASSERT_EQ(order.size(), 6u);
  for (size_t i = 1; i < order.size(); ++i)
    if (order[i] != order[i - 1]) {
      EXPECT_EQ(i, 3u) << "materials interleave";
    }
  // Selector 2 takes the shadow technique; selector 1 finds none and queues nothing.
  queue.Clear(2);
  queue.Add(primitives[0].get(), 0);
  EXPECT_EQ(queue.OpaqueCount(), 1);
  queue.Clear(1);
  queue.Add(primitives[0].get(), 0);
  EXPECT_EQ(queue.OpaqueCount(), 0);
}

TEST_F(KXMaterial, TexturesKeepStoredMipsOrGetAFullChain) {
  TKXImage image;
  image.Width = image.Height = 16;
  image.Levels.push_back(std::vector<uint8_t>(16 * 16 * 4, 200));
  WriteDisk(Game / "Texturen/a.png", EncodePNG(image));
  auto png = resources.Get<TKXTexture>(KXResourceType::Texture, "Game:\\Texturen\\a.png");
  png->Load();
  EXPECT_EQ(png->GetMipLevels(), 5);
  EXPECT_EQ(png->GetWidth(), 16);
  WriteDisk(Game / "Texturen/kaputt.png", {0x89, 'P', 'N', 'G'});
  auto broken = resources.Get<TKXTexture>(KXResourceType::Texture, "Game:\\Texturen\\kaputt.png");
  EXPECT_THROW(broken->Load(), EKXException);
  auto manual = resources.Get<TKXTexture>(KXResourceType::Texture, "leer", false, true);
  manual->SetWidth(8);
  manual->SetHeight(4);
  manual->SetMipLevels(1);
  manual->Load();
  EXPECT_EQ(manual->Image().Levels.size(), 1u);
  EXPECT_EQ(manual->Image().Levels[0].size(), 8u * 4 * 4);
}

TEST_F(KXMaterial, TexturesReadTheirHeaderOnLoadAndDecodeOnFirstUse) {
  // Noise, so that the files are longer than the start read at load time.
  TKXImage noise;
  noise.Width = 64;
  noise.Height = 32;
  noise.Levels.push_back(RandomBytes(64 * 32 * 4, 7));
  const std::vector<uint8_t> png = EncodePNG(noise);
  TKXImage chained = noise;
  GenerateMipChain(chained);
  chained.Levels.resize(3);
  const std::vector<uint8_t> dds = EncodeDDS(chained);
  // A JPEG whose frame header lies behind a long comment segment.
  std::vector<uint8_t> jpeg = EncodeJPEG(noise);
  std::vector<uint8_t> comment = {0xFF, 0xFE, 0x20, 0x02};
  comment.resize(0x2002 + 2, 'c');
  jpeg.insert(jpeg.begin() + 2, comment.begin(), comment.end());
  // A PNG whose header is whole but whose pixel data breaks off.
  const std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));

  TKXPackEntry packed{.Name = "Gepackt.png", .Data = png, .Deflate = true};
  WriteDisk(Game / "Texturen.kxp", BuildPackage({packed}));
  fileSystem.MountPackage("Game:\\Texturen.kxp", "Game:\\Texturen");
  WriteDisk(Game / "Bilder/a.png", png);
  WriteDisk(Game / "Bilder/a.dds", dds);
  WriteDisk(Game / "Bilder/a.jpg", jpeg);
  WriteDisk(Game / "Bilder/kaputt.png", cut);

  struct {
    const char* Name;
    int32_t Levels;
    bool Decodes;
  } cases[] = {
      {"Game:\\Bilder\\a.png", 7, true},       {"Game:\\Texturen\\Gepackt.png", 7, true},
      {"Game:\\Bilder\\a.dds", 3, true},       {"Game:\\Bilder\\a.jpg", 7, true},
      {"Game:\\Bilder\\kaputt.png", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto texture = resources.Get<TKXTexture>(KXResourceType::Texture, c.Name);
    ASSERT_NO_THROW(texture->Load());
    EXPECT_EQ(texture->GetWidth(), 64);
    EXPECT_EQ(texture->GetHeight(), 32);
    EXPECT_EQ(texture->GetMipLevels(), c.Levels);
    EXPECT_EQ(texture->GetFormat(), KXFormat::A8R8G8B8);
    if (!c.Decodes) {
      EXPECT_THROW(texture->Image(), EKXException);
      continue;
    }
    // What the header promised is what the pixels give.
    const TKXImage& image = texture->Image();
    EXPECT_EQ(image.Width, 64);
    EXPECT_EQ(static_cast<int32_t>(image.Levels.size()), c.Levels);
    EXPECT_EQ(texture->GetMipLevels(), c.Levels);
    if (std::string_view(c.Name).ends_with(".png")) EXPECT_EQ(image.Levels[0], noise.Levels[0]);
  }
}

TEST(KXRenderAdapter, FilterLevelsFollowTheDriver) {
  struct {
    const char* Name;
    TKXAdapterCaps Caps;
    std::vector<int32_t> Anisotropy;  // per level
  } cases[] = {
      {"no anisotropy, no linear mips", {false, false, false, 1}, {1}},
      {"anisotropy up to 2", {true, true, true, 2}, {1, 2}},
      {"anisotropy up to 16", {true, true, true, 16}, {1, 2, 16}},
  };
  for (const auto& c : cases) {
    TKXRenderAdapter adapter(0, {}, c.Caps, KXFormat::X8R8G8B8);
    std::vector<int32_t> anisotropy;
    for (const TKXTextureFilterLevel& level : adapter.FilterLevels)
      anisotropy.push_back(level.MaxAnisotropy);
    EXPECT_EQ(anisotropy, c.Anisotropy) << c.Name;
  }
  TKXRenderAdapter adapter(0, {}, {true, true, true, 16, 8}, KXFormat::X8R8G8B8);
  const TKXRenderAdapterSettings* windowed = adapter.FindSettings(0, true);
  ASSERT_NE(windowed, nullptr);
  EXPECT_EQ(windowed->Format, KXFormat::X8R8G8B8);
  EXPECT_TRUE(windowed->Windowed);
  EXPECT_EQ(adapter.FindSettings(12345, true), nullptr);
}
