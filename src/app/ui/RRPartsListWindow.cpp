// The parts list window.
#include "ui/RRPartsListWindow.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "KXNode.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRMainWindow.h"

namespace {

// Fills a table with the project's parts, counted by name, and hands the same list to a file
// writer or a printer. The constructor builds the list once from the project's root node and sorts
// it, and FillView copies its rows into the table. A header click reorders the list first and then
// refills the table, so the list holds the order and the table mirrors it. Save passes on the list
// itself, while Print reads texts and column widths back from the table, so FillView must have run
// before Print.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The order of the entries matters: Save takes index 1 for CSV and any other index for HTML.
constexpr const char* SaveFilter = "Webseite (*.htm *.html);;Trennzeichen-getrennt (*.csv)";

}  // namespace

TTrackListWindow::TTrackListWindow(QWidget* parent, TRRProject& project)
    : TRRDialog(parent, "Stückliste",
                "Zeigt alle im Projekt verwendeten Gleise an und bietet die Möglichkeit zum "
                "Speichern und Drucken der Stückliste.",
                RRHelpTopic::PartsList),
      FProject(project) {
  setObjectName("TrackListWindow");
  resize(640, 440);

  auto* bar = new QToolBar(this);
  bar->setObjectName("ToolBar");
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolButton1 = new QToolButton(bar);
  ToolButton1->setObjectName("ToolButton1");
  ToolButton1->setText(" Speichern ");
  ToolButton1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  ToolButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolButton2 = new QToolButton(bar);
  ToolButton2->setObjectName("ToolButton2");
  ToolButton2->setText("Drucken");
  ToolButton2->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  ToolButton2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addWidget(ToolButton1);
  bar->addWidget(ToolButton2);
  BodyLayout()->addWidget(bar);

  ListView1 = new QTableWidget(0, PartsListColumnCount, this);
  ListView1->setObjectName("ListView1");
  QStringList captions;
  // The captions are string views, which need not end in a zero, so each is converted with its
  // length.
  for (std::string_view caption : PartsListCaptions)
    captions << QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  ListView1->setHorizontalHeaderLabels(captions);
  // An edited cell would not reach FList, yet Print would take its text, so the cells stay
  // read-only.
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setShowGrid(true);
  ListView1->setWordWrap(false);
  ListView1->verticalHeader()->hide();
  // The last column takes up the spare width, and Print scales from these widths, so the printed
  // proportions follow the window's size.
  ListView1->horizontalHeader()->setStretchLastSection(true);
  ListView1->horizontalHeader()->setSectionsClickable(true);
  ListView1->setColumnWidth(0, 150);
  ListView1->setColumnWidth(1, 180);
  ListView1->setColumnWidth(2, 60);
  BodyLayout()->addWidget(ListView1, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  CloseBtn = new QPushButton("Schließen", this);
  CloseBtn->setObjectName("CloseBtn");
  buttons->addWidget(CloseBtn);
  BodyLayout()->addLayout(buttons);

  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ToolButton1, &QToolButton::clicked, this, &TTrackListWindow::Save);
  connect(ToolButton2, &QToolButton::clicked, this, &TTrackListWindow::PrintList);
  // The table's own sorting stays off. Header clicks go to FList instead, so that the saved file
  // and the table share one order.
  connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &TTrackListWindow::SortByColumn);

  // Without a root node the list is left as constructed, and the window still opens.
  if (FProject.RootNode) FList.Build(*FProject.RootNode);
  // Most used first, as after two clicks on "Anzahl".
  FList.SortForShowing();
  FillView();
}

void TTrackListWindow::FillView() {
  const auto& rows = FList.Rows();
  ListView1->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (int c = 0; c < PartsListColumnCount; ++c) {
      auto* item = new QTableWidgetItem(Q(rows[r].Cell(static_cast<TRRPartsListColumn>(c))));
      if (c == static_cast<int>(TRRPartsListColumn::Count)) item->setTextAlignment(Qt::AlignCenter);
      // The table owns the item and deletes the one it replaces, so refilling after a sort leaks
      // nothing.
      ListView1->setItem(r, c, item);
    }
  QHeaderView* header = ListView1->horizontalHeader();
  header->setSortIndicatorShown(true);
  // Set by hand after each fill, because the order comes from FList and the header does not know
  // it.
  header->setSortIndicator(static_cast<int>(FList.SortColumn()),
                           FList.Ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TTrackListWindow::SortByColumn(int column) {
  // The check keeps the cast below within the columns of the list.
  if (column < 0 || column >= PartsListColumnCount) return;
  FList.ClickColumn(static_cast<TRRPartsListColumn>(column));
  FillView();
}

TRRPartsListHeading TTrackListWindow::Heading() const {
  // The clock is read once for both parts, so date and time cannot fall on different sides of
  // midnight.
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale;
  TRRPartsListHeading heading;
  heading.FileName = FProject.FileName;
  heading.Created = (locale.toString(now.date(), QLocale::ShortFormat) + " " +
                     locale.toString(now.time(), QLocale::LongFormat))
                        .toStdString();
  return heading;
}

void TTrackListWindow::Save() {
  int filter = 0;
  QString path;
  TMainWindow* main = TMainWindow::Instance();
  // An installed FileChooser replaces the dialog. An empty path from it counts as cancelled.
  if (main && main->FileChooser) {
    path = main->FileChooser("Stückliste speichern unter", SaveFilter, true, filter);
  } else {
    QFileDialog dialog(this, "Stückliste speichern unter", QString(), SaveFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("html");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    path = dialog.selectedFiles().front();
    // The dialog reports the chosen filter as text, so its index is looked up: the CSV text gives
    // 1. A text that is not found gives -1, which leads to HTML like 0.
    filter = dialog.nameFilters().indexOf(dialog.selectedNameFilter());
  }
  if (path.isEmpty()) return;
  const TRRPartsListFormat format =
      filter == 1 ? TRRPartsListFormat::Csv : TRRPartsListFormat::Html;
  try {
    SavePartsList(path.toStdString(), format, FList, Heading());
  } catch (const std::exception& error) {
    // A failed write is reported here, and the return keeps the success message from appearing.
    TRRGlobal::HandleUnexpectedError(&error);
    return;
  }
  QMessageBox::information(this, "Stückliste",
                           QString("Stückliste erfolgreich gespeichert unter %1.").arg(path));
}

void TTrackListWindow::PrintList() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName("Stückliste");
  // Either way the printer is set up in place. A refusal or a cancelled dialog leaves before
  // anything is painted.
  if (PrinterChooser) {
    if (!PrinterChooser(printer)) return;
  } else {
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
  }
  Print(printer);
}

int TTrackListWindow::Print(QPrinter& printer) {
  printer.setDocName("Stückliste");
  QPainter painter;
  // A printer that cannot be started gives 0 pages, while an empty list still gives 1 for the
  // headings.
  if (!painter.begin(&printer)) return 0;
  // Drawing in tenths of a millimetre from the printable area's top left, y growing down.
  const double scale = printer.resolution() / 254.0;
  // An inch is 254 tenths of a millimetre, so at 600 dpi one unit is about 2.36 dots. The layout
  // below is therefore the same at any resolution.
  painter.scale(scale, scale);
  const QRectF area = printer.pageLayout().paintRect(QPageLayout::Millimeter);
  const double pageWidth = area.width() * 10, pageHeight = area.height() * 10;
  const TRRPartsListHeading heading = Heading();
  QFont font("Verdana");
  // Pixel sizes go through the painter's scale like the coordinates, so 60 means 6 mm.
  font.setPixelSize(60);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // The point is the text's baseline, which is why each line's y has the font size added to its
  // top.
  painter.drawText(QPointF(0, 60), Q(RRPartsList::Title()));
  font.setPixelSize(40);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QPointF(0, 100 + 40), Q(heading.FileName));
  painter.drawText(QPointF(0, 150 + 40),
                   QString("%1%2.").arg(QString::fromUtf8(RRPartsList::CreatedPrefix.data(),
                                                          RRPartsList::CreatedPrefix.size()),
                                        Q(heading.Created)));
  const double h = 40 * 1.5;
  double y = 270;
  // The view's column widths spread over the page width.
  double viewWidth = 0;
  for (int c = 0; c < PartsListColumnCount; ++c) viewWidth += ListView1->columnWidth(c);
  std::vector<double> widths;
  // With view columns adding up to 600 and a page 1900 units wide, a column of 150 becomes 475.
  for (int c = 0; c < PartsListColumnCount; ++c)
    widths.push_back(std::nearbyint(ListView1->columnWidth(c) * pageWidth / viewWidth));
  // Draws one row at y and moves y down by h. The callback supplies the texts, so headings and
  // data share the same boxes.
  auto row = [&](const std::function<QString(int)>& cell, bool header) {
    double x = 0;
    for (int c = 0; c < PartsListColumnCount; ++c) {
      const QRectF box(x, y, widths[c], h);
      painter.drawRect(box);
      const bool centred = header || c == static_cast<int>(TRRPartsListColumn::Count);
      painter.drawText(
          centred ? box : box.adjusted(15, 0, -15, 0),
          (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
          cell(c));
      x += widths[c];
    }
    y += h;
  };
  font.setBold(true);
  painter.setFont(font);
  row([&](int c) { return ListView1->horizontalHeaderItem(c)->text(); }, true);
  font.setBold(false);
  painter.setFont(font);
  int pages = 1;
  for (int r = 0; r < ListView1->rowCount(); ++r) {
    // Tested before drawing, so no row is split. With a page height of 2770 the data starts at 330
    // and 40 rows fit, since the next would end at 2790. Later pages start at 0 without headings
    // and hold 46.
    if (y + h > pageHeight) {
      printer.newPage();
      ++pages;
      y = 0;
    }
    row([&](int c) { return ListView1->item(r, c)->text(); }, false);
  }
  painter.end();
  return pages;
}
