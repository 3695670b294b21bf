// The catalog browser.
#include "ui/RRCatalogMenu.h"

#include <QCursor>
#include <QDrag>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <array>
#include <cmath>

#include "core/RRDatabase.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "track/RRTrackParameters.h"
#include "ui/RREntityMenu.h"
#include "ui/RRFilterPopup.h"
#include "ui/RRPreviewBalloon.h"
#include "ui/RRViewWidget.h"

namespace {

// Lets the user walk a tree of database nodes folder by folder, search it by name and drag entries
// out of it. ShowFolder is the hub for browsing: it refills the list, picks the selection, may
// move on past a lone subfolder and rebuilds the path bar. Search fills the same list with a flat
// set of hits instead; FSearching tells the two modes apart and ResetSearch leaves the search.
// List items carry the address of their node, which double click, hover and drag read back. Passes
// applies the project's track filter to both modes.
constexpr int NodeRole = Qt::UserRole + 1;
// The size of the icon array. The indices IconIndex returns must stay below it, because AddItem
// does not check them.
constexpr int IconCount = 16;

// The sixteen catalog icons: an entry, a plain folder, then the named folders' pictures.
const std::array<QIcon, IconCount>& CatalogImages() {
  // Drawn on the first call and shared from then on. QPixmap needs the application object, so the
  // first call must come after that exists.
  static const std::array<QIcon, IconCount> icons = [] {
    std::array<QIcon, IconCount> result;
    for (int i = 0; i < IconCount; ++i) {
      QPixmap pixmap(32, 32);
      pixmap.fill(Qt::transparent);
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      if (i == 0) {
        // An entry: a card with a bit of track on it.
        p.setPen(QColor(0x60, 0x60, 0x60));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6.5, 3.5, 19, 25));
        p.setPen(QPen(QColor(0x70, 0x50, 0x30), 2));
        for (int y = 10; y <= 22; y += 4) p.drawLine(10, y, 22, y);
        p.setPen(QPen(QColor(0x80, 0x80, 0x88), 1.5));
        p.drawLine(12, 7, 12, 25);
        p.drawLine(20, 7, 20, 25);
        result[size_t(i)] = QIcon(pixmap);
        continue;
      }
      // A folder in the colour of its kind, with the kind's mark.
      const QColor colour = QColor::fromHsv((i * 37) % 360, 120, 230);
      // The hue advances by 37 degrees per index and wraps at 360, so icon 1 has hue 37 and icon
      // 10 has 370 % 360 = 10. Outline and mark are darker shades of the same colour.
      p.setPen(colour.darker(160));
      p.setBrush(colour);
      QPainterPath folder;
      folder.moveTo(2.5, 8.5);
      folder.lineTo(12.5, 8.5);
      folder.lineTo(15.5, 11.5);
      folder.lineTo(29.5, 11.5);
      folder.lineTo(29.5, 27.5);
      folder.lineTo(2.5, 27.5);
      folder.closeSubpath();
      p.drawPath(folder);
      p.setPen(QPen(colour.darker(220), 2));
      switch (i) {
        case 6:  // straight track
          p.drawLine(8, 20, 24, 20);
          break;
        case 7:  // curved track
          // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
          // This is a quarter circle from the top of the rectangle to its left side.
          p.drawArc(QRectF(8, 15, 24, 20), 90 * 16, 90 * 16);
          break;
        case 9:  // switch
        case 10:
        case 12:
          p.drawLine(8, 22, 24, 22);
          p.drawLine(12, 22, 24, 15);
          // Index 9 has one branch; 10 and 12 get a second one.
          if (i != 9) p.drawLine(12, 22, 24, 26);
          break;
        case 11:  // crossing
          p.drawLine(8, 16, 24, 24);
          p.drawLine(8, 24, 24, 16);
          break;
        default:
          // Folders without a drawn mark show their index as a number. Index 1, the plain folder,
          // stays blank.
          if (i >= 2) {
            QFont font = p.font();
            font.setPixelSize(10);
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRect(2, 12, 28, 16), Qt::AlignCenter, QString::number(i));
          }
          break;
      }
      result[size_t(i)] = QIcon(pixmap);
    }
    return result;
  }();
  return icons;
}

QIcon NavIcon(bool home) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // White, because the toolbar's style sheet paints a dark gradient behind these icons.
  p.setPen(QPen(Qt::white, 1.6));
  if (home) {
    p.drawPolyline(QPolygonF({QPointF(2, 8), QPointF(8, 2), QPointF(14, 8)}));
    p.drawRect(QRectF(4.5, 8, 7, 6));
  } else {
    p.drawLine(8, 14, 8, 3);
    p.drawLine(8, 3, 4, 7);
    p.drawLine(8, 3, 12, 7);
  }
  return QIcon(pixmap);
}

// The same button shows a magnifier while idle and a cross while a search can be cleared.
QIcon SearchIcon(bool clear) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.6));
  if (clear) {
    p.drawLine(4, 4, 12, 12);
    p.drawLine(12, 4, 4, 12);
  } else {
    p.drawEllipse(QRectF(2.5, 2.5, 8, 8));
    p.drawLine(9, 9, 14, 14);
  }
  return QIcon(pixmap);
}

QIcon FilterIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1.2));
  p.setBrush(QColor(0xF0, 0xF0, 0xF0, 120));
  p.drawPolygon(QPolygonF({QPointF(2, 3), QPointF(14, 3), QPointF(9, 9), QPointF(9, 14),
                           QPointF(7, 13), QPointF(7, 9)}));
  return QIcon(pixmap);
}

}  // namespace

// ---- The list

namespace {

// Every listing lays out all its items to place them in columns, and measuring an item's text is
// most of that work. The catalog's names never change, and successive keystrokes list mostly the
// same entries, so list-mode sizes are kept per name and weight; icon mode wraps its text to the
// grid and is measured as usual.
class TRRCatalogItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // QListView puts the icon on the left in list mode and on top in icon mode, so this test tells
    // the modes apart.
    if (option.decorationPosition != QStyleOptionViewItem::Left)
      return QStyledItemDelegate::sizeHint(option, index);
    // AddItem sets a font for folders only. Entries have no font value and count as not bold.
    const QVariant font = index.data(Qt::FontRole);
    const bool bold = font.isValid() && font.value<QFont>().bold();
    // A bold name is wider than the same name in plain type, so each weight has its own table. The
    // text is the only key within it, which holds as long as the items share one icon size and
    // base font.
    QHash<QString, QSize>& sizes = FSizes[bold];
    const QString text = index.data(Qt::DisplayRole).toString();
    auto found = sizes.constFind(text);
    if (found == sizes.constEnd())
      found = sizes.insert(text, QStyledItemDelegate::sizeHint(option, index));
    return *found;
  }

  // The font or the style changed: every size is measured anew.
  void Forget() {
    FSizes[0].clear();
    FSizes[1].clear();
  }

 private:
  // Mutable because sizeHint is const yet fills the tables. Index 0 is plain, 1 is bold.
  mutable QHash<QString, QSize> FSizes[2];
};

}  // namespace

TRRCatalogView::TRRCatalogView(QWidget* parent) : QListWidget(parent) {
  // changeEvent casts the delegate to this class without a check, so no other kind may be
  // installed.
  setItemDelegate(new TRRCatalogItemDelegate(this));
  setObjectName("CatalogView");
  setIconSize(QSize(32, 32));
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Without tracking, mouse moves arrive only while a button is held, and Hovered would miss plain
  // pointing.
  setMouseTracking(true);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
}

// Gives null for a null item. The item holds a bare address and does not own the node, so the node
// must outlive the list's contents.
const TRRDatabaseNode* TRRCatalogView::Node(const QListWidgetItem* item) {
  return item ? reinterpret_cast<const TRRDatabaseNode*>(item->data(NodeRole).value<quintptr>())
              : nullptr;
}

QStringList TRRCatalogView::mimeTypes() const {
  return {RRDragMime::CatalogEntry};
}

QMimeData* TRRCatalogView::mimeData(const QList<QListWidgetItem*>& items) const {
  const TRRDatabaseNode* node = items.isEmpty() ? nullptr : Node(items.front());
  // Returning null stops the drag in Qt. Folders are therefore not draggable even if an item's
  // flags allowed it.
  if (!node || !node->IsEntry()) return nullptr;
  auto* data = new QMimeData;
  // The payload is the node's path as UTF-8 text, not its address.
  data->setData(RRDragMime::CatalogEntry, TCatalogMenu::NodePath(*node).toUtf8());
  return data;
}

void TRRCatalogView::startDrag(Qt::DropActions actions) {
  // Sent before the base call, which does not return until the drag has ended. The preview balloon
  // would otherwise stay up all that time.
  emit DragStarted();
  QListWidget::startDrag(actions);
}

void TRRCatalogView::mouseMoveEvent(QMouseEvent* event) {
  QListWidget::mouseMoveEvent(event);
  // Over empty space itemAt gives null, which the listener takes as a request to hide the preview.
  emit Hovered(itemAt(event->position().toPoint()));
}

void TRRCatalogView::leaveEvent(QEvent* event) {
  QListWidget::leaveEvent(event);
  emit Hovered(nullptr);
}

void TRRCatalogView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
    static_cast<TRRCatalogItemDelegate*>(itemDelegate())->Forget();
  // The base call may lay the items out again, so the old sizes are dropped before it.
  QListWidget::changeEvent(event);
}

void TRRCatalogView::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  // In list mode the height decides how many rows fit in a column, so a resize moves items between
  // columns. The layout is redone at once and the view returns to its start.
  doItemsLayout();
  scrollToTop();
}

// ---- The menu

int TCatalogMenu::IconIndex(const TRRDatabaseNode& node) {
  // Tested before the names, so an entry that shares a folder's name still gets the entry icon.
  if (node.IsEntry()) return 0;
  static const std::pair<const char*, int> names[] = {
      {"Bahn", 2},         {"Loks", 2},          {"Gebäude", 3},        {"Landschaft", 4},
      {"Vegetation", 4},   {"Straße", 5},        {"Gerades Gleis", 6},  {"Gebogenes Gleis", 7},
      {"Flexgleis", 8},    {"Weiche", 9},        {"Dreiwegweiche", 10}, {"Kreuzung", 11},
      {"Kreuzweiche", 12}, {"Rollmaterial", 13}, {"Güterwagons", 14},   {"Bahngebäude", 15},
      {"Gleise", 7}};
  // Names must match exactly, including case. Any other folder falls through to the plain icon 1.
  for (const auto& [name, icon] : names)
    if (node.Name == name) return icon;
  return 1;
}

QString TCatalogMenu::NodePath(const TRRDatabaseNode& node) {
  QStringList parts;
  // Stops at the node without a parent, so the root's name is left out. A node X in Gleise under
  // Bahn gives "Bahn\Gleise\X", and the root itself gives an empty string.
  for (const TRRDatabaseNode* n = &node; n && n->Parent; n = n->Parent)
    parts.prepend(QString::fromStdString(n->Name));
  return parts.join('\\');
}

// Folds A to Z only, so "GLEIS" becomes "gleis" while a capital Ü stays as it is. Search folds
// node names by the same rule, and the two must stay alike for the comparison to work.
QString TCatalogMenu::SearchKey(const QString& text) {
  QString key = text;
  for (QChar& c : key)
    if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + 32);
  return key;
}

TCatalogMenu::TCatalogMenu(TRRProject& project, QWidget* parent)
    : QWidget(parent), FProject(project) {
  setObjectName("CatalogMenu");
  setMinimumWidth(250);
  resize(495, 180);
  TitleLbl = new QLabel(RRCatalogText::Title, this);
  TitleLbl->setObjectName("TitleLbl");
  QFont font = TitleLbl->font();
  font.setBold(true);
  font.setPointSize(10);
  TitleLbl->setFont(font);
  TitleLbl->setStyleSheet("color: white; background: transparent;");
  TitleLbl->move(16, 3);
  // The label takes its final width here because the filter button is placed right after it.
  TitleLbl->adjustSize();
  FilterButton = new QToolButton(this);
  FilterButton->setObjectName("FilterButton");
  FilterButton->setAutoRaise(true);
  FilterButton->setIcon(FilterIcon());
  FilterButton->setToolTip("Gleisfilter");
  FilterButton->setGeometry(TitleLbl->x() + TitleLbl->width() + 8, 0, 23, 22);

  auto* searchPanel = new QWidget(this);
  searchPanel->setObjectName("SearchPanel");
  searchPanel->setAutoFillBackground(true);
  // The panel takes the background colour of an input field, so the frameless edit and its button
  // look like one box.
  QPalette base = searchPanel->palette();
  base.setColor(QPalette::Window, base.color(QPalette::Base));
  searchPanel->setPalette(base);
  searchPanel->setFixedSize(140, 18);
  auto* searchLayout = new QHBoxLayout(searchPanel);
  searchLayout->setContentsMargins(2, 0, 0, 0);
  searchLayout->setSpacing(0);
  SearchEdit = new QLineEdit(searchPanel);
  SearchEdit->setObjectName("SearchEdit");
  SearchEdit->setFrame(false);
  // The filter sees focus come and go, which is how the idle text is removed and put back.
  SearchEdit->installEventFilter(this);
  SearchImage = new QToolButton(searchPanel);
  SearchImage->setObjectName("SearchImage");
  SearchImage->setAutoRaise(true);
  SearchImage->setFixedSize(16, 16);
  searchLayout->addWidget(SearchEdit, 1);
  searchLayout->addWidget(SearchImage);
  searchPanel->move(width() - 140 - 8, 2);

  auto* navPanel = new QWidget(this);
  navPanel->setObjectName("NavPanel");
  auto* nav = new QToolBar(navPanel);
  nav->setObjectName("NavToolBar");
  nav->setIconSize(QSize(16, 16));
  nav->setStyleSheet(
      "QToolBar { border: 0; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #8c8c8c, "
      "stop:1 #101010); }");
  UpBtn = new QToolButton(nav);
  UpBtn->setObjectName("UpBtn");
  UpBtn->setIcon(NavIcon(false));
  UpBtn->setToolTip("Nach oben");
  HomeBtn = new QToolButton(nav);
  HomeBtn->setObjectName("HomeBtn");
  HomeBtn->setIcon(NavIcon(true));
  HomeBtn->setToolTip("Katalog");
  nav->addWidget(HomeBtn);
  nav->addWidget(UpBtn);
  auto* navLayout = new QHBoxLayout(navPanel);
  navLayout->setContentsMargins(0, 0, 0, 0);
  navLayout->addWidget(nav);
  navPanel->setFixedWidth(nav->sizeHint().width());
  PathPanel = new QWidget(this);
  PathPanel->setObjectName("PathPanel");
  auto* pathLayout = new QHBoxLayout(PathPanel);
  pathLayout->setContentsMargins(0, 0, 0, 0);
  pathLayout->setSpacing(0);
  // This stretch stays the last item of the layout. ClearPathBar spares it and RebuildPathBar
  // inserts in front of it, which keeps the path at the left.
  pathLayout->addStretch(1);
  QFont pathFont = PathPanel->font();
  pathFont.setBold(true);
  // One point smaller but not below 7: 9 becomes 8, and 7.5 becomes 7. A font sized in pixels
  // reports -1 and also ends at 7.
  pathFont.setPointSizeF(std::max(7.0, pathFont.pointSizeF() - 1));
  PathPanel->setFont(pathFont);
  // A long path is cut at the right; it never squeezes the navigation buttons.
  PathPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  CatalogView = new TRRCatalogView(this);

  auto* layout = new QVBoxLayout(this);
  // The top margin of 24 keeps the layout clear of the title, filter button and search panel,
  // which are placed by hand.
  layout->setContentsMargins(3, 24, 3, 3);
  layout->setSpacing(2);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(2);
  bar->addWidget(navPanel);
  bar->addWidget(PathPanel, 1);
  layout->addLayout(bar);
  layout->addWidget(CatalogView, 1);

  FilterPopup = new TFilterPopup(this);
  PreviewBalloon = new TPreviewBalloon(this);

  connect(UpBtn, &QToolButton::clicked, this, [this] {
    if (CurrentFolder && CurrentFolder->Parent)
      ShowFolder(CurrentFolder->Parent, nullptr, adUpwards);
  });
  connect(HomeBtn, &QToolButton::clicked, this, [this] { ShowFolder(Root(), nullptr, adNone); });
  connect(CatalogView, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    const TRRDatabaseNode* node = TRRCatalogView::Node(item);
    // A double click on an entry does nothing; entries leave the list by dragging.
    if (node && !node->IsEntry()) ShowFolder(node, nullptr, adDownwards);
  });
  connect(CatalogView, &TRRCatalogView::Hovered, this, [this](QListWidgetItem* item) {
    const TRRDatabaseNode* node = TRRCatalogView::Node(item);
    // Moving onto the balloon to turn the preview leaves the list but keeps the preview.
    if (!item && PreviewBalloon->isVisible() &&
        PreviewBalloon->frameGeometry().contains(QCursor::pos()))
      return;
    if (!node || !node->IsEntry()) return PreviewBalloon->HideEntry();
    const QRect r = CatalogView->visualItemRect(item);
    // The balloon starts 35 pixels left of the item's right edge and ends 5 pixels below its top.
    // With that point at y = 200 and a balloon 150 high, it is placed at y = 50.
    const QPoint at = CatalogView->viewport()->mapToGlobal(QPoint(r.right() - 35, r.top() + 5));
    PreviewBalloon->ShowEntry(node->Description.get(),
                              QPoint(at.x(), at.y() - PreviewBalloon->height()));
  });
  connect(CatalogView, &TRRCatalogView::DragStarted, this, [this] { PreviewBalloon->HideEntry(); });
  // textEdited reports typing only, so texts set by the program do not start a search.
  connect(SearchEdit, &QLineEdit::textEdited, this, &TCatalogMenu::Search);
  connect(SearchImage, &QToolButton::clicked, this, [this] {
    if (!FSearching) return;
    // Reset comes before the focus change. The edit may lose focus in setFocus, and with
    // FSearching already false the event filter does not reset a second time. The next click into
    // the edit then starts afresh.
    ResetSearch(true);
    setFocus();
  });
  connect(FilterButton, &QToolButton::clicked, this, [this] {
    const QPoint at = FilterButton->mapToGlobal(QPoint(FilterButton->width() - 5, 5));
    FilterPopup->Popup(FProject.TrackParameters.get(), at);
  });
  connect(FilterPopup, &TFilterPopup::Closed, this, &TCatalogMenu::FilterClosed);

  // Sets the idle look without showing a folder, as the first one is chosen just below.
  ResetSearch(false);
  const TRRDatabaseNode* track = TrackFolder();
  ShowFolder(track ? track : Root(), nullptr, adDownwards);
}

TCatalogMenu::~TCatalogMenu() = default;

// Null means there is no loaded database. ShowFolder accepts that and shows an empty list.
const TRRDatabaseNode* TCatalogMenu::Root() const {
  const TRRGlobal* global = TRRGlobal::Instance();
  if (!global || !global->Database || !global->Database->IsLoaded()) return nullptr;
  return &global->Database->Root();
}

const TRRDatabaseNode* TCatalogMenu::TrackFolder() const {
  const TRRGlobal* global = TRRGlobal::Instance();
  // A root that is not null proves that global and its database exist, so they can be used here
  // without another test.
  return Root() ? global->Database->TrackCatalog() : nullptr;
}

// A project without track parameters has no filter, and then every node passes.
bool TCatalogMenu::Passes(const TRRDatabaseNode& node) const {
  return !FProject.TrackParameters || FProject.TrackParameters->PassesTrackFilter(node);
}

void TCatalogMenu::AddItem(const TRRDatabaseNode& node, int icon) {
  // Filled before it joins the list, so the view hears of it once instead of once per value.
  auto* item =
      new QListWidgetItem(CatalogImages()[size_t(icon)], QString::fromStdString(node.Name));
  // The node's address travels as an integer; TRRCatalogView::Node turns it back.
  item->setData(NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
  if (!node.IsEntry()) {
    QFont bold;
    bold.setBold(true);
    item->setFont(bold);
    // Only entries can be dragged, in line with mimeData.
    item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled);
  }
  CatalogView->addItem(item);
}

// Shows the children of node that pass the filter and selects the given child, or the first
// visible one. If a single folder is left, descend decides whether to step past it: upwards to the
// parent, downwards into that folder, or not at all with adNone.
void TCatalogMenu::ShowFolder(const TRRDatabaseNode* node, const TRRDatabaseNode* select,
                              TAutoDescend descend) {
  // Passes false because this call is already about to show a folder.
  if (FSearching) ResetSearch(false);
  CatalogView->clear();
  PreviewBalloon->HideEntry();
  CurrentFolder = node;
  // The root has no parent, so the button is off there.
  UpBtn->setEnabled(node && node->Parent);
  if (!node) {
    RebuildPathBar();
    return;
  }
  // The root shows large icons in rows, and folders below it a list that runs down in columns.
  CatalogView->setViewMode(node->Parent ? QListView::ListMode : QListView::IconMode);
  CatalogView->setFlow(node->Parent ? QListView::TopToBottom : QListView::LeftToRight);
  CatalogView->setWrapping(true);
  QListWidgetItem* chosen = nullptr;
  for (int32_t i = 0; i < node->ChildCount(); ++i) {
    const TRRDatabaseNode* child = node->Child(i);
    if (!Passes(*child)) continue;
    AddItem(*child, IconIndex(*child));
    // The first visible child is a stand-by until the wanted one appears. With A, B, C and select
    // B, A is chosen, B replaces it and C changes nothing. If the filter hides B, A stays chosen.
    if (child == select || !chosen) chosen = CatalogView->item(CatalogView->count() - 1);
    if (child == select) select = nullptr;
  }
  if (chosen) {
    CatalogView->setCurrentItem(chosen);
    chosen->setSelected(true);
  }
  if (CatalogView->count() == 1) {
    const TRRDatabaseNode* only = TRRCatalogView::Node(CatalogView->item(0));
    if (!only->IsEntry()) {
      // Without this step, going up from a lone subfolder would stop at a list offering just that
      // folder again. The root has no parent and ends the climb.
      if (descend == adUpwards && node->Parent) return ShowFolder(node->Parent, nullptr, adUpwards);
      // The nested call clears and refills everything, including the path bar, so this one returns
      // at once. Each step goes one level down, so it ends at an entry, an empty folder or a real
      // choice.
      if (descend == adDownwards) return ShowFolder(only, nullptr, adDownwards);
    }
  }
  CatalogView->scrollToTop();
  RebuildPathBar();
}

void TCatalogMenu::FilterClosed() {
  // Search results are left as they are; the filter applies again from the next keystroke.
  if (!CurrentFolder || FSearching) return;
  // The whole chain up to the root is tested, since a folder may pass while one above it is now
  // hidden.
  for (const TRRDatabaseNode* n = CurrentFolder; n; n = n->Parent)
    if (!Passes(*n)) {
      const TRRDatabaseNode* track = TrackFolder();
      // The track folder is the first refuge, and the root is used when that is missing or
      // filtered out too.
      return ShowFolder(track && Passes(*track) ? track : Root(), nullptr, adDownwards);
    }
  // The same folder, but its entries may have changed.
  ShowFolder(CurrentFolder, nullptr, adNone);
}

void TCatalogMenu::ClearPathBar() {
  QLayout* layout = PathPanel->layout();
  // One item remains, the trailing stretch. A layout item does not own its widget, so both are
  // deleted.
  while (layout->count() > 1) {
    QLayoutItem* item = layout->takeAt(0);
    delete item->widget();
    delete item;
  }
}

void TCatalogMenu::RebuildPathBar() {
  ClearPathBar();
  auto* layout = static_cast<QHBoxLayout*>(PathPanel->layout());
  int at = 0;
  // Hits come from many folders, so a search shows a caption in place of a path.
  if (FSearching) {
    auto* label = new QLabel(RRCatalogText::SearchResults, PathPanel);
    label->setObjectName("SearchResultsLbl");
    label->setContentsMargins(5, 0, 0, 0);
    layout->insertWidget(at, label);
    return;
  }
  std::vector<const TRRDatabaseNode*> path;
  // Climbs from the current folder and inserts at the front, which puts the topmost folder first.
  // The root is left out; the home button leads there.
  for (const TRRDatabaseNode* n = CurrentFolder; n && n->Parent; n = n->Parent)
    path.insert(path.begin(), n);
  for (const TRRDatabaseNode* node : path) {
    auto* arrow = new QToolButton(PathPanel);
    arrow->setObjectName("PathArrow");
    arrow->setAutoRaise(true);
    arrow->setArrowType(Qt::RightArrow);
    arrow->setFixedWidth(6 + 8);
    // Owned by the arrow, so it goes when the path bar is cleared.
    auto* menu = new QMenu(arrow);
    for (int32_t i = 0; i < node->Parent->ChildCount(); ++i) {
      const TRRDatabaseNode* sibling = node->Parent->Child(i);
      // The menu offers the folders on the same level that the filter lets through, with the
      // current one ticked.
      if (sibling->IsEntry() || !Passes(*sibling)) continue;
      QAction* entry = menu->addAction(QString::fromStdString(sibling->Name));
      entry->setCheckable(true);
      entry->setChecked(sibling == node);
      connect(entry, &QAction::triggered, this,
              [this, sibling] { ShowFolder(sibling, nullptr, adNone); });
    }
    connect(arrow, &QToolButton::clicked, this,
            [arrow, menu] { menu->popup(arrow->mapToGlobal(QPoint(0, arrow->height()))); });
    // Arrow and name alternate, at 0 and 1 for the first folder, 2 and 3 for the next, ahead of
    // the stretch.
    layout->insertWidget(at++, arrow);
    auto* text = new QToolButton(PathPanel);
    text->setObjectName("PathButton");
    text->setAutoRaise(true);
    text->setText(QString::fromStdString(node->Name));
    text->setFont(PathPanel->font());
    // The width is fixed to the text plus 14 pixels, so a name 50 pixels wide gets a button of 64
    // and is not squeezed on a long path.
    text->setFixedWidth(QFontMetrics(PathPanel->font()).horizontalAdvance(text->text()) + 8 + 6);
    connect(text, &QToolButton::clicked, this, [this, node] { ShowFolder(node, nullptr, adNone); });
    layout->insertWidget(at++, text);
  }
}

void TCatalogMenu::ResetSearch(bool showRoot) {
  // Cleared first, because ShowFolder calls back into this method while the flag is set.
  FSearching = false;
  {
    const QSignalBlocker block(SearchEdit);
    SearchEdit->setText(RRCatalogText::SearchIdle);
  }
  QPalette palette = SearchEdit->palette();
  palette.setColor(QPalette::Text, Qt::gray);
  SearchEdit->setPalette(palette);
  SearchImage->setIcon(SearchIcon(false));
  if (showRoot) ShowFolder(Root(), nullptr, adNone);
}

void TCatalogMenu::Search(const QString& typed) {
  const QString key = SearchKey(typed.trimmed());
  // Blank input leaves the last results standing. The catalog returns when the edit loses focus or
  // the cross is clicked.
  if (key.isEmpty()) return;
  FSearching = true;
  PreviewBalloon->HideEntry();
  SearchImage->setIcon(SearchIcon(true));
  // Results belong to no single folder, so there is nowhere to go up to.
  UpBtn->setEnabled(false);
  CatalogView->clear();
  CatalogView->setViewMode(QListView::ListMode);
  CatalogView->setFlow(QListView::TopToBottom);
  // Names are compared in their UTF-8 bytes: folding A … Z alone leaves every other byte as it
  // is, so this matches the QString comparison without converting each name.
  const std::string needle = key.toStdString();
  // Kept outside the loop so its buffer is reused from one name to the next.
  std::string folded;
  // Depth first from the root; subtrees the filter hides are skipped whole.
  std::vector<const TRRDatabaseNode*> stack;
  if (const TRRDatabaseNode* root = Root()) stack.push_back(root);
  // Painting is held back until all hits are in, and must be switched on again below.
  CatalogView->setUpdatesEnabled(false);
  while (!stack.empty()) {
    const TRRDatabaseNode* node = stack.back();
    stack.pop_back();
    // Pushed in reverse because the stack gives back the last one first: C, B, A go in and A comes
    // out first, so hits appear in catalog order.
    for (int32_t i = node->ChildCount() - 1; i >= 0; --i) {
      const TRRDatabaseNode* child = node->Child(i);
      if (Passes(*child)) stack.push_back(child);
    }
    // Folders are walked through but not listed, whatever their name.
    if (!node->IsEntry()) continue;
    folded = node->Name;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // The key may stand anywhere in the name: "gleis" finds "Gerades Gleis".
    if (folded.find(needle) != std::string::npos) AddItem(*node, 0);
  }
  CatalogView->setUpdatesEnabled(true);
  if (CatalogView->count() > 0) CatalogView->setCurrentRow(0);
  RebuildPathBar();
}

bool TCatalogMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched == SearchEdit) {
    // Only the first focus clears the idle text. Coming back to a running search keeps what was
    // typed. The flag is set before any key is pressed, while the list still shows the folder.
    if (event->type() == QEvent::FocusIn && !FSearching) {
      const QSignalBlocker block(SearchEdit);
      SearchEdit->clear();
      SearchEdit->setPalette(palette());
      FSearching = true;
      SearchImage->setIcon(SearchIcon(true));
    } else if (event->type() == QEvent::FocusOut && SearchEdit->text().trimmed().isEmpty() &&
               FSearching) {
      ResetSearch(true);
    }
  }
  // The event is passed on, so the edit still handles its own focus change.
  return QWidget::eventFilter(watched, event);
}

void TCatalogMenu::paintEvent(QPaintEvent*) {
  PaintSubMenuSurface(*this);
}

void TCatalogMenu::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The search panel is in no layout and must be moved by hand to keep 8 pixels from the right
  // edge. At a width of 600 the 140 pixel panel goes to x = 452.
  if (auto* panel = findChild<QWidget*>("SearchPanel"))
    panel->move(width() - panel->width() - 8, 2);
}
