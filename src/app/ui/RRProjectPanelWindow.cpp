// The new-project assistant.
#include "ui/RRProjectPanelWindow.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <numeric>

#include "core/RRDatabase.h"
#include "project/RRGlobal.h"
#include "track/RRTrackParameters.h"
#include "ui/RRHelpWindow.h"

namespace {

// Leads through two pages, a track filter and the shape of the base plate, or through the plate
// page alone after EditPlate. On the first page a choice in one list narrows FTrackParameters and
// refills the lists after it. On the second, ShapeChanged and Recompute turn the fields into a
// valid Params, which the preview reads by reference and Forward completes before accepting.
// Params is thus the shared state: the fields are read into it and then rewritten from it. After
// acceptance the caller fetches the filter with TakeTrackParameters.
const char* PageTitles[2] = {"Gleisparameter", "Bodenplatte"};
const char* PageDescriptions[2] = {
    "Wählen Sie den gewünschten Gleishersteller, die Spurweite sowie das Gleissystem.",
    "Wählen Sie die gewünschte Grundform, die Maße sowie die Rastergröße der Bodenplatte."};
// The first entry of each list, by level. ListSelected recognises it by its row, not its text, and
// passes on an empty name.
const char* AllNames[3] = {"Alle Hersteller", "Alle Spurweiten", "Alle Gleissysteme"};

// The manufacturers' names across the logo strip, by their right edge.
struct TLogo {
  // Inclusive: x = 80 still belongs to the first name, 81 to the second.
  int Right;
  const char* Name;
};
// Has to stay in ascending order, because eventFilter takes the first entry whose edge is not
// passed. The names have to equal the list's texts exactly for a click to find them.
constexpr TLogo LogoStrip[] = {
    {80, "Arnold"}, {180, "Fleischmann"}, {250, "Märklin"}, {325, "Roco"}, {390, "Trix"}};

QPixmap LogoPicture() {
  QPixmap pixmap(390, 45);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  QFont font = p.font();
  font.setBold(true);
  font.setItalic(true);
  font.setPointSize(10);
  p.setFont(font);
  // Indexed alongside LogoStrip, so a new name needs a colour here.
  const QColor colours[] = {QColor(0x1A, 0x3C, 0x8C), QColor(0xC0, 0x20, 0x20),
                            QColor(0x20, 0x20, 0x20), QColor(0x1A, 0x5A, 0x2A),
                            QColor(0xB0, 0x10, 0x10)};
  int left = 0;
  for (size_t i = 0; i < std::size(LogoStrip); ++i) {
    p.setPen(colours[i]);
    p.drawText(QRect(left, 0, LogoStrip[i].Right - left, 45), Qt::AlignCenter,
               QString::fromUtf8(LogoStrip[i].Name));
    left = LogoStrip[i].Right + 1;
  }
  return pixmap;
}

QLabel* InfoIcon(QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24));
  return icon;
}

// Starting from 0 works because gcd(0, v) is v: 120, 60 and 90 give 120, 60, then 30. If all
// values are zero the result is 1, so PanelGridSizes has at least one divisor.
int32_t Gcd(std::initializer_list<int32_t> values) {
  int32_t g = 0;
  for (int32_t v : values) g = std::gcd(g, v);
  return g > 0 ? g : 1;
}

// The outline of the plate being made, drawn to scale in the preview box.
class TOutlinePreview : public QWidget {
 public:
  TOutlinePreview(const TRRPanelParams& params, QWidget* parent)
      : QWidget(parent), FParams(params) {
    setObjectName("PreviewImage");
    setFixedSize(185, 250);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    TRRPanelOutline outline;
    // An exception must not leave a Qt event handler; the box simply stays white.
    try {
      outline = PanelOutline(FParams);
    } catch (const std::exception&) {
      return;  // an outline being typed that describes no plate yet
    }
    if (outline.Rects.empty()) return;
    // The bounding box grows from the first rectangle, hence the check for an empty outline before
    // it.
    int32_t x0 = outline.Rects[0].X0, x1 = outline.Rects[0].X1;
    int32_t y0 = outline.Rects[0].Y0, y1 = outline.Rects[0].Y1;
    for (const TRRPanelRect& r : outline.Rects) {
      x0 = std::min(x0, r.X0), x1 = std::max(x1, r.X1);
      y0 = std::min(y0, r.Y0), y1 = std::max(y1, r.Y1);
    }
    // Leaves at least 10 pixels on each side. An outline 200 wide and 100 high gives the smaller
    // of 165 / 200 and 230 / 100, so 0.825, and is centred at left 10, top 83.75. The max with 1
    // prevents a division by zero.
    const double scale =
        std::min((width() - 20.0) / std::max(1, x1 - x0), (height() - 20.0) / std::max(1, y1 - y0));
    const double left = (width() - (x1 - x0) * scale) / 2, top = (height() - (y1 - y0) * scale) / 2;
    QPainterPath path;
    // The outline's Y grows upwards and the widget's downwards, so a rectangle's top is measured
    // from y1.
    for (const TRRPanelRect& r : outline.Rects)
      path.addRect(QRectF(left + (r.X0 - x0) * scale, top + (y1 - r.Y1) * scale,
                          (r.X1 - r.X0) * scale, (r.Y1 - r.Y0) * scale));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
    p.setBrush(QColor(0x8C, 0xB4, 0x64));
    // simplified merges the rectangles into one shape; otherwise a line would show where sections
    // meet.
    p.drawPath(path.simplified());
  }

 private:
  // Refers to the dialog's own Params, so Recompute just has to call update() to show new values.
  const TRRPanelParams& FParams;
};

}  // namespace

// Offers the divisors of all side lengths in use, so that the grid divides each side evenly.
// Chosen is the smallest d for which area / d is below 10000, or else the largest. For 200 x 120
// the common divisor is 40 and the area 24000: 1 and 2 give 24000 and 12000, 4 gives 6000 and is
// chosen.
std::vector<int32_t> PanelGridSizes(const TRRPanelParams& q, int32_t& chosen) {
  int32_t g = 1;
  int64_t area = 0;
  switch (q.Shape) {
    case psLeftL:
    case psRightL:
      g = Gcd({q.Length1, q.Width1, q.Length2, q.Width2});
      // The full-length strip plus the leg: with 200 x 120 and 80 x 50 that is 70 * 200 + 50 * 80
      // = 18000. The products need 64 bits, since Recompute accepts sides up to a million.
      area = int64_t(q.Width1 - q.Width2) * q.Length1 + int64_t(q.Width2) * q.Length2;
      break;
    case psU:
      g = Gcd({q.Length1, q.Width1, q.Length2, q.Width2, q.Length3, q.Width3});
      // Width3 is measured from the base, so the strip's depth comes off the right leg. With
      // widths 120, 50 and 100 the strip is 70 deep and the leg adds 30. Recompute keeps that
      // remainder positive.
      area = int64_t(q.Width1 - q.Width2) * q.Length1 + int64_t(q.Width2) * q.Length2 +
             int64_t(q.Width3 + q.Width2 - q.Width1) * q.Length3;
      break;
    default:
      g = Gcd({q.Length1, q.Width1});
      area = int64_t(q.Length1) * q.Width1;
      break;
  }
  std::vector<int32_t> sizes;
  for (int32_t d = 1; d <= g; ++d)
    if (g % d == 0) sizes.push_back(d);
  // The divisors ascend, so the last one is g itself; it stays when even that leaves area / d at
  // 10000 or more.
  chosen = sizes.back();
  for (int32_t d : sizes)
    if (area / d < 10000) {
      chosen = d;
      break;
    }
  return sizes;
}

TProjectPanelWindow::TProjectPanelWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("ProjectPanelWindow");
  setWindowTitle("Neues Projekt");
  setMinimumSize(561, 392);
  TRRGlobal* global = TRRGlobal::Instance();
  // Without a loaded database the filter is created with a null catalog.
  FTrackParameters = std::make_unique<TRRTrackParameters>(
      global && global->Database && global->Database->IsLoaded() ? global->Database->TrackCatalog()
                                                                 : nullptr);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  auto* header = new QWidget(this);
  header->setObjectName("Header");
  header->setFixedHeight(60);
  header->setAutoFillBackground(true);
  QPalette white = header->palette();
  white.setColor(QPalette::Window, Qt::white);
  header->setPalette(white);
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(16, 8, 16, 8);
  PageTitleLbl = new QLabel(header);
  PageTitleLbl->setObjectName("PageTitleLbl");
  QFont bold = PageTitleLbl->font();
  bold.setBold(true);
  PageTitleLbl->setFont(bold);
  PageDescLbl = new QLabel(header);
  PageDescLbl->setObjectName("PageDescLbl");
  headerLayout->addWidget(PageTitleLbl);
  headerLayout->addWidget(PageDescLbl);
  layout->addWidget(header);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);

  PageControl = new QStackedWidget(this);
  PageControl->setObjectName("PageControl");
  layout->addWidget(PageControl, 1);

  // Page 1: the track filter.
  auto* page1 = new QWidget(PageControl);
  page1->setObjectName("Page1");
  auto* p1 = new QVBoxLayout(page1);
  p1->setContentsMargins(16, 8, 16, 0);
  Logos = new QLabel(page1);
  Logos->setObjectName("Logos");
  Logos->setFixedSize(390, 45);
  Logos->setPixmap(LogoPicture());
  // A QLabel has no clicked signal, so presses on the names are picked up in eventFilter.
  Logos->installEventFilter(this);
  p1->addWidget(Logos, 0, Qt::AlignHCenter);
  auto* lists = new QHBoxLayout;
  const char* listNames[3] = {"ManufacturerView", "TrackWidthView", "TrackSystemView"};
  const char* columns[3] = {"Hersteller", "Spurweite", "Gleissystem"};
  // Pointers to the three members let one loop create the views; the level captured below ties
  // each view to its branch in FillList and ListSelected.
  QTreeWidget** views[3] = {&ManufacturerView, &TrackWidthView, &TrackSystemView};
  for (int level = 0; level < 3; ++level) {
    auto* view = new QTreeWidget(page1);
    view->setObjectName(listNames[level]);
    view->setHeaderLabel(columns[level]);
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->header()->setSectionsClickable(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    *views[level] = view;
    lists->addWidget(view, level == 2 ? 3 : 2);
    connect(view, &QTreeWidget::currentItemChanged, this, [this, level] { ListSelected(level); });
  }
  p1->addLayout(lists, 1);
  auto* hint1 = new QHBoxLayout;
  hint1->addWidget(InfoIcon(page1));
  auto* hintLbl1 =
      new QLabel("Die Gleisparameter können nachträglich im Katalog-Menü angepasst werden.", page1);
  hintLbl1->setObjectName("HintLbl1");
  hintLbl1->setWordWrap(true);
  hint1->addWidget(hintLbl1, 1);
  p1->addLayout(hint1);
  PageControl->addWidget(page1);

  // Page 2: the plate.
  auto* page2 = new QWidget(PageControl);
  page2->setObjectName("Page2");
  auto* p2 = new QHBoxLayout(page2);
  p2->setContentsMargins(16, 8, 16, 0);
  auto* form = new QGridLayout;
  form->addWidget(new QLabel("Grundform:", page2), 0, 0);
  TypeBox = new QComboBox(page2);
  TypeBox->setObjectName("TypeBox");
  // The index of an entry becomes Params.Shape in ShapeChanged, so the order has to follow the
  // shape constants.
  TypeBox->addItems({"Rechteck", "L-Form links", "L-Form rechts", "U-Form"});
  form->addWidget(TypeBox, 0, 1, 1, 4);
  form->addWidget(new QLabel("Länge a", page2), 1, 1);
  form->addWidget(new QLabel("Breite b", page2), 1, 3);
  const char* editNames[6] = {"EditA", "EditB", "EditC", "EditD", "EditE", "EditF"};
  // Edits runs length, width, section by section, the order ShowParams, Recompute and Forward rely
  // on. FRows keeps the five widgets of a section so that ShapeChanged can hide the whole row.
  for (int row = 0; row < 3; ++row) {
    FRows[row][0] = new QLabel(QString("Abschnitt %1:").arg(row + 1), page2);
    for (int k = 0; k < 2; ++k) {
      auto* edit = new QLineEdit(page2);
      edit->setObjectName(editNames[row * 2 + k]);
      edit->setMaxLength(4);
      edit->setMaximumWidth(60);
      edit->setProperty("tag", row + 1);
      // The filter lets leaving a field or pressing Enter in it trigger Recompute.
      edit->installEventFilter(this);
      Edits[row * 2 + k] = edit;
    }
    FRows[row][1] = Edits[row * 2];
    FRows[row][2] = new QLabel("x", page2);
    FRows[row][3] = Edits[row * 2 + 1];
    FRows[row][4] = new QLabel("cm", page2);
    for (int c = 0; c < 5; ++c) {
      FRows[row][c]->setProperty("tag", row + 1);
      form->addWidget(FRows[row][c], row + 2, c);
    }
  }
  form->addWidget(new QLabel("Rastergröße:", page2), 5, 0);
  QuadWidthBox = new QComboBox(page2);
  QuadWidthBox->setObjectName("QuadWidthBox");
  form->addWidget(QuadWidthBox, 5, 1, 1, 4);
  auto* hint2 = new QHBoxLayout;
  hint2->addWidget(InfoIcon(page2), 0, Qt::AlignTop);
  auto* hintLbl2 = new QLabel(
      "Eine kleine Rastergröße ermöglicht eine feinere Landschaftsdarstellung, erhöht jedoch "
      "zugleich die Anforderungen an die Grafikkarte.",
      page2);
  hintLbl2->setObjectName("HintLbl2");
  hintLbl2->setWordWrap(true);
  hint2->addWidget(hintLbl2, 1);
  form->addLayout(hint2, 6, 0, 1, 5);
  form->setRowStretch(7, 1);
  p2->addLayout(form, 1);
  Preview = new TOutlinePreview(Params, page2);
  p2->addWidget(Preview, 0, Qt::AlignTop);
  PageControl->addWidget(page2);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(16, 0, 16, 0);
  buttons->addStretch(1);
  BackBtn = new QPushButton("Zurück", this);
  BackBtn->setObjectName("BackBtn");
  BackBtn->hide();
  ForwardBtn = new QPushButton("Weiter", this);
  ForwardBtn->setObjectName("ForwardBtn");
  ForwardBtn->setDefault(true);
  CancelBtn = new QPushButton("Abbrechen", this);
  CancelBtn->setObjectName("CancelBtn");
  buttons->addWidget(BackBtn);
  buttons->addWidget(ForwardBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  connect(BackBtn, &QPushButton::clicked, this, [this] { ShowPage(PageIndex - 1); });
  connect(ForwardBtn, &QPushButton::clicked, this, &TProjectPanelWindow::Forward);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // activated reports the user's choices alone, so setting an index in EditPlate or refilling the
  // grid box in Recompute does not come back here.
  connect(TypeBox, &QComboBox::activated, this, &TProjectPanelWindow::ShapeChanged);
  connect(QuadWidthBox, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) Params.GridSize = QuadWidthBox->itemData(index).toInt();
  });

  // Both calls touch widgets from all over the dialog, so they have to stay behind the
  // construction of the last one.
  ShapeChanged(psRectangle);
  ShowPage(0);
}

TProjectPanelWindow::~TProjectPanelWindow() = default;

// Hands ownership to the caller and leaves the dialog's pointer null. Call it after the dialog has
// closed, because FillList and ListSelected use the pointer without a check.
std::unique_ptr<TRRTrackParameters> TProjectPanelWindow::TakeTrackParameters() {
  return std::move(FTrackParameters);
}

void TProjectPanelWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (EditMode) {
    TypeBox->setFocus();
  } else {
    // Filling the first list cascades through the other two. EditPlate sets EditMode after
    // construction, so the lists are filled on showing and skipped for a plate alone; showing
    // again resets the filter.
    FillList(0);
    ManufacturerView->setFocus();
  }
}

// Going past the last page means finishing, and a negative index is ignored. In edit mode there is
// no way back to the track page.
void TProjectPanelWindow::ShowPage(int index) {
  if (index >= 2) return Forward();
  if (index < 0) return;
  PageIndex = index;
  PageControl->setCurrentIndex(index);
  PageTitleLbl->setText(PageTitles[index]);
  PageDescLbl->setText(PageDescriptions[index]);
  BackBtn->setVisible(index > 0 && !EditMode);
  ForwardBtn->setText(EditMode ? "Ok" : index == 1 ? "Fertig" : "Weiter");
}

// On the first page this just turns the page. On the second it brings Params up to date, asks
// about a coarser grid if need be, and accepts.
void TProjectPanelWindow::Forward() {
  if (PageIndex < 1) return ShowPage(PageIndex + 1);
  // Fields typed without Enter count too; a grid chosen for unchanged fields stays.
  const int32_t shown[6] = {Params.Length1, Params.Width1,  Params.Length2,
                            Params.Width2,  Params.Length3, Params.Width3};
  for (int i = 0; i < 6; ++i)
    if (Edits[i]->text() != QString::number(shown[i])) {
      // Recompute also replaces the grid size with its own suggestion, so it runs only if a field
      // differs from Params.
      Recompute();
      break;
    }
  // Compares with the plate as it was passed to EditPlate. On No the dialog stays open with Params
  // unchanged.
  if (EditMode && Params.GridSize > PlateParams.GridSize) {
    QMessageBox box(QMessageBox::Question, RRProjectPanelText::EnlargeCaption,
                    RRProjectPanelText::EnlargeQuestion, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return;
  }
  // The sections the shape does not use are not part of the plate.
  if (Params.Shape == psRectangle) Params.Length2 = Params.Width2 = 0;
  // The clearing has to follow Recompute, which raises each section to at least 1, and the
  // question above, whose refusal leaves the sections in use.
  if (Params.Shape != psU) Params.Length3 = Params.Width3 = 0;
  accept();
}

// Rebuilds one list from the filter and selects its first entry, which in turn rebuilds the lists
// after it.
void TProjectPanelWindow::FillList(int level) {
  QTreeWidget* view = level == 0 ? ManufacturerView : level == 1 ? TrackWidthView : TrackSystemView;
  // clear and the first insertions may change the current item; the flag keeps ListSelected from
  // reacting to a half-filled list.
  FFilling = true;
  view->clear();
  QStringList names;
  std::string name;
  for (int i = 0;; ++i) {
    const bool more = level == 0   ? FTrackParameters->NextAvailableManufacturer(i, name)
                      : level == 1 ? FTrackParameters->NextAvailableTrackWidth(i, name)
                                   : FTrackParameters->NextAvailableTrackSystem(i, name);
    if (!more) break;
    names << QString::fromStdString(name);
  }
  // Sorted before the first entry is added, so that one stays in row 0, where ListSelected expects
  // it.
  names.sort(Qt::CaseInsensitive);
  auto* top = new QTreeWidgetItem(view, {AllNames[level]});
  QFont bold = top->font(0);
  bold.setBold(true);
  top->setFont(0, bold);
  for (const QString& n : names) new QTreeWidgetItem(view, {n});
  view->resizeColumnToContents(0);
  FFilling = false;
  view->setCurrentItem(top);
  // Called directly as well, since setCurrentItem sends no signal if the entry is already current.
  ListSelected(level);
}

void TProjectPanelWindow::ListSelected(int level) {
  if (FFilling) return;
  QTreeWidget* view = level == 0 ? ManufacturerView : level == 1 ? TrackWidthView : TrackSystemView;
  QTreeWidgetItem* item = view->currentItem();
  if (!item) return;
  const std::string name =
      view->indexOfTopLevelItem(item) == 0 ? std::string() : item->text(0).toStdString();
  if (level == 0) {
    FTrackParameters->SelectManufacturer(name, true);
    // The filter has to be narrowed before the next list is read from it. FillList ends in
    // ListSelected for its own level, so a new manufacturer sets both following lists back to
    // their first entry.
    FillList(1);
  } else if (level == 1) {
    FTrackParameters->SelectTrackWidth(name, true);
    FillList(2);
  } else {
    FTrackParameters->SelectTrackSystem(name, true);
  }
}

void TProjectPanelWindow::ShapeChanged(int shape) {
  if (shape < 0 || shape > 3) return;
  const int rows = shape == psRectangle ? 1 : shape == psU ? 3 : 2;
  for (int row = 0; row < 3; ++row)
    for (QWidget* w : FRows[row]) w->setVisible(row < rows);
  Params.Shape = static_cast<uint8_t>(shape);
  // Recompute reads the fields, so they first have to show Params; the shape is stored before both
  // because it decides the limits that apply.
  ShowParams();
  Recompute();
}

void TProjectPanelWindow::ShowParams() {
  const int32_t values[6] = {Params.Length1, Params.Width1,  Params.Length2,
                             Params.Width2,  Params.Length3, Params.Width3};
  for (int i = 0; i < 6; ++i) Edits[i]->setText(QString::number(values[i]));
}

// Reads all six fields, hidden ones included, on top of the current Params, forces them into a
// possible outline and writes the result back. A field that cannot be read keeps its previous
// value.
void TProjectPanelWindow::Recompute() {
  TRRPanelParams q = Params;
  int32_t* fields[6] = {&q.Length1, &q.Width1, &q.Length2, &q.Width2, &q.Length3, &q.Width3};
  for (int i = 0; i < 6; ++i) {
    bool ok = false;
    // The user's locale comes first, then the plain form with a decimal point.
    double v = QLocale().toDouble(Edits[i]->text().trimmed(), &ok);
    if (!ok) v = QLocale::c().toDouble(Edits[i]->text().trimmed(), &ok);
    // The upper limit matters despite the four characters a field takes, since 1e9 fits in them. A
    // zero, as in the unused sections of a stored plate, is skipped here and raised to 1 at the
    // end.
    if (!ok || !std::isfinite(v) || v < 0.9 || v > 1e6) continue;
    // Halves go to the even neighbour in the default rounding mode: 12.5 becomes 12 and 13.5
    // becomes 14.
    const int32_t rounded = static_cast<int32_t>(std::nearbyint(v));
    *fields[i] = rounded < 2 ? 1 : rounded;
  }
  if (q.Shape == psLeftL || q.Shape == psRightL) {
    // The leg has to be shorter than the whole: with Length1 at 200, a Length2 of 250 becomes 199.
    if (q.Length2 >= q.Length1) q.Length2 = q.Length1 - 1;
    if (q.Width2 >= q.Width1) q.Width2 = q.Width1 - 1;
  } else if (q.Shape == psU) {
    // Both legs and a gap of at least 1 have to fit in Length1. With 100 overall and a right leg
    // of 30, a left leg of 80 becomes 69.
    if (q.Length2 >= q.Length1 - q.Length3) q.Length2 = std::max(1, q.Length1 - q.Length3 - 1);
    // The left leg took at least a centimetre: the right one gives way so both fit.
    if (q.Length3 >= q.Length1 - q.Length2) q.Length3 = std::max(1, q.Length1 - q.Length2 - 1);
    if (q.Width2 >= q.Width1) q.Width2 = q.Width1 - 1;
    // The right leg has to rise above the strip between the legs: widths 120 and 50 make it 70
    // deep, so a Width3 of 60 becomes 71.
    if (q.Width1 - q.Width2 >= q.Width3) q.Width3 = q.Width1 - q.Width2 + 1;
  }
  // A one-centimetre outline leaves no room for a leg: keep every section at least 1 cm.
  for (int32_t* f : fields) *f = std::max(*f, 1);
  Params = q;
  // Shows the corrected values, so the fields match what was stored.
  ShowParams();
  int32_t chosen = 1;
  const std::vector<int32_t> sizes = PanelGridSizes(Params, chosen);
  QuadWidthBox->clear();
  for (int32_t d : sizes) QuadWidthBox->addItem(QString("%1 cm").arg(d), d);
  QuadWidthBox->setCurrentIndex(QuadWidthBox->findData(chosen));
  // setCurrentIndex does not send activated, so the suggestion is stored here by hand. It replaces
  // a grid size picked earlier.
  Params.GridSize = chosen;
  Preview->update();
}

// PlateParams keeps the original for the question in Forward, while Params is the working copy.
void TProjectPanelWindow::EditPlate(const TRRPanelParams& params) {
  EditMode = true;
  PlateParams = params;
  Params = params;
  setWindowTitle("Bodenplatte");
  // A shape number beyond the known ones is treated as a rectangle.
  TypeBox->setCurrentIndex(params.Shape <= psU ? params.Shape : 0);
  ShapeChanged(TypeBox->currentIndex());
  // ShapeChanged has just put the suggested grid in place of the plate's own. That one is restored
  // if it is among the divisors; otherwise the suggestion stays.
  const int index = QuadWidthBox->findData(params.GridSize);
  if (index >= 0) {
    QuadWidthBox->setCurrentIndex(index);
    Params.GridSize = params.GridSize;
  }
  ShowPage(1);
}

bool TProjectPanelWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Logos && event->type() == QEvent::MouseButtonPress) {
    const int x = static_cast<QMouseEvent*>(event)->position().toPoint().x();
    // x = 200 passes 80 and 180 and stops at 250, the third name. The last entry also takes
    // presses beyond its edge.
    for (const TLogo& logo : LogoStrip)
      if (x <= logo.Right || &logo == &LogoStrip[std::size(LogoStrip) - 1]) {
        const auto found =
            ManufacturerView->findItems(QString::fromUtf8(logo.Name), Qt::MatchExactly);
        // A name the list does not offer changes nothing; otherwise selecting it refills the other
        // lists through ListSelected.
        if (!found.isEmpty()) {
          ManufacturerView->setCurrentItem(found.front());
          ManufacturerView->scrollToItem(found.front());
        }
        break;
      }
    return true;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
    if (event->type() == QEvent::FocusIn) {
      // While a field has the focus, Enter belongs to it and must not press the forward button;
      // FocusOut makes the button the default again.
      ForwardBtn->setDefault(false);
      ForwardBtn->setAutoDefault(false);
    } else if (event->type() == QEvent::FocusOut) {
      Recompute();
      ForwardBtn->setDefault(true);
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Recompute();
        edit->selectAll();
        // Swallows the key, so the dialog does not also treat it as a press of its default button.
        return true;
      }
    }
  }
  // Focus changes and other keys still have to reach the widget, or the field could not be edited.
  return QDialog::eventFilter(watched, event);
}

void TProjectPanelWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowHelpTopic(this, RRHelpTopic::ProjectMenu);
    event->accept();
    return;
  }
  // Other keys keep QDialog's behaviour, such as Escape closing the dialog.
  QDialog::keyPressEvent(event);
}
