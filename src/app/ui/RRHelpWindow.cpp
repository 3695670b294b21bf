// The help window: contents from "Inhalt.txt", search over every page, the page in a browser.
#include "ui/RRHelpWindow.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "project/RRGlobal.h"
#include "shared/RRConst.h"

namespace {

// Shows the installed help pages in one dialog with a contents tree, a search list and a browser,
// joined by topic strings, which are paths relative to HelpFolder(). Tree entries and search hits
// carry their topic in Qt::UserRole, and a click hands it to ShowTopic, which loads the page and
// marks it in the tree. Other windows come in through ShowHelpTopic. It keeps the single window in
// GHelpWindow, a QPointer that turns null by itself once the dialog is closed and deleted.
QPointer<THelpWindow> GHelpWindow;

QString PageTitle(const QString& html, const QString& fallback) {
  // The dot does not match a line break, so a title spread over two lines counts as missing and
  // the fallback is used.
  static const QRegularExpression title("<title>(.*)</title>",
                                        QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = title.match(html);
  return match.hasMatch() ? match.captured(1).trimmed() : fallback;
}

QString ReadText(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty text: LoadContents then builds an empty tree.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

QString HelpFolder() {
  TRRGlobal* global = TRRGlobal::Instance();
  // The parts are joined as they stand, so each folder must end with '/'. applicationDirPath()
  // returns none, hence the one added here.
  const QString program = global ? QString::fromStdString(global->ProgramFolder)
                                 : QApplication::applicationDirPath() + "/";
  return program + RRConst::ResourceFolder + RRConst::HelpFolder;
}

QStringList HelpTopicsOpened() {
  using namespace RRHelpTopic;
  return {Contents, FirstTrackPlan, FirstTrain,  TrackSolution, PartsList, EventManager,
          Event,    Installation,   ProjectMenu, Print,         Update};
}

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("HelpWindow");
  setWindowTitle(QString("%1 - Hilfe").arg(RRConst::ProductName));
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  resize(900, 620);
  auto* layout = new QHBoxLayout(this);
  auto* splitter = new QSplitter(this);
  layout->addWidget(splitter);

  auto* tabs = new QTabWidget(splitter);
  tabs->setObjectName("HelpTabs");
  FContents = new QTreeWidget(tabs);
  FContents->setObjectName("ContentsTree");
  FContents->header()->hide();
  tabs->addTab(FContents, "Inhalt");

  auto* searchPage = new QWidget(tabs);
  auto* searchLayout = new QVBoxLayout(searchPage);
  auto* searchRow = new QHBoxLayout();
  FSearchEdit = new QLineEdit(searchPage);
  FSearchEdit->setObjectName("SearchEdit");
  auto* searchBtn = new QPushButton("Suchen", searchPage);
  searchBtn->setObjectName("SearchBtn");
  searchRow->addWidget(FSearchEdit);
  searchRow->addWidget(searchBtn);
  searchLayout->addLayout(searchRow);
  FResults = new QListWidget(searchPage);
  FResults->setObjectName("ResultList");
  searchLayout->addWidget(FResults);
  tabs->addTab(searchPage, "Suchen");

  FBrowser = new QTextBrowser(splitter);
  FBrowser->setObjectName("HelpBrowser");
  FBrowser->setOpenExternalLinks(true);
  splitter->addWidget(tabs);
  splitter->addWidget(FBrowser);
  // Index 1 is the browser: it takes the extra width when the window grows.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 640});

  connect(FContents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    const QString topic = item->data(0, Qt::UserRole).toString();
    // Headings without a page carry an empty topic, and clicking them does nothing.
    if (!topic.isEmpty()) ShowTopic(topic);
  });
  auto search = [this] { Search(FSearchEdit->text()); };
  connect(FSearchEdit, &QLineEdit::returnPressed, this, search);
  connect(searchBtn, &QPushButton::clicked, this, search);
  connect(FResults, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { ShowTopic(item->data(Qt::UserRole).toString()); });
  connect(FResults, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ShowTopic(item->data(Qt::UserRole).toString()); });
  LoadContents();
}

// One line per entry: two spaces of indent per level, the title, '|', the topic (may be empty
// for a heading without a page).
void THelpWindow::LoadContents() {
  FContents->clear();
  const QStringList lines = ReadText(HelpFolder() + "Inhalt.txt").split('\n');
  // The chain of open entries, one per level. With indents 0, 2, 4, 2 the levels are 0, 1, 2, 1:
  // the fourth line cuts the chain from three entries to one and becomes a second child of the
  // first line.
  std::vector<QTreeWidgetItem*> parents;
  for (QString line : lines) {
    line.remove('\r');
    if (line.trimmed().isEmpty()) continue;
    int indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    // An odd indent rounds down, so three spaces are level 1. A line indented too deeply simply
    // becomes a child of the line before it.
    const int level = indent / 2;
    const QStringList parts = line.trimmed().split('|');
    while (static_cast<int>(parents.size()) > level) parents.pop_back();
    auto* item =
        parents.empty() ? new QTreeWidgetItem(FContents) : new QTreeWidgetItem(parents.back());
    item->setText(0, parts.value(0));
    // value() gives an empty string where the line has no '|', which makes the entry a heading.
    item->setData(0, Qt::UserRole, parts.value(1).trimmed());
    parents.push_back(item);
  }
  FContents->expandAll();
}

void THelpWindow::ShowTopic(const QString& topic) {
  const QString path = HelpFolder() + topic;
  // An empty topic names the folder itself, which is not a file, so it ends here too. The tree
  // keeps its previous mark.
  if (!QFileInfo(path).isFile()) {
    FBrowser->setHtml(QString("<h1>Seite nicht gefunden</h1><p>Die Hilfeseite \"%1\" ist in "
                              "dieser Installation nicht vorhanden.</p>")
                          .arg(topic.toHtmlEscaped()));
    return;
  }
  FBrowser->setSource(QUrl::fromLocalFile(path));
  // Mark the topic in the contents.
  for (QTreeWidgetItemIterator it(FContents); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toString() == topic) {
      // Setting the current item does not raise itemClicked, so ShowTopic is not entered again.
      FContents->setCurrentItem(*it);
      break;
    }
}

QString THelpWindow::CurrentTopic() const {
  const QString path = FBrowser->source().toLocalFile();
  const QString folder = HelpFolder();
  // A page outside the help folder is returned with its full path.
  return path.startsWith(folder) ? path.mid(folder.size()) : path;
}

void THelpWindow::Search(const QString& text) {
  FResults->clear();
  const QStringList words = text.simplified().split(' ', Qt::SkipEmptyParts);
  // A blank query leaves the list empty, without the line for no hits.
  if (words.isEmpty()) return;
  const QString folder = HelpFolder();
  QStringList files;
  for (QDirIterator it(folder, {"*.htm"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    files << it.next();
  // The iterator promises no order; sorting by path keeps the result list stable.
  files.sort();
  for (const QString& file : files) {
    const QString html = ReadText(file);
    QTextDocument document;
    document.setHtml(html);
    // The words are looked up in the rendered text, so tag names do not match and entities are
    // already turned into letters.
    const QString plain = document.toPlainText();
    bool all = true;
    for (const QString& word : words) all = all && plain.contains(word, Qt::CaseInsensitive);
    if (!all) continue;
    auto* item = new QListWidgetItem(PageTitle(html, QFileInfo(file).baseName()), FResults);
    // Cutting off the folder leaves the topic in the form ShowTopic expects.
    item->setData(Qt::UserRole, file.mid(folder.size()));
  }
  if (FResults->count() == 0) {
    auto* none = new QListWidgetItem("Keine Treffer.", FResults);
    // Without flags the line can't be selected like a hit.
    none->setFlags(Qt::NoItemFlags);
  }
}

THelpWindow* ShowHelpTopic(QWidget* from, const QString& topic) {
  // A help window belongs to the window that asked, so that it stays usable above a modal dialog.
  QWidget* owner = from ? from->window() : QApplication::activeWindow();
  if (GHelpWindow && GHelpWindow->parentWidget() != owner) {
    delete GHelpWindow;
    GHelpWindow = nullptr;
  }
  if (!GHelpWindow) {
    GHelpWindow = new THelpWindow(owner);
    GHelpWindow->setAttribute(Qt::WA_DeleteOnClose);
  }
  GHelpWindow->ShowTopic(topic.isEmpty() ? QString(RRHelpTopic::Contents) : topic);
  GHelpWindow->show();
  GHelpWindow->raise();
  return GHelpWindow;
}
