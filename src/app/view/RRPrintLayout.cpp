// Printing arithmetic: borders, paper, drawing size, pages, preview sheet, page projections.
#include "view/RRPrintLayout.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "view/RRRuler.h"

namespace {

// Pixels over dpi are inches, and 25.4 mm make an inch: 2480 pixels at 300 dpi are 209.97 mm, so
// 210.
int32_t RoundMM(double pixels, double dpi) {
  return static_cast<int32_t>(std::nearbyint(pixels * 25.4 / dpi));
}

// Pages needed for length at step per page; a tiny excess from float noise does not add a page.
int32_t PagesFor(double length, double step) {
  // 401 mm at 200 per page are 2.005 pages and need 3, while 400.0000001 mm still count as 2. A
  // length under a millionth of a page therefore gives 0.
  const double pages = length / step;
  const double whole = std::nearbyint(pages);
  if (std::fabs(pages - whole) < 1e-6) return static_cast<int32_t>(whole);
  return static_cast<int32_t>(std::ceil(pages));
}

}  // namespace

TRRMargins DeviceMargins(const TRRPrinterGeometry& p) {
  TRRMargins m;
  // The negated comparison also turns away a resolution that is not a number, which would
  // otherwise reach the division.
  if (!(p.DpiX > 0) || !(p.DpiY > 0)) return m;
  m.Left = RoundMM(p.OffsetX, p.DpiX);
  m.Top = RoundMM(p.OffsetY, p.DpiY);
  // Right and bottom are what remains of the rounded values, so border, printable area and border
  // add up exactly to PaperSize. At 600 dpi a sheet of 4960 pixels, offset 100 and printable 4760
  // give 210 - 4 - 202 = 4 mm.
  m.Right = RoundMM(p.PhysicalWidth, p.DpiX) - m.Left - RoundMM(p.PrintableWidth, p.DpiX);
  m.Bottom = RoundMM(p.PhysicalHeight, p.DpiY) - m.Top - RoundMM(p.PrintableHeight, p.DpiY);
  return m;
}

TRRPaper PaperSize(const TRRPrinterGeometry& p) {
  if (!(p.DpiX > 0) || !(p.DpiY > 0)) return {};
  return {RoundMM(p.PhysicalWidth, p.DpiX), RoundMM(p.PhysicalHeight, p.DpiY)};
}

int32_t ParseMargin(std::string_view text, int32_t fallback) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int32_t value = 0;
  // from_chars stops at the first character that does not fit and reports overflow as an error, so
  // the end must be the end of the text. " 12 " gives 12; "12mm", "+5", "-3" and an empty field
  // give the fallback.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
    return fallback;
  return value;
}

bool DrawingSize(int32_t width, int32_t height, const TMatrix& projection, const TMatrix& view,
                 int32_t scale, double& drawingWidth, double& drawingHeight) {
  if (width <= 0 || height <= 0 || scale <= 0) return false;
  TVector3 a, b, c;
  // The two results are written only after the corners are known; on false the caller's values are
  // unchanged.
  if (!ViewCorners(width, height, projection, view, a, b, c)) return false;
  // World centimetres times 10 are millimetres: a view 250 cm wide at scale 10 becomes 250 mm.
  // Height is a.z less c.z because z falls towards the bottom of the screen.
  drawingWidth = (static_cast<double>(b.x) - a.x) * 10 / scale;
  drawingHeight = (static_cast<double>(a.z) - c.z) * 10 / scale;
  return true;
}

TRRPageGrid PageGrid(double drawingWidth, double drawingHeight, const TRRPaper& paper,
                     const TRRMargins& margins) {
  TRRPageGrid grid;
  // The printable size is filled in even when the grid stays without pages, so callers must test
  // Count and not the size.
  grid.PrintableWidth = paper.Width - margins.Left - margins.Right;
  grid.PrintableHeight = paper.Height - margins.Top - margins.Bottom;
  if (!(drawingWidth > 0) || !(drawingHeight > 0) || grid.PrintableWidth <= 0 ||
      grid.PrintableHeight <= 0)
    return grid;
  // Paper 210 wide with margins of 10 leaves 190 mm; a drawing of 400 mm needs 2.11 pages, so 3
  // columns.
  grid.Columns = PagesFor(drawingWidth, grid.PrintableWidth);
  grid.Rows = PagesFor(drawingHeight, grid.PrintableHeight);
  return grid;
}

std::vector<TRRPagePart> PageParts(const TRRPageGrid& grid, double drawingWidth,
                                   double drawingHeight) {
  std::vector<TRRPagePart> parts;
  for (int32_t row = 0; row < grid.Rows; ++row)
    for (int32_t column = 0; column < grid.Columns; ++column) {
      TRRPagePart page;
      page.Column = column;
      page.Row = row;
      page.Part.X = column * grid.PrintableWidth;
      page.Part.Y = row * grid.PrintableHeight;
      // The last part takes the rest: with 190 mm pages and a 400 mm drawing, column 2 starts at
      // 380 and is 20 wide. The minimum also cuts off the tiny excess that PagesFor ignores.
      page.Part.Width = std::min(grid.PrintableWidth, drawingWidth - page.Part.X);
      page.Part.Height = std::min(grid.PrintableHeight, drawingHeight - page.Part.Y);
      parts.push_back(page);
    }
  return parts;
}

TRRPreviewSheet PreviewSheet(int32_t previewWidth, int32_t previewHeight, const TRRPaper& paper,
                             int32_t columns, int32_t rows) {
  TRRPreviewSheet sheet;
  const double roomW = previewWidth - RRPrint::PreviewBorder;
  const double roomH = previewHeight - RRPrint::PreviewBorder;
  if (paper.Width <= 0 || paper.Height <= 0 || columns <= 0 || rows <= 0 || roomW <= 0 ||
      roomH <= 0)
    return sheet;
  // The paper alone first, then the sheet of all pages into the same room.
  const double s = std::min(roomW / paper.Width, roomH / paper.Height);
  const double pageW = paper.Width * s, pageH = paper.Height * s, gap = RRPrint::PageGap * s;
  const double sheetW = columns * pageW + (columns - 1) * gap;
  const double sheetH = rows * pageH + (rows - 1) * gap;
  // Two such pages side by side are 664 × 400, so f = 400 / 664 = 0.602. A single page already
  // fills the room one way, so f is 1 there.
  const double f = std::min(roomW / sheetW, roomH / sheetH);
  sheet.PixelsPerMM = s * f;
  sheet.Shadow = static_cast<int32_t>(std::nearbyint(RRPrint::ShadowOffset * f));
  // Centred in the whole preview, border included: the example's sheet, 400 wide after the fit,
  // starts at (425 - 400) / 2 = 12.5.
  const double x0 = (previewWidth - sheetW * f) / 2;
  const double y0 = (previewHeight - sheetH * f) / 2;
  for (int32_t row = 0; row < rows; ++row)
    for (int32_t column = 0; column < columns; ++column)
      sheet.Pages.push_back(
          {x0 + column * (pageW + gap) * f, y0 + row * (pageH + gap) * f, pageW * f, pageH * f});
  return sheet;
}

TRRPrintRect FitInto(double pictureWidth, double pictureHeight, const TRRPrintRect& box) {
  if (!(pictureWidth > 0) || !(pictureHeight > 0) || !(box.Width > 0) || !(box.Height > 0))
    return {box.X, box.Y, 0, 0};
  // The smaller ratio keeps both sides inside the box: a picture of 400 × 100 in a box of 190 ×
  // 270 gets 0.475 and becomes 190 × 47.5.
  const double s = std::min(box.Width / pictureWidth, box.Height / pictureHeight);
  return {box.X, box.Y, pictureWidth * s, pictureHeight * s};
}

TMatrix PartProjection(const TMatrix& projection, const TRRPrintRect& fraction) {
  // The part's centre in normalised device coordinates (y up), moved to the origin and scaled
  // to ±1; with row vectors the shift rides on w, so perspective views work the same.
  const double cx = -1 + 2 * fraction.X + fraction.Width;
  // The sign differs from cx because fractions run down and device y runs up. For the top right
  // quarter (X 0.5, Y 0, both sides 0.5) cx and cy are 0.5.
  const double cy = 1 - 2 * fraction.Y - fraction.Height;
  TMatrix stretch = IdentityMatrix();
  stretch.m11 = static_cast<float>(1 / fraction.Width);
  stretch.m22 = static_cast<float>(1 / fraction.Height);
  // In that example the scale is 2 and the shift -1, so x from 0 to 1 lands on -1 to 1. Width and
  // height divide here and must not be zero; TRRPrintRenderer::Render checks that first.
  stretch.m41 = static_cast<float>(-cx / fraction.Width);
  stretch.m42 = static_cast<float>(-cy / fraction.Height);
  return D3DXMatrixMultiply(projection, stretch);
}

std::vector<TRRPrintRect> Tiles(int32_t width, int32_t height, int32_t maxTile) {
  std::vector<TRRPrintRect> tiles;
  if (width <= 0 || height <= 0 || maxTile <= 0) return tiles;
  // Tiles at the right and bottom edges are cut to what is left: 1000 × 300 with a limit of 512
  // gives widths 512 and 488 in one row.
  for (int32_t y = 0; y < height; y += maxTile)
    for (int32_t x = 0; x < width; x += maxTile)
      tiles.push_back({static_cast<double>(x), static_cast<double>(y),
                       static_cast<double>(std::min(maxTile, width - x)),
                       static_cast<double>(std::min(maxTile, height - y))});
  return tiles;
}
