// The panel along the bottom of the main window: the catalog on the left, the properties of the
// selection on the right.
#pragma once

#include <QWidget>

class TCatalogMenu;
class TEntityMenu;
class TRREntity;
class TRRProject;

class TRRProjectMenu : public QWidget {
  Q_OBJECT
 public:
  TRRProjectMenu(TRRProject& project, QWidget* parent);
  ~TRRProjectMenu() override;

  void ShowEntity(TRREntity* entity);
  // The display units changed: both menus redisplay.
  void UnitsChanged();
  // The margin between and beside the menus for the room r left of the entity menu.
  static int Margin(int r);

  TCatalogMenu* CatalogMenu;
  TEntityMenu* EntityMenu;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};
