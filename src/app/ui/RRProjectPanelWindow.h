// The new-project assistant: the track filter on the first page, the base plate's outline and
// grid on the second. The base plate page opens it on the second page alone to edit a plate.
#pragma once

#include <QDialog>
#include <memory>

#include "scenery/RRPanel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class TRRTrackParameters;

namespace RRProjectPanelText {
inline constexpr const char* EnlargeQuestion =
    "Durch die Vergrößerung des Rasters können Höhen- und Texturinformationen verloren gehen. "
    "Möchten Sie fortfahren?";
inline constexpr const char* EnlargeCaption = "Bestätigung";
}  // namespace RRProjectPanelText

class TProjectPanelWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TProjectPanelWindow(QWidget* parent);
  ~TProjectPanelWindow() override;

  // Edit mode for an existing plate: only the plate page, "Ok" instead of "Fertig".
  void EditPlate(const TRRPanelParams& params);
  void ShowPage(int index);
  // Reads the six fields, applies the shape's constraints, offers the grid sizes and picks one.
  void Recompute();
  // The filter the user chose; the caller takes it after an accepted run.
  std::unique_ptr<TRRTrackParameters> TakeTrackParameters();

  TRRPanelParams Params;
  TRRPanelParams PlateParams;
  bool EditMode = false;
  int PageIndex = 0;

  QLabel* PageTitleLbl;
  QLabel* PageDescLbl;
  QPushButton* BackBtn;
  QPushButton* ForwardBtn;
  QPushButton* CancelBtn;
  QStackedWidget* PageControl;
  QLabel* Logos;
  QTreeWidget* ManufacturerView;
  QTreeWidget* TrackWidthView;
  QTreeWidget* TrackSystemView;
  QComboBox* TypeBox;
  QLineEdit* Edits[6];  // EditA … EditF
  QComboBox* QuadWidthBox;
  QWidget* Preview;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FillList(int level);
  void ListSelected(int level);
  void ShapeChanged(int shape);
  void ShowParams();
  void Forward();

  std::unique_ptr<TRRTrackParameters> FTrackParameters;
  QWidget* FRows[3][5];
  bool FFilling = false;
};

// The grid sizes a plate outline allows (every divisor of the sections' common divisor) and the
// one chosen for it: the smallest that keeps the estimated vertex count below 10000.
std::vector<int32_t> PanelGridSizes(const TRRPanelParams& params, int32_t& chosen);
