// Printing arithmetic without a printer: borders, margin fields, the drawing of a top view at a
// scale, its pages and their order, the preview sheet and the projection of one page's part.
#include <gtest/gtest.h>

#include "view/RRPrintLayout.h"

namespace {

// A top view like the technical-drawing camera's: above (cx, ·, cz), looking down, screen up =
// world +z; the orthographic box is width × depth cm.
struct TTopView {
  TMatrix View, Projection;
};
TTopView TopView(float cx, float cz, float width, float depth) {
  // Looking straight down rules out world y as the up vector, hence +z. The height of 300 does not
  // affect the size of an orthographic picture; it only has to put the ground between the near and
  // far planes.
  return {D3DXMatrixLookAtLH({cx, 300, cz}, {cx, 0, cz}, {0, 0, 1}),
          D3DXMatrixOrthoLH(width, depth, 1, 5000)};
}

TEST(PrintLayout, DeviceBordersAndPaperFromTheDevicesPixels) {
  struct Case {
    const char* Name;
    TRRPrinterGeometry Printer;
    TRRMargins Margins;
    TRRPaper Paper;
  };
  // A4 is 210 × 297 mm: 4961 × 7016 pixels at 600 dpi, 2480 × 3508 at 300.
  const Case cases[] = {
      {"no borders", {600, 600, 4961, 7016, 0, 0, 4961, 7016}, {0, 0, 0, 0}, {210, 297}},
      // 100 px = 4.23 mm left and top; right 210 − 4 − round(201.5…) = 4.
      {"even borders", {600, 600, 4961, 7016, 100, 100, 4761, 6816}, {4, 4, 4, 4}, {210, 297}},
      // 5 mm left, 3 mm top; the printable area leaves 12 mm right and 17 mm at the bottom.
      {"uneven borders", {300, 300, 2480, 3508, 59, 35, 2280, 3272}, {5, 3, 12, 17}, {210, 297}},
      {"different resolutions",
       {600, 300, 4961, 3508, 118, 59, 4725, 3390},
       {5, 5, 5, 5},
       {210, 297}},
      {"no resolution", {0, 0, 4961, 7016, 100, 100, 4761, 6816}, {0, 0, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The right and bottom borders are what remains of the paper after the rounded near border and
    // the rounded printable size. In the uneven case 59 px at 300 dpi is 5 mm and 2280 px is 193
    // mm, so 210 - 5 - 193 leaves 12. Each axis uses its own resolution, and a resolution of zero
    // gives zeros instead of a division.
    const TRRMargins m = DeviceMargins(c.Printer);
    EXPECT_EQ(m.Left, c.Margins.Left);
    EXPECT_EQ(m.Top, c.Margins.Top);
    EXPECT_EQ(m.Right, c.Margins.Right);
    EXPECT_EQ(m.Bottom, c.Margins.Bottom);
    EXPECT_EQ(PaperSize(c.Printer).Width, c.Paper.Width);
    EXPECT_EQ(PaperSize(c.Printer).Height, c.Paper.Height);
  }
}

TEST(PrintLayout, AMarginFieldThatIsNoWholeNumberFallsBackToThePrintersBorder) {
  struct Case {
    const char* Text;
    int32_t Expected;
  };
  // The fallback of 4 differs from every valid result here, so a rejected text cannot pass for a
  // parsed one. Blanks around the digits are accepted, but a sign, a unit, a separator or a number
  // too large for the type rejects the whole text. Zero is a valid margin, not a missing one.
  const Case cases[] = {{"10", 10},  {" 7 ", 7}, {"0", 0},          {"abc", 4}, {"", 4},
                        {"12mm", 4}, {"1,5", 4}, {"-3", 4},         {"+3", 4},  {"1e3", 4},
                        {"  ", 4},   {"007", 7}, {"99999999999", 4}};
  for (const Case& c : cases) EXPECT_EQ(ParseMargin(c.Text, 4), c.Expected) << '"' << c.Text << '"';
}

TEST(PrintLayout, TheDrawingOfATopViewAtAScaleAndItsPages) {
  const TRRPaper a4Landscape{297, 210};
  const TRRMargins ten{10, 10, 10, 10};
  struct Case {
    const char* Name;
    float ViewWidth, ViewDepth;  // cm of layout the view shows
    int32_t Pixels;              // view width in pixels (the depth follows the aspect)
    int32_t Scale;
    TRRPaper Paper;
    TRRMargins Margins;
    double DrawingWidth, DrawingHeight;  // mm
    int32_t Columns, Rows;
  };
  // The drawing's size in mm is the view's size in cm times 10, divided by the scale: 300 cm at
  // 1:10 gives 300 mm. With margins of 10 a landscape page holds 277 by 190 mm, so 3000 by 1500 mm
  // needs 11 columns (10.8) and 8 rows (7.9). Margins of 150 + 150 exceed the 297 mm width, which
  // leaves no pages at all.
  const Case cases[] = {
      {"300 x 150 cm at 1:10", 300, 150, 800, 10, a4Landscape, ten, 300, 150, 2, 1},
      {"the same at 1:1", 300, 150, 800, 1, a4Landscape, ten, 3000, 1500, 11, 8},
      {"the same at 1:100", 300, 150, 800, 100, a4Landscape, ten, 30, 15, 1, 1},
      {"portrait paper", 300, 150, 800, 10, {210, 297}, ten, 300, 150, 2, 1},
      {"exactly one page wide", 277, 190, 554, 10, a4Landscape, ten, 277, 190, 1, 1},
      {"a hair wider", 277.5f, 190, 555, 10, a4Landscape, ten, 277.5, 190, 2, 1},
      {"uneven margins", 300, 150, 800, 10, a4Landscape, {5, 20, 15, 0}, 300, 150, 2, 1},
      {"margins eat the paper", 300, 150, 800, 10, a4Landscape, {150, 10, 150, 10}, 300, 150, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The view is centred away from the origin, so a size that wrongly depended on the camera's
    // position would show up.
    const TTopView top = TopView(40, -25, c.ViewWidth, c.ViewDepth);
    const auto height = static_cast<int32_t>(c.Pixels * c.ViewDepth / c.ViewWidth);
    double w = 0, h = 0;
    ASSERT_TRUE(DrawingSize(c.Pixels, height, top.Projection, top.View, c.Scale, w, h));
    EXPECT_NEAR(w, c.DrawingWidth, 1e-3);
    EXPECT_NEAR(h, c.DrawingHeight, 1e-3);
    // The grid gets the computed size, not the table's. In the case exactly one page wide, a
    // rounding error just above 277 must not add an empty second column.
    const TRRPageGrid grid = PageGrid(w, h, c.Paper, c.Margins);
    EXPECT_EQ(grid.Columns, c.Columns);
    EXPECT_EQ(grid.Rows, c.Rows);
  }
  double w = 0, h = 0;
  const TTopView top = TopView(0, 0, 300, 150);
  // A zero scale, a view without pixels and a projection that cannot be inverted are each reported
  // by the return value.
  EXPECT_FALSE(DrawingSize(800, 400, top.Projection, top.View, 0, w, h));
  EXPECT_FALSE(DrawingSize(0, 400, top.Projection, top.View, 10, w, h));
  EXPECT_FALSE(DrawingSize(800, 400, TMatrix{}, top.View, 10, w, h)) << "singular projection";
  EXPECT_EQ(PageGrid(0, 150, {297, 210}, {10, 10, 10, 10}).Count(), 0);
}

TEST(PrintLayout, PagesGoLeftToRightThenTopToBottomAndCoverTheDrawingOnce) {
  // Each page holds 277 by 190 mm, so 600 by 300 mm takes three columns and two rows. The last
  // column keeps 600 - 554 = 46 mm and the last row 300 - 190 = 110 mm.
  const TRRPageGrid grid = PageGrid(600, 300, {297, 210}, {10, 10, 10, 10});
  ASSERT_EQ(grid.Columns, 3);
  ASSERT_EQ(grid.Rows, 2);
  const std::vector<TRRPagePart> pages = PageParts(grid, 600, 300);
  ASSERT_EQ(pages.size(), 6u);
  struct Expected {
    int32_t Column, Row;
    double X, Y, W, H;
  };
  const Expected expected[] = {{0, 0, 0, 0, 277, 190},     {1, 0, 277, 0, 277, 190},
                               {2, 0, 554, 0, 46, 190},    {0, 1, 0, 190, 277, 110},
                               {1, 1, 277, 190, 277, 110}, {2, 1, 554, 190, 46, 110}};
  double area = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].Column, expected[i].Column);
    EXPECT_EQ(pages[i].Row, expected[i].Row);
    EXPECT_DOUBLE_EQ(pages[i].Part.X, expected[i].X);
    EXPECT_DOUBLE_EQ(pages[i].Part.Y, expected[i].Y);
    EXPECT_DOUBLE_EQ(pages[i].Part.Width, expected[i].W);
    EXPECT_DOUBLE_EQ(pages[i].Part.Height, expected[i].H);
    area += pages[i].Part.Width * pages[i].Part.Height;
  }
  // Together with the positions checked above, the matching sum shows that the parts neither
  // overlap nor leave gaps.
  EXPECT_DOUBLE_EQ(area, 600.0 * 300.0);
}

TEST(PrintLayout, ThePreviewSheetFitsAllPagesCentredWithTheirGaps) {
  // One A4 portrait page: 240 × 270 pixels of room; the height decides: 270 / 297 per mm.
  const TRRPreviewSheet one = PreviewSheet(265, 295, {210, 297}, 1, 1);
  ASSERT_EQ(one.Pages.size(), 1u);
  // The width alone would allow 240 / 210 pixels per mm; the smaller of the two ratios wins, or
  // the page would overflow the sheet's height.
  EXPECT_NEAR(one.PixelsPerMM, 270.0 / 297, 1e-9);
  EXPECT_EQ(one.Shadow, 5);
  EXPECT_NEAR(one.Pages[0].X + one.Pages[0].Width / 2, 132.5, 1e-9);
  EXPECT_NEAR(one.Pages[0].Y + one.Pages[0].Height / 2, 147.5, 1e-9);
  // Two landscape pages side by side: 297 + 15 + 297 mm across 240 pixels.
  const TRRPreviewSheet two = PreviewSheet(265, 295, {297, 210}, 2, 1);
  ASSERT_EQ(two.Pages.size(), 2u);
  EXPECT_NEAR(two.PixelsPerMM, 240.0 / 609, 1e-9);
  EXPECT_NEAR(two.Pages[0].Width, 297 * 240.0 / 609, 1e-9);
  EXPECT_NEAR(two.Pages[1].X - (two.Pages[0].X + two.Pages[0].Width), 15 * 240.0 / 609, 1e-9);
  // The width decides here, so the row fills all 240 pixels and starts at half of the 25 pixels
  // kept free.
  EXPECT_NEAR(two.Pages[0].X, 12.5, 1e-9);
  EXPECT_DOUBLE_EQ(two.Pages[0].Y, two.Pages[1].Y);
  EXPECT_EQ(two.Shadow, 2);  // 5 × the sheet's own fit, 297/609
  // Paper without a size or a grid without pages yields an empty sheet, so the fit never divides
  // by zero.
  EXPECT_TRUE(PreviewSheet(265, 295, {0, 0}, 1, 1).Pages.empty());
  EXPECT_TRUE(PreviewSheet(265, 295, {297, 210}, 0, 0).Pages.empty());
}

TEST(PrintLayout, APagesProjectionStretchesExactlyItsPartOverTheTarget) {
  // A view of 400 × 200 cm around (40, −25); the part is the second quarter across, lower half.
  const TTopView top = TopView(40, -25, 400, 200);
  // The fractions count from the view's top left corner and y runs down, against world z: a y of
  // 0.5 starts at z = 75 - 100 = -25.
  const TRRPrintRect fraction{0.25, 0.5, 0.25, 0.5};
  // Vectors are rows here, so the view comes first. The part is cut out in the projection alone,
  // and the camera stays where it is for each page.
  const TMatrix chain = D3DXMatrixMultiply(top.View, PartProjection(top.Projection, fraction));
  struct Corner {
    TVector3 World;
    float NdcX, NdcY;
  };
  // The view's left edge is x = −160, its top z = 75; the part spans x −60…40, z −25…−125.
  const Corner corners[] = {{{-60, 0, -25}, -1, 1},
                            {{40, 0, -25}, 1, 1},
                            {{-60, 0, -125}, -1, -1},
                            {{-10, 0, -75}, 0, 0}};
  for (const Corner& c : corners) {
    const TVector3 ndc = D3DXVec3TransformCoord(c.World, chain);
    EXPECT_NEAR(ndc.x, c.NdcX, 1e-5) << c.World.x << ", " << c.World.z;
    EXPECT_NEAR(ndc.y, c.NdcY, 1e-5) << c.World.x << ", " << c.World.z;
  }
  // The whole view is the view's own projection.
  const TMatrix whole = PartProjection(top.Projection, {0, 0, 1, 1});
  EXPECT_NEAR(whole.m11, top.Projection.m11, 1e-7);
  EXPECT_NEAR(whole.m41, top.Projection.m41, 1e-7);
}

TEST(PrintLayout, TilesCoverAPageRowByRowWithinTheLimit) {
  // 5000 splits into 2048, 2048 and 904, and 2100 into 2048 and 52, which makes three columns and
  // two rows. Index 2 therefore ends the first row and index 3 begins the second.
  const std::vector<TRRPrintRect> tiles = Tiles(5000, 2100, 2048);
  ASSERT_EQ(tiles.size(), 6u);
  double area = 0;
  for (const TRRPrintRect& t : tiles) {
    EXPECT_LE(t.Width, 2048);
    EXPECT_LE(t.Height, 2048);
    area += t.Width * t.Height;
  }
  EXPECT_DOUBLE_EQ(area, 5000.0 * 2100.0);
  EXPECT_DOUBLE_EQ(tiles[2].X, 4096);
  EXPECT_DOUBLE_EQ(tiles[2].Width, 904);
  EXPECT_DOUBLE_EQ(tiles[3].Y, 2048);
  EXPECT_DOUBLE_EQ(tiles[3].Height, 52);
  // An area smaller than the limit stays one tile, and one without width gives none.
  EXPECT_EQ(Tiles(100, 100, 2048).size(), 1u);
  EXPECT_TRUE(Tiles(0, 100, 2048).empty());
}

TEST(PrintLayout, AFittedPictureKeepsItsAspectAtTheBoxCorner) {
  // The box is given as corner and size, not as two corners. The smaller ratio, 1900 / 800 = 2.375
  // against 2770 / 400, scales both sides, so the height becomes 400 × 2.375 = 950.
  const TRRPrintRect wide = FitInto(800, 400, {100, 100, 1900, 2770});
  EXPECT_DOUBLE_EQ(wide.X, 100);
  EXPECT_DOUBLE_EQ(wide.Width, 1900);
  EXPECT_DOUBLE_EQ(wide.Height, 950);
  const TRRPrintRect tall = FitInto(400, 800, {0, 0, 2770, 1900});
  EXPECT_DOUBLE_EQ(tall.Width, 950);
  EXPECT_DOUBLE_EQ(tall.Height, 1900);
  // A picture without a size has no aspect to keep and comes back with zero width.
  EXPECT_DOUBLE_EQ(FitInto(0, 0, {0, 0, 100, 100}).Width, 0);
}

}  // namespace
