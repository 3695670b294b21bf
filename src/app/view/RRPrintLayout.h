// The arithmetic of printing a view: the printer's borders and paper in millimetres, the size of
// the technical drawing at a scale, how it falls onto pages, the preview sheet, and the
// projection that draws one page's part of the view. No printer and no graphics needed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "KXMath.h"

namespace RRPrint {
inline constexpr int32_t NoPrinterMargin = 25;  // mm, shown while no printer is known
inline constexpr int32_t MinScale = 1;
inline constexpr int32_t MaxScale = 100;
inline constexpr int32_t DefaultScale = 10;
inline constexpr double PageGap = 15;         // mm between the pages of the preview sheet
inline constexpr int32_t PreviewBorder = 25;  // pixels of the preview kept around the paper
inline constexpr int32_t ShadowOffset = 5;    // pixels, before the sheet's own fit
// The drawing is rendered for the page at the printer's resolution, within these bounds: below
// the lower one rails turn ragged, above the upper one a wall-sized plan costs gigabytes.
inline constexpr double MinRenderDpi = 300;
inline constexpr double MaxRenderDpi = 600;
}  // namespace RRPrint

// A printer's page as the device reports it, in device pixels.
struct TRRPrinterGeometry {
  double DpiX = 0, DpiY = 0;
  double PhysicalWidth = 0, PhysicalHeight = 0;    // the whole sheet
  double OffsetX = 0, OffsetY = 0;                 // where the printable area starts
  double PrintableWidth = 0, PrintableHeight = 0;  // the printable area
};

struct TRRMargins {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // mm
  bool operator==(const TRRMargins&) const = default;
};

struct TRRPaper {
  int32_t Width = 0, Height = 0;  // mm
};

// A rectangle in millimetres (or in whatever unit its caller says).
struct TRRPrintRect {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

// The printer's non-printable borders, rounded to whole mm (ties to even). A geometry without a
// resolution has none.
TRRMargins DeviceMargins(const TRRPrinterGeometry& printer);
TRRPaper PaperSize(const TRRPrinterGeometry& printer);

// A margin field: a whole number of mm (spaces around it allowed); anything else, a negative
// number included, gives fallback.
int32_t ParseMargin(std::string_view text, int32_t fallback);

// The drawing of a top view at 1 : scale in mm: the view's corners (0, 0), (width, 0) and
// (0, height) unprojected at depth 0, x across and z down the screen; world cm × 10 / scale.
// False when the matrices do not invert or the size or scale is not positive.
bool DrawingSize(int32_t width, int32_t height, const TMatrix& projection, const TMatrix& view,
                 int32_t scale, double& drawingWidth, double& drawingHeight);

// How a drawing falls onto pages of paper with margins: columns left to right, rows top to
// bottom. An empty drawing or a paper without printable area gives no pages.
struct TRRPageGrid {
  int32_t Columns = 0, Rows = 0;
  double PrintableWidth = 0, PrintableHeight = 0;  // mm of each page
  int32_t Count() const { return Columns * Rows; }
};
TRRPageGrid PageGrid(double drawingWidth, double drawingHeight, const TRRPaper& paper,
                     const TRRMargins& margins);

// One printed page of a drawing: its place in the grid and the part of the drawing it shows, in
// drawing mm from the drawing's top-left corner (the last column and row show what is left).
struct TRRPagePart {
  int32_t Column = 0, Row = 0;
  TRRPrintRect Part;
};
// The pages in printing order: rows top to bottom, in each row the columns left to right.
std::vector<TRRPagePart> PageParts(const TRRPageGrid& grid, double drawingWidth,
                                   double drawingHeight);

// The preview: the paper fitted into the preview less its border, then the sheet of all pages
// (15 mm apart) fitted again and centred. Pages are in preview pixels, in printing order.
struct TRRPreviewSheet {
  double PixelsPerMM = 0;  // both fits together
  int32_t Shadow = 0;      // the shadow's offset in pixels
  std::vector<TRRPrintRect> Pages;
};
TRRPreviewSheet PreviewSheet(int32_t previewWidth, int32_t previewHeight, const TRRPaper& paper,
                             int32_t columns, int32_t rows);

// The largest rectangle of the picture's aspect inside the box, at the box's top-left corner.
TRRPrintRect FitInto(double pictureWidth, double pictureHeight, const TRRPrintRect& box);

// A projection that draws only the part of the view given as fractions of it (0..1, left to
// right and top to bottom) across a whole target: the view's projection followed by the
// scale and shift that stretch that part over the target.
TMatrix PartProjection(const TMatrix& projection, const TRRPrintRect& fraction);

// Tiles of at most maxTile pixels that cover width × height pixels, row by row; rectangles in
// pixels.
std::vector<TRRPrintRect> Tiles(int32_t width, int32_t height, int32_t maxTile);
