// The pop-up of the catalog's filter button: the project's track filter as three check lists.
#pragma once

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QTimer;
class TRRTrackParameters;

class TFilterPopup : public QWidget {
  Q_OBJECT
 public:
  explicit TFilterPopup(QWidget* parent);
  ~TFilterPopup() override;

  // Shows the filter at the point (its bottom left corner there).
  void Popup(TRRTrackParameters* parameters, const QPoint& bottomLeft);

  QListWidget* ManufacturerView;
  QListWidget* TrackWidthView;
  QListWidget* TrackSystemView;
  QTimer* CloseTimer;

 signals:
  void Closed();

 protected:
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FillList(int level, int row);
  void Toggled(int level, QListWidgetItem* item);
  QListWidget* List(int level) const;

  TRRTrackParameters* FParameters = nullptr;
  int FUpdating = 0;
  bool FDestroying = false;
};
