// Plate surfaces: merging painted weights, texture packs and their materials, uploading only
// what changed, and the ground texture previews.
#include <algorithm>
#include <cstring>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXPackWriter.h"
#include "SceneryFixture.h"

namespace {

// Gives the tests a plate small enough to reason about by hand, plus readers for one painted
// weight and one material number. Weights are read straight after painting, while texture offsets,
// scales and vertex buffers are checked only after Prepare has run on the segment's surface.
class PanelSurfaceTest : public SceneryFixture {
 protected:
  // A 20 × 10 plate (3 × 2 vertices) with the given ground textures in its list.
  TRRPanel* Small(const std::vector<std::string>& files) {
    TRRPanel* plate = Make(TRRPanelParams{.Length1 = 20, .Width1 = 10});
    for (const std::string& f : files) plate->AddTexture(Ground(f), 0.02f);
    return plate;
  }
  // Weight of the texture at vertex (1, 0) of the single segment.
  static int32_t WeightAt(TRRPanel& plate, const std::string& file) {
    // Vertex index 1 is column 1 of row 0, so this matches only paint applied at (1, 0).
    TRRPanelSegment& s = *plate.Segments()[0];
    // Adding a file that is already listed has to yield its existing entry, since a new entry
    // would carry no paint. A file not yet in the list is added by this lookup.
    const int32_t i = plate.AddTexture(Ground(file), 0.02f);
    return s.Surface->WeightOf(plate.Textures[static_cast<size_t>(i)].get(), 1);
  }
  // The index counts floats, not bytes or slots. The parameter must exist in the material, as the
  // result of FindParameter is used unchecked.
  static float Single(TKXMaterial& m, const char* name, int32_t index = 0) {
    float value;
    std::memcpy(&value, m.FindParameter(name)->Data.data() + index * 4, 4);
    return value;
  }
};

}  // namespace

TEST_F(PanelSurfaceTest, PaintedWeightsMergeWithTheWeightsAlreadyThere) {
  struct Step {
    const char* Texture;
    int32_t Weight;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::vector<std::pair<const char*, int32_t>> Expected;
  };
  // Painting weight w leaves 255 - w for the other textures, shared in proportion to what they
  // had. With 100 and 155 in place, painting 55 leaves 200: 100 * 200 / 255 gives 78 and 155 * 200
  // / 255 gives 122. A weight below the one already there changes nothing, and a lone weight is
  // not raised to fill 255.
  const Case cases[] = {
      {"a second texture takes its share",
       {{"Gras.dds", 255}, {"Sand.dds", 128}},
       {{"Gras.dds", 127}, {"Sand.dds", 128}, {"Holz.dds", 0}}},
      {"painting never lowers",
       {{"Gras.dds", 105}, {"Sand.dds", 150}, {"Sand.dds", 100}},
       {{"Gras.dds", 105}, {"Sand.dds", 150}}},
      // A 100 and B 155, then C 55: the others share 200 in proportion, in single precision.
      {"three textures",
       {{"Gras.dds", 100}, {"Sand.dds", 155}, {"Kies.dds", 55}},
       {{"Gras.dds", 78}, {"Sand.dds", 122}, {"Kies.dds", 55}}},
      {"a lone first weight stays as it is", {{"Gras.dds", 80}}, {{"Gras.dds", 80}}},
  };
  for (const Case& c : cases) {
    // Each case needs its own plate, because weights left by an earlier case would take part in
    // the sharing.
    TRRPanel* plate = Small({"Gras.dds", "Sand.dds", "Kies.dds"});
    // The plate starts in wood; take it away at the test vertex by painting over it first.
    TRRPanelSegment& s = *plate->Segments()[0];
    // Writing zero directly bypasses the merge. If wood kept a share, painting grass to 105 would
    // leave wood 150, and the sand step would then cut grass to about 43 instead of leaving it at
    // 105.
    for (const auto& pack : s.Surface->Packs) pack->Weights[1] = 0;
    for (const Step& step : c.Steps)
      plate->PaintVertex(plate->AddTexture(Ground(step.Texture), 0.02f), 1, 0, step.Weight);
    for (const auto& [file, weight] : c.Expected)
      EXPECT_EQ(WeightAt(*plate, file), weight) << c.Name << ": " << file;
    delete plate;
  }
}

TEST_F(PanelSurfaceTest, OverWoodTheNewTextureTakesItsWeightAndWoodTheRest) {
  TRRPanel* plate = Small({"Gras.dds"});
  // Wood covers a new plate with 255, so 128 of grass leaves it 127.
  plate->PaintVertex(plate->AddTexture(Ground("Gras.dds"), 0.02f), 1, 0, 128);
  EXPECT_EQ(WeightAt(*plate, "Gras.dds"), 128);
  EXPECT_EQ(WeightAt(*plate, "Holz.dds"), 127);
}

TEST_F(PanelSurfaceTest, AFifthTextureOpensASecondPackThatBlends) {
  TRRPanel* plate = Small({"Gras.dds", "Sand.dds", "Kies.dds", "Erde.dds"});
  // Entry 0 is the wood, so indices 1 to 4 are the four added textures. Wood and the first three
  // fill the first pack's four slots, and the last one goes alone into the second.
  for (int32_t i = 1; i <= 4; ++i) plate->PaintVertex(i, 1, 0, 200);
  TRRPanelSegmentSurface& surface = *plate->Segments()[0]->Surface;
  ASSERT_EQ(surface.Packs.size(), 2u);
  EXPECT_EQ(surface.Packs[0]->Count, 4);
  EXPECT_EQ(surface.Packs[1]->Count, 1);
  auto* first = dynamic_cast<TKXMaterial*>(surface.Packs[0]->Material.get());
  auto* second = dynamic_cast<TKXMaterial*>(surface.Packs[1]->Material.get());
  ASSERT_TRUE(first && second);
  // The first pack is drawn opaque as the base, and the second is blended on top of it. The effect
  // is picked by the number of textures in the pack: entry 3 for four, entry 0 for one.
  EXPECT_EQ(Single(*first, "BlendingEnabled"), 0);
  EXPECT_EQ(Single(*second, "BlendingEnabled"), 1);
  EXPECT_EQ(first->GetEffect()->GetName().Text(), std::string(RRPanelContent::TerrainEffects[3]));
  EXPECT_EQ(second->GetEffect()->GetName().Text(), std::string(RRPanelContent::TerrainEffects[0]));
  EXPECT_EQ(first->GetTechnique()->Name, "Terrain");
  EXPECT_EQ(second->GetTechnique()->Name, "Blend");
  // Every slot's texture is bound.
  for (int32_t slot = 0; slot < 4; ++slot) {
    auto* tile = dynamic_cast<TKXEffectTextureSource*>(
        first->FindParameter("TileMap" + std::to_string(slot)));
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->Texture) << slot;
  }
}

TEST_F(PanelSurfaceTest, TextureOffsetsJoinSegmentsWithoutASeam) {
  TRRPanel* plate = Make(TRRPanelParams{.Length1 = 300, .Width1 = 150, .GridSize = 5});
  const int32_t grass = plate->AddTexture(Ground("Gras.dds"), 0.02f);
  plate->FillTexture(grass, 255);
  for (TRRPanelSegment* s : plate->Segments()) {
    s->Surface->Prepare();
    TRRPanelTexturePack* pack = nullptr;
    for (const auto& p : s->Surface->Packs)
      if (p->IndexOfTexture(plate->Textures[static_cast<size_t>(grass)].get()) >= 0) pack = p.get();
    ASSERT_TRUE(pack);
    auto* material = dynamic_cast<TKXMaterial*>(pack->Material.get());
    const int32_t slot = pack->IndexOfTexture(plate->Textures[static_cast<size_t>(grass)].get());
    // The texture coordinate of local (x, z) equals that of plate (x + X0·G, z − Y0·G).
    const float scale = Single(*material, "TexScaling", slot);
    // TexOffset holds two floats per slot, so the x part of a slot sits at 2 * slot.
    const float offsetX = Single(*material, "TexOffset", 2 * slot);
    EXPECT_FLOAT_EQ(scale, 0.02f);
    // Local x = 0 is the segment's left edge. A segment starting at column 40, for instance, needs
    // the offset 40 * 5 * 0.02 = 4, where its left neighbour's texture coordinate has arrived.
    EXPECT_FLOAT_EQ(0 * scale + offsetX, static_cast<float>(s->Rect.X0) * 5 * 0.02f);
  }
  // A scale changed on the page reaches the material at the next frame.
  plate->SetTextureScale(grass, 0.04f);
  TRRPanelSegment& s = *plate->Segments()[1];
  s.Surface->Prepare();
  for (const auto& p : s.Surface->Packs) {
    const int32_t slot = p->IndexOfTexture(plate->Textures[static_cast<size_t>(grass)].get());
    // A negative slot means that this pack does not hold the texture.
    if (slot >= 0) {
      EXPECT_FLOAT_EQ(Single(*dynamic_cast<TKXMaterial*>(p->Material.get()), "TexScaling", slot),
                      0.04f);
    }
  }
}

TEST_F(PanelSurfaceTest, OnlyChangedSegmentsAreUploadedAgain) {
  TRRPanel* plate = Make(TRRPanelParams{.Length1 = 300, .Width1 = 200, .GridSize = 5});
  const std::vector<TRRPanelSegment*> segments = plate->Segments();
  for (TRRPanelSegment* s : segments) s->Surface->Prepare();
  std::vector<int32_t> before;
  std::vector<uint32_t> weightVersions;
  for (TRRPanelSegment* s : segments) {
    EXPECT_EQ(s->Surface->Uploads, 1);
    before.push_back(s->Surface->Uploads);
  }
  // This vertex belongs to a single segment, so exactly one upload counter may move.
  plate->SetVertexHeight(7, 7, 3);
  for (TRRPanelSegment* s : segments) s->Surface->Prepare();
  int32_t uploaded = 0;
  for (size_t i = 0; i < segments.size(); ++i)
    if (segments[i]->Surface->Uploads != before[i]) {
      ++uploaded;
      EXPECT_TRUE(segments[i]->Rect.Contains(7, 7));
    }
  EXPECT_EQ(uploaded, 1);
  // Editing switches to dynamic buffers; ending the edit goes back to static ones.
  TRRPanelSegmentSurface& edited = *segments[0]->Surface;
  EXPECT_EQ(edited.VertexBuffer->Usage, PanelDynamicUsage);
  plate->EndEditing();
  EXPECT_FALSE(edited.VertexBuffer) << "released, made anew at the next upload";
  // EndEditing drops the buffer, so Prepare must run before it can be read again.
  edited.Prepare();
  EXPECT_EQ(edited.VertexBuffer->Usage, PanelStaticUsage);
  EXPECT_EQ(edited.VertexBuffer->Pool, KXPoolManaged);
  // Normals are computed at upload.
  TRRPanelVertex v;
  // Halving comes before multiplying by the 24 bytes of a vertex, so the offset always falls on a
  // whole vertex. The middle one lies on flat ground, hence the upright normal.
  std::memcpy(&v, edited.VertexBuffer->Data.data() + edited.Vertices.size() / 2 * 24, 24);
  EXPECT_NEAR(v.Normal.y, 1, 1e-6f);
}

TEST_F(PanelSurfaceTest, TexturesThatCannotBeLoadedKeepTheirPaint) {
  TRRPanel* plate = Small({});
  const int32_t missing = plate->AddTexture(Ground("Fehlt.dds"), 0.02f);
  plate->PaintVertex(missing, 1, 0, 200);
  EXPECT_NE(plate->ContentError.find("Fehlt.dds"), std::string::npos);
  EXPECT_EQ(WeightAt(*plate, "Fehlt.dds"), 200);
  // The description must carry the weights even though no texture was ever loaded for them.
  TRRPanel* loaded = Make(*plate->CreateDescription());
  EXPECT_EQ(WeightAt(*loaded, "Fehlt.dds"), 200) << "saving and loading lose nothing";
}

TEST_F(PanelSurfaceTest, PreviewsListDiskFilesAndPackageEntries) {
  // Only the signature and two more bytes, too short for a texture, so it must be missing from the
  // list.
  WriteFile(Game / "Texturen/Bodentexturen/Kaputt.dds", {'D', 'D', 'S', ' ', 1, 2});
  TKXMemoryStream package;
  TKXPackWriter writer(package);
  writer.Add({.Name = "Bodentexturen/Wiese.dds", .Data = PlainTexture(10, 220, 10, 64)});
  // Entries in a deeper folder or outside Bodentexturen must not be listed; only Wiese.dds joins
  // the files on disk.
  writer.Add({.Name = "Bodentexturen/Tiefer/Nicht.dds", .Data = PlainTexture(1, 2, 3)});
  writer.Add({.Name = "Floor.dds", .Data = PlainTexture(1, 2, 3)});
  writer.Finish();
  WriteFile(Game / "Texturen.kxp", package.TakeData());
  FileSystem.MountPackage("Game:\\Texturen.kxp", "Game:\\Texturen");
  BuildTexturePreviews(FileSystem);
  std::vector<std::string> names;
  for (const TPreviewImage& p : TexturePreviews()) {
    names.push_back(p.FileName);
    EXPECT_EQ(p.Preview.Width, 90);
    EXPECT_EQ(p.Preview.Height, 80);
    EXPECT_EQ(p.Icon.Width, 16);
    EXPECT_EQ(p.Icon.Levels[0].size(), 16u * 16u * 4u);
  }
  // Sorting keeps the comparison independent of the order in which the files are found.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Erde.dds", "Fels mit Moos.dds", "Gras.dds",
                                             "Holz.dds", "Kies.dds", "Sand.dds", "Wiese.dds"}));
  for (const TPreviewImage& p : TexturePreviews())
    if (p.FileName == "Wiese.dds") {
      // Byte 1 of a pixel is green, which is 220 in the packaged texture, so the preview really
      // came from that entry.
      EXPECT_EQ(p.Preview.Levels[0][1], 220);
    }
  // The list lives outside the fixture and would otherwise carry over into later tests.
  TexturePreviews().clear();
}
