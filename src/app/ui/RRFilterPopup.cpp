// The track filter pop-up.
#include "ui/RRFilterPopup.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QTimer>

#include "track/RRTrackParameters.h"

namespace {
// Indexed by level, as are all the per-level choices here: 0 manufacturers, 1 track widths, 2
// track systems. The label becomes row 0 of its list, and Toggled recognises it by that row, not
// by its text.
const char* AllNames[3] = {"Alle Hersteller", "Alle Spurweiten", "Alle Gleissysteme"};
}

TFilterPopup::TFilterPopup(QWidget* parent) : QWidget(parent, Qt::Popup) {
  setObjectName("FilterPopup");
  resize(457, 129);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  const char* names[3] = {"ManufacturerView", "TrackWidthView", "TrackSystemView"};
  // Addresses of the member pointers, so the loop can set each member by its level.
  QListWidget** views[3] = {&ManufacturerView, &TrackWidthView, &TrackSystemView};
  const int widths[3] = {129, 114, 186};
  for (int level = 0; level < 3; ++level) {
    auto* view = new QListWidget(this);
    view->setObjectName(names[level]);
    view->setMinimumWidth(widths[level]);
    QFont font = view->font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    view->setFont(font);
    *views[level] = view;
    // The widths double as stretch factors. They add up to 429, and with 16 for the margins and 12
    // for the two gaps that gives the 457 of the resize above.
    layout->addWidget(view, widths[level]);
    connect(view, &QListWidget::itemChanged, this,
            [this, level](QListWidgetItem* item) { Toggled(level, item); });
  }
  CloseTimer = new QTimer(this);
  CloseTimer->setInterval(100);
  connect(CloseTimer, &QTimer::timeout, this, [this] {
    // Polled every 100 ms: the pop-up hides once the cursor is more than 30 pixels outside it. A
    // pop-up is a top-level window, so geometry() and the cursor position are both in screen
    // coordinates.
    if (!geometry().adjusted(-30, -30, 30, 30).contains(QCursor::pos())) hide();
  });
}

TFilterPopup::~TFilterPopup() {
  FDestroying = true;
}

QListWidget* TFilterPopup::List(int level) const {
  return level == 0 ? ManufacturerView : level == 1 ? TrackWidthView : TrackSystemView;
}

// Keeps only the pointer, which later clicks use again, so the parameters must outlive the
// pop-up's use of them. The lists are filled before showing, each keeping its current row from
// last time.
void TFilterPopup::Popup(TRRTrackParameters* parameters, const QPoint& bottomLeft) {
  FParameters = parameters;
  move(bottomLeft.x(), bottomLeft.y() - height());
  for (int level = 0; level < 3; ++level) FillList(level, List(level)->currentRow());
  show();
  ManufacturerView->setFocus();
  CloseTimer->start();
}

// Rebuilds one list from the parameters and makes the given row current again. Without parameters
// the list stays empty.
void TFilterPopup::FillList(int level, int row) {
  QListWidget* view = List(level);
  // Setting check states below emits itemChanged. While the count is above zero Toggled ignores
  // it, so filling never writes back to the filter.
  ++FUpdating;
  view->clear();
  if (FParameters) {
    QStringList names;
    std::string name;
    for (int i = 0;; ++i) {
      const bool more = level == 0   ? FParameters->NextAvailableManufacturer(i, name)
                        : level == 1 ? FParameters->NextAvailableTrackWidth(i, name)
                                     : FParameters->NextAvailableTrackSystem(i, name);
      if (!more) break;
      names << QString::fromStdString(name);
    }
    // Sorting separates row numbers from the parameters' own indices, which is why selections are
    // passed on by name.
    names.sort(Qt::CaseInsensitive);
    const auto& selected = level == 0   ? FParameters->SelectedManufacturers
                           : level == 1 ? FParameters->SelectedTrackWidths
                                        : FParameters->SelectedTrackSystems;
    auto* top = new QListWidgetItem(AllNames[level], view);
    QFont bold = top->font();
    bold.setBold(true);
    top->setFont(bold);
    top->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // An empty selection means no restriction, so it shows as the top row being checked.
    top->setCheckState(selected.empty() ? Qt::Checked : Qt::Unchecked);
    for (const QString& n : names) {
      auto* item = new QListWidgetItem(n, view);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      const bool on = level == 0   ? FParameters->IsManufacturerSelected(n.toStdString())
                      : level == 1 ? FParameters->IsTrackWidthSelected(n.toStdString())
                                   : FParameters->IsTrackSystemSelected(n.toStdString());
      item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
  }
  // The list may have shrunk: row 5 of a list that now has 4 rows falls back to row 0. In an empty
  // list there is no current item, hence the test below.
  view->setCurrentRow(row >= 0 && row < view->count() ? row : 0);
  if (view->currentItem()) view->scrollToItem(view->currentItem());
  --FUpdating;
}

// Carries a user's check or uncheck into the parameters, then refills the lists so that they show
// the resulting state.
void TFilterPopup::Toggled(int level, QListWidgetItem* item) {
  if (FUpdating > 0 || FDestroying || !FParameters) return;
  QListWidget* view = List(level);
  const int row = view->row(item);
  const std::string name = item->text().toStdString();
  if (item->checkState() != Qt::Checked) {
    // Unchecking the top row changes nothing in the parameters. If the selection is still empty,
    // the refill checks the row again.
    if (row > 0) {
      if (level == 0) FParameters->DeselectManufacturer(name);
      if (level == 1) FParameters->DeselectTrackWidth(name);
      if (level == 2) FParameters->DeselectTrackSystem(name);
    }
  } else {
    const bool all = row == 0;
    const std::string chosen = all ? std::string() : name;
    if (level == 0) FParameters->SelectManufacturer(chosen, all);
    if (level == 1) FParameters->SelectTrackWidth(chosen, all);
    if (level == 2) FParameters->SelectTrackSystem(chosen, all);
  }
  // Refilling frees the item: defer to after its signal.
  QTimer::singleShot(0, this, [this, level, row] {
    // Lists left of the changed one stay as they are. The changed list returns to the toggled row,
    // the ones to its right to their own current rows.
    for (int l = level; l < 3; ++l) FillList(l, l == level ? row : List(l)->currentRow());
  });
}

// Every way of hiding ends here, whether by the timer or by a click outside, so the polling stops
// and Closed is emitted in one place.
void TFilterPopup::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  CloseTimer->stop();
  if (!FDestroying) emit Closed();
}

void TFilterPopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().toolTipBase());
  p.setPen(palette().color(QPalette::Shadow));
  // A one-pixel outline reaches one pixel past the rectangle's width and height, so without the
  // reduction the right and bottom edges would be cut off.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}
