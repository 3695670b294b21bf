// The track-solution window.
#include "ui/RRTrackSolutionWindow.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "core/RRDatabase.h"
#include "core/RREntityDescription.h"
#include "core/RREntityGroup.h"
#include "core/RREntityManager.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "track/RRTrack.h"
#include "track/RRTrackRoute.h"
#include "ui/RRHelpWindow.h"

namespace {

// Runs a search for track chains between two contacts and lets the user browse, preview and lay
// the results. StartSearch reads the two edits and starts a worker thread; a timer then calls
// DrainWorker, through which OnProgress and OnSolution update the widgets. Solutions collect in
// FSolutions, and ShowSolution lays the chosen one as real tracks held in FPreview. Those tracks
// belong to the window until CreateTracks hands them to the project; otherwise ClearPreview
// deletes them. Every restart or close stops the worker first.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Display units per centimetre. FormatLength multiplies by it and the parsing code divides by it,
// so both must use this one source; without a TRRGlobal it is 10, and 0.2 cm shows as 2.
float LengthFactor() {
  TRRGlobal* global = TRRGlobal::Instance();
  return global ? global->LengthFactor : 10.0f;
}

// A length in the display unit, with the unit's usual number of decimals.
QString FormatLength(float centimetres) {
  // Indexed by LengthUnit; the clamp to 0..4 below matches the five entries and must change
  // together with them.
  static const int Decimals[] = {1, 2, 3, 4, 3};
  TRRGlobal* global = TRRGlobal::Instance();
  const int unit = global ? std::clamp(global->LengthUnit, 0, 4) : 0;
  return QLocale().toString(centimetres * LengthFactor(), 'f', Decimals[unit]);
}

// A number typed by the user, in the user's or the C notation; false when it is none.
bool ParseNumber(const QString& text, double& value) {
  bool ok = false;
  // The user's notation is tried first, so a text valid in both notations gets the user's reading:
  // where the dot groups thousands, "1.234" is 1234. On failure value is not meaningful, and
  // callers must look at the result.
  value = QLocale().toDouble(text.trimmed(), &ok);
  if (!ok) value = QLocale::c().toDouble(text.trimmed(), &ok);
  return ok;
}

QString PropertyText(const TRREntityDescription* description, const char* name) {
  // A missing description or property gives an empty string, so the row in the list just has a
  // blank cell.
  if (!description) return {};
  const auto* property = description->Find<TRREntityStringProperty>(name);
  return property ? Q(property->Value()) : QString();
}

}  // namespace

// ---- up-down

TRRUpDown::TRRUpDown(Qt::Orientation orientation, int minimum, int maximum, int position,
                     QWidget* parent)
    : QWidget(parent), FMinimum(minimum), FMaximum(maximum), FPosition(position) {
  // The starting position is taken as given, without clamping or a signal, so the caller must pass
  // one within minimum and maximum.
  auto* layout = orientation == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                                               : static_cast<QBoxLayout*>(new QVBoxLayout(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  UpBtn = new QToolButton(this);
  DownBtn = new QToolButton(this);
  UpBtn->setObjectName("UpBtn");
  DownBtn->setObjectName("DownBtn");
  if (orientation == Qt::Horizontal) {
    DownBtn->setArrowType(Qt::LeftArrow);
    UpBtn->setArrowType(Qt::RightArrow);
    layout->addWidget(DownBtn);
    layout->addWidget(UpBtn);
  } else {
    UpBtn->setArrowType(Qt::UpArrow);
    DownBtn->setArrowType(Qt::DownArrow);
    UpBtn->setFixedSize(16, 11);
    DownBtn->setFixedSize(16, 11);
    layout->addWidget(UpBtn);
    layout->addWidget(DownBtn);
  }
  connect(UpBtn, &QToolButton::clicked, this, [this] { Step(1); });
  connect(DownBtn, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TRRUpDown::SetMaximum(int maximum) {
  // A maximum below the minimum is raised to it, since std::clamp needs an ordered range. The
  // position may be pulled down here without Changed being emitted.
  FMaximum = std::max(FMinimum, maximum);
  FPosition = std::clamp(FPosition, FMinimum, FMaximum);
}

void TRRUpDown::SetPosition(int position) {
  FPosition = std::clamp(position, FMinimum, FMaximum);
}

void TRRUpDown::Step(int delta) {
  const int position = std::clamp(FPosition + delta, FMinimum, FMaximum);
  // At the end of the range nothing moves and nothing is emitted, so a click there does not
  // restart a search through the connected handlers.
  if (position == FPosition) return;
  FPosition = position;
  emit Changed(FPosition);
}

// ---- window

bool TTrackSolutionWindow::OpenTrackSolution(QWidget* parent, TRRTrack& start, TRRTrack& end,
                                             TSolutionEnds& ends) {
  // Only checks and fills ends; the caller builds the window afterwards, and only when this
  // returns true, because StartSearch dereferences both contacts.
  ends = FindSolutionEnds(start, end);
  auto text = [](std::string_view t) {
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
  };
  switch (ends.Refusal) {
    case TSolutionRefusal::None:
      return true;
    case TSolutionRefusal::DifferentSystems:
      QMessageBox::warning(parent, text(RRTrackSolutionText::Caption),
                           text(RRTrackSolutionText::DifferentSystems));
      return false;
    case TSolutionRefusal::NoFreeContacts:
      QMessageBox::warning(parent, text(RRTrackSolutionText::Caption),
                           text(RRTrackSolutionText::NoFreeContacts));
      return false;
  }
  // Reached only by a refusal value without a case above; it counts as refused, though no message
  // appears.
  return false;
}

TTrackSolutionWindow::TTrackSolutionWindow(QWidget* parent, TRRProject& project, TRRTrack& start,
                                           TRRTrack& end, const TSolutionEnds& ends)
    : TRRDialog(parent, "Gleislösung",
                "Sucht eine mögliche Verbindung zwischen zwei ausgewählten Gleisen.",
                RRHelpTopic::TrackSolution),
      FProject(project),
      FStartPiece(start),
      FEndPiece(end),
      FEnds(ends) {
  // The project and both tracks are kept as references and must outlive the window, whose
  // destructor still uses the project.
  setObjectName("TrackSolutionWindow");
  resize(480, 400);

  SolutionView = new QTreeWidget(this);
  SolutionView->setObjectName("SolutionView");
  SolutionView->setHeaderLabels({"Name", "Beschreibung"});
  SolutionView->setRootIsDecorated(false);
  SolutionView->setColumnWidth(0, 180);
  BodyLayout()->addWidget(SolutionView, 1);

  auto* browse = new QHBoxLayout();
  SolutionLbl = new QLabel(this);
  SolutionLbl->setObjectName("SolutionLbl");
  SolutionUpDown = new TRRUpDown(Qt::Horizontal, 0, 0, 0, this);
  SolutionUpDown->setObjectName("SolutionUpDown");
  browse->addWidget(SolutionLbl);
  browse->addWidget(SolutionUpDown);
  browse->addStretch();
  BodyLayout()->addLayout(browse);

  auto* settings = new QGridLayout();
  ToleranceEdit = new QLineEdit(this);
  ToleranceEdit->setObjectName("ToleranceEdit");
  ToleranceEdit->setMaximumWidth(70);
  ToleranceUpDown = new TRRUpDown(Qt::Vertical, 1, 10, 2, this);
  ToleranceUpDown->setObjectName("ToleranceUpDown");
  UnitLbl = new QLabel(this);
  UnitLbl->setObjectName("UnitLbl");
  TrackCountEdit = new QLineEdit(this);
  TrackCountEdit->setObjectName("TrackCountEdit");
  TrackCountEdit->setMaximumWidth(70);
  TrackCountUpDown = new TRRUpDown(Qt::Vertical, 1, 5, 2, this);
  TrackCountUpDown->setObjectName("TrackCountUpDown");
  settings->addWidget(new QLabel("Toleranz:", this), 0, 0);
  settings->addWidget(ToleranceEdit, 0, 1);
  settings->addWidget(ToleranceUpDown, 0, 2);
  settings->addWidget(UnitLbl, 0, 3);
  settings->addWidget(new QLabel("Max. Gleisanzahl:", this), 1, 0);
  settings->addWidget(TrackCountEdit, 1, 1);
  settings->addWidget(TrackCountUpDown, 1, 2);
  settings->setColumnStretch(4, 1);
  BodyLayout()->addLayout(settings);

  auto* progress = new QHBoxLayout();
  progress->setSpacing(10);
  ProgressLbl = new QLabel(this);
  ProgressLbl->setObjectName("ProgressLbl");
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 100);
  progress->addWidget(ProgressLbl);
  progress->addWidget(ProgressBar, 1);
  BodyLayout()->addLayout(progress);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  CreateBtn = new QPushButton("Gleise erzeugen", this);
  CreateBtn->setObjectName("CreateBtn");
  CancelBtn = new QPushButton("Abbrechen", this);
  CancelBtn->setObjectName("CancelBtn");
  buttons->addWidget(CreateBtn);
  buttons->addWidget(CancelBtn);
  BodyLayout()->addLayout(buttons);

  connect(CreateBtn, &QPushButton::clicked, this, &TTrackSolutionWindow::CreateTracks);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(SolutionUpDown, &TRRUpDown::Changed, this, &TTrackSolutionWindow::ShowSolution);
  // The position counts tenths of a centimetre: 2 means 0.2 cm. The edit must be written before
  // StartSearch, which reads the text and not the position.
  connect(ToleranceUpDown, &TRRUpDown::Changed, this, [this](int position) {
    ToleranceEdit->setText(FormatLength(position * 0.1f));
    StartSearch();
  });
  connect(TrackCountUpDown, &TRRUpDown::Changed, this, [this](int position) {
    TrackCountEdit->setText(QString::number(position));
    StartSearch();
  });
  // Enter in the edits restarts the search and must not press the default button.
  ToleranceEdit->installEventFilter(this);
  TrackCountEdit->installEventFilter(this);
  CreateBtn->setAutoDefault(false);
  CancelBtn->setAutoDefault(false);

  FDrainTimer = new QTimer(this);
  // An interval of 0 fires on each turn of the event loop, so results are fetched as soon as other
  // events have been handled.
  FDrainTimer->setInterval(0);
  connect(FDrainTimer, &QTimer::timeout, this, &TTrackSolutionWindow::DrainWorker);

  // Both edits need their text, and the drain timer must exist, before this first StartSearch.
  ToleranceEdit->setText(FormatLength(ToleranceUpDown->Position() * 0.1f));
  if (TRRGlobal* global = TRRGlobal::Instance()) UnitLbl->setText(Q(global->LengthUnitName));
  TrackCountEdit->setText(QString::number(TrackCountUpDown->Position()));
  StartSearch();
}

TTrackSolutionWindow::~TTrackSolutionWindow() {
  // Needed when the window is destroyed without passing through done. After done or CreateTracks
  // both calls find nothing left to do, so laid tracks and their selection stay untouched.
  StopWorker();
  ClearPreview();
}

bool TTrackSolutionWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == ToleranceEdit) ToleranceEntered();
      if (watched == TrackCountEdit) TrackCountEntered();
      // Consumed here, so that the key does not travel on to the dialog.
      return true;
    }
  }
  return TRRDialog::eventFilter(watched, event);
}

void TTrackSolutionWindow::ToleranceEntered() {
  double value = 0;
  if (ParseNumber(ToleranceEdit->text(), value)) {
    // Turns the typed length back into a position. With a factor of 10, typing 3.4 gives 3.4 / 10
    // / 0.1 = 3.4, rounded to 3, and the edit then shows 0.3 cm as 3.0.
    const double p = std::nearbyint(value / LengthFactor() / 0.1);
    // A value outside 1 to 10 is dropped, not clamped: the old position stays and its text
    // replaces what was typed. The limits repeat the range given to ToleranceUpDown in the
    // constructor.
    if (p >= 1 && p <= 10) ToleranceUpDown->SetPosition(static_cast<int>(p));
  }
  ToleranceEdit->setText(FormatLength(ToleranceUpDown->Position() * 0.1f));
  ToleranceEdit->selectAll();
  StartSearch();
}

void TTrackSolutionWindow::TrackCountEntered() {
  bool ok = false;
  const int count = TrackCountEdit->text().trimmed().toInt(&ok);
  // The limits repeat the range of TrackCountUpDown; anything else restores the previous count.
  if (ok && count >= 1 && count <= 5) TrackCountUpDown->SetPosition(count);
  TrackCountEdit->setText(QString::number(TrackCountUpDown->Position()));
  TrackCountEdit->selectAll();
  StartSearch();
}

void TTrackSolutionWindow::StopWorker() {
  // Safe to call repeatedly and without a thread, but FDrainTimer must already exist.
  FDrainTimer->stop();
  FThread.reset();  // stops the worker at its next step and waits for it
  FThreadDone = false;
}

void TTrackSolutionWindow::StartSearch() {
  // The worker stops before the results are cleared, so no late solution of the old settings can
  // land in the new list.
  StopWorker();
  ClearPreview();
  FSolutions.clear();
  // With -1 shown, CreateTracks does nothing until the first solution arrives.
  FShown = -1;
  SolutionView->clear();
  SolutionLbl->hide();
  SolutionUpDown->hide();
  double tolerance = 0;
  if (ParseNumber(ToleranceEdit->text(), tolerance))
    tolerance /= LengthFactor();
  else
    tolerance = 0.2;
  bool ok = false;
  int pieces = TrackCountEdit->text().trimmed().toInt(&ok);
  if (!ok) pieces = 3;
  TRRGlobal* global = TRRGlobal::Instance();
  // The catalog stays null without a loaded database, and the thread is created with that null.
  const TRRDatabaseNode* catalog = global && global->Database && global->Database->IsLoaded()
                                       ? global->Database->TrackCatalog()
                                       : nullptr;
  FThread = std::make_unique<TSolutionThread>(catalog, FStartPiece.TrackSystem, *FEnds.Start,
                                              *FEnds.End, pieces, static_cast<float>(tolerance));
  // Both handlers are set before Start, so that the first hand-over already finds them.
  FThread->OnProgress = [this](TSolutionThread& thread) { OnProgress(thread); };
  FThread->OnSolution = [this](TSolutionThread& thread) { OnSolution(thread); };
  FThread->Start();
  FDrainTimer->start();
}

// Runs what the worker hands over, for a few milliseconds at most per turn of the event loop, so
// the window and the view stay responsive while it searches.
void TTrackSolutionWindow::DrainWorker() {
  if (!FThread) return;
  QElapsedTimer clock;
  clock.start();
  // The clock is looked at only between hand-overs, so one that takes long, such as building a
  // preview, can exceed the 4 ms.
  while (clock.elapsed() < 4) {
    if (!FThread->Drain(std::chrono::milliseconds(1))) {
      if (FThread && FThread->Finished()) {
        // The last hand-over may have come in just now.
        while (FThread->Drain()) {
        }
        // The finished thread object is kept until StopWorker frees it; this flag is what makes
        // Searching() false meanwhile.
        FThreadDone = true;
        FDrainTimer->stop();
      }
      break;
    }
  }
  // Counts the whole turn, including time spent waiting in Drain; 6 ms is stored as 0.006.
  LongestHandover = std::max(LongestHandover, clock.nsecsElapsed() / 1e9);
}

void TTrackSolutionWindow::OnProgress(TSolutionThread& thread) {
  const TSolutionSearch& search = thread.Search;
  // Also catches a Total of 0, which would otherwise be the divisor below. The message for no
  // result depends on solutions having been handed over before this last progress call.
  if (search.Visited >= search.Total) {
    ProgressLbl->hide();
    ProgressBar->hide();
    if (FSolutions.empty()) {
      SolutionLbl->setText("Keine Lösung gefunden.");
      SolutionLbl->show();
    }
    return;
  }
  ProgressLbl->setText(QString("Berechne Kombinationen (max. %1):")
                           .arg(QLocale().toString(static_cast<qlonglong>(search.Total))));
  // 50 of 200 combinations give 25 percent.
  ProgressBar->setValue(static_cast<int>(std::nearbyint(static_cast<double>(search.Visited) /
                                                        static_cast<double>(search.Total) * 100)));
  ProgressLbl->show();
  ProgressBar->show();
}

void TTrackSolutionWindow::OnSolution(TSolutionThread& thread) {
  FSolutions.push_back(thread.Search.Chain());
  // Only the first solution is shown by itself; later ones just widen the range, so the chain the
  // user is looking at does not change. ShowSolution(0) also resets a position left from an
  // earlier search.
  if (FSolutions.size() == 1) ShowSolution(0);
  // Positions count from 0: three solutions give a maximum of 2, and the label reads "1 von 3"
  // while the first is shown.
  SolutionUpDown->SetMaximum(SolutionCount() - 1);
  SolutionUpDown->setVisible(SolutionCount() > 1);
  UpdateSolutionLabel();
}

void TTrackSolutionWindow::UpdateSolutionLabel() {
  SolutionLbl->setText(QString("Lösung (%1 von %2)").arg(FShown + 1).arg(SolutionCount()));
  SolutionLbl->show();
}

void TTrackSolutionWindow::ClearPreview() {
  // Returning early matters beyond speed: without a preview the current selection must not be
  // emptied.
  if (FPreview.empty()) return;
  TRREntityManager* manager = FProject.EntityManager.get();
  if (manager) {
    manager->BeginUpdate();
    // The selection is emptied before the deletes, so that it cannot keep pointers to freed
    // tracks.
    manager->Select(nullptr, false);
    manager->EndUpdate();
  }
  for (TRRTrack* piece : FPreview) delete piece;
  FPreview.clear();
}

void TTrackSolutionWindow::ShowSolution(int index) {
  if (index < 0 || index >= SolutionCount()) return;
  FShown = index;
  // SetPosition emits nothing, so a call that came from the arrows does not lead back here.
  SolutionUpDown->SetPosition(index);
  SolutionView->clear();
  for (const TSolutionTrack* piece : FSolutions[index]) {
    auto* row = new QTreeWidgetItem(SolutionView);
    row->setText(0, PropertyText(piece->Description, "Name"));
    row->setText(1, PropertyText(piece->Description, "Description"));
  }
  SolutionView->resizeColumnToContents(0);
  SolutionView->resizeColumnToContents(1);
  UpdateSolutionLabel();
  // The chain lies in the view while it is shown, so the user sees where it goes.
  ClearPreview();
  if (FProject.EntityManager)
    FPreview = CreateSolutionTracks(*FProject.EntityManager, FSolutions[index], *FEnds.Start);
}

void TTrackSolutionWindow::CreateTracks() {
  // Past this check the manager exists, because ShowSolution fills FPreview only when there is
  // one.
  if (FShown < 0 || FPreview.empty()) return;
  StopWorker();
  TRREntityManager& manager = *FProject.EntityManager;
  // The shown chain is laid already; make it the selection and one step of the history.
  manager.BeginUpdate();
  manager.Select(nullptr, false);
  // The second argument adds to the selection, which was emptied just before, so it ends up
  // holding exactly the chain.
  for (TRRTrack* piece : FPreview) manager.Select(piece, true);
  manager.EndUpdate();
  // Gives up ownership: a chain left in FPreview would be deleted by the destructor after it was
  // laid.
  FPreview.clear();
  // RecordCreation takes the selection, so the selecting above has to come first.
  if (manager.Selection) FProject.RecordCreation(*manager.Selection);
  accept();
}

void TTrackSolutionWindow::done(int result) {
  // Accepting and rejecting both pass through here, so the worker ends however the dialog is
  // closed. On acceptance the selection made by CreateTracks is left alone.
  StopWorker();
  if (result != QDialog::Accepted) {
    // Nothing stays behind, and the two pieces are selected again.
    ClearPreview();
    if (TRREntityManager* manager = FProject.EntityManager.get()) {
      manager->BeginUpdate();
      manager->Select(nullptr, false);
      manager->Select(&FStartPiece, true);
      manager->Select(&FEndPiece, true);
      manager->EndUpdate();
    }
  }
  TRRDialog::done(result);
}
