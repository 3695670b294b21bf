// The main window: its action table, menus, bars, view and the project operations behind them.
#include "ui/RRMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "KXConfiguration.h"
#include "KXEngine.h"
#include "KXImage.h"
#include "KXNode.h"
#include "KXRenderCore.h"
#include "KXStream.h"
#include "core/RRClipboard.h"
#include "core/RRDatabase.h"
#include "core/RREntity.h"
#include "core/RREntityClass.h"
#include "core/RREntityGroup.h"
#include "project/RRGlobal.h"
#include "scenery/RRLight.h"
#include "scenery/RRPanel.h"
#include "shared/RRConst.h"
#include "track/RRTrack.h"
#include "track/RRTrackParameters.h"
#include "ui/RRAboutWindow.h"
#include "ui/RREntityMenu.h"
#include "ui/RREventWindow.h"
#include "ui/RRHelpWindow.h"
#include "ui/RROptionsWindow.h"
#include "ui/RRPartsListWindow.h"
#include "ui/RRPrintWindow.h"
#include "ui/RRProjectMenu.h"
#include "ui/RRProjectPanelWindow.h"
#include "ui/RRProjectRuler.h"
#include "ui/RRSelectionWindow.h"
#include "ui/RRTrackSolutionWindow.h"
#include "ui/RRUpdateWindow.h"
#include "ui/RRViewWidget.h"
#include "ui/RRWelcomeWindow.h"
#include "view/RRCamera.h"
#include "view/RRTransformationModifier.h"

namespace {

// Runs the main window over one TRRProject: a table of action descriptions becomes QActions, menus
// and a tool bar, and the centre shows either a background picture or the project view. A
// triggered action reaches its handler through a try block that reports exceptions; UpdateUI and
// UpdateLayout then bring title, enabled states, check marks and bars into line with the project.
// The project calls back through FProject.UI about selection, hovering, cameras and progress.
// Start-up runs in steps: constructor, first show, deferred start, wait for the catalog, opening a
// project.
TMainWindow* GMainWindow = nullptr;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The history's and the clipboard's view of a Qt action.
class TQtAction : public IRRAction {
 public:
  // The adapter does not own the action. The window is the action's parent, and Qt frees children
  // after the window's own members, so the adapters in FActionAdapters are gone first.
  explicit TQtAction(QAction* action) : FAction(action) {}
  void SetEnabled(bool enabled) override { FAction->setEnabled(enabled); }
  void SetCaption(const std::string& caption) override { FAction->setText(Q(caption)); }

 private:
  QAction* FAction;
};

// The picture shown while no project is open: the product on a sky that fades into the ground.
class TBackground : public QWidget {
 public:
  explicit TBackground(QWidget* parent) : QWidget(parent) { setObjectName("Background"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient sky(0, 0, 0, height());
    sky.setColorAt(0, QColor(0xC8, 0xE1, 0xFA));
    sky.setColorAt(0.62, QColor(0xF2, 0xF6, 0xFA));
    // The stops at 0.62 and 0.63 lie so close together that sky turns to ground at a sharp
    // horizon; in a window 1000 pixels high the change takes 10.
    sky.setColorAt(0.63, QColor(0x7A, 0x9A, 0x5A));
    sky.setColorAt(1, QColor(0x4E, 0x6E, 0x3A));
    painter.fillRect(rect(), sky);
    // A stretch of track across the ground: sleepers and two rails.
    const int y = height() * 3 / 4;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8A, 0x80, 0x74));
    // Painted from the bottom up: bed, sleepers, rails. All are centred on y: the bed is 44 pixels
    // high, the sleepers 36, and the rails cover y - 12 to y - 8 and y + 8 to y + 12.
    painter.drawRect(0, y - 22, width(), 44);
    painter.setBrush(QColor(0x5A, 0x3E, 0x2A));
    // A sleeper of 12 pixels every 24 leaves gaps as wide as the sleepers.
    for (int x = 0; x < width(); x += 24) painter.drawRect(x, y - 18, 12, 36);
    painter.setBrush(QColor(0x9C, 0x9C, 0xA4));
    painter.drawRect(0, y - 12, width(), 4);
    painter.drawRect(0, y + 8, width(), 4);
    QFont font = painter.font();
    // The size follows the window height with a floor of 14 points: a height of 560 gives 40,
    // while 140 would give 10 and is raised to 14.
    font.setPointSize(std::max(14, height() / 14));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x20, 0x40, 0x70));
    painter.drawText(QRect(0, height() / 5, width(), height() / 4), Qt::AlignCenter,
                     RRConst::ProductName);
    font.setPointSize(std::max(10, height() / 36));
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, height() / 5 + height() / 6, width(), height() / 8), Qt::AlignCenter,
                     RRConst::PublisherName);
  }
};

// The path shortened in the middle to at most width characters, the way the system compacts
// paths for menus.
QString CompactPath(const QString& path, int width) {
  if (path.size() <= width) return path;
  // Three characters go to the dots, so width must be at least 3. An odd rest favours the front:
  // width 10 keeps 7, four in front and three behind. The recent menu passes 69, which leaves 33
  // on either side.
  const int keep = width - 3;
  const int tail = keep / 2;
  return path.left(keep - tail) + "..." + path.right(tail);
}

}  // namespace

const std::vector<TRRActionInfo>& TMainWindow::ActionTable() {
  using R = TRRActionRule;
  using W = TMainWindow;
  // A row holds object name, category, caption, shortcut, hint, handler, enabling rule and, where
  // given, the checkable flag. The name is the key by which Action() finds the action for menus,
  // tool bar and state updates, so renaming a row means renaming it there too.
  static const std::vector<TRRActionInfo> table = {
      {"NewProjectActn", "Datei", "&Neues Projekt...", "Ctrl+N",
       "Erzeugt ein neues Eisenbahnprojekt", &W::NewProjectActnExecute, R::Always},
      {"OpenProjectActn", "Datei", "Projekt &öffnen...", "Ctrl+O",
       "Öffnet ein vorhandenes Eisenbahnprojekt", &W::OpenProjectActnExecute, R::Always},
      {"SaveProjectActn", "Datei", "Projekt &speichern", "Ctrl+S",
       "Speichert das geöffnete Projekt auf der Festplatte ab", &W::SaveProjectActnExecute,
       R::ProjectOpen},
      {"SaveProjectAsActn", "Datei", "Projekt speichern &unter...", "",
       "Speichert das geöffnete Projekt auf der Festplatte unter einem neuen Dateinamen ab",
       &W::SaveProjectAsActnExecute, R::ProjectOpen},
      {"CloseProjectActn", "Datei", "Projekt s&chließen", "", "", &W::CloseProjectActnExecute,
       R::Always},
      {"ImportActn", "Datei", "Importieren...", "",
       "Importiert eine externe Objektdatei in das aktuelle Projekt", &W::ImportActnExecute,
       R::ProjectOpen},
      {"ExportActn", "Datei", "Exportieren...", "",
       "Exportiert die aktuelle Selektion in eine Datei", &W::ExportActnExecute, R::Selection},
      {"ShowTrackListActn", "Datei", "Stückliste...", "",
       "Zeigt eine Stückliste der im Projekt vorhandenen Gleise an", &W::ShowTrackListActnExecute,
       R::ProjectOpen},
      {"PrintActn", "Datei", "Drucken...", "",
       "Öffnet einen Dialog zum Drucken der aktuellen Ansicht", &W::PrintActnExecute,
       R::ProjectOpen},
      {"ExitActn", "Datei", "&Beenden", "", "Beendet den 3D-Trassimo", &W::ExitActnExecute,
       R::Always},
      {"UndoActn", "Bearbeiten", "Rückgängig", "Ctrl+Z", "Widerruft die letzte Aktion",
       &W::UndoActnExecute, R::History},
      {"RedoActn", "Bearbeiten", "Wiederholen", "Ctrl+Shift+Z",
       "Stellt die letzte Aktion wieder her", &W::RedoActnExecute, R::History},
      {"CutActn", "Bearbeiten", "Ausschneiden", "Ctrl+X",
       "Schneidet die Selektion aus und kopiert sie in die Zwischenablage", &W::CutActnExecute,
       R::Selection},
      {"CopyActn", "Bearbeiten", "Kopieren", "Ctrl+C",
       "Kopiert die Selektion in die Zwischenablage", &W::CopyActnExecute, R::Selection},
      {"PasteActn", "Bearbeiten", "Einfügen", "Ctrl+V",
       "Fügt den Inhalt der Zwischenablage in das Projekt ein", &W::PasteActnExecute, R::Clipboard},
      {"DeleteActn", "Bearbeiten", "Löschen", "Del", "Löscht die Selektion", &W::DeleteActnExecute,
       R::Selection},
      {"GroupActn", "Bearbeiten", "Gruppieren", "Ctrl+G",
       "Fügt die Selektion zu einer festen Gruppe zusammen", &W::GroupActnExecute, R::Selection},
      {"ReleaseGroupActn", "Bearbeiten", "Gruppe auflösen", "Ctrl+U",
       "Löst die selektierte Gruppe auf", &W::ReleaseGroupActnExecute, R::Selection},
      {"SelectActn", "Bearbeiten", "Selektieren...", "F3",
       "Ruft einen Dialog zur Selektion konkreter Objekte auf", &W::SelectActnExecute,
       R::ProjectOpen},
      {"SelectAllActn", "Bearbeiten", "Alles selektieren", "Ctrl+A",
       "Selektiert alle Objekte im Projekt", &W::SelectAllActnExecute, R::ProjectOpen},
      {"CenterActn", "Ansicht", "Zentrieren", "Return",
       "Zentriert die aktuelle Ansicht auf die Selektion", &W::CenterActnExecute, R::Selection},
      {"SetNightActn", "Ansicht", "Nachtmodus", "", "Schaltet zwischen dem Tag- und Nachtmodus um",
       &W::SetNightActnExecute, R::ProjectOpen, true},
      {"ShowToolbarActn", "Ansicht", "Werkzeugleiste", "F9",
       "Blendet die Werkzeugleiste ein oder aus", &W::ShowToolbarActnExecute, R::ProjectOpen, true},
      {"ShowProjectMenuActn", "Ansicht", "Projektmenü", "F10",
       "Blender das Projektmenü ein oder aus", &W::ShowProjectMenuActnExecute, R::ProjectOpen,
       true},
      {"ShowStatusBarActn", "Ansicht", "Statusleiste", "F11", "Blendet die Statusbar ein oder aus",
       &W::ShowStatusBarActnExecute, R::ProjectOpen, true},
      {"FullscreenActn", "Ansicht", "Vollbild", "F12",
       "Blendet das Projekt bildschirmfüllend ein oder aus", &W::FullscreenActnExecute,
       R::ProjectOpen, true},
      {"OptionsActn", "Extras", "Einstellungen...", "",
       "Öffnet einen Dialog zur Konfiguration globaler Programmeinstellungen",
       &W::OptionsActnExecute, R::Always},
      {"AnimationsActn", "Extras", "Animationen", "F5", "Startet bzw. stoppt alle Animationen",
       &W::AnimationsActnExecute, R::Always, true},
      {"SoundsActn", "Extras", "Geräusche", "F6",
       "Aktiviert bzw. deaktiviert alle Fahrgeräusche der Loks", &W::SoundsActnExecute, R::Always,
       true},
      {"ShowEventManagerActn", "Extras", "Ereignisverwaltung...", "Ctrl+E",
       "Öffnet einen Dialog zur Verwaltung der Ereignisse im Projekt",
       &W::ShowEventManagerActnExecute, R::ProjectOpen},
      {"ShowTrackSolutionActn", "Extras", "Gleislösung...", "Ctrl+L",
       "Berechnet eine mögliche Verbindung zwischen zwei selektierten Gleisen",
       &W::ShowTrackSolutionActnExecute, R::ProjectOpen},
      {"ScreenToClipboardActn", "Extras", "Foto in Zwischenablage kopieren", "",
       "Kopiert die aktuelle Ansicht in die Zwischenablage", &W::ScreenToClipboardActnExecute,
       R::ProjectOpen},
      {"ScreenToFileActn", "Extras", "Foto speichern unter...", "",
       "Speichert die aktuelle Ansicht in einer Bilddatei ab", &W::ScreenToFileActnExecute,
       R::ProjectOpen},
      {"AutoTerrainAlignActn", "", "Automatische Terrainanpassung", "",
       "Aktiviert/Deaktiviert die automatische Höhenanpassung von Objekten an die darunterliegende "
       "Bodenplatte",
       &W::AutoTerrainAlignActnExecute, R::ProjectOpen, true},
      {"ShowHelpActn", "Hilfe", "Hilfethemen", "F1", "", &W::ShowHelpActnExecute, R::Always},
      {"WelcomeWindowActn", "Hilfe", "&Willkommensseite", "", "", &W::WelcomeWindowActnExecute,
       R::Always},
      {"VelmoraActn", "Hilfe", "Velmora", "", RRGlobalText::WebPage, &W::VelmoraActnExecute,
       R::Always},
      {"ContactActn", "Hilfe", "Kontakt", "", RRGlobalText::ContactMail, &W::ContactActnExecute,
       R::Always},
      {"HotlineActn", "Hilfe", "Hotline / technische Fragen", "", RRGlobalText::SupportMail,
       &W::HotlineActnExecute, R::Always},
      {"ShowUpdateWindowActn", "Hilfe", "3D-Trassimo 10.0 aktualisieren...", "",
       "Sucht im Internet nach einer neuen Programmversion und aktualisiert den Trassimo",
       &W::ShowUpdateWindowActnExecute, R::Always},
      {"ShowAboutWindowActn", "Hilfe", "Ü&ber 3D-Trassimo 10.0", "", "",
       &W::ShowAboutWindowActnExecute, R::Always},
  };
  return table;
}

TMainWindow* TMainWindow::Instance() {
  return GMainWindow;
}

TMainWindow::TMainWindow(TRRProject& project, QWidget* parent)
    : QMainWindow(parent), FProject(project) {
  // Set before the view and the bars are built, so that Instance() already answers while they are
  // being made.
  GMainWindow = this;
  setObjectName("MainWindow");
  setMinimumSize(790, 550);
  resize(784, 564);
  FProject.UI = this;

  FCentral = new QStackedWidget(this);
  FBackground = new TBackground(FCentral);
  FViewArea = new QWidget(FCentral);
  FViewArea->setObjectName("ViewArea");
  auto* areaLayout = new QVBoxLayout(FViewArea);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  FView = new TRRViewWidget(FProject, FViewArea);
  areaLayout->addWidget(FView);
  // The ruler is not part of the layout: UpdateLayout sets its bounds and makes room for it with
  // margins.
  FRuler = new TRRProjectRuler(FProject, *FView, FViewArea);
  FCentral->addWidget(FBackground);
  FCentral->addWidget(FViewArea);
  setCentralWidget(FCentral);
  connect(FView, &TRRViewWidget::FrameRate, this, &TMainWindow::ShowFrameRate);

  auto* bar = new QStatusBar(this);
  bar->setObjectName("StatusBar");
  setStatusBar(bar);
  FHoverPanel = new QLabel(bar);
  FHoverPanel->setObjectName("HoverPanel");
  FHoverPanel->setMinimumWidth(200);
  FFrameRatePanel = new QLabel(bar);
  FFrameRatePanel->setObjectName("FrameRatePanel");
  FFrameRatePanel->setMinimumWidth(80);
  // Permanent widgets stay visible while the status tips of the actions are shown in the same bar.
  bar->addPermanentWidget(FHoverPanel);
  bar->addPermanentWidget(FFrameRatePanel);

  // Must run before BuildMenus, which looks its actions up by name.
  BuildActions();
  BuildMenus();

  FRedrawTimer = new QTimer(this);
  // 40 milliseconds allow at most 25 ticks a second. The timer is only set up here; UpdateUI
  // starts it once a project is open.
  FRedrawTimer->setInterval(40);
  connect(FRedrawTimer, &QTimer::timeout, this, &TMainWindow::Tick);

  if (TRRGlobal* global = TRRGlobal::Instance())
    global->UnitsChanged = [] {
      // The callback captures nothing and asks for the window when called, because it stays in
      // TRRGlobal after this window is gone.
      if (TMainWindow* window = Instance(); window && window->FProjectMenu)
        window->FProjectMenu->UnitsChanged();
    };
  // Keys typed into a one-line field (Del, Enter, Ctrl+C) are the field's, not the actions'.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!FProject.IsOpen) return;
    // now is null when the focus leaves the application. That counts as no field, so the shortcuts
    // are set back from the table.
    const bool field = qobject_cast<QLineEdit*>(now) != nullptr;
    for (const TRRActionInfo& info : ActionTable())
      Action(info.Name)->setShortcut(field || !*info.Shortcut
                                         ? QKeySequence()
                                         : QKeySequence(QString::fromUtf8(info.Shortcut)));
  });
  // With true, only the window state is set and nothing is shown yet; showing is left to the
  // creator of the window.
  RestorePlacement(true);
  // Usable only once the deferred start ran.
  setEnabled(false);
  UpdateUI();
}

TMainWindow::~TMainWindow() {
  // In full screen the placement was already stored on entering, and storing it now would record
  // the full-screen state instead.
  if (FViewMode == 0) StorePlacement();
  // Closed while UI still points here, so that calls made during closing find a living window.
  // Only then is the link cut.
  FProject.CloseProject();
  FProject.UI = nullptr;
  // Another window may have taken the place since; its pointer must not be cleared.
  if (GMainWindow == this) GMainWindow = nullptr;
}

// A linear search by object name that returns null for an unknown name. Callers such as UpdateUI
// use the result directly, so the names they pass must be in ActionTable.
QAction* TMainWindow::Action(const char* name) const {
  for (QAction* action : FActions)
    if (action->objectName() == name) return action;
  return nullptr;
}

void TMainWindow::BuildActions() {
  for (const TRRActionInfo& info : ActionTable()) {
    auto* action = new QAction(QString::fromUtf8(info.Caption), this);
    action->setObjectName(info.Name);
    action->setProperty("category", QString::fromUtf8(info.Category));
    // An empty string in the table means no shortcut.
    if (*info.Shortcut) action->setShortcut(QKeySequence(QString::fromUtf8(info.Shortcut)));
    action->setStatusTip(QString::fromUtf8(info.Hint));
    // An action without a hint shows its caption as the tool tip.
    action->setToolTip(QString::fromUtf8(*info.Hint ? info.Hint : info.Caption));
    action->setCheckable(info.Checkable);
    // Shortcuts of the view act while the focus is anywhere in the window.
    action->setShortcutContext(Qt::WindowShortcut);
    // The lambda takes a copy of the member pointer, so it does not depend on the loop's
    // reference.
    const auto handler = info.Handler;
    connect(action, &QAction::triggered, this, [this, handler] {
      // Exceptions must not travel through Qt's signal delivery. Handlers may therefore throw a
      // std::exception, which ends here and is handed to the error handler.
      try {
        (this->*handler)();
      } catch (const std::exception& error) {
        TRRGlobal::HandleUnexpectedError(&error);
      }
    });
    // Added to the window as well as to the menus, so that the shortcuts still work while the menu
    // bar is hidden, as it can be in full screen.
    addAction(action);
    FActions.push_back(action);
  }
  QStyle* s = style();
  Action("NewProjectActn")->setIcon(s->standardIcon(QStyle::SP_FileIcon));
  Action("OpenProjectActn")->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
  Action("SaveProjectActn")->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
  Action("UndoActn")->setIcon(s->standardIcon(QStyle::SP_ArrowBack));
  Action("RedoActn")->setIcon(s->standardIcon(QStyle::SP_ArrowForward));
  Action("DeleteActn")->setIcon(s->standardIcon(QStyle::SP_TrashIcon));
  Action("ShowHelpActn")->setIcon(s->standardIcon(QStyle::SP_DialogHelpButton));
  // The order of the adapters is fixed: 0 undo, 1 redo, 2 paste. UndoAction, RedoAction and
  // PasteAction fetch them by these positions.
  for (const char* name : {"UndoActn", "RedoActn"})
    FActionAdapters.push_back(std::make_unique<TQtAction>(Action(name)));
  FActionAdapters.push_back(std::make_unique<TQtAction>(Action("PasteActn")));
}

void TMainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MenuBar");
  // An empty name in the list stands for a separator.
  auto add = [this](QMenu* menu, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (!*name)
        menu->addSeparator();
      else
        menu->addAction(Action(name));
    }
  };
  FFileMenu = bar->addMenu("&Datei");
  FFileMenu->setObjectName("FileMenu");
  FFileMenu->addAction(Action("NewProjectActn"));
  FFileMenu->addAction(Action("OpenProjectActn"));
  FRecentMenu = FFileMenu->addMenu("Zuletzt verwendet");
  FRecentMenu->setObjectName("RecentMenu");
  // The entries are made once and reused: UpdateUI fills in their texts and hides those not
  // needed. The captured i is the position in RecentProjects at the time of the click.
  for (int i = 0; i < TRRGlobal::MaxRecent; ++i) {
    QAction* entry = FRecentMenu->addAction(QString());
    entry->setObjectName(QString("RecentProjectMenu%1").arg(i));
    connect(entry, &QAction::triggered, this, [this, i] {
      try {
        RecentProjectClick(i);
      } catch (const std::exception& error) {
        TRRGlobal::HandleUnexpectedError(&error);
      }
    });
    FRecentActions.push_back(entry);
  }
  add(FFileMenu, {"", "SaveProjectActn", "SaveProjectAsActn", "CloseProjectActn", "", "ImportActn",
                  "ExportActn", "", "ShowTrackListActn", "PrintActn", "", "ExitActn"});
  FEditMenu = bar->addMenu("&Bearbeiten");
  FEditMenu->setObjectName("EditMenu");
  add(FEditMenu, {"UndoActn", "RedoActn", "", "CutActn", "CopyActn", "PasteActn", "DeleteActn", "",
                  "GroupActn", "ReleaseGroupActn", "", "SelectActn", "SelectAllActn"});
  FViewMenu = bar->addMenu("&Ansicht");
  FViewMenu->setObjectName("ViewMenu");
  // Left empty here; UpdateCameraMenu fills it from the cameras of the open project.
  FCameraMenu = FViewMenu->addMenu("Kameras");
  FCameraMenu->setObjectName("CameraMenu");
  add(FViewMenu, {"CenterActn", "", "SetNightActn", "", "ShowToolbarActn", "ShowProjectMenuActn",
                  "ShowStatusBarActn", "", "FullscreenActn"});
  QMenu* extras = bar->addMenu("&Extras");
  extras->setObjectName("ExtrasMenu");
  add(extras, {"OptionsActn", "AnimationsActn", "SoundsActn", "", "ShowEventManagerActn",
               "ShowTrackSolutionActn", ""});
  QMenu* photo = extras->addMenu("Bildschirmfoto");
  photo->setObjectName("ScreenshotMenu");
  add(photo, {"ScreenToClipboardActn", "ScreenToFileActn"});
  QMenu* help = bar->addMenu("&Hilfe");
  help->setObjectName("HelpMenu");
  add(help, {"ShowHelpActn", "WelcomeWindowActn", "", "VelmoraActn", "ContactActn", "HotlineActn",
             "", "ShowUpdateWindowActn", "", "ShowAboutWindowActn"});

  FToolBar = addToolBar("Werkzeugleiste");
  FToolBar->setObjectName("ToolBar");
  FToolBar->setMovable(false);
  FToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  for (const char* name : {"NewProjectActn",
                           "OpenProjectActn",
                           "SaveProjectActn",
                           "",
                           "PrintActn",
                           "",
                           "UndoActn",
                           "RedoActn",
                           "",
                           "CutActn",
                           "CopyActn",
                           "PasteActn",
                           "",
                           "GroupActn",
                           "ReleaseGroupActn",
                           "",
                           "SetNightActn",
                           "",
                           "OptionsActn",
                           "AnimationsActn",
                           "SoundsActn",
                           "",
                           "AutoTerrainAlignActn"}) {
    if (!*name)
      FToolBar->addSeparator();
    else
      FToolBar->addAction(Action(name));
  }
}

void TMainWindow::UpdateUI() {
  TRRGlobal* global = TRRGlobal::Instance();
  const bool open = FProject.IsOpen;
  // A project without a file name gets the title for new projects. arg() with three arguments
  // fills the marks in one pass, so a file name containing %1 is not mistaken for a mark.
  if (open && !FProject.FileName.empty())
    setWindowTitle(QString("%1 %2 - %3")
                       .arg(RRConst::PublisherName, RRConst::ProductName, Q(FProject.FileName)));
  else if (open)
    setWindowTitle(
        QString("%1 %2 - %3")
            .arg(RRConst::PublisherName, RRConst::ProductName, RRMainWindowText::NewProjectTitle));
  else
    setWindowTitle(QString("%1 %2").arg(RRConst::PublisherName, RRConst::ProductName));

  for (const TRRActionInfo& info : ActionTable()) {
    QAction* action = Action(info.Name);
    switch (info.Rule) {
      case TRRActionRule::Always:
        action->setEnabled(true);
        break;
      case TRRActionRule::ProjectOpen:
        action->setEnabled(open);
        break;
      case TRRActionRule::History:
        // Switched off first; with an open project the history then sets the state itself through
        // the action adapters.
        action->setEnabled(false);
        if (open && FProject.History) FProject.History->UpdateActions();
        break;
      case TRRActionRule::Clipboard:
        // Pasting needs an open project and a clipboard that has something to describe.
        action->setEnabled(open && global && global->Clipboard && global->Clipboard->Description());
        break;
      // Left alone here, since these actions depend on the kind of entity selected;
      // UpdateEditActions sets them further down.
      case TRRActionRule::Selection:
        break;
    }
  }
  // Every newly made or opened project starts without terrain alignment.
  Action("AutoTerrainAlignActn")->setChecked(TRRTransformationModifier::AutoTerrainAlign);
  // The recent menu.
  for (QAction* entry : FRecentActions) entry->setVisible(false);
  const size_t count = global ? global->RecentProjects.size() : 0;
  FRecentMenu->menuAction()->setVisible(count > 0);
  for (size_t i = 0; i < count && i < FRecentActions.size(); ++i) {
    // The first entry reads "&1" and then the path, so its digit is also its access key.
    FRecentActions[i]->setText(
        QString("&%1 %2").arg(i + 1).arg(CompactPath(Q(global->RecentProjects[i]), 69)));
    FRecentActions[i]->setVisible(true);
  }
  FEditMenu->menuAction()->setVisible(open);
  FViewMenu->menuAction()->setVisible(open);
  // Check marks.
  const auto* light = open && FProject.EntityManager
                          ? dynamic_cast<TRRLight*>(FProject.EntityManager->Light)
                          : nullptr;
  // setChecked does not raise triggered, the signal the handlers are connected to, so showing a
  // state here does not run an action.
  Action("SetNightActn")->setChecked(light && light->ParameterIndex > 0);
  // Without a TRRGlobal, animations and sounds count as switched on.
  Action("AnimationsActn")->setChecked(!global || global->Animations);
  Action("SoundsActn")->setChecked(!global || global->SoundEnabled);
  UpdateEditActions(open && FProject.EntityManager ? FProject.EntityManager->Selection : nullptr);
  // Comes before UpdateLayout, which sets the visibility of the project menu and therefore needs
  // it to exist.
  UpdateProjectMenu();
  UpdateCameraMenu();
  UpdateLayout();
  FCentral->setCurrentWidget(open ? FViewArea : FBackground);
  if (open) ApplySettingsToProject(FProject);
  // Besides the normal start this also gets the timer going again after Tick has stopped it
  // because of an error.
  if (open)
    FRedrawTimer->start();
  else
    FRedrawTimer->stop();
}

void TMainWindow::UpdateEditActions(TRREntity* entity) {
  // System entities can be selected and centred, but not exported, cut, copied or deleted.
  const bool changeable = entity && !entity->IsSystemEntity();
  for (const char* name : {"ExportActn", "CutActn", "CopyActn", "DeleteActn"})
    Action(name)->setEnabled(changeable);
  // Grouping needs a selection group and releasing needs a static group, so a single plain entity
  // offers neither. With nothing selected the casts give null and every action here is off.
  Action("GroupActn")->setEnabled(dynamic_cast<TRRSelectionGroup*>(entity) != nullptr);
  Action("ReleaseGroupActn")->setEnabled(dynamic_cast<TRRStaticGroup*>(entity) != nullptr);
  Action("CenterActn")->setEnabled(entity != nullptr);
}

void TMainWindow::UpdateLayout() {
  const bool open = FProject.IsOpen;
  // Each view mode, 0 for the window and 1 for full screen, has its own set of flags, so a bar
  // hidden in one mode keeps its state in the other.
  const TBars& f = FBarVisibility[FViewMode];
  // Without a project the menu bar, tool bar and status bar are shown whatever the flags say.
  menuBar()->setVisible(!open || f.CoolBar);
  FToolBar->setVisible(!open || (f.CoolBar && f.ToolBar));
  statusBar()->setVisible(!open || f.StatusBar);
  // Room for the rulers of the technical drawing.
  const bool drawing = open && FProject.EntityManager && FProject.EntityManager->DrawingMode();
  FViewArea->layout()->setContentsMargins(drawing ? 20 : 0, drawing ? 20 : 0, 0, 0);
  // Applies the new margins at once; otherwise the width and height read for the ruler in the next
  // step would still be the old ones.
  FViewArea->layout()->activate();
  if (drawing) FRuler->SetBounds(0, 0, FView->width(), FView->height());
  FRuler->SetVisible(drawing);
  // isVisibleTo is used because isVisible would be false as long as the window itself has not been
  // shown, which is the case when the constructor gets here.
  Action("ShowToolbarActn")->setChecked(FToolBar->isVisibleTo(this));
  Action("ShowProjectMenuActn")->setChecked(!open || f.ProjectMenu);
  if (FProjectMenu) FProjectMenu->setVisible(open && f.ProjectMenu);
  Action("ShowStatusBarActn")->setChecked(statusBar()->isVisibleTo(this));
  Action("FullscreenActn")->setChecked(FViewMode == 1);
}

void TMainWindow::ShowHoveredEntity(TRREntity* entity) {
  FHoverPanel->setText(entity ? Q(entity->Name) : QString());
}

void TMainWindow::ShowFrameRate(int frames) {
  TRRGlobal* global = TRRGlobal::Instance();
  // With the display switched off the text is emptied, which also removes the last number shown.
  FFrameRatePanel->setText(global && global->ShowFPS ? QString("FPS: %1").arg(frames) : QString());
}

void TMainWindow::UpdateCameraMenu() {
  // Predefined cameras first, placed ones after a separator.
  std::vector<TRRCamera*> cameras;
  if (FProject.IsOpen && FProject.EntityManager) {
    TRREntityManager& manager = *FProject.EntityManager;
    // Pass 0 takes the cameras that are not of type User, pass 1 those that are. A user camera in
    // pass 0 compares true with false and is skipped, then compares true with true in pass 1 and
    // is added.
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t i = 0; i < manager.Cameras.Count; ++i) {
        auto* camera = dynamic_cast<TRRCamera*>(manager.Cameras.Items[i]);
        if (camera && (camera->CameraType == RRCameraType::User) == (pass == 1))
          cameras.push_back(camera);
      }
  }
  // The object names, built from the camera IDs, decide whether the menu is rebuilt. The same IDs
  // in the same order keep the entries; an added, removed or moved camera rebuilds them.
  QStringList wanted;
  for (TRRCamera* camera : cameras) wanted << QString("Camera%1").arg(camera->ID);
  QStringList present;
  for (QAction* entry : FCameraMenu->actions())
    if (!entry->isSeparator()) present << entry->objectName();
  // The same cameras: only names and check marks change. The entries stay, so an entry that is
  // being triggered is never freed under its own signal.
  if (wanted != present) {
    FCameraMenu->clear();
    bool separated = false;
    for (TRRCamera* camera : cameras) {
      if (camera->CameraType == RRCameraType::User && !separated) {
        FCameraMenu->addSeparator();
        separated = true;
      }
      QAction* entry = FCameraMenu->addAction(QString());
      entry->setObjectName(QString("Camera%1").arg(camera->ID));
      entry->setCheckable(true);
      // The entry remembers the ID instead of the pointer and looks the camera up when clicked, so
      // a camera deleted in the meantime gives null and not a dangling pointer.
      const int32_t id = camera->ID;
      connect(entry, &QAction::triggered, this, [this, id] {
        if (!FProject.IsOpen) return;
        if (auto* target = dynamic_cast<TRRCamera*>(FProject.EntityManager->EntityByID(id)))
          FProject.SetActiveCamera(target);
        // A checkable entry flips its own mark when clicked. Refreshing sets the marks from
        // ActiveCamera again, so choosing the active camera twice does not leave it unmarked.
        UpdateCameraMenu();
      });
    }
  }
  // Runs over cameras in step with the entries that are not separators. After the comparison above
  // both have the same number and order, so k stays in range.
  size_t k = 0;
  for (QAction* entry : FCameraMenu->actions()) {
    if (entry->isSeparator()) continue;
    entry->setText(Q(cameras[k]->Name));
    entry->setChecked(cameras[k] == FProject.ActiveCamera);
    ++k;
  }
}

// ---- Start-up

void TMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window gets this event each time it is shown again; only the first one may begin the
  // start-up.
  if (FStarted) return;
  FStarted = true;
  // The delay returns to the event loop, so the window can appear on the screen before the
  // start-up work begins.
  QTimer::singleShot(200, this, &TMainWindow::DeferredStart);
}

void TMainWindow::DeferredStart() {
  setEnabled(true);
  TRRGlobal* global = TRRGlobal::Instance();
  // Missing a render core or any adapter, the graphics are stopped and the user is told, but the
  // start goes on.
  if (global && global->Engine &&
      (!global->Engine->RenderCore() || global->Engine->RenderCore()->Adapters.empty())) {
    global->Engine->StopGraphics();
    QMessageBox::warning(this, "Hinweis", Q(RRMainWindowText::NoGraphics));
  }
  // The catalog loads beside the responsive window; the rest waits for it.
  if (global && global->Database && !global->Database->IsLoaded()) {
    FProgressLabel = new QLabel(RRMainWindowText::CatalogWait, statusBar());
    FProgressLabel->setObjectName("CatalogWaitLabel");
    FProgress = new QProgressBar(statusBar());
    FProgress->setObjectName("CatalogProgress");
    // A range from 0 to 0 makes Qt show a busy bar without a percentage.
    FProgress->setRange(0, 0);
    statusBar()->addWidget(FProgressLabel);
    statusBar()->addWidget(FProgress);
    FCatalogTimer = new QTimer(this);
    // Polling every 50 milliseconds leaves the event loop free between the checks.
    FCatalogTimer->setInterval(50);
    connect(FCatalogTimer, &QTimer::timeout, this, [this] {
      TRRGlobal* g = TRRGlobal::Instance();
      // The wait also ends if the database is no longer there, so the start can't hang on it.
      if (g && g->Database && !g->Database->IsLoaded()) return;
      FCatalogTimer->stop();
      // deleteLater and not delete, because this code runs inside the timer's own timeout signal.
      FCatalogTimer->deleteLater();
      FCatalogTimer = nullptr;
      delete FProgress;
      delete FProgressLabel;
      FProgress = nullptr;
      FProgressLabel = nullptr;
      // Comes last on purpose: opening a project builds its own progress bar only while FProgress
      // is null, and ProgressEnd removes that bar only while FCatalogTimer is null.
      FinishDeferredStart();
    });
    FCatalogTimer->start();
    return;
  }
  FinishDeferredStart();
}

void TMainWindow::FinishDeferredStart() {
  OpenAtStart();
  // Whichever way the start went, it has ended: a start that opened a layout counts too.
  setProperty("started", true);
}

void TMainWindow::OpenAtStart() {
  TRRGlobal* global = TRRGlobal::Instance();
  // The first choice that applies wins: a file given as start argument, then the last project,
  // then the welcome window. An argument that names no existing file falls through to the other
  // two.
  if (!StartArgument.isEmpty() && QFileInfo(StartArgument).isFile()) {
    OpenProjectFile(StartArgument);
    return;
  }
  if (global) {
    auto general = global->Section(RRSettings::General);
    // Where nothing is stored, the last project is not opened and the welcome window is shown.
    if (general->GetBoolean("OpenLastProject", false) && !global->RecentProjects.empty() &&
        QFileInfo(Q(global->RecentProjects.front())).isFile()) {
      OpenProjectFile(Q(global->RecentProjects.front()));
      return;
    }
    if (general->GetBoolean("ShowWelcomeWindow", true)) WelcomeWindowActnExecute();
  }
}

void TMainWindow::Tick() {
  try {
    FProject.Tick();
  } catch (const std::exception& error) {
    // Stopped before the error is reported, since a lasting error would otherwise come back every
    // 40 milliseconds.
    FRedrawTimer->stop();
    TRRGlobal::HandleUnexpectedError(&error);
  }
}

// ---- Placement

void TMainWindow::RestorePlacement(bool atStart) {
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global) return;
  auto section = global->Section(RRSettings::MainWindow);
  // All four edges must be stored as integers; if one is missing, the window keeps the geometry it
  // has.
  if (section->IsInteger("Left") && section->IsInteger("Top") && section->IsInteger("Right") &&
      section->IsInteger("Bottom")) {
    const int left = section->GetInteger("Left", 0), top = section->GetInteger("Top", 0);
    setGeometry(left, top, section->GetInteger("Right", 0) - left,
                section->GetInteger("Bottom", 0) - top);
  }
  // Without a stored value the window starts maximized.
  const bool maximized = !section->IsInteger("Maximized") || section->GetBoolean("Maximized", true);
  // At the start the state is only noted for the first show. Later, when full screen ends, the
  // window is already visible and is shown directly in the wanted state.
  if (atStart) {
    setWindowState(maximized ? Qt::WindowMaximized : Qt::WindowNoState);
  } else if (maximized) {
    showMaximized();
  } else {
    showNormal();
  }
}

void TMainWindow::StorePlacement() {
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global || !global->Configuration) return;
  auto section = global->Section(RRSettings::MainWindow);
  // normalGeometry gives the rectangle outside the maximized state, so a maximized window still
  // remembers the size to which it returns.
  const QRect r = normalGeometry();
  if (r.isValid()) {
    section->SetInteger("Left", r.left());
    section->SetInteger("Top", r.top());
    // left + width, because QRect::right() is one less: for left 100 and width 800 it gives 899.
    // RestorePlacement subtracts the edges, so using right() would shrink the window by a pixel
    // each time.
    section->SetInteger("Right", r.left() + r.width());
    section->SetInteger("Bottom", r.top() + r.height());
  }
  section->SetBoolean("Maximized", isMaximized() || (windowState() & Qt::WindowMaximized));
}

// ---- Project UI callbacks

void TMainWindow::SelectionChanged(TRREntity* selection) {
  UpdateEditActions(selection);
  if (FProjectMenu) FProjectMenu->ShowEntity(selection);
}

void TMainWindow::UpdateProjectMenu() {
  const bool open = FProject.IsOpen && FProject.EntityManager;
  // The project menu lives only while a project is open: it is deleted after closing and made anew
  // for the next project.
  if (!open && FProjectMenu) {
    delete FProjectMenu;
    FProjectMenu = nullptr;
  } else if (open && !FProjectMenu) {
    FProjectMenu = new TRRProjectMenu(FProject, FViewArea);
    FViewArea->layout()->addWidget(FProjectMenu);
    // The manager and the history each get the pages of the new menu, because they belong to the
    // project and know nothing of it yet.
    IRRPropertyPages* pages = FProjectMenu->EntityMenu;
    FProject.EntityManager->Pages = pages;
    if (FProject.History) FProject.History->Pages = pages;
    // A selection made before the menu existed was not shown by SelectionChanged, so it is caught
    // up here.
    FProjectMenu->ShowEntity(FProject.EntityManager->Selection);
    FProjectMenu->setVisible(FBarVisibility[FViewMode].ProjectMenu);
  }
}

void TMainWindow::HoverChanged(TRREntity* hovered) {
  ShowHoveredEntity(hovered);
}
void TMainWindow::ShowMessage(const std::string& caption, const std::string& text) {
  QMessageBox::information(this, Q(caption), Q(text));
}
void TMainWindow::CamerasChanged() {
  UpdateCameraMenu();
}
void TMainWindow::DrawingModeChanged(bool) {
  UpdateLayout();
}

void TMainWindow::ProgressTotal(int32_t total) {
  // Used as a divisor, so a total of zero or less becomes 1.
  FProgressTotal = total > 0 ? total : 1;
  // A bar that already exists is kept, together with its count; a second call only changes the
  // total.
  if (!FProgress) {
    FProgress = new QProgressBar(this);
    FProgress->setObjectName("LoadProgress");
    FProgress->setRange(0, 100);
    FProgress->setFixedWidth(400);
    FProgressLabel = new QLabel(this);
    FProgressLabel->setObjectName("LoadProgressLabel");
    FProgressLabel->setFixedWidth(400);
    FProgressLabel->setWordWrap(true);
    QFont font = FProgressLabel->font();
    font.setBold(true);
    font.setPointSize(12);
    FProgressLabel->setFont(font);
    FProgressLabel->setStyleSheet("color: white; background: transparent;");
    // Centred, then raised by five percent of the height: a window 600 pixels high gives 300 - 30
    // = 270.
    const int top = height() / 2 - static_cast<int>(std::nearbyint(height() * 0.05));
    FProgress->move((width() - 400) / 2, top);
    FProgressLabel->move((width() - 400) / 2, top + FProgress->sizeHint().height() + 10);
    FProgress->show();
    FProgressLabel->show();
    FProgressCount = 0;
  }
  FProgress->setValue(static_cast<int>(std::nearbyint(100.0 * FProgressCount / FProgressTotal)));
  // Makes the next step paint even if its text and value equal those shown.
  FProgressRepainted = false;
}

void TMainWindow::ProgressStep(const std::string& text) {
  // A step that comes before any bar exists creates it with the total kept so far.
  if (!FProgress) ProgressTotal(FProgressTotal);
  const QString label = Q(text);
  // Taken before the count goes up, so the bar shows finished steps: with a total of 4 the steps
  // show 0, 25, 50 and 75.
  const int value = static_cast<int>(std::nearbyint(100.0 * FProgressCount / FProgressTotal));
  ++FProgressCount;
  // A large layout steps once per entity; a synchronous repaint is only worth it when the bar or
  // its text shows something new.
  if (!FProgressRepainted || label != FProgressLabel->text() || value != FProgress->value()) {
    FProgressLabel->setText(label);
    FProgress->setValue(value);
    // repaint draws at once. update() would wait for the event loop, which does not run while the
    // project is being loaded in this call.
    FProgress->repaint();
    FProgressLabel->repaint();
    FProgressRepainted = true;
  }
}

void TMainWindow::ProgressEnd() {
  if (FCatalogTimer) return;  // the catalog wait owns the bar
  delete FProgress;
  delete FProgressLabel;
  FProgress = nullptr;
  FProgressLabel = nullptr;
}

IRRViewSurface* TMainWindow::ViewSurface() {
  return FView;
}
IRRAction* TMainWindow::UndoAction() {
  return FActionAdapters[0].get();
}
IRRAction* TMainWindow::RedoAction() {
  return FActionAdapters[1].get();
}
IRRAction* TMainWindow::PasteAction() {
  return FActionAdapters[2].get();
}

// ---- File actions

QString TMainWindow::ChooseFile(const QString& title, const QString& filter, bool save,
                                int& filterIndex, const QString& defaultSuffix) {
  // Stays 0, the first filter, if FileChooser does not set it or the dialog is cancelled.
  filterIndex = 0;
  // A FileChooser that has been set answers in place of the dialog. An empty path means cancelled
  // in both cases.
  if (FileChooser) return FileChooser(title, filter, save, filterIndex);
  QFileDialog dialog(this, title, QString(), filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!defaultSuffix.isEmpty()) dialog.setDefaultSuffix(defaultSuffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // indexOf gives -1 for a filter it does not find; SaveScreenshot treats that like 0.
  filterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
  return dialog.selectedFiles().front();
}

void TMainWindow::OpenProjectFile(const QString& path) {
  FProject.OpenProject(path.toStdString());
  UpdateUI();
}

void TMainWindow::NewProjectActnExecute() {
  TProjectPanelWindow assistant(this);
  // RunAssistant, if set, takes the place of the modal dialog and must return a dialog result.
  const int result = RunAssistant ? RunAssistant(assistant) : assistant.exec();
  if (result != QDialog::Accepted) return;
  CloseProjectActnExecute();
  // Still open means that the user cancelled the question about saving, so no new project is made.
  // The old project is closed only after the assistant was accepted; cancelling the assistant
  // costs nothing.
  if (FProject.IsOpen) return;
  FProject.NewProject(assistant.TakeTrackParameters(), assistant.Params);
  UpdateUI();
}

void TMainWindow::OpenProjectActnExecute() {
  int index = 0;
  const QString path =
      ChooseFile("Projekt öffnen...", "Projektdateien (*.trp);;Alle Dateien (*)", false, index, "");
  if (path.isEmpty()) return;
  CloseProjectActnExecute();
  if (!FProject.IsOpen) OpenProjectFile(path);
}

void TMainWindow::RecentProjectClick(int index) {
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global || index < 0 || static_cast<size_t>(index) >= global->RecentProjects.size()) return;
  // Copied before the open project is closed, so the path does not depend on the recent list
  // staying as it is.
  const QString path = Q(global->RecentProjects[static_cast<size_t>(index)]);
  CloseProjectActnExecute();
  if (!FProject.IsOpen) OpenProjectFile(path);
}

void TMainWindow::SaveProjectActnExecute() {
  if (!FProject.IsOpen) return;
  // An empty file name means the project has no file yet, so the name has to be asked for first.
  if (FProject.FileName.empty()) return SaveProjectAsActnExecute();
  FProject.SaveProject(FProject.FileName);
  UpdateUI();
}

void TMainWindow::SaveProjectAsActnExecute() {
  if (!FProject.IsOpen) return;
  int index = 0;
  QString path =
      ChooseFile("Projekt speichern unter...", "Projektdateien (*.trp)", true, index, "trp");
  if (path.isEmpty()) return;
  // The dialog adds the suffix itself, but FileChooser is not told about it. A name with any
  // suffix is left alone: "Anlage" becomes "Anlage.trp", while "Anlage.v2" stays.
  if (QFileInfo(path).suffix().isEmpty()) path += ".trp";
  FProject.SaveProject(path.toStdString());
  UpdateUI();
}

// Returns nothing; callers read the outcome from FProject.IsOpen, which stays true if the user
// cancels or saving does not succeed.
void TMainWindow::CloseProjectActnExecute() {
  if (!FProject.IsOpen) return;
  TRRGlobal* global = TRRGlobal::Instance();
  if (FProject.IsModified()) {
    const auto answer = QMessageBox::question(
        this, RRMainWindowText::SaveCaption, RRMainWindowText::SaveQuestion,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel || answer == QMessageBox::Escape) {
      // The program stays open, so an installer waiting for its end is dropped. Otherwise it would
      // start at some later, unrelated exit.
      if (global) global->PendingInstaller.clear();
      return;
    }
    if (answer == QMessageBox::Yes) {
      try {
        SaveProjectActnExecute();
      } catch (const std::exception& error) {
        TRRGlobal::HandleUnexpectedError(&error);
      }
      // Still modified after saving means that the save failed or that its file dialog was
      // cancelled. Closing now would lose the changes, so the project stays open.
      if (FProject.IsModified()) {
        if (global) global->PendingInstaller.clear();
        return;
      }
    }
  }
  try {
    FProject.CloseProject();
  } catch (...) {
    // The display is brought into line even when closing fails half-way; the error then goes on to
    // the caller.
    UpdateUI();
    throw;
  }
  UpdateUI();
}

void TMainWindow::ImportActnExecute() {
  if (!FProject.IsOpen) return;
  int index = 0;
  const QString path =
      ChooseFile("Importieren...", "Objektdateien (*.tro);;Alle Dateien (*)", false, index, "");
  if (path.isEmpty()) return;
  FProject.Import(path.toStdString());
}

void TMainWindow::ExportActnExecute() {
  if (!FProject.IsOpen || !FProject.EntityManager->Selection) return;
  int index = 0;
  QString path = ChooseFile("Exportieren...", "Objektdateien (*.tro)", true, index, "tro");
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += ".tro";
  FProject.ExportSelection(path.toStdString());
  QMessageBox::information(
      this, "Export erfolgreich",
      QString("Selektierte Objekte erfolgreich nach %1 exportiert.").arg(path));
}

void TMainWindow::ExitActnExecute() {
  // Leads to closeEvent, so leaving through the menu asks about unsaved changes just as the
  // window's close button does.
  close();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  try {
    CloseProjectActnExecute();
  } catch (const std::exception& error) {
    TRRGlobal::HandleUnexpectedError(&error);
  }
  // The project decides: if it is still open, after a cancel or an error, the window stays too.
  if (FProject.IsOpen)
    event->ignore();
  else
    event->accept();
}

// ---- Edit actions

void TMainWindow::UndoActnExecute() {
  if (FProject.History) FProject.History->Undo();
}
void TMainWindow::RedoActnExecute() {
  if (FProject.History) FProject.History->Redo();
}

void TMainWindow::CutActnExecute() {
  TRREntity* selection = FProject.IsOpen ? FProject.EntityManager->Selection : nullptr;
  if (!selection) return;
  std::string message;
  // Copied only if the selection can be deleted, so a refused cut leaves the clipboard as it was.
  // The copy has to come first, while the entity still exists.
  if (FProject.EntityManager->CanDelete(*selection, message))
    TRRGlobal::Instance()->Clipboard->Copy(*selection);
  FProject.EntityManager->DeleteEntity(*selection);
}

void TMainWindow::CopyActnExecute() {
  TRREntity* selection = FProject.IsOpen ? FProject.EntityManager->Selection : nullptr;
  if (selection) TRRGlobal::Instance()->Clipboard->Copy(*selection);
}

void TMainWindow::PasteActnExecute() {
  if (FProject.IsOpen) TRRGlobal::Instance()->Clipboard->Paste(*FProject.EntityManager);
}

void TMainWindow::DeleteActnExecute() {
  TRREntity* selection = FProject.IsOpen ? FProject.EntityManager->Selection : nullptr;
  if (selection) FProject.EntityManager->DeleteEntity(*selection);
}

void TMainWindow::GroupActnExecute() {
  if (FProject.IsOpen) FProject.EntityManager->GroupSelection(0);
}

void TMainWindow::ReleaseGroupActnExecute() {
  if (FProject.IsOpen) FProject.EntityManager->Ungroup(true);
}

void TMainWindow::SelectAllActnExecute() {
  if (!FProject.IsOpen) return;
  TRREntityManager& manager = *FProject.EntityManager;
  // Collected first: selecting moves entities into the selection group.
  std::vector<TRREntity*> entities;
  // Only direct children of the root are looked at, so a static group is taken as one entity and
  // not member by member.
  for (int32_t i = 0; i < FProject.RootNode->ChildCount(); ++i) {
    auto* entity = dynamic_cast<TRREntity*>(FProject.RootNode->Child(i));
    // The light, cameras and panels stay out, and so does the selection group, which is the
    // container the others are moved into.
    if (!entity || entity == manager.Light || dynamic_cast<TRRCamera*>(entity) ||
        dynamic_cast<TRRPanel*>(entity) || dynamic_cast<TRRSelectionGroup*>(entity))
      continue;
    entities.push_back(entity);
  }
  manager.BeginUpdate();
  // With false the selection is replaced, here by nothing; the calls with true then add to it one
  // by one.
  manager.Select(nullptr, false);
  for (TRREntity* entity : entities) manager.Select(entity, true);
  manager.EndUpdate();
}

void TMainWindow::CenterActnExecute() {
  if (FProject.IsOpen) FProject.CenterSelection();
}

// ---- View actions

void TMainWindow::SetNightActnExecute() {
  auto* light = FProject.IsOpen ? dynamic_cast<TRRLight*>(FProject.EntityManager->Light) : nullptr;
  if (!light) {
    // Triggering has already flipped the check mark; without a light to switch it is taken back.
    Action("SetNightActn")->setChecked(false);
    return;
  }
  // A checkable action changes its mark before triggered is raised, so isChecked is already the
  // wanted state: preset 1 for night, 0 for day.
  light->SelectParameter(Action("SetNightActn")->isChecked() ? 1 : 0);
  FProject.EntityManager->NotifyPages(1032);
}

void TMainWindow::ShowToolbarActnExecute() {
  TBars& f = FBarVisibility[FViewMode];
  f.ToolBar = !f.ToolBar;
  // In full screen the tool bar's flag also rules the menu bar, since UpdateLayout shows the tool
  // bar only if CoolBar is set as well. One key press thus brings both back.
  if (FViewMode == 1) f.CoolBar = f.ToolBar;
  UpdateLayout();
}

void TMainWindow::ShowProjectMenuActnExecute() {
  TBars& f = FBarVisibility[FViewMode];
  f.ProjectMenu = !f.ProjectMenu;
  // The flag was flipped, not the check mark; UpdateLayout derives the mark from the flag, so the
  // two can't drift apart.
  UpdateLayout();
}

void TMainWindow::ShowStatusBarActnExecute() {
  TBars& f = FBarVisibility[FViewMode];
  f.StatusBar = !f.StatusBar;
  UpdateLayout();
}

void TMainWindow::FullscreenActnExecute() {
  if (FViewMode == 0) {
    // Has to happen before showFullScreen, because afterwards the window state no longer tells
    // whether the window was maximized.
    StorePlacement();
    FViewMode = 1;
    showFullScreen();
    // A hint from an earlier switch may still be there if the mode was changed back and forth
    // within its five seconds.
    delete FFullScreenHint;
    FFullScreenHint = new QLabel(RRMainWindowText::FullScreenHint, this);
    FFullScreenHint->setObjectName("FullScreenHint");
    QFont font = FFullScreenHint->font();
    font.setBold(true);
    FFullScreenHint->setFont(font);
    FFullScreenHint->setAutoFillBackground(true);
    FFullScreenHint->setGeometry(20, 20, 310, 21);
    FFullScreenHint->adjustSize();
    FFullScreenHint->show();
    // The label is the timer's context object: if it is deleted before the five seconds are over,
    // the call is dropped.
    QTimer::singleShot(5000, FFullScreenHint.data(), &QObject::deleteLater);
  } else {
    delete FFullScreenHint;
    FViewMode = 0;
    // Full screen is left first; RestorePlacement then sets the stored rectangle and maximizes the
    // window if it was maximized before.
    showNormal();
    RestorePlacement(false);
  }
  UpdateLayout();
}

// ---- Extras

void TMainWindow::AnimationsActnExecute() {
  if (TRRGlobal* global = TRRGlobal::Instance())
    global->Animations = Action("AnimationsActn")->isChecked();
}

void TMainWindow::SoundsActnExecute() {
  if (TRRGlobal* global = TRRGlobal::Instance())
    global->SoundEnabled = Action("SoundsActn")->isChecked();
  // The switch is stored globally, so it is handed on to the project here instead of waiting for
  // the next UpdateUI.
  ApplySettingsToProject(FProject);
}

void TMainWindow::ScreenToClipboardActnExecute() {
  if (!FProject.IsOpen) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QGuiApplication::clipboard()->setImage(FView->Frame());
  QApplication::restoreOverrideCursor();
}

QString TMainWindow::SaveScreenshot(const QImage& image, QString fileName, int filterIndex) {
  static const char* const Extensions[] = {".bmp", ".jpg", ".png"};
  // 1 is JPEG and 2 is PNG; any other index, including -1 for an unknown filter, means BMP.
  const int format = filterIndex == 1 || filterIndex == 2 ? filterIndex : 0;
  const int dot = static_cast<int>(fileName.lastIndexOf('.'));
  const int slash = static_cast<int>(fileName.lastIndexOf('/'));
  // Counts the dot, and a dot before the last slash belongs to a folder. "bild.png" gives 4 and is
  // kept; "bild" and "a.b/bild" give 0 and get an extension; "bild.v2" gives 3 and becomes
  // "bild.v2.png" for PNG.
  const int extensionLength = dot > slash ? static_cast<int>(fileName.size()) - dot : 0;
  if (extensionLength < 4) fileName += Extensions[format];
  // The engine's encoders, so pictures of the program and of its batch rendering agree.
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  TKXImage picture;
  picture.Width = rgba.width();
  picture.Height = rgba.height();
  picture.Levels.emplace_back();
  for (int y = 0; y < rgba.height(); ++y) {
    // Taken line by line with exactly four bytes a pixel, so any padding at the end of a QImage
    // line stays out.
    const uchar* row = rgba.constScanLine(y);
    picture.Levels[0].insert(picture.Levels[0].end(), row, row + rgba.width() * 4);
  }
  const std::vector<uint8_t> bytes = format == 1   ? EncodeJPEG(picture)
                                     : format == 2 ? EncodePNG(picture)
                                                   : EncodeBMP(picture);
  // Through the engine's save stream like every other file: a failure keeps the previous picture
  // and names the user's file.
  TKXSaveFileStream file(fileName.toStdString());
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  file.Commit();
  return fileName;
}

void TMainWindow::ScreenToFileActnExecute() {
  if (!FProject.IsOpen) return;
  // Taken before the file dialog opens, so the picture shows the view as it was when the command
  // was given.
  const QImage image = FView->Frame();
  int index = 0;
  const QString path = ChooseFile("Bild speichern unter...",
                                  "Windows-Bitmaps (*.bmp);;JPEG-Bitmaps (*.jpg);;"
                                  "Portierbare Netzwerk-Grafik (*.png)",
                                  true, index, "");
  if (path.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QString written;
  try {
    written = SaveScreenshot(image, path, index);
  } catch (...) {
    // The wait cursor is taken back before the error travels on; otherwise it would stay for the
    // whole application.
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  QMessageBox::information(this, "Bild gespeichert",
                           "Bild erfolgreich unter " + written + " gespeichert.");
}

// ---- Help

void TMainWindow::ShowHelpActnExecute() {
  ShowHelpTopic(this, RRHelpTopic::Contents);
}

void TMainWindow::WelcomeWindowActnExecute() {
  ++WelcomeRequests;
  RunWelcomeWindow(this);
}

void TMainWindow::ShowTrackListActnExecute() {
  if (!FProject.IsOpen) return;
  // The dialog lives on the stack and exec() returns only when it is closed, so its reference to
  // the project can't outlast this call.
  TTrackListWindow window(this, FProject);
  window.exec();
}

void TMainWindow::PrintActnExecute() {
  if (!FProject.IsOpen) return;
  TPrintWindow window(this, FProject);
  window.exec();
}

void TMainWindow::ShowTrackSolutionActnExecute() {
  if (!FProject.IsOpen || !FProject.EntityManager) return;
  // Only for a selection of exactly two tracks: the first is the start piece.
  auto* pair = dynamic_cast<TRRSelectionGroup*>(FProject.EntityManager->Selection);
  // Any other selection ends here without a message.
  if (!pair || pair->ChildCount() != 2) return;
  auto* start = dynamic_cast<TRRTrack*>(pair->Child(0));
  auto* end = dynamic_cast<TRRTrack*>(pair->Child(1));
  if (!start || !end) return;
  TSolutionEnds ends;
  // Asks for the two ends first and fills in ends; false stops before the solution window is
  // built.
  if (!TTrackSolutionWindow::OpenTrackSolution(this, *start, *end, ends)) return;
  TTrackSolutionWindow window(this, FProject, *start, *end, ends);
  window.exec();
  // Refreshes history, selection and menus, since the project can have changed while the window
  // was open.
  UpdateUI();
}

void TMainWindow::SelectActnExecute() {
  if (!FProject.IsOpen) return;
  TSelectionWindow window(this, FProject);
  window.exec();
}

void TMainWindow::ShowAboutWindowActnExecute() {
  TAboutWindow window(this);
  window.exec();
}

void TMainWindow::ShowUpdateWindowActnExecute() {
  TUpdateWindow window(this);
  window.exec();
  // The installer starts after shut-down; closing passes the save question first, whose cancel
  // clears the installer again.
  if (window.InstallRequested()) close();
}

void TMainWindow::ShowEventManagerActnExecute() {
  if (!FProject.IsOpen) return;
  TEventManagerWindow window(this, FProject);
  window.exec();
}

void TMainWindow::OptionsActnExecute() {
  TOptionsWindow window(this);
  window.exec();
}

void TMainWindow::VelmoraActnExecute() {
  QDesktopServices::openUrl(QUrl(RRGlobalText::WebPage));
}

void TMainWindow::ContactActnExecute() {
  QDesktopServices::openUrl(
      QUrl(QString("mailto:%1?subject=%2").arg(RRGlobalText::ContactMail, RRConst::ProductName)));
}

void TMainWindow::HotlineActnExecute() {
  QDesktopServices::openUrl(
      QUrl(QString("mailto:%1?subject=%2").arg(RRGlobalText::SupportMail, RRConst::ProductName)));
}

void TMainWindow::AutoTerrainAlignActnExecute() {
  // A static switch shared by all modifiers and not kept in the project; UpdateUI reads it back
  // for the check mark.
  TRRTransformationModifier::AutoTerrainAlign = Action("AutoTerrainAlignActn")->isChecked();
}
