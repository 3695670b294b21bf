// The track-solution window keeps the program responsive: the longest stall of the main thread's
// event loop while the window's worker searches a 30-candidate depth-5 case, against the longest
// stall with no search running (one frame of the view). Target: a ratio of at most 2. Needs a
// display (Xvfb).
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "BenchRatio.h"
#include "DesktopBusLeak.h"
#include "KXConfiguration.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "core/RRDatabase.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "track/RRTrack.h"
#include "track/RRTrackSolution.h"
#include "ui/RRMainWindow.h"
#include "ui/RRTrackSolutionWindow.h"

namespace fs = std::filesystem;

namespace {

// Fleischmann's piccolo track gives 30 candidates: straights, curves and their mirror images.
constexpr const char* System = "piccolo-Gleis";

struct TProgram {
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TMainWindow> Window;
  TRRTrack* Start = nullptr;
  TRRTrack* End = nullptr;
  std::string Error;
};

TRRTrack* Lay(TRRProject& project, const TRREntityDescription& description,
              const TVector3& position) {
  const auto copy = description.Clone();
  auto* track = dynamic_cast<TRRTrack*>(
      project.EntityManager->CreateEntity(&project.EntityManager->Root(), *copy, true));
  if (track) {
    track->SetWorldPosition(position);
    track->Update(false);
  }
  return track;
}

TProgram& Program() {
  static TProgram program = [] {
    TProgram p;
    TRRStartOptions options;
    options.ProgramFolder = fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string();
    options.StartMedia = false;
    options.SaveSettingsOnExit = false;
    p.Global = std::make_unique<TRRGlobal>(options);
    while (!p.Global->Database->IsLoaded()) QTest::qWait(5);
    p.Global->Section(RRSettings::General)->SetBoolean("ShowWelcomeWindow", false);
    p.Global->Section(RRSettings::General)->SetBoolean("OpenLastProject", false);
    p.Project =
        std::make_unique<TRRProject>(p.Global->GLContext.get(), p.Global->Engine->RenderCore(),
                                     &p.Global->Engine->ResourceManager());
    p.Window = std::make_unique<TMainWindow>(*p.Project);
    p.Window->show();
    if (!QTest::qWaitFor([&] { return p.Window->property("started").toBool(); }, 60000)) {
      p.Error = "the window never started";
      return p;
    }
    // The new-project assistant takes its defaults instead of waiting for a person.
    p.Window->RunAssistant = [](TProjectPanelWindow&) { return int(QDialog::Accepted); };
    p.Window->Action("NewProjectActn")->trigger();
    const std::vector<TSolutionTrack> candidates =
        CollectSolutionCandidates(p.Global->Database->TrackCatalog(), System);
    if (candidates.size() != 30 || !p.Project->IsOpen) {
      p.Error = "no project or not 30 candidates";
      return p;
    }
    // An awkward gap across and ahead: few chains close it, so the search walks a large tree.
    p.Start = Lay(*p.Project, *candidates[0].Description, {0, 0, 0});
    p.End = Lay(*p.Project, *candidates[0].Description, {37, 0, 61});
    return p;
  }();
  return program;
}

// The longest time between two returns of the event loop's processing during one second.
double LongestStall(TTrackSolutionWindow* dialog) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed(), longest = 0;
  while (clock.elapsed() < 1000) {
    // One pass over what is pending: with a time limit, processing goes on for that long while
    // events keep coming (as the window's drain timer does), which would count as a stall.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
    // Keep the worker busy for the whole second.
    if (dialog && !dialog->Searching()) dialog->StartSearch();
  }
  return static_cast<double>(longest) / 1e9;
}

void BM_StallWithoutSearch(benchmark::State& state) {
  TProgram& p = Program();
  if (!p.Error.empty()) {
    state.SkipWithError(p.Error.c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(LongestStall(nullptr));
}

void BM_StallWhileSearching(benchmark::State& state) {
  TProgram& p = Program();
  if (!p.Error.empty()) {
    state.SkipWithError(p.Error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    p.Project->EntityManager->Select(p.Start, false);
    p.Project->EntityManager->Select(p.End, true);
    const TSolutionEnds ends = FindSolutionEnds(*p.Start, *p.End);
    if (ends.Refusal != TSolutionRefusal::None) {
      state.SkipWithError("the ends cannot be joined");
      return;
    }
    auto dialog =
        std::make_unique<TTrackSolutionWindow>(p.Window.get(), *p.Project, *p.Start, *p.End, ends);
    dialog->TrackCountEdit->setText("5");
    dialog->StartSearch();
    dialog->show();
    state.ResumeTiming();
    state.SetIterationTime(LongestStall(dialog.get()));
    state.PauseTiming();
    dialog->reject();
    dialog.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_StallWithoutSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StallWhileSearching)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const fs::path user = fs::temp_directory_path() / "trassimo-solution-window-bench";
  fs::create_directories(user);
  ::setenv("XDG_DATA_HOME", user.c_str(), 1);
  QApplication application(argc, argv);
  const int result =
      RunWithRatios(argc, argv,
                    {{"BM_StallWhileSearching/iterations:3/manual_time",
                      "BM_StallWithoutSearch/iterations:3/manual_time", "at most 2"}});
  TProgram& p = Program();
  if (p.Project) p.Project->CloseProject();
  p.Window.reset();
  p.Project.reset();
  p.Global.reset();
  return result;
}
