// The print dialog.
#include "ui/RRPrintWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "KXCamera.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRViewWidget.h"
#include "view/RRCamera.h"
#include "view/RRPrintRenderer.h"
#include "view/RRProjectRenderWindow.h"

namespace {

// Gathers margins, orientation and scale, previews the resulting pages and paints them on a
// QPrinter. ReadPrinter and SetOrientation turn the printer's state into FDeviceMargins and
// FPaper, TakePicture stores the view's image and matrices once, and changes to the settings end
// in DrawPreview. Preview and Print use the same UserMargins, FPaper, PageGrid and PageParts,
// which is what keeps the preview true to the printout. DrawPreview does nothing until FReady is
// set by the constructor's timer, so the picture has to be taken first. FPrinter stays outside
// full-page mode except while Print is painting.
constexpr int PreviewWidth = 265;
constexpr int PreviewHeight = 295;

// Lengths are in device pixels and the one resolution serves both axes; DeviceMargins and
// PaperSize take their values from this.
TRRPrinterGeometry GeometryOf(const QPrinter& printer) {
  // The paint rectangle is the printable area only outside full-page mode.
  const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  const double dpi = printer.resolution();
  return {dpi, dpi, paper.width(), paper.height(), page.x(), page.y(), page.width(), page.height()};
}

// No validator is set: whatever is typed goes through ParseMargin in UserMargins, with the
// printer's border passed along as the fallback.
QLineEdit* MarginEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaximumWidth(50);
  return edit;
}

QRectF Q(const TRRPrintRect& r) {
  return {r.X, r.Y, r.Width, r.Height};
}

}  // namespace

TPrintWindow::TPrintWindow(QWidget* parent, TRRProject& project)
    : TRRDialog(parent, RRPrintText::Title, RRPrintText::Description, RRHelpTopic::Print),
      FProject(project),
      FPrinter(QPrinter::HighResolution) {
  setObjectName("PrintWindow");
  setMinimumSize(681, 448);
  // GeometryOf needs this mode. Print switches to full page and has to switch back on each way
  // out, or the next reading would find no borders.
  FPrinter.setFullPage(false);

  auto* page = new QWidget(this);
  page->setObjectName("Page");
  auto* columns = new QHBoxLayout(page);
  columns->setContentsMargins(0, 0, 0, 0);
  auto* left = new QVBoxLayout();
  columns->addLayout(left, 1);

  auto* printerBox = new QGroupBox("Drucker", page);
  printerBox->setObjectName("PrinterBox");
  auto* printerRow = new QHBoxLayout(printerBox);
  PrinterLbl = new QLabel(RRPrintText::NoPrinter, printerBox);
  PrinterLbl->setObjectName("PrinterLbl");
  ConfigBtn = new QPushButton("Konfigurieren...", printerBox);
  ConfigBtn->setObjectName("ConfigBtn");
  printerRow->addWidget(PrinterLbl, 1);
  printerRow->addWidget(ConfigBtn);
  left->addWidget(printerBox);

  auto* marginBox = new QGroupBox("Ränder", page);
  marginBox->setObjectName("MarginBox");
  auto* grid = new QGridLayout(marginBox);
  LeftEdit = MarginEdit(marginBox, "LeftEdit");
  RightEdit = MarginEdit(marginBox, "RightEdit");
  TopEdit = MarginEdit(marginBox, "TopEdit");
  BottomEdit = MarginEdit(marginBox, "BottomEdit");
  // A margin takes three grid columns, caption, field and unit, so the right-hand pair starts at
  // column 3.
  const struct {
    const char* Caption;
    QLineEdit* Edit;
    int Row, Column;
  } margins[] = {{"Links:", LeftEdit, 0, 0},
                 {"Rechts:", RightEdit, 0, 3},
                 {"Oben:", TopEdit, 1, 0},
                 {"Unten:", BottomEdit, 1, 3}};
  for (const auto& m : margins) {
    grid->addWidget(new QLabel(m.Caption, marginBox), m.Row, m.Column);
    grid->addWidget(m.Edit, m.Row, m.Column + 1);
    grid->addWidget(new QLabel("mm", marginBox), m.Row, m.Column + 2);
  }
  // Columns 2 and 5 hold the "mm" labels; giving them the spare width keeps each unit right beside
  // its field.
  grid->setColumnStretch(2, 1);
  grid->setColumnStretch(5, 1);
  left->addWidget(marginBox);

  auto* orientationBox = new QGroupBox("Ausrichtung", page);
  orientationBox->setObjectName("OrientationBox");
  auto* orientationRow = new QHBoxLayout(orientationBox);
  PortraitBtn = new QRadioButton("Hochformat", orientationBox);
  PortraitBtn->setObjectName("PortraitBtn");
  LandscapeBtn = new QRadioButton("Querformat", orientationBox);
  LandscapeBtn->setObjectName("LandscapeBtn");
  PortraitBtn->setChecked(true);
  orientationRow->addWidget(PortraitBtn);
  orientationRow->addWidget(LandscapeBtn);
  orientationRow->addStretch();
  left->addWidget(orientationBox);

  DrawingPanel = new QGroupBox("Technische Zeichnung", page);
  DrawingPanel->setObjectName("DrawingPanel");
  auto* drawingGrid = new QGridLayout(DrawingPanel);
  drawingGrid->addWidget(new QLabel("Maßstab:    1 :", DrawingPanel), 0, 0);
  ScaleEdit = new QSpinBox(DrawingPanel);
  ScaleEdit->setObjectName("ScaleEdit");
  ScaleEdit->setRange(RRPrint::MinScale, RRPrint::MaxScale);
  ScaleEdit->setValue(RRPrint::DefaultScale);
  // Only the arrows change the scale, so the field always holds a valid number.
  ScaleEdit->findChild<QLineEdit*>()->setReadOnly(true);
  drawingGrid->addWidget(ScaleEdit, 0, 1);
  drawingGrid->setColumnStretch(2, 1);
  PageCountLbl = new QLabel(QString(RRPrintText::PageCount).arg(0), DrawingPanel);
  PageCountLbl->setObjectName("PageCountLbl");
  drawingGrid->addWidget(PageCountLbl, 1, 0, 1, 3);
  left->addWidget(DrawingPanel);
  left->addStretch();

  auto* previewBox = new QGroupBox("Vorschau", page);
  previewBox->setObjectName("PreviewBox");
  auto* previewLayout = new QVBoxLayout(previewBox);
  PreviewImage = new QLabel(previewBox);
  PreviewImage->setObjectName("PreviewImage");
  // The same size as the image DrawPreview paints, so it is shown without scaling or cropping.
  PreviewImage->setFixedSize(PreviewWidth, PreviewHeight);
  previewLayout->addWidget(PreviewImage);
  columns->addWidget(previewBox);
  BodyLayout()->addWidget(page, 1);

  auto* bottom = new QHBoxLayout();
  StatusLbl = new QLabel(RRPrintText::MakingPreview, this);
  StatusLbl->setObjectName("StatusLbl");
  // Its own row: a failure's reason is longer than the room beside the buttons.
  BodyLayout()->addWidget(StatusLbl);
  bottom->addStretch();
  PrintBtn = new QPushButton("Drucken", this);
  PrintBtn->setObjectName("PrintBtn");
  PrintBtn->setDefault(true);
  CancelBtn = new QPushButton("Abbrechen", this);
  CancelBtn->setObjectName("CancelBtn");
  bottom->addWidget(PrintBtn);
  bottom->addWidget(CancelBtn);
  BodyLayout()->addLayout(bottom);

  const auto* active = FProject.ActiveCamera;
  // Decided once, here: without an active camera, or with one of another type, the dialog fits the
  // picture on a single page.
  ScaleMode = active && active->CameraType == RRCameraType::Drawing;
  DrawingPanel->setVisible(ScaleMode);

  connect(ConfigBtn, &QPushButton::clicked, this, &TPrintWindow::Configure);
  connect(PrintBtn, &QPushButton::clicked, this, &TPrintWindow::PrintClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // clicked comes from the user alone, not from setChecked, so ReadPrinter can set the buttons
  // without writing an orientation back to the printer.
  connect(PortraitBtn, &QRadioButton::clicked, this, [this] { SetOrientation(false); });
  connect(LandscapeBtn, &QRadioButton::clicked, this, [this] { SetOrientation(true); });
  connect(LeftEdit, &QLineEdit::textChanged, this, &TPrintWindow::DrawPreview);
  for (QLineEdit* edit : {LeftEdit, RightEdit, TopEdit, BottomEdit})
    connect(edit, &QLineEdit::editingFinished, this, &TPrintWindow::DrawPreview);
  connect(ScaleEdit, &QSpinBox::valueChanged, this, &TPrintWindow::DrawPreview);

  // Fills the margin fields, FDeviceMargins and FPaper for the first preview. FReady is still
  // false, so the DrawPreview call inside returns at once.
  ReadPrinter();
  // The picture is taken once the dialog is on screen; until then the page waits.
  page->setEnabled(false);
  PrintBtn->setEnabled(false);
  // With this as the context object the call is dropped if the dialog is destroyed first. Cancel
  // lies outside the disabled page and works meanwhile.
  QTimer::singleShot(1, this, [this, page] {
    TakePicture();
    // Has to follow TakePicture and precede DrawPreview, which returns early while the flag is
    // false.
    FReady = true;
    page->setEnabled(true);
    PrintBtn->setEnabled(PrinterKnown());
    StatusLbl->clear();
    DrawPreview();
  });
}

// A PDF has no device behind it, so its file name decides; a device has to be valid and have a
// name.
bool TPrintWindow::PrinterKnown() const {
  if (FPrinter.outputFormat() == QPrinter::PdfFormat) return !FPrinter.outputFileName().isEmpty();
  return FPrinter.isValid() && !FPrinter.printerName().isEmpty();
}

// Overwrites the four margin fields with the printer's borders, so margins typed before a
// confirmed setup are lost. Without a known printer the borders are NoPrinterMargin on every side.
void TPrintWindow::ReadPrinter() {
  const bool known = PrinterKnown();
  if (!known) {
    PrinterLbl->setText(RRPrintText::NoPrinter);
    FDeviceMargins = {RRPrint::NoPrinterMargin, RRPrint::NoPrinterMargin, RRPrint::NoPrinterMargin,
                      RRPrint::NoPrinterMargin};
    // The paper is read even without a known printer, so Paper() and Grid() work from QPrinter's
    // own page layout.
    FPaper = PaperSize(GeometryOf(FPrinter));
    PortraitBtn->setChecked(true);
  } else {
    PrinterLbl->setText(
        FPrinter.outputFormat() == QPrinter::PdfFormat
            ? QString(RRPrintText::PdfPrinter).arg(QFileInfo(FPrinter.outputFileName()).fileName())
            : FPrinter.printerName());
    const TRRPrinterGeometry geometry = GeometryOf(FPrinter);
    FDeviceMargins = DeviceMargins(geometry);
    FPaper = PaperSize(geometry);
    const bool landscape = FPrinter.pageLayout().orientation() == QPageLayout::Landscape;
    (landscape ? LandscapeBtn : PortraitBtn)->setChecked(true);
  }
  // LeftEdit is the one field that redraws on textChanged; the others wait for editingFinished,
  // which setText does not send. Unblocked, it would draw a preview from the new left margin and
  // the three old ones.
  const QSignalBlocker l(LeftEdit);
  LeftEdit->setText(QString::number(FDeviceMargins.Left));
  RightEdit->setText(QString::number(FDeviceMargins.Right));
  TopEdit->setText(QString::number(FDeviceMargins.Top));
  BottomEdit->setText(QString::number(FDeviceMargins.Bottom));
  // Both conditions matter: the constructor's call comes before the picture exists, and the timer
  // enables the button later.
  PrintBtn->setEnabled(known && FReady);
  DrawPreview();
}

// A cancelled setup skips ReadPrinter, so the typed margins stay; the full-page mode is reset
// either way.
void TPrintWindow::Configure() {
  bool accepted = false;
  if (PrinterSetup) {
    accepted = PrinterSetup(FPrinter);
  } else {
    QPrintDialog dialog(&FPrinter, this);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    accepted = dialog.exec() == QDialog::Accepted;
  }
  // The dialog may have asked for full pages; the borders are read from the printable area.
  FPrinter.setFullPage(false);
  if (accepted) ReadPrinter();
}

// Turning the page swaps the paper's sides, A4 going from 210 x 297 to 297 x 210 mm, so FPaper is
// read again. The margin fields keep their text.
void TPrintWindow::SetOrientation(bool landscape) {
  FPrinter.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  FPaper = PaperSize(GeometryOf(FPrinter));
  DrawPreview();
}

TRRMargins TPrintWindow::UserMargins() const {
  // TRRMargins is filled in the order left, top, right, bottom, unlike the order in which the
  // fields are declared.
  return {ParseMargin(LeftEdit->text().toStdString(), FDeviceMargins.Left),
          ParseMargin(TopEdit->text().toStdString(), FDeviceMargins.Top),
          ParseMargin(RightEdit->text().toStdString(), FDeviceMargins.Right),
          ParseMargin(BottomEdit->text().toStdString(), FDeviceMargins.Bottom)};
}

// Works from the stored matrices and picture size, not from the live camera. Outside scale mode,
// or when no camera was found, it returns false before touching width and height, which is why
// callers start them at 0.
bool TPrintWindow::Drawing(double& width, double& height) const {
  if (!ScaleMode || !FHasCamera) return false;
  return DrawingSize(FViewWidth, FViewHeight, FProjection, FView, ScaleEdit->value(), width,
                     height);
}

TRRPageGrid TPrintWindow::Grid() const {
  double width = 0, height = 0;
  // Without a drawing the result is a default grid; otherwise it is the one DrawPreview and Print
  // compute.
  if (!Drawing(width, height)) return {};
  return PageGrid(width, height, FPaper, UserMargins());
}

// Without a render window the image stays null and FHasCamera false: the preview then shows bare
// sheets, and Print refuses a scale drawing.
void TPrintWindow::TakePicture() {
  TRRProjectRenderWindow* window = FProject.RenderWindow.get();
  if (!window) return;
  FViewImage = ToQImage(window->LastFrame());
  FViewWidth = window->Width();
  FViewHeight = window->Height();
  // The camera as the picture saw it, for the drawing size and for drawing the pages anew.
  if (auto* camera = dynamic_cast<TKXCamera*>(window->Viewport->Camera)) {
    // The aspect is set before the projection is read, so the matrix has the proportions of the
    // picture. Both matrices are copied by value; later camera movement does not reach the printed
    // pages.
    camera->SetAspect(static_cast<float>(FViewWidth), static_cast<float>(FViewHeight));
    FView = *camera->GetView();
    FProjection = *camera->GetProjection();
    FHasCamera = true;
  }
}

// Builds the whole image anew on each call, from the fields as they stand. Without a known printer
// just the dark background remains, and in scale mode a page count of 0.
void TPrintWindow::DrawPreview() {
  if (!FReady) return;
  QImage preview(PreviewWidth, PreviewHeight, QImage::Format_ARGB32);
  preview.fill(palette().color(QPalette::Dark));
  const TRRMargins margins = UserMargins();
  TRRPageGrid grid;
  double drawingW = 0, drawingH = 0;
  if (ScaleMode) {
    if (Drawing(drawingW, drawingH)) grid = PageGrid(drawingW, drawingH, FPaper, margins);
    PageCountLbl->setText(QString(RRPrintText::PageCount).arg(PrinterKnown() ? grid.Count() : 0));
  }
  if (PrinterKnown()) {
    const int32_t columns = ScaleMode ? grid.Columns : 1;
    const int32_t rows = ScaleMode ? grid.Rows : 1;
    const TRRPreviewSheet sheet = PreviewSheet(PreviewWidth, PreviewHeight, FPaper, columns, rows);
    // When fitting to one page a single default part lets the loop below run once; its rectangle
    // is not read in that mode.
    const std::vector<TRRPagePart> parts =
        ScaleMode ? PageParts(grid, drawingW, drawingH) : std::vector<TRRPagePart>{{}};
    QPainter painter(&preview);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Turns millimetres of paper into preview pixels.
    const double s = sheet.PixelsPerMM;
    // Sheet i shows part i, so PreviewSheet and PageParts have to number the pages alike.
    for (size_t i = 0; i < sheet.Pages.size() && i < parts.size(); ++i) {
      const QRectF paper = Q(sheet.Pages[i]);
      // Painted before the paper, which covers all but the offset edge.
      painter.fillRect(paper.translated(sheet.Shadow, sheet.Shadow), QColor(0xFF555555));
      painter.fillRect(paper, Qt::white);
      // At 0.5 pixels per millimetre a 20 mm margin moves the edge in by 10 pixels.
      const QRectF printable = paper.adjusted(margins.Left * s, margins.Top * s, -margins.Right * s,
                                              -margins.Bottom * s);
      // Margins wider than the paper give a size of zero or less; the picture is then left out
      // while the guide lines are still drawn.
      if (!FViewImage.isNull() && printable.width() > 0 && printable.height() > 0) {
        if (!ScaleMode) {
          const TRRPrintRect fit =
              FitInto(FViewImage.width(), FViewImage.height(),
                      {printable.x(), printable.y(), printable.width(), printable.height()});
          painter.drawImage(Q(fit), FViewImage);
        } else {
          const TRRPrintRect& part = parts[i].Part;
          // Drawing millimetres become a share of the drawing, then image pixels. In a 400 mm wide
          // drawing with an 800 pixel image, a part at X 180 with width 180 starts at pixel 360
          // and is 360 wide.
          const QRectF source(part.X / drawingW * FViewImage.width(),
                              part.Y / drawingH * FViewImage.height(),
                              part.Width / drawingW * FViewImage.width(),
                              part.Height / drawingH * FViewImage.height());
          // The size comes from the part, not from the printable area, so a part that does not
          // fill its page keeps its scale instead of being stretched.
          painter.drawImage(QRectF(printable.topLeft(), QSizeF(part.Width * s, part.Height * s)),
                            FViewImage, source);
        }
      }
      // The margin lines cross the full sheet and come after the picture, which would otherwise
      // hide them.
      painter.setPen(QColor(0xFFAAAAAA));
      painter.drawLine(QPointF(printable.left(), paper.top()),
                       QPointF(printable.left(), paper.bottom()));
      painter.drawLine(QPointF(printable.right(), paper.top()),
                       QPointF(printable.right(), paper.bottom()));
      painter.drawLine(QPointF(paper.left(), printable.top()),
                       QPointF(paper.right(), printable.top()));
      painter.drawLine(QPointF(paper.left(), printable.bottom()),
                       QPointF(paper.right(), printable.bottom()));
      painter.setPen(Qt::black);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(paper);
    }
  }
  PreviewImage->setPixmap(QPixmap::fromImage(preview));
}

void TPrintWindow::PrintClick() {
  if (!PrinterKnown()) return;
  // Both buttons are disabled before processEvents below, which could otherwise deliver a second
  // click and start printing again or close the dialog.
  PrintBtn->setEnabled(false);
  CancelBtn->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  StatusLbl->setText(RRPrintText::Printing);
  // Print blocks this thread, so the status text has to be painted now.
  QApplication::processEvents();
  const int pages = Print(FPrinter);
  QApplication::restoreOverrideCursor();
  if (pages > 0) {
    accept();
    return;
  }
  StatusLbl->setText(RRPrintText::PrintFailed);
  PrintBtn->setEnabled(true);
  CancelBtn->setEnabled(true);
}

// Refuses unusable settings before painter.begin, so no empty job is started. Paper and margins
// come from the dialog, not from the printer passed in.
int TPrintWindow::Print(QPrinter& printer) {
  const TRRMargins margins = UserMargins();
  const TRRPaper paper = FPaper;
  TRRPageGrid grid;
  double drawingW = 0, drawingH = 0;
  if (ScaleMode) {
    if (!Drawing(drawingW, drawingH)) return 0;
    grid = PageGrid(drawingW, drawingH, paper, margins);
    // Here the margins leave no room for a page.
    if (grid.Count() == 0) return 0;
  } else if (paper.Width - margins.Left - margins.Right <= 0 ||
             paper.Height - margins.Top - margins.Bottom <= 0) {
    return 0;
  }
  printer.setDocName(QString());
  // Margins count from the paper's edge, as the preview shows them.
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) {
    // A failed start restores the mode too, since the dialog stays open and may read the borders
    // again.
    printer.setFullPage(false);
    return 0;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Tenths of a millimetre from the paper's top-left corner.
  const double dpi = printer.resolution();
  // An inch has 254 tenths of a millimetre. At 600 dpi a unit is about 2.36 device pixels, so 2100
  // units, the width of A4, come to about 4961 pixels.
  painter.scale(dpi / 254.0, dpi / 254.0);
  int pages = 0;
  if (!ScaleMode) {
    // A4 with 20 mm margins gives a box at 200, 200 that is 1700 wide and 2570 high.
    const TRRPrintRect box{margins.Left * 10.0, margins.Top * 10.0,
                           (paper.Width - margins.Left - margins.Right) * 10.0,
                           (paper.Height - margins.Top - margins.Bottom) * 10.0};
    const TRRPrintRect fit = FitInto(FViewImage.width(), FViewImage.height(), box);
    if (fit.Width > 0) painter.drawImage(Q(fit), FViewImage);
    pages = 1;
  } else {
    // Stays null when the GL context, engine, scene or render window is absent; PrintPart then
    // uses the stored picture. One renderer serves all pages of the job.
    std::unique_ptr<TRRPrintRenderer> renderer;
    TRRGlobal* global = TRRGlobal::Instance();
    if (global && global->GLContext && global->Engine && global->Engine->RenderCore() &&
        FProject.Scene && FProject.RenderWindow && FHasCamera)
      renderer = std::make_unique<TRRPrintRenderer>(
          *global->GLContext, *global->Engine->RenderCore(), *FProject.Scene,
          FProject.EntityManager.get(), FProject.RenderWindow->Renderer());
    for (const TRRPagePart& page : PageParts(grid, drawingW, drawingH)) {
      // begin has already opened the first page, so newPage is called from the second on. If it
      // fails, the count covers the pages painted so far.
      if (pages > 0 && !printer.newPage()) break;
      PrintPart(painter, page.Part, drawingW, drawingH, margins, dpi, renderer.get());
      ++pages;
    }
  }
  painter.end();
  printer.setFullPage(false);
  return pages;
}

// Everything is carried as shares of the whole drawing, so the renderer, the stored picture and
// the paper can each have their own resolution. The target is in the painter's tenths of a
// millimetre.
void TPrintWindow::PrintPart(QPainter& painter, const TRRPrintRect& part, double drawingW,
                             double drawingH, const TRRMargins& margins, double dpi,
                             TRRPrintRenderer* renderer) {
  // In a 400 mm wide drawing a part at X 180 with width 180 gives 0.45 and 0.45.
  const TRRPrintRect fraction{part.X / drawingW, part.Y / drawingH, part.Width / drawingW,
                              part.Height / drawingH};
  // One millimetre of the part becomes ten units on paper whatever the printable area, which keeps
  // the scale at 1 : N.
  const QRectF target(margins.Left * 10.0, margins.Top * 10.0, part.Width * 10.0,
                      part.Height * 10.0);
  // The page's part drawn anew at the printer's resolution, so lines stay sharp however large
  // the plan; where that fails, the part of the opening picture stretched over it.
  const double renderDpi = std::clamp(dpi, RRPrint::MinRenderDpi, RRPrint::MaxRenderDpi);
  // A part 254 mm wide at a renderDpi of 300 takes 3000 pixels. The minimum of 1 keeps the
  // divisions by width and height below from dividing by zero.
  const auto width =
      static_cast<int32_t>(std::max(1.0, std::nearbyint(part.Width / 25.4 * renderDpi)));
  const auto height =
      static_cast<int32_t>(std::max(1.0, std::nearbyint(part.Height / 25.4 * renderDpi)));
  // Without a renderer the limit is the longer side, so the part need not be split.
  const std::vector<TRRPrintRect> tiles =
      Tiles(width, height, renderer ? renderer->MaxTile() : std::max(width, height));
  for (const TRRPrintRect& tile : tiles) {
    // Moves the tile from the part's pixels to shares of the drawing. With width 3000 and the
    // shares 0.45 and 0.45, a tile at X 2000 that is 1000 wide starts at 0.75 and spans 0.15.
    const TRRPrintRect tileFraction{fraction.X + tile.X / width * fraction.Width,
                                    fraction.Y + tile.Y / height * fraction.Height,
                                    tile.Width / width * fraction.Width,
                                    tile.Height / height * fraction.Height};
    // The same tile on paper: with the target at 200 and 1800 wide it starts at 1400 and is 600
    // wide, so neighbouring tiles share an edge.
    const QRectF tileTarget(target.x() + tile.X / width * target.width(),
                            target.y() + tile.Y / height * target.height(),
                            tile.Width / width * target.width(),
                            tile.Height / height * target.height());
    // Stays null without a renderer. The choice is made tile by tile, so one failed tile does not
    // affect the others.
    QImage picture;
    if (renderer)
      picture = ToQImage(renderer->Render(FView, FProjection, tileFraction,
                                          static_cast<int32_t>(tile.Width),
                                          static_cast<int32_t>(tile.Height)));
    if (!picture.isNull()) {
      painter.drawImage(tileTarget, picture);
    } else if (!FViewImage.isNull()) {
      // The same shares cut the stored picture, so the coarser piece lands exactly where the
      // rendered one would.
      const QRectF source(tileFraction.X * FViewImage.width(), tileFraction.Y * FViewImage.height(),
                          tileFraction.Width * FViewImage.width(),
                          tileFraction.Height * FViewImage.height());
      painter.drawImage(tileTarget, FViewImage, source);
    }
  }
}
