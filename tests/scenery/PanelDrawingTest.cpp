// Plates and the floor drawn for real on a headless OpenGL context: painted textures blend, hills
// are lit from the light's side, transparent plates and the technical drawing use their own look,
// and the floor fades out at its rim in the colour of the sky.
#include <cmath>
#include <cstring>

#include "HeadlessScene.h"
#include "KXEffect.h"
#include "KXGLContext.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "OffscreenGL.h"
#include "SceneryFixture.h"
#include "scenery/RRFloor.h"
#include "scenery/RRPanelModifier.h"

namespace {

class PanelDrawing : public SceneryFixture {
 protected:
  void SetUp() override {
    if (!TOffscreenGL::Available()) GTEST_SKIP() << "no headless OpenGL here";
    GL.Start(Resources, Scene, 128, 128, 0xFF0000FF);
    // The fixture's own effect factory loads the effects; they bind the device's scene values.
    Effects.Parameters = GL.Core->ParameterManager.get();
    // The light stands far out on the +x side, a little above the plates.
    AddSceneLight(*GL.Core, {5000, 1500, -50});

    // Straight down onto x 0..100, z -100..0; screen up is +z.
    Camera = LookStraightDown(*GL.Viewport, Scene, {50, 300, -50}, 100, 1000);
  }
  void TearDown() override {
    if (!GL.Context) return;
    GL.MakeCurrent();
    delete Root;
    Root = nullptr;
    Manager.reset();
    GL.Stop();
  }
  TKXImage Frame() { return GL.Frame(); }
  // The colour at world point (x, z).
  static std::array<int, 3> At(const TKXImage& image, float x, float z) {
    const int px = static_cast<int>((x / 100) * 128);
    const int py = static_cast<int>((-z / 100) * 128);
    const uint8_t* c = image.Levels[0].data() + (static_cast<size_t>(py) * 128 + px) * 4;
    return {c[0], c[1], c[2]};
  }

  TKXCamera* Camera = nullptr;
  TOffscreenGL GL;
};

}  // namespace

TEST_F(PanelDrawing, PaintedTexturesBlendAndHillsAreLitFromTheLight) {
  TRRPanel* plate = Make(TRRPanelParams{.Length1 = 100, .Width1 = 100, .GridSize = 5});
  const int32_t grass = plate->AddTexture(Ground("Gras.dds"), 0.015f);
  const int32_t sand = plate->AddTexture(Ground("Sand.dds"), 0.015f);
  const int32_t rock = plate->AddTexture(Ground("Kies.dds"), 0.015f);
  const int32_t soil = plate->AddTexture(Ground("Erde.dds"), 0.015f);
  for (int32_t row = 0; row <= 20; ++row)
    for (int32_t c = 0; c <= 20; ++c) {
      if (c <= 8) plate->PaintVertex(grass, c, row, 255);
      if (c >= 9 && c <= 11) {
        plate->PaintVertex(grass, c, row, 255);
        plate->PaintVertex(sand, c, row, 128);
      }
      if (c >= 12) plate->PaintVertex(sand, c, row, 255);
      // A ridge along z at x = 75 with 45° flanks, in the back half.
      if (row >= 12)
        plate->SetVertexHeight(c, row, std::max(0.0f, 15.0f - std::fabs(c * 5.0f - 75)));
    }
  // Two more textures in the front corner fill the first pack; the fifth opens a second one.
  plate->PaintVertex(rock, 0, 0, 255);
  plate->PaintVertex(soil, 0, 0, 255);
  plate->PaintVertex(plate->AddTexture(Ground("Fels mit Moos.dds"), 0.015f), 20, 0, 255);
  ASSERT_EQ(plate->Segments()[0]->Surface->Packs.size(), 2u);

  const TKXImage image = Frame();
  ASSERT_TRUE(plate->ContentError.empty()) << plate->ContentError;
  const auto green = At(image, 20, -20), yellow = At(image, 80, -20), mixed = At(image, 50, -20);
  // Flat ground: ambient 0.3 plus the light almost along the ground.
  EXPECT_GT(green[1], green[0] + 60) << "grass shows green";
  EXPECT_GT(yellow[0], yellow[2] + 40) << "sand shows sand-coloured";
  // Half and half in between: the mix of both, not either.
  for (int ch = 0; ch < 3; ++ch) {
    const int low = std::min(green[ch], yellow[ch]), high = std::max(green[ch], yellow[ch]);
    EXPECT_GE(mixed[ch], low - 3) << ch;
    EXPECT_LE(mixed[ch], high + 3) << ch;
  }
  EXPECT_GT(mixed[0], green[0] + 30);
  EXPECT_LT(mixed[1], green[1] + 10);
  // The ridge's flank that faces the light is brighter than the one turned away.
  const auto lit = At(image, 81, -80), shaded = At(image, 69, -80);
  EXPECT_GT(lit[0], shaded[0] + 40);
  EXPECT_GT(lit[1], shaded[1] + 40);
  // The second pack adds the moss where it was painted; elsewhere it adds nothing.
  const auto moss = At(image, 99.5f, -0.5f);
  EXPECT_LT(std::abs(moss[0] - moss[1]), 45) << "grey-green moss, not sand";

  // A transparent plate and the drawing show their own surfaces instead of the paint.
  plate->SetTransparent(true);
  const auto glass = At(Frame(), 20, -20);
  EXPECT_GT(glass[2], 120) << "the blue background shines through";
  plate->SetTransparent(false);
  Manager->SetDrawingMode(true);
  const auto paper = At(Frame(), 20, -20);
  EXPECT_NEAR(paper[0], 247, 3);
  EXPECT_NEAR(paper[1], 247, 3);
  Manager->SetDrawingMode(false);
  EXPECT_EQ(At(Frame(), 20, -20), green);
}

TEST_F(PanelDrawing, TheFloorFadesAtItsRimAndFollowsTheSky) {
  auto* floor = new TRRFloor(Scene.Root(), &Resources);
  floor->SetPosition({50, 0, -50});
  floor->SetScale({100, 1, 100});
  ASSERT_TRUE(floor->Object->Primitive.Material) << floor->Object->Primitive.ContentError;
  uint32_t sky = 0xFFFFFFFF;
  floor->Object->SkyColorSource = [&sky] { return sky; };
  const TKXImage day = Frame();
  const auto centre = At(day, 50, -50);
  // No floor textures here: white times the sky tint.
  EXPECT_NEAR(centre[0], 255, 2);
  // Over the outer tenth of the radius the disc fades into the background (blue).
  const auto inner = At(day, 50 + 43, -50), rim = At(day, 50 + 47.5f, -50),
             beyond = At(day, 50, -50 + 49.9f);
  EXPECT_GT(inner[0], 200);
  EXPECT_GT(rim[0], 60);
  EXPECT_LT(rim[0], 200);
  EXPECT_LT(beyond[0], 30);
  sky = 0xFF101830;  // night
  const auto night = At(Frame(), 50, -50);
  EXPECT_LT(night[0], 110);
  EXPECT_LT(night[0], night[2]);
}

TEST_F(PanelDrawing, HeightMarkersStandOnTheVerticesInTheirColours) {
  TRRPanel* plate = Make(TRRPanelParams{.Length1 = 100, .Width1 = 100, .GridSize = 2});
  plate->FillTexture(plate->AddTexture(Ground("Sand.dds"), 0.015f), 255);
  auto* tool = new TRRPanelModifier(*plate, 1);
  tool->Heightmap->Mark(25, 25, 255);  // at (50, -50)
  tool->Heightmap->Mark(24, 25, 64);   // at (48, -50)
  // Close up: 10 cm across the image, screen up along +z.
  Camera->SetOrthographic(1, 1000, 10);
  auto pixel = [](const TKXImage& image, float x, float z) {
    const int px = static_cast<int>((x - 45) / 10 * 128),
              py = static_cast<int>((-45 - z) / 10 * 128);
    const uint8_t* c = image.Levels[0].data() + (static_cast<size_t>(py) * 128 + px) * 4;
    return std::array<int, 3>{c[0], c[1], c[2]};
  };
  const TKXImage image = Frame();
  // The marker is a 0.8 cm square standing on its vertex, facing the camera.
  EXPECT_EQ(pixel(image, 50, -49.6f), (std::array<int, 3>{0, 255, 0})) << "fully marked: green";
  const auto weak = pixel(image, 48, -49.6f);
  EXPECT_EQ(weak[0], 255) << "weakly marked: red towards yellow";
  EXPECT_NEAR(weak[1], 129, 2);
  const auto unmarked = pixel(image, 52, -49.6f), ground = pixel(image, 51, -49);
  EXPECT_NE(unmarked, ground) << "unmarked vertices show a half-transparent grey marker";
  EXPECT_NEAR(unmarked[0], (ground[0] + 128) / 2, 6);
  delete tool;
  EXPECT_EQ(pixel(Frame(), 50, -49.6f), ground) << "the markers go with the tool";
}
