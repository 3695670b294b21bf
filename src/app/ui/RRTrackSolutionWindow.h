// The track-solution window: searches chains of catalog pieces between two open track ends on a
// worker thread, shows the solutions as they come, previews the chosen chain in the view and lays
// it as one step of the history.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "track/RRTrackSolution.h"
#include "ui/RRDialog.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class TRRProject;

// A pair of arrow buttons that steps a position within a range, like the system's up-down.
class TRRUpDown : public QWidget {
  Q_OBJECT
 public:
  TRRUpDown(Qt::Orientation orientation, int minimum, int maximum, int position, QWidget* parent);
  int Position() const { return FPosition; }
  int Minimum() const { return FMinimum; }
  int Maximum() const { return FMaximum; }
  void SetMaximum(int maximum);
  // Moves within the range without telling anyone.
  void SetPosition(int position);
  // One step up (+1) or down (-1), as the arrow buttons do; tells Changed when it moved.
  void Step(int delta);

  QToolButton *UpBtn, *DownBtn;

 signals:
  void Changed(int position);

 private:
  int FMinimum, FMaximum, FPosition;
};

class TTrackSolutionWindow : public TRRDialog {
  Q_OBJECT
 public:
  // ends: as FindSolutionEnds gave them for the pair.
  TTrackSolutionWindow(QWidget* parent, TRRProject& project, TRRTrack& start, TRRTrack& end,
                       const TSolutionEnds& ends);
  ~TTrackSolutionWindow() override;

  // The checks before the window may open: a refusal is shown as a message box. The contacts to
  // join when the window may open.
  static bool OpenTrackSolution(QWidget* parent, TRRTrack& start, TRRTrack& end,
                                TSolutionEnds& ends);

  // Restarts the worker with the tolerance and piece count of the edits.
  void StartSearch();
  void ShowSolution(int index);
  // Keeps the previewed chain, records it as one history step and closes with OK.
  void CreateTracks();
  void done(int result) override;

  int SolutionCount() const { return static_cast<int>(FSolutions.size()); }
  int Shown() const { return FShown; }
  bool Searching() const { return FThread != nullptr && !FThreadDone; }
  const std::vector<TRRTrack*>& Preview() const { return FPreview; }
  // The longest time the main thread spent handing over the worker's results in one turn of the
  // event loop, in seconds (for measuring responsiveness).
  double LongestHandover = 0;

  QTreeWidget* SolutionView;
  QLabel *SolutionLbl, *UnitLbl, *ProgressLbl;
  TRRUpDown *SolutionUpDown, *ToleranceUpDown, *TrackCountUpDown;
  QLineEdit *ToleranceEdit, *TrackCountEdit;
  QProgressBar* ProgressBar;
  QPushButton *CreateBtn, *CancelBtn;

 private:
  void OnProgress(TSolutionThread& thread);
  void OnSolution(TSolutionThread& thread);
  void DrainWorker();
  void StopWorker();
  void ClearPreview();
  void ToleranceEntered();
  void TrackCountEntered();
  void UpdateSolutionLabel();
  bool eventFilter(QObject* watched, QEvent* event) override;

  TRRProject& FProject;
  TRRTrack& FStartPiece;
  TRRTrack& FEndPiece;
  TSolutionEnds FEnds;
  std::unique_ptr<TSolutionThread> FThread;
  bool FThreadDone = false;
  QTimer* FDrainTimer;
  std::vector<TSolutionChain> FSolutions;
  int FShown = -1;
  std::vector<TRRTrack*> FPreview;
};
