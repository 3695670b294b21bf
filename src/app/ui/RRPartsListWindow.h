// The parts list window: the project's track pieces counted by name, sortable, printable and
// saved as a web page or a separated-values file through the parts list writers.
#pragma once

#include <functional>

#include "track/RRPartsList.h"
#include "ui/RRDialog.h"

class QPrinter;
class QTableWidget;
class QToolButton;
class QPushButton;
class TRRProject;

class TTrackListWindow : public TRRDialog {
  Q_OBJECT
 public:
  TTrackListWindow(QWidget* parent, TRRProject& project);

  // A click on a column header.
  void SortByColumn(int column);
  // " Speichern ": asks for the file and writes it; a message tells where it went.
  void Save();
  // "Drucken": asks for the printer, then prints.
  void PrintList();
  // Prints the list as shown onto printer; the number of pages.
  int Print(QPrinter& printer);

  const TRRPartsList& List() const { return FList; }
  TRRPartsListHeading Heading() const;

  QTableWidget* ListView1;
  QToolButton *ToolButton1, *ToolButton2;
  QPushButton* CloseBtn;
  // Tests set up the printer here instead of a person in the print dialog; false cancels.
  std::function<bool(QPrinter&)> PrinterChooser;

 private:
  void FillView();

  TRRProject& FProject;
  TRRPartsList FList;
};
