// The print dialog: the view as it was when the dialog opened, fitted on one page, or in the
// technical drawing true to scale 1 : N over as many pages as it needs, with a preview of the
// pages and their count.
#pragma once

#include <QImage>
#include <QPrinter>
#include <functional>

#include "KXMath.h"
#include "ui/RRDialog.h"
#include "view/RRPrintLayout.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TRRPrintRenderer;
class TRRProject;

namespace RRPrintText {
inline constexpr const char* Title = "Drucken";
inline constexpr const char* Description =
    "Wählen Sie in diesem Dialog die Druckoptionen aus und drucken Sie die aktuelle "
    "Kameraansicht.";
inline constexpr const char* NoPrinter = "Kein Drucker ausgewählt";
inline constexpr const char* MakingPreview = "Erzeuge Vorschau...";
inline constexpr const char* Printing = "Druckauftrag wird ausgeführt...";
inline constexpr const char* PageCount = "Anzahl Seiten: %1";
inline constexpr const char* PdfPrinter = "PDF-Datei: %1";
inline constexpr const char* PrintFailed =
    "Der Druckauftrag konnte nicht gestartet werden. Prüfen Sie den Drucker bzw. die Datei.";
}  // namespace RRPrintText

class TPrintWindow : public TRRDialog {
  Q_OBJECT
 public:
  TPrintWindow(QWidget* parent, TRRProject& project);

  // The printer's name, margins and orientation into the page, then the preview.
  void ReadPrinter();
  // "Konfigurieren...": the printer setup (the system's print dialog, which also offers a PDF
  // file); on OK the printer is read again.
  void Configure();
  void DrawPreview();
  // "Drucken": prints and closes with OK; a job that cannot start leaves the dialog open and says
  // so.
  void PrintClick();
  // Prints onto printer with the page's settings; the number of pages, 0 when the job did not
  // start.
  int Print(QPrinter& printer);

  // A printer to print on: a named device, or a PDF file.
  bool PrinterKnown() const;
  // The printer's own borders (25 mm each without a printer) and its paper.
  TRRMargins DeviceBorders() const { return FDeviceMargins; }
  TRRPaper Paper() const { return FPaper; }
  // The margin fields, each falling back to the printer's border.
  TRRMargins UserMargins() const;
  // The drawing at the scale field's value, in mm, and its pages (scale mode only).
  bool Drawing(double& width, double& height) const;
  TRRPageGrid Grid() const;
  // The opening picture was taken and the page is usable.
  bool Ready() const { return FReady; }
  const QImage& ViewImage() const { return FViewImage; }
  QPrinter& Printer() { return FPrinter; }

  bool ScaleMode = false;
  QLabel* PrinterLbl;
  QPushButton* ConfigBtn;
  QLineEdit *LeftEdit, *RightEdit, *TopEdit, *BottomEdit;
  QRadioButton *PortraitBtn, *LandscapeBtn;
  QGroupBox* DrawingPanel;
  QSpinBox* ScaleEdit;
  QLabel* PageCountLbl;
  QLabel* PreviewImage;
  QLabel* StatusLbl;
  QPushButton *PrintBtn, *CancelBtn;
  // Tests set the printer up here instead of a person in the setup dialog; false cancels.
  std::function<bool(QPrinter&)> PrinterSetup;

 private:
  // The picture of the view and, in scale mode, the camera it was seen through.
  void TakePicture();
  void SetOrientation(bool landscape);
  // One page of the drawing: part (drawing mm) into the printable area at the margins.
  void PrintPart(QPainter& painter, const TRRPrintRect& part, double drawingWidth,
                 double drawingHeight, const TRRMargins& margins, double dpi,
                 TRRPrintRenderer* renderer);

  TRRProject& FProject;
  QPrinter FPrinter;
  TRRMargins FDeviceMargins;
  TRRPaper FPaper;
  QImage FViewImage;
  bool FReady = false;
  // The view's size and matrices when the picture was taken.
  int32_t FViewWidth = 0, FViewHeight = 0;
  TMatrix FView = IdentityMatrix();
  TMatrix FProjection = IdentityMatrix();
  bool FHasCamera = false;
};
