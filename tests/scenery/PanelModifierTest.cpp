// The terrain tool: brush footprints, painting strokes as history entries, marking and lifting
// heights with a Shift-drag, and the marker colours.
#include <cmath>

#include "SceneryFixture.h"
#include "core/RRHistory.h"
#include "scenery/RRPanelModifier.h"

namespace {

class PanelModifierTest : public SceneryFixture {
 protected:
  // Aims the view straight down at plate point (x, z) and runs one frame.
  void Frame(float x, float z) {
    View.Origin = {x, 100, z};
    ++Host.Frame;
    Manager->Update();
  }
  void Mouse(uint32_t message, int32_t y, uint32_t shift = 0) {
    Manager->HandleInput(&View, TRRInputMessage::Mouse(message, 100, y, shift));
  }
};

}  // namespace

TEST(BrushTest, WeightFallsLinearlyOverTheGradient) {
  struct Case {
    const char* Name;
    float D, Radius, Falloff;
    int32_t Weight;
  };
  const Case cases[] = {
      {"gradient 0: full inside", 4.99f, 5, 0, 255},
      {"gradient 0: nothing outside", 5.01f, 5, 0, 0},
      {"gradient 100 %: full at the centre", 0, 5, 5, 255},
      {"gradient 100 %: half way", 2.5f, 5, 5, 128},  // 127.5 rounds to even
      {"gradient 100 %: nothing at the radius", 5, 5, 5, 0},
      {"inner part of a soft brush", 1, 4, 2, 255},
      {"soft part", 3, 4, 2, 128},
  };
  for (const Case& c : cases) EXPECT_EQ(BrushWeight(c.D, c.Radius, c.Falloff), c.Weight) << c.Name;
}

TEST(BrushTest, MarkerColoursRunFromRedOverYellowToGreen) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0x80808080},   {1, 0xFFFF0200},
                                                {127, 0xFFFFFF00}, {128, 0xFFFFFF00},
                                                {191, 0xFF81FF00}, {255, 0xFF00FF00}};
  for (const auto& [weight, color] : cases) EXPECT_EQ(MarkerColor(weight), color) << weight;
}

TEST(BrushTest, SettingsClampAndIgnoreWhatIsNoNumber) {
  TRRBrushSettings s;
  s.SetHeightSize(5000);
  EXPECT_EQ(s.HeightSize, 1000);
  s.SetHeightSize(std::nanf(""));
  EXPECT_EQ(s.HeightSize, 1000);
  s.SetTextureOpacity(0);
  EXPECT_EQ(s.TextureOpacity, 0.01f);
  s.SetTextureGradient(1.5f);
  EXPECT_EQ(s.TextureGradient, 1);
}

TEST_F(PanelModifierTest, ASmallBrushReachesOnlyTheNearestVertex) {
  TRRPanel* plate = Make(TRRPanelParams{.Length1 = 100, .Width1 = 100});
  auto* tool = new TRRPanelModifier(*plate, 1);
  tool->SetHeightBrush(0, 5);
  tool->BrushAt({31, 0, -42});
  int32_t marked = 0;
  for (int32_t row = 0; row <= 10; ++row)
    for (int32_t c = 0; c <= 10; ++c)
      if (tool->Heightmap->MarkOf(c, row) > 0) {
        ++marked;
        EXPECT_EQ(c, 3);
        EXPECT_EQ(row, 4);
      }
  EXPECT_EQ(marked, 1);
  // At the plate's corner the footprint lies partly outside: only existing vertices change.
  tool->SetHeightBrush(0, 15);
  tool->BrushAt({0, 0, 0});
  EXPECT_EQ(tool->Heightmap->MarkOf(1, 1), 255);
  EXPECT_EQ(tool->Heightmap->MarkOf(0, 0), 255);
  delete tool;
  EXPECT_EQ(plate->ModifierCount(), 0);
}

TEST_F(PanelModifierTest, APaintingStrokeIsOneHistoryEntry) {
  TRRPanel* plate = Make(TRRPanelParams{.Length1 = 100, .Width1 = 100});
  Manager->Select(plate, false);
  const int32_t grass = plate->AddTexture(Ground("Gras.dds"), 0.015f);
  auto* tool = new TRRPanelModifier(*plate, 0);
  tool->SetPaintBrush(grass, 0.5f, 0, 10);
  Frame(50, -50);
  Mouse(RRMessage::LButtonDown, 10);
  for (float x = 20; x <= 80; x += 5) Frame(x, -50);
  Mouse(RRMessage::LButtonUp, 10);
  Frame(50, -30);  // not pressed: nothing painted
  ASSERT_EQ(Host.Commands.size(), 1u);
  auto* command = dynamic_cast<TRRDefaultCommand*>(Host.Commands[0].get());
  ASSERT_TRUE(command && command->AfterDescription);
  EXPECT_EQ(command->EntityID, plate->ID);
  // Opacity 50 %: at most 128 at the brush centre, the wood keeps the rest.
  TRRPanelSegment& s = *plate->Segments()[0];
  const TRRPanelTexture* entry = plate->Textures[static_cast<size_t>(grass)].get();
  EXPECT_EQ(s.Surface->WeightOf(entry, s.VertexIndex(5, 5)), 128);
  EXPECT_EQ(s.Surface->WeightOf(plate->Textures[0].get(), s.VertexIndex(5, 5)), 127);
  EXPECT_EQ(s.Surface->WeightOf(entry, s.VertexIndex(5, 3)), 0);
  // Undo brings the plate back unpainted, redo painted; each is one step.
  TRRHistory history(nullptr, nullptr);
  history.Add(std::move(Host.Commands[0]));
  history.Undo();
  auto* restored = dynamic_cast<TRRPanel*>(Manager->EntityByID(command->EntityID));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->VertexTextureWeights({50, 0, -50}), std::vector<uint32_t>{255});
  history.Redo();
  restored = dynamic_cast<TRRPanel*>(Manager->EntityByID(command->EntityID));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->VertexTextureWeights({50, 0, -50}).size(), 2u);
}

TEST_F(PanelModifierTest, MarkedVerticesRiseWithAShiftDrag) {
  TRRPanel* plate = Make(TRRPanelParams{.Length1 = 100, .Width1 = 100});
  Manager->Select(plate, false);
  auto* tool = new TRRPanelModifier(*plate, 1);
  tool->SetHeightBrush(1, 10);  // falls from 255 at the centre to 0 at 10 cm
  Frame(50, -50);
  Mouse(RRMessage::LButtonDown, 300);
  Frame(50, -50);
  Mouse(RRMessage::LButtonUp, 300);
  EXPECT_EQ(tool->Heightmap->MarkOf(5, 5), 255);
  EXPECT_EQ(tool->Heightmap->MarkOf(6, 5), 0) << "at the radius";
  tool->Heightmap->Mark(4, 5, 128);
  EXPECT_EQ(plate->VertexHeight(5, 5), 0) << "marking alone lifts nothing";

  // Shift-drag up by 100 pixels: 10 cm where fully marked, about 5 cm where half marked.
  Mouse(RRMessage::LButtonDown, 300, RRShift::Shift);
  Mouse(RRMessage::MouseMove, 250, RRShift::Shift);
  Frame(50, -50);
  Mouse(RRMessage::MouseMove, 200, RRShift::Shift);
  Frame(50, -50);
  EXPECT_FLOAT_EQ(plate->VertexHeight(5, 5), 10);
  EXPECT_NEAR(plate->VertexHeight(4, 5), 5.02f, 0.01f);
  EXPECT_EQ(plate->VertexHeight(6, 5), 0);
  // Back to the start: everything at 0 again.
  Mouse(RRMessage::MouseMove, 300, RRShift::Shift);
  Frame(50, -50);
  EXPECT_EQ(plate->VertexHeight(5, 5), 0);
  Mouse(RRMessage::MouseMove, 220, RRShift::Shift);
  Frame(50, -50);
  Mouse(RRMessage::LButtonUp, 220);
  EXPECT_FLOAT_EQ(plate->VertexHeight(5, 5), 8);
  EXPECT_TRUE(Host.Commands.empty()) << "heights are not recorded";

  // A plain click starts new marks; the heights stay.
  View.Origin = {500, 100, 500};  // beside the plate: no new marks
  Mouse(RRMessage::LButtonDown, 220);
  Frame(500, 500);
  Mouse(RRMessage::LButtonUp, 220);
  EXPECT_EQ(tool->Heightmap->MarkOf(5, 5), 0);
  EXPECT_FLOAT_EQ(plate->VertexHeight(5, 5), 8);
  EXPECT_TRUE(plate->Segments()[0]->Surface->Dynamic);
  delete tool;
  EXPECT_FALSE(plate->Segments()[0]->Surface->Dynamic) << "leaving the tool ends the editing";
}
