// Base plates: outline, partition tree, heights and walls, saving and loading, resampling,
// picking and the terrain fit of tracks.
#include <cmath>
#include <cstring>

#include "KXMathUtils.h"
#include "KXZLibStream.h"
#include "SceneryFixture.h"
#include "track/RRTrack.h"
#include "track/RRTrackModifier.h"

namespace {

// Lengths, widths and grid share one unit, so the default grid of 10 turns 300 × 150 into 30 × 15
// cells. Leg sizes left at 0 suit the plain rectangle, which has no legs.
TRRPanelParams Shape(uint8_t shape, int32_t length1, int32_t width1, int32_t length2 = 0,
                     int32_t width2 = 0, int32_t length3 = 0, int32_t width3 = 0,
                     int32_t grid = 10) {
  TRRPanelParams p;
  p.Shape = shape;
  p.Length1 = length1;
  p.Width1 = width1;
  p.Length2 = length2;
  p.Width2 = width2;
  p.Length3 = length3;
  p.Width3 = width3;
  p.GridSize = grid;
  return p;
}

// Packs heights and weights as a plate stores them.
std::vector<uint8_t> PanelData(const std::vector<float>& heights,
                               const std::vector<std::vector<uint32_t>>& weights) {
  // The stream holds the heights first, then for each vertex a count and that many weight values.
  // No height count is written, so a reader has to know the vertex number from the plate's
  // parameters. The tests use this to build data that is too short.
  std::vector<uint8_t> plain;
  // Copies four raw bytes, so it must be given the address of a 4-byte value: a float, an int32_t
  // or a uint32_t.
  auto put = [&](const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    plain.insert(plain.end(), b, b + 4);
  };
  for (const float h : heights) put(&h);
  for (const auto& list : weights) {
    const auto n = static_cast<int32_t>(list.size());
    put(&n);
    for (const uint32_t v : list) put(&v);
  }
  TKXMemoryStream out;
  TKXCompressionStream zip(out, 9);
  zip.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  // Finish has to come before TakeData, because the compressor may still hold the tail of the data
  // until it is told that the input has ended.
  zip.Finish();
  return out.TakeData();
}

class PanelTest : public SceneryFixture {};

}  // namespace

TEST(PanelOutlineTest, RectanglesAndEdgesOfTheFourShapes) {
  using R = TRRPanelRect;
  // Rectangles and edges are given in grid cells as X0, Y0, X1, Y1. In the L, Length2 80 makes a
  // leg 8 columns wide and Width2 70 a leg 7 rows deep, leaving 15 - 7 = 8 rows for the front
  // strip. In the U, Width3 is measured from the front instead: 120 ends the right leg at row 12.
  struct Case {
    const char* Name;
    TRRPanelParams Params;
    std::vector<R> Rects;
    std::vector<TRRPanelEdge> BackEdges;  // of each rectangle
  };
  const Case cases[] = {
      {"rectangle", Shape(psRectangle, 300, 150), {{0, 0, 30, 15}}, {{true, 0, 15, 30, 15}}},
      {"L left",
       Shape(psLeftL, 300, 150, 80, 70),
       {{0, 0, 30, 8}, {0, 8, 8, 15}},
       {{true, 8, 8, 30, 8}, {true, 0, 15, 8, 15}}},
      {"L right",
       Shape(psRightL, 300, 150, 80, 70),
       {{0, 0, 30, 8}, {22, 8, 30, 15}},
       {{true, 0, 8, 22, 8}, {true, 22, 15, 30, 15}}},
      {"U",
       Shape(psU, 300, 150, 80, 70, 60, 120),
       {{0, 0, 30, 8}, {0, 8, 8, 15}, {24, 8, 30, 12}},
       {{true, 8, 8, 24, 8}, {true, 0, 15, 8, 15}, {true, 24, 12, 30, 12}}},
  };
  for (const Case& c : cases) {
    const TRRPanelOutline outline = PanelOutline(c.Params);
    EXPECT_EQ(outline.Rects, c.Rects) << c.Name;
    // Must be an ASSERT: the loop below indexes Edges by rectangle and would read past its end if
    // fewer edge sets came back.
    ASSERT_EQ(outline.Edges.size(), c.Rects.size()) << c.Name;
    for (size_t i = 0; i < c.Rects.size(); ++i) {
      // Where a leg joins the strip there is no back wall. In the U the strip's back edge
      // therefore runs from column 8 to column 24, between the legs.
      EXPECT_EQ(outline.Edges[i][peBack], c.BackEdges[i]) << c.Name << " rectangle " << i;
      // Only the front strip has a front wall; the legs start at its back row.
      EXPECT_EQ(outline.Edges[i][peFront].Present, i == 0) << c.Name;
    }
  }
  // The L's leg walls run along the leg only.
  const TRRPanelOutline l = PanelOutline(Shape(psLeftL, 300, 150, 80, 70));
  EXPECT_EQ(l.Edges[1][peLeft], (TRRPanelEdge{true, 0, 8, 0, 15}));
  EXPECT_EQ(l.Edges[1][peRight], (TRRPanelEdge{true, 8, 8, 8, 15}));
  EXPECT_EQ(l.Edges[0][peRight], (TRRPanelEdge{true, 30, 0, 30, 8}));
}

TEST(PanelOutlineTest, ParametersThatDescribeNoPlateAreRefused) {
  // Ordered comparisons with NaN are false, so a check that merely refuses values below or above a
  // limit would let it through. It needs a case of its own.
  TRRPanelParams nan = Shape(psRectangle, 300, 150);
  nan.Thickness = std::nanf("");
  // Each case breaks one rule while the other values stay plausible. The L leg of depth 150 leaves
  // 15 - 15 = 0 rows for the front strip, the two U legs of 200 need 40 of 30 columns, and the
  // last size would give 100001 × 100001 vertices, more than 32 bits can count.
  const std::pair<const char*, TRRPanelParams> cases[] = {
      {"grid 0", Shape(psRectangle, 300, 150, 0, 0, 0, 0, 0)},
      {"shorter than the grid", Shape(psRectangle, 5, 150)},
      {"negative width", Shape(psRectangle, 300, -150)},
      {"unknown shape", Shape(7, 300, 150)},
      {"leg as deep as the plate", Shape(psLeftL, 300, 150, 80, 150)},
      {"leg longer than the plate", Shape(psRightL, 300, 150, 310, 70)},
      {"U legs overlapping", Shape(psU, 300, 150, 200, 70, 200, 150)},
      {"U right leg behind the plate", Shape(psU, 300, 150, 80, 70, 80, 160)},
      {"too many vertices", Shape(psRectangle, 100000, 100000, 0, 0, 0, 0, 1)},
      {"thickness not a number", nan},
  };
  for (const auto& [name, params] : cases) EXPECT_THROW(PanelOutline(params), EKXException) << name;
}

TEST(PanelOutlineTest, ParameterRecordIsThirtySixLittleEndianBytes) {
  // The sizes and the grid differ from the field defaults used elsewhere, and the thickness has an
  // exact binary form, so that it can be compared without a tolerance.
  TRRPanelParams p = Shape(psU, 300, 150, 80, 70, 80, 150, 5);
  p.Thickness = 2.5f;
  const std::vector<uint8_t> bytes = p.ToBytes();
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes[0], 3);
  // The three bytes between the shape and the first length are padding and must be written as
  // zero, so that equal parameters give equal bytes.
  EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
  // The low byte comes first: 300 is 44 + 1 × 256, so bytes 4 and 5 hold 44 and 1. The shift binds
  // tighter than the bitwise or.
  EXPECT_EQ(bytes[4] | bytes[5] << 8, 300);
  EXPECT_EQ(bytes[28], 5);
  float thickness;
  std::memcpy(&thickness, bytes.data() + 32, 4);
  EXPECT_EQ(thickness, 2.5f);
  // The round trip covers the fields whose offsets are not checked one by one above.
  EXPECT_EQ(TRRPanelParams::FromBytes(bytes), p);
  // One byte short of the record must already be refused, not filled up with a default.
  EXPECT_THROW(TRRPanelParams::FromBytes(std::vector<uint8_t>(35)), EKXException);
}

TEST_F(PanelTest, PartitionsSplitAlongTheLengthUntilSegmentsHoldAtMost500Cells) {
  // 30 × 15 = 450 cells stay within the limit of 500, so the plate is not split at all.
  TRRPanel* coarse = Make(Shape(psRectangle, 300, 150));
  std::vector<TRRPanelSegment*> segments = coarse->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0]->VertexCount, 31 * 16);
  // Heights belong to the partition, which covers a whole rectangle of the outline, and not to the
  // single segments.
  EXPECT_EQ(coarse->Partitions[0]->Heights.size(), 31u * 16u);

  TRRPanel* fine = Make(Shape(psRectangle, 300, 150, 0, 0, 0, 0, 5));
  segments = fine->Segments();
  // 60 × 30 cells: halved along the length to 30 × 30, then to 15 × 30.
  ASSERT_EQ(segments.size(), 4u);
  // Holds the column at which the next segment has to start. Segments are expected from left to
  // right, each beginning on the column where the previous one ended.
  int32_t column = 0;
  for (TRRPanelSegment* s : segments) {
    EXPECT_LE(s->Rect.Cells(), 500);
    EXPECT_EQ(s->Rect.X0, column) << "neighbours share their boundary column";
    // Splits cut the length only, so each segment keeps the full depth of 30 rows.
    EXPECT_EQ(s->Rect.Y1 - s->Rect.Y0, 30);
    column = s->Rect.X1;
    // The segment's corner lies where its first vertex belongs on the plate.
    Scene.Root()->Update(false);
    // Sending the local origin through the world matrix gives the segment's corner in the scene.
    // The plate stands at the origin, so column 15 at grid 5 must come out at x = 75.
    const TVector3 corner = D3DXVec3TransformCoord({0, 0, 0}, s->Node->WorldMatrix);
    EXPECT_NEAR(corner.x, static_cast<float>(s->Rect.X0) * 5, 1e-4f);
    EXPECT_TRUE(fine->Partitions[0]->Heights.size() == 61u * 31u);
  }
  // Together with the check inside the loop this proves that the segments cover the length without
  // a gap or an overlap.
  EXPECT_EQ(column, 60);
  // The pivot is the middle of the plate at height 0.
  EXPECT_NEAR(fine->Pivot.x, 150, 1e-4f);
  // Rows run towards -z, so the middle of a plate 150 deep lies at z = -75.
  EXPECT_NEAR(fine->Pivot.z, -75, 1e-4f);
}

TEST_F(PanelTest, SegmentsKeepTheWallsOfTheirOwnOuterRowsAndColumns) {
  TRRPanel* plate = Make(Shape(psLeftL, 300, 150, 80, 70));
  const std::vector<TRRPanelSegment*> segments = plate->Segments();
  // One segment for each rectangle of the L: the strip has 30 × 8 cells and the leg 8 × 7, both
  // far below the split limit.
  ASSERT_EQ(segments.size(), 2u);
  // The front strip: front, left, right and the back wall from column 8 to 30 on row 8.
  const auto& walls = segments[0]->Base->Walls;
  // The order of the runs matters, because tests here pick the front wall as Walls[0] and the back
  // wall as Walls[3].
  ASSERT_EQ(walls.size(), 4u);
  EXPECT_EQ(walls[3].Edge, (TRRPanelEdge{true, 8, 8, 30, 8}));
  // A run counts vertices, not cells: columns 8 to 30 inclusive are 30 - 8 + 1 = 23.
  EXPECT_EQ(walls[3].Count, 23);
  // Wall vertices: two per edge vertex, plus the underside's four.
  EXPECT_EQ(segments[0]->Base->Geometry.VertexCount, 2 * (31 + 9 + 9 + 23) + 4);
  // The leg has no front wall.
  EXPECT_EQ(segments[1]->Base->Walls.size(), 3u);
}

TEST_F(PanelTest, HeightsAreSharedAcrossSegmentsAndNeverNegative) {
  TRRPanel* plate = Make(Shape(psRectangle, 300, 150, 0, 0, 0, 0, 5));
  // Column 15 is shared by the first two segments.
  plate->SetVertexHeight(15, 10, 4);
  // Counts the segments that hold the vertex. Each has its own copy in its surface, and a copy
  // left behind would open a crack along the boundary.
  int holders = 0;
  for (TRRPanelSegment* s : plate->Segments())
    if (s->Rect.Contains(15, 10)) {
      ++holders;
      // VertexIndex turns plate coordinates into an index within this segment, so the same column
      // 15 is the last column of one segment and the first of the next.
      EXPECT_EQ(s->Surface->Vertices[static_cast<size_t>(s->VertexIndex(15, 10))].Position.y, 4);
      // The first height change switches the surface to its editable state, which lasts until
      // EndEditing is called.
      EXPECT_TRUE(s->Surface->Dynamic);
      EXPECT_GE(s->LocalBounds.Corners[6].y, 4) << "the box grows with the terrain";
    }
  EXPECT_EQ(holders, 2);
  EXPECT_EQ(plate->VertexHeight(15, 10), 4);
  plate->SetVertexHeight(15, 10, -3);
  // A negative height is raised to 0, so the terrain cannot sink into the block below it.
  EXPECT_EQ(plate->VertexHeight(15, 10), 0);
  plate->SetVertexHeight(15, 10, std::nanf(""));
  // NaN must end up as 0 too. If it were stored, this comparison would fail, since NaN equals
  // nothing.
  EXPECT_EQ(plate->VertexHeight(15, 10), 0);
  // Column 500 lies far beyond the last column, 60. The query answers 0 and does not read outside
  // the height array.
  EXPECT_EQ(plate->VertexHeight(500, 10), 0) << "outside the plate";

  // The front wall's top follows the terrain at the edge.
  plate->SetVertexHeight(3, 0, 2.5f);
  // Column 3 on row 0 belongs to the first segment alone, which spans columns 0 to 15.
  TRRPanelSegment& first = *plate->Segments()[0];
  const TRRPanelSegmentBase::TWallRun& front = first.Base->Walls[0];
  float top;
  // Reads the raw vertex buffer: 32 bytes for each vertex, and 4 more to step over x and reach y.
  // The top vertices of a run stand in column order from FirstVertex, so adding 3 selects column
  // 3.
  std::memcpy(&top,
              first.Base->Geometry.VertexBuffers[0]->Data.data() +
                  static_cast<size_t>(front.FirstVertex + 3) * 32 + 4,
              4);
  EXPECT_EQ(top, 2.5f);
  // Ends the editing for the surface and the base alike; both had been made dynamic by the height
  // changes.
  plate->EndEditing();
  EXPECT_FALSE(first.Surface->Dynamic);
  EXPECT_FALSE(first.Base->Dynamic);
}

TEST_F(PanelTest, HeightAtInterpolatesBilinearly) {
  TRRPanel* plate = Make(Shape(psRectangle, 100, 100));
  // The four corners of one cell rise by 10 for each column and by 20 for each row, so the share
  // of each axis can be told apart in the results.
  plate->SetVertexHeight(1, 1, 10);
  plate->SetVertexHeight(2, 1, 20);
  plate->SetVertexHeight(1, 2, 30);
  plate->SetVertexHeight(2, 2, 40);
  EXPECT_FLOAT_EQ(plate->HeightAt(10, -10), 10);
  EXPECT_FLOAT_EQ(plate->HeightAt(15, -10), 15);
  EXPECT_FLOAT_EQ(plate->HeightAt(10, -15), 20);
  EXPECT_FLOAT_EQ(plate->HeightAt(15, -15), 25);
  // The point lies 0.75 of a cell along x and 0.25 along the rows: 0.75 × 10 = 7.5 and 0.25 × 20 =
  // 5 on top of the corner's 10 give 22.5.
  EXPECT_FLOAT_EQ(plate->HeightAt(17.5f, -12.5f), 10 + 7.5f + 5);
}

TEST_F(PanelTest, NormalsFollowTheSlopeWithUnitSpacing) {
  TRRPanel* plate = Make(Shape(psRectangle, 100, 100, 0, 0, 0, 0, 10));
  const TVector3 flat = plate->VertexNormal(5, 5);
  EXPECT_NEAR(flat.y, 1, 1e-6f);
  // A ramp rising 1 cm per column towards +x: the normal leans to -x by 45°, whatever the grid.
  for (int32_t row = 0; row <= 10; ++row)
    for (int32_t c = 0; c <= 10; ++c) plate->SetVertexHeight(c, row, static_cast<float>(c));
  // Neighbouring vertices count as one unit apart, so a rise of 1 for each column is a slope of 1
  // and the normal is (-1, 1, 0) divided by the root of 2. With the real spacing of 10 the slope
  // would be 0.1 and the normal almost upright.
  const TVector3 n = plate->VertexNormal(5, 5);
  EXPECT_NEAR(n.x, -0.70710678f, 1e-5f);
  EXPECT_NEAR(n.y, 0.70710678f, 1e-5f);
  EXPECT_NEAR(n.z, 0, 1e-5f);
}

TEST_F(PanelTest, SaveAndLoadKeepEveryHeightAndWeight) {
  // An L on a 20 × 12 grid. The loops below run over its bounding rectangle, so they also touch
  // points beside the leg that belong to no rectangle; both plates must answer alike there.
  TRRPanel* plate = Make(Shape(psLeftL, 200, 120, 60, 50));
  const int32_t grass = plate->AddTexture(Ground("Gras.dds"), 0.02f);
  const int32_t sand = plate->AddTexture(Ground("Sand.dds"), 0.03f);
  for (int32_t row = 0; row <= 12; ++row)
    for (int32_t c = 0; c <= 20; ++c) {
      // The remainder runs from 0 to 10, which gives heights up to 7.5 in steps of 0.75. These are
      // exact in a float, so the comparison after loading can ask for equality.
      plate->SetVertexHeight(c, row, static_cast<float>((c * 7 + row * 3) % 11) * 0.75f);
      // The two paint patterns overlap at some vertices and leave others bare, so lists of
      // different make-up go through the file. The grass weight grows from 40 to 140 along the
      // length.
      if ((c + row) % 3 == 0) plate->PaintVertex(grass, c, row, 40 + c * 5);
      if ((c * row) % 4 == 1) plate->PaintVertex(sand, c, row, 200);
    }
  plate->SetTransparent(true);
  const std::unique_ptr<TRREntityDescription> saved = plate->CreateDescription();
  TRRPanel* loaded = Make(*saved);
  // Must hold before the vertices are compared, since both loops assume that the two plates share
  // one grid.
  ASSERT_EQ(loaded->Params, plate->Params);
  EXPECT_TRUE(loaded->Transparent);
  for (int32_t row = 0; row <= 12; ++row)
    for (int32_t c = 0; c <= 20; ++c) {
      // Weights are looked up by position and not by index. Vertex (c, row) lies at x = c × 10 and
      // z = -row × 10.
      const TVector3 at{static_cast<float>(c) * 10, 0, -static_cast<float>(row) * 10};
      EXPECT_EQ(loaded->VertexHeight(c, row), plate->VertexHeight(c, row)) << c << "," << row;
      // Indices may differ after unused entries are dropped: compare by file name.
      auto named = [](TRRPanel& p, const std::vector<uint32_t>& values) {
        std::vector<std::pair<std::string, uint32_t>> out;
        // A weight value holds the texture index in its upper 16 bits and the weight in the lower
        // 16: 2 << 16 | 255 means texture 2 at 255.
        for (uint32_t v : values) out.emplace_back(p.Textures[v >> 16]->FileName, v & 0xFFFF);
        return out;
      };
      EXPECT_EQ(named(*loaded, loaded->VertexTextureWeights(at)),
                named(*plate, plate->VertexTextureWeights(at)))
          << c << "," << row;
    }
  // Saving the loaded plate gives the same bytes again.
  const std::unique_ptr<TRREntityDescription> again = loaded->CreateDescription();
  // Holds only if writing depends on nothing but the content: the order of textures and weights
  // must survive a load unchanged.
  EXPECT_EQ(again->Find<TRREntityMemoryProperty>("PanelData")->Value(),
            saved->Find<TRREntityMemoryProperty>("PanelData")->Value());
  // Sand is already on the plate, so AddTexture returns the existing entry and the scale of 1
  // passed here does not replace the stored 0.03.
  EXPECT_EQ(loaded->TextureScale(loaded->AddTexture(Ground("Sand.dds"), 1)), 0.03f);
}

TEST_F(PanelTest, LoadingFollowsTheStoredTextureRules) {
  // 20 × 10 at grid 10: 3 × 2 vertices.
  auto d = Describe(Shape(psRectangle, 20, 10));
  // The wood is not among the four stored names. The plate adds it by itself as its last texture.
  d->Add<TRREntityIntegerProperty>("TextureCount", 4);
  d->Add<TRREntityFilenameProperty>("TextureName0", Ground("Gras.dds"));
  d->Add<TRREntitySingleProperty>("TextureScale0", 0.02f);
  // An outdated name that loading replaces by the current one, as the expected list below shows.
  d->Add<TRREntityFilenameProperty>("TextureName1", "Game:\\Alt\\Moos-alt.dds");
  d->Add<TRREntitySingleProperty>("TextureScale1", 0.01f);
  d->Add<TRREntityFilenameProperty>("TextureName2", Ground("Kies.dds"));  // no scale: skipped
  d->Add<TRREntityFilenameProperty>("TextureName3", Ground("Erde.dds"));  // never painted
  d->Add<TRREntitySingleProperty>("TextureScale3", 0.01f);
  // Vertex 0 has no weights (the last texture, wood, at 255), vertex 1 grass, vertex 2 moss.
  d->Add<TRREntityMemoryProperty>(
      "PanelData",
      PanelData({1, 2, 3, 4, 5, 6}, {{}, {0 << 16 | 255}, {1u << 16 | 255}, {}, {}, {}}));
  TRRPanel* plate = Make(*d);
  std::vector<std::string> names;
  for (const auto& t : plate->Textures) names.push_back(t->FileName);
  EXPECT_EQ(names, (std::vector<std::string>{Ground("Gras.dds"), Ground("Fels mit Moos.dds"),
                                             Ground("Holz.dds")}))
      << "moss renamed, the unscaled and the unused entries gone, wood last";
  // A vertex with an empty list takes the last texture at full weight. Two of the four stored
  // entries are dropped, so the wood ends up at index 2.
  EXPECT_EQ(plate->VertexTextureWeights({0, 0, 0}), std::vector<uint32_t>{2u << 16 | 255});
  EXPECT_EQ(plate->VertexTextureWeights({10, 0, 0}), std::vector<uint32_t>{0u << 16 | 255});
  EXPECT_EQ(plate->VertexTextureWeights({20, 0, 0}), std::vector<uint32_t>{1u << 16 | 255});
  // Heights are stored row by row with the column running fastest: column 2 on row 1 is entry 1 ×
  // 3 + 2 = 5, the sixth value.
  EXPECT_EQ(plate->VertexHeight(2, 1), 6);
  EXPECT_TRUE(plate->ContentError.empty()) << plate->ContentError;

  // A file's "Game:\\…" name arrives as a real path of this system; it must still name the file.
  auto read = Describe(Shape(psRectangle, 20, 10));
  const std::string real = FileSystem.ResolvePath(Ground("Gras.dds"));
  read->Add<TRREntityIntegerProperty>("TextureCount", 1);
  read->Add<TRREntityFilenameProperty>("TextureName0", real);
  read->Add<TRREntitySingleProperty>("TextureScale0", 0.02f);
  read->Add<TRREntityMemoryProperty>(
      "PanelData", PanelData({1, 2, 3, 4, 5, 6}, {{0 << 16 | 255}, {}, {}, {}, {}, {}}));
  TRRPanel* reread = Make(*read);
  // Textures[0] is read next, so an empty list has to stop the test here.
  ASSERT_FALSE(reread->Textures.empty());
  EXPECT_EQ(reread->Textures[0]->FileName, real);
  // The name alone proves little; preparing the texture shows that the resolved path really leads
  // to a file that can be loaded.
  reread->PrepareTexture(0);
  EXPECT_NE(reread->Textures[0]->Texture, nullptr) << reread->ContentError;

  // Without "PanelData" the wood covers the plate.
  TRRPanel* bare = Make(Shape(psRectangle, 20, 10));
  ASSERT_EQ(bare->Textures.size(), 1u);
  EXPECT_EQ(bare->VertexTextureWeights({10, 0, -10}), std::vector<uint32_t>{255});
}

TEST_F(PanelTest, DamagedDescriptionsAreRefusedWithAClearError) {
  // Each case takes a description that a plate has just written and damages one property, so the
  // error can be traced to that change.
  struct Case {
    const char* Name;
    std::function<void(TRREntityDescription&)> Damage;
  };
  const Case cases[] = {
      {"no parameters",
       [](TRREntityDescription& d) { d.RemoveProperty(d.FindProperty("PanelParams")); }},
      {"short parameters",
       [](TRREntityDescription& d) {
         // The record has 36 bytes, so 30 cut it off inside the last fields.
         d.Find<TRREntityMemoryProperty>("PanelParams")->SetValue(std::vector<uint8_t>(30));
       }},
      {"parameters of another kind",
       [](TRREntityDescription& d) {
         // The name stays but the property becomes a string, so finding it by name is not enough:
         // its type has to be checked too.
         d.RemoveProperty(d.FindProperty("PanelParams"));
         d.Add<TRREntityStringProperty>("PanelParams", "300x150");
       }},
      {"not zlib",
       [](TRREntityDescription& d) {
         // The low four bits of the first byte name the compression method in a zlib stream. Here
         // they are 1, while deflate is 8.
         d.Find<TRREntityMemoryProperty>("PanelData")->SetValue({1, 2, 3, 4, 5});
       }},
      {"cut short",
       [](TRREntityDescription& d) {
         // This unpacks without an error but gives three heights where 3 × 2 vertices need six,
         // and no weight lists at all.
         d.Find<TRREntityMemoryProperty>("PanelData")->SetValue(PanelData({1, 2, 3}, {}));
       }},
      {"huge weight count",
       [](TRREntityDescription& d) {
         // The heights are complete here, so reading gets as far as the first vertex's list, which
         // announces 5000 entries.
         std::vector<float> heights(6, 0);
         d.Find<TRREntityMemoryProperty>("PanelData")
             ->SetValue(PanelData(heights, {std::vector<uint32_t>(5000, 1)}));
       }},
  };
  for (const Case& c : cases) {
    TRRPanel* good = Make(Shape(psRectangle, 20, 10));
    std::unique_ptr<TRREntityDescription> d = good->CreateDescription();
    // The source plate has to go before the counts are taken, otherwise it would still be in the
    // manager's list and the expected 0 could not be reached.
    delete good;
    c.Damage(*d);
    // A constructor that throws must also undo what it had attached to the scene. Comparing the
    // child count before and after shows a leftover node.
    const int32_t before = Root->ChildCount();
    EXPECT_THROW(Make(*d), EKXException) << c.Name;
    EXPECT_EQ(Root->ChildCount(), before) << c.Name << ": nothing half-built stays";
    EXPECT_EQ(Manager->Panels.Count, 0) << c.Name;
  }
}

TEST_F(PanelTest, RebuildResamplesTheTerrainOntoTheNewGrid) {
  // Grid 20 gives 6 × 4 vertices. The heights c × 4 + row are different enough to tell from a
  // result which old vertices it came from.
  TRRPanel* plate = Make(Shape(psRectangle, 100, 60, 0, 0, 0, 0, 20));
  for (int32_t row = 0; row <= 3; ++row)
    for (int32_t c = 0; c <= 5; ++c)
      plate->SetVertexHeight(c, row, static_cast<float>(c * 4 + row));
  // Added after the wood, so sand is now the last texture, the one that fills ground outside the
  // old outline.
  const int32_t sand = plate->AddTexture(Ground("Sand.dds"), 0.02f);
  plate->PaintVertex(sand, 2, 1, 255);
  // Works on a copy, so the plate keeps its old grid until Rebuild has taken over the heights.
  TRRPanelParams finer = plate->Params;
  finer.GridSize = 10;
  finer.Length1 = 120;  // and a little longer
  plate->Rebuild(finer);
  EXPECT_EQ(plate->Params, finer);
  ASSERT_EQ(plate->Segments().size(), 1u);
  // 120 / 10 = 12 columns and 60 / 10 = 6 rows of cells, hence 13 × 7 vertices.
  EXPECT_EQ(plate->Segments()[0]->VertexCount, 13 * 7);
  // Old vertices keep their height; the new ones between them take the bilinear value.
  EXPECT_EQ(plate->VertexHeight(4, 2), 2 * 4 + 1);
  // New column 5 lies at x = 50, midway between the old columns at 40 and 60, whose heights on
  // that row are 9 and 13: the result is 11.
  EXPECT_EQ(plate->VertexHeight(5, 2), (8 + 1 + 12 + 1) / 2.0f);
  // This vertex is the centre of an old cell, so all four corners count equally: (9 + 13 + 10 +
  // 14) / 4 = 11.5.
  EXPECT_EQ(plate->VertexHeight(5, 3), (9 + 13 + 10 + 14) / 4.0f);
  // Beyond the old outline: height 0 and the last texture at full weight.
  EXPECT_EQ(plate->VertexHeight(12, 2), 0);
  const std::vector<uint32_t> beyond = plate->VertexTextureWeights({120, 0, -20});
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(plate->Textures[beyond[0] >> 16]->FileName, Ground("Sand.dds"));
  EXPECT_EQ(beyond[0] & 0xFFFF, 255u);
  // The paint moved to the nearest new vertex of the old one.
  const std::vector<uint32_t> painted = plate->VertexTextureWeights({40, 0, -20});
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(plate->Textures[painted[0] >> 16]->FileName, Ground("Sand.dds"));
}

TEST_F(PanelTest, TransparentPlatesAreHitOnlyOnTheirBlock) {
  TRRPanel* plate = Make(Shape(psRectangle, 100, 100));
  // Raises the square from 30 to 70 along both axes to height 10. The rays at (50, -50) meet it,
  // the one at (20, -20) passes beside it.
  for (int32_t row = 3; row <= 7; ++row)
    for (int32_t c = 3; c <= 7; ++c) plate->SetVertexHeight(c, row, 10);
  // A small box under the raised terrain, above the block.
  auto* thing = new TKXSceneNode("Ding", Root);
  auto* object = new TKXSceneObject(thing);
  // The box spans y = 1 to 3, so a hit at 10, 3 or 0 tells terrain, box and block apart.
  SetFromMinMax(object->LocalBounds, {45, 1, -55}, {55, 3, -45});
  // The box joined the tree after Make had updated it, so the scene is updated again before the
  // first pick.
  Scene.Root()->Update(false);
  const TVector3 origin{50, 100, -50}, down{0, -1, 0};
  TVector3 normal, point;
  TKXSceneObject* hit = nullptr;
  ASSERT_TRUE(Scene.Pick(origin, down, normal, point, hit));
  EXPECT_NE(hit, object) << "the raised terrain covers the box";
  EXPECT_NEAR(point.y, 10, 1e-4f);
  // From now on the raised terrain lets the ray through, although the heights themselves are
  // unchanged.
  plate->SetTransparent(true);
  ASSERT_TRUE(Scene.Pick(origin, down, normal, point, hit));
  EXPECT_EQ(hit, object);
  EXPECT_NEAR(point.y, 3, 1e-4f);
  // Beside the box the ray reaches the block's top at y = 0.
  ASSERT_TRUE(Scene.Pick({20, 100, -20}, down, normal, point, hit));
  // The hit object is still a segment of the plate, so a transparent plate can be selected by its
  // block.
  EXPECT_TRUE(dynamic_cast<TRRPanelSegment*>(hit));
  EXPECT_NEAR(point.y, 0, 1e-4f);
  // From the side the block still catches the ray below y = 0.
  ASSERT_TRUE(Scene.Pick({-50, -2, -50}, {1, 0, 0}, normal, point, hit));
  // The ray runs along +x at y = -2 and enters through the left side of the block, which stands at
  // x = 0.
  EXPECT_NEAR(point.x, 0, 1e-4f);
}

TEST_F(PanelTest, TerrainFitRaisesThePlateUnderATrack) {
  TRRPanel* plate = Make(Shape(psRectangle, 100, 60));
  // Moves the plate so that it spans x = -50 to 50 and z = 30 to -30, with the origin in its
  // middle.
  plate->SetPosition({-50, 0, 30});
  auto track = DescribeTrack(RREntityClassName::LinearTrack, {{40}});
  auto* piece = dynamic_cast<TRRTrack*>(
      track->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), track.get()));
  piece->SetPosition({0, 3, -20});
  // Both positions were changed after the last update, so the world matrices are refreshed before
  // the fit compares track and plate.
  Scene.Root()->Update(false);
  AdaptTerrain({piece}, PanelTerrains(*Manager));
  // The piece runs along +z over x = 0, i.e. plate column 5; row 3 lies at z = 0.
  EXPECT_GT(plate->VertexHeight(5, 3), 1);
  // Column 0 lies at x = -50, 50 away from the track's axis, and has to stay untouched.
  EXPECT_EQ(plate->VertexHeight(0, 3), 0) << "far beside the bed";
  EXPECT_FALSE(plate->Segments()[0]->Surface->Dynamic) << "the fit ends the editing";
}

TEST_F(PanelTest, MenuPagesAndScaling) {
  TRRPanel* plate = Make();
  std::string_view page;
  std::vector<std::string_view> pages;
  // GetMenuClass returns false for an index past the last page, which ends the loop.
  for (int32_t i = 0; plate->GetMenuClass(i, page); ++i) pages.push_back(page);
  EXPECT_EQ(pages, (std::vector<std::string_view>{"TPanelMenu", "TTransformationMenu",
                                                  "TPanelTextureMenu", "TPanelHeightMenu"}));
  Manager->SetDrawingMode(true);
  // Without clearing, the second pass would add to the first four names and give 4 + 2 = 6.
  pages.clear();
  for (int32_t i = 0; plate->GetMenuClass(i, page); ++i) pages.push_back(page);
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_FALSE(plate->IsScalable());
  EXPECT_EQ(Manager->Panels.Count, 1);
}
