// The help: German HTML pages below "Ressourcen/Hilfe" beside the program, shown in a window with
// the table of contents, a full-text search and the page.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "shared/RRConst.h"

class QLineEdit;
class QListWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

// The topics the program opens, as paths below the help folder.
namespace RRHelpTopic {
inline constexpr const char* Contents = "index.htm";
inline constexpr const char* FirstTrackPlan = "HTML/Erste Schritte/Der erste Gleisplan.htm";
inline constexpr const char* FirstTrain = "HTML/Erste Schritte/Der erste Zug.htm";
inline constexpr const char* TrackSolution = "HTML/Fenster/Gleislösung.htm";
inline constexpr const char* PartsList = "HTML/Fenster/Stückliste.htm";
inline constexpr const char* EventManager = "HTML/Fenster/Ereignisverwaltung.htm";
inline constexpr const char* Event = "HTML/Fenster/Ereignis.htm";
inline constexpr const char* Installation = RRConst::InstallationHelpTopic;
inline constexpr const char* ProjectMenu = "HTML/Fenster/Projektmenü.htm";
inline constexpr const char* Print = "HTML/Drucken/Drucken.htm";
inline constexpr const char* Update = "HTML/Fenster/Aktualisierung.htm";
}  // namespace RRHelpTopic

// The folder of the help pages, ending with '/'.
QString HelpFolder();
// Every topic some window of the program opens.
QStringList HelpTopicsOpened();

class THelpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit THelpWindow(QWidget* parent);

  // Shows the page; a topic that is missing shows a page that says so.
  void ShowTopic(const QString& topic);
  // The topic shown, relative to the help folder.
  QString CurrentTopic() const;
  // Lists the pages holding every word of text (ignoring case), by title.
  void Search(const QString& text);

  QTreeWidget* ContentsTree() const { return FContents; }
  QListWidget* ResultList() const { return FResults; }
  QTextBrowser* Browser() const { return FBrowser; }

 private:
  void LoadContents();

  QTreeWidget* FContents;
  QLineEdit* FSearchEdit;
  QListWidget* FResults;
  QTextBrowser* FBrowser;
};

// Opens the help window (one at a time) at topic, above whichever window asks.
THelpWindow* ShowHelpTopic(QWidget* from, const QString& topic);
