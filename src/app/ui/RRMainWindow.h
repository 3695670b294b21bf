// The main window: menus, tool bar and status bar built from one table of actions, the project's
// 3D view, the deferred start, the file actions, full screen, screenshots and the camera menu.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "project/RRProject.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QStackedWidget;
class QTimer;
class QToolBar;
class TRRProjectRuler;
class TRRViewWidget;
class TProjectPanelWindow;
class TRRProjectMenu;

namespace RRMainWindowText {
inline constexpr const char* NewProjectTitle = "[Neues Projekt]";
inline constexpr const char* SaveQuestion = "Sollen Ihre Änderungen am Projekt gespeichert werden?";
inline constexpr const char* SaveCaption = "Projekt speichern";
inline constexpr const char* NoGraphics =
    "Es konnte keine kompatible Grafikkarte für die Anzeige gefunden werden. Stellen Sie sicher, "
    "dass Ihre Grafikkarte DirectX 9 unterstützt und Sie die aktuellsten Treiber installiert "
    "haben.\r\n\r\nOhne kompatible Grafikkarte können keine Projekte erzeugt oder geladen werden.";
inline constexpr const char* FullScreenHint = "Drücken Sie F12, um den Vollbildmodus zu verlassen.";
inline constexpr const char* CatalogWait = "Katalog wird geladen...";
}  // namespace RRMainWindowText

// When an action may be used.
enum class TRRActionRule {
  Always,       // whatever the state
  ProjectOpen,  // while a project is open
  Selection,    // set by UpdateEditActions
  History,      // the history switches it
  Clipboard,    // the clipboard switches it
};

class TMainWindow;

// One row of the action table.
struct TRRActionInfo {
  const char* Name;
  const char* Category;
  const char* Caption;
  const char* Shortcut;  // in Qt's portable text form; empty: none
  const char* Hint;
  void (TMainWindow::*Handler)();
  TRRActionRule Rule;
  bool Checkable = false;
};

class TMainWindow : public QMainWindow, public IRRProjectUI {
  Q_OBJECT
 public:
  explicit TMainWindow(TRRProject& project, QWidget* parent = nullptr);
  ~TMainWindow() override;

  static TMainWindow* Instance();
  static const std::vector<TRRActionInfo>& ActionTable();

  QAction* Action(const char* name) const;
  TRRViewWidget* View() const { return FView; }
  TRRProjectRuler* Ruler() const { return FRuler; }

  void UpdateUI();
  void UpdateLayout();
  // Makes the project menu when a project opened, frees it when the project closed.
  void UpdateProjectMenu();
  void UpdateEditActions(TRREntity* entity);
  void ShowHoveredEntity(TRREntity* entity);
  void ShowFrameRate(int frames);
  void UpdateCameraMenu();
  // The start steps that need the visible window; runs once, shortly after the window shows.
  void DeferredStart();
  // Set before the deferred start: the first command-line argument.
  QString StartArgument;
  // How often the welcome window was asked for.
  int WelcomeRequests = 0;
  // Tests answer the file dialogs here instead of a person: (title, filter, save) → file name or
  // empty for a cancelled dialog; and the chosen filter's index.
  std::function<QString(const QString&, const QString&, bool, int&)> FileChooser;
  // Tests answer the new-project assistant here (the dialog's result); null: the user does.
  std::function<int(TProjectPanelWindow&)> RunAssistant;
  // The panel below the view while a project is open, else null.
  TRRProjectMenu* ProjectMenu() const { return FProjectMenu; }

  // IRRProjectUI
  void SelectionChanged(TRREntity* selection) override;
  void HoverChanged(TRREntity* hovered) override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void CamerasChanged() override;
  void DrawingModeChanged(bool on) override;
  void ProgressTotal(int32_t total) override;
  void ProgressStep(const std::string& text) override;
  void ProgressEnd() override;
  IRRViewSurface* ViewSurface() override;
  IRRAction* UndoAction() override;
  IRRAction* RedoAction() override;
  IRRAction* PasteAction() override;

  // Action handlers.
  void NewProjectActnExecute();
  void OpenProjectActnExecute();
  void RecentProjectClick(int index);
  void SaveProjectActnExecute();
  void SaveProjectAsActnExecute();
  void CloseProjectActnExecute();
  void ImportActnExecute();
  void ExportActnExecute();
  void ExitActnExecute();
  void UndoActnExecute();
  void RedoActnExecute();
  void CutActnExecute();
  void CopyActnExecute();
  void PasteActnExecute();
  void DeleteActnExecute();
  void GroupActnExecute();
  void ReleaseGroupActnExecute();
  void SelectAllActnExecute();
  void CenterActnExecute();
  void SetNightActnExecute();
  void ShowToolbarActnExecute();
  void ShowProjectMenuActnExecute();
  void ShowStatusBarActnExecute();
  void FullscreenActnExecute();
  void AnimationsActnExecute();
  void SoundsActnExecute();
  void ScreenToClipboardActnExecute();
  void ScreenToFileActnExecute();
  void ShowHelpActnExecute();
  void WelcomeWindowActnExecute();
  void OptionsActnExecute();
  void ShowTrackListActnExecute();
  void PrintActnExecute();
  void ShowTrackSolutionActnExecute();
  void SelectActnExecute();
  void ShowEventManagerActnExecute();
  void ShowAboutWindowActnExecute();
  void ShowUpdateWindowActnExecute();
  void VelmoraActnExecute();
  void ContactActnExecute();
  void HotlineActnExecute();
  void AutoTerrainAlignActnExecute();

  // Writes the view's picture; the format follows filterIndex (1 JPEG, 2 PNG, else BMP), and the
  // extension is added when the name has none of at least three letters. The name written.
  static QString SaveScreenshot(const QImage& image, QString fileName, int filterIndex);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  void RestorePlacement(bool atStart);
  void StorePlacement();
  QString ChooseFile(const QString& title, const QString& filter, bool save, int& filterIndex,
                     const QString& defaultSuffix);
  void OpenProjectFile(const QString& path);
  void FinishDeferredStart();
  // Opens the layout named on the command line, else the last one when so set, else the welcome
  // page.
  void OpenAtStart();
  void Tick();

  struct TBars {
    bool CoolBar = true, ToolBar = true, ProjectMenu = true, StatusBar = true;
  };

  TRRProject& FProject;
  std::vector<QAction*> FActions;
  std::vector<std::unique_ptr<IRRAction>> FActionAdapters;
  QToolBar* FToolBar = nullptr;
  QMenu* FFileMenu = nullptr;
  QMenu* FEditMenu = nullptr;
  QMenu* FViewMenu = nullptr;
  QMenu* FRecentMenu = nullptr;
  QMenu* FCameraMenu = nullptr;
  std::vector<QAction*> FRecentActions;
  QStackedWidget* FCentral = nullptr;
  QWidget* FBackground = nullptr;
  QWidget* FViewArea = nullptr;
  TRRViewWidget* FView = nullptr;
  TRRProjectRuler* FRuler = nullptr;
  TRRProjectMenu* FProjectMenu = nullptr;
  QLabel* FHoverPanel = nullptr;
  QLabel* FFrameRatePanel = nullptr;
  QProgressBar* FProgress = nullptr;
  QLabel* FProgressLabel = nullptr;
  int32_t FProgressTotal = 1, FProgressCount = 0;
  bool FProgressRepainted = false;  // the bar and text were painted since the total was set
  QTimer* FRedrawTimer = nullptr;
  QTimer* FCatalogTimer = nullptr;
  QPointer<QLabel> FFullScreenHint;
  int FViewMode = 0;
  TBars FBarVisibility[2] = {{true, true, true, true}, {false, false, false, false}};
  bool FStarted = false;
};
