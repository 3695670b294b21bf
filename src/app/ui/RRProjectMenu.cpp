// The project menu.
#include "ui/RRProjectMenu.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/RRPropertyPages.h"
#include "ui/RRCatalogMenu.h"
#include "ui/RREntityMenu.h"

// Sets the catalog and entity menus side by side; resizeEvent shares out the width using Margin,
// and ShowEntity and UnitsChanged pass on to EntityMenu.
TRRProjectMenu::TRRProjectMenu(TRRProject& project, QWidget* parent) : QWidget(parent) {
  setObjectName("ProjectMenu");
  setFixedHeight(180);
  CatalogMenu = new TCatalogMenu(project, this);
  EntityMenu = new TEntityMenu(this);
  CatalogMenu->show();
  EntityMenu->show();
}

TRRProjectMenu::~TRRProjectMenu() = default;

void TRRProjectMenu::ShowEntity(TRREntity* entity) {
  EntityMenu->SetEntity(entity);
}

void TRRProjectMenu::UnitsChanged() {
  EntityMenu->Broadcast(RRPageMessage::UnitsChanged, nullptr);
}

// Nothing up to 400, then 5 % of the excess, at most 20: r = 600 gives 10.
int TRRProjectMenu::Margin(int r) {
  if (r <= 400) return 0;
  return std::min(20, static_cast<int>(std::nearbyint((r - 400) * 0.05)));
}

void TRRProjectMenu::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int r = width() - EntityMenu->width();
  const int m = Margin(r);
  // The 3 * m pays for the margins left of, between and right of the menus; at its minimum width
  // the catalog stops shrinking.
  CatalogMenu->setGeometry(m, 0, std::max(CatalogMenu->minimumWidth(), r - 3 * m), height());
  EntityMenu->setGeometry(m + CatalogMenu->geometry().right() + 1, 0, EntityMenu->width(),
                          height());
}

void TRRProjectMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(0, 22, width(), height() - 22, palette().window().color().darker(115));
}
