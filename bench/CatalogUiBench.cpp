// The catalog search answering one keystroke over the whole catalog, against filling the list
// with the entries of the catalog's largest folder (target: at most 2); and the preview balloon's
// first frame of an entry against loading the entry's model alone (target: at most 3). Needs a
// display (Xvfb).
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "BenchRatio.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "core/RRDatabase.h"
#include "core/RREntityDescription.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "scenery/RRModel.h"
#include "ui/RRCatalogMenu.h"
#include "ui/RRPreviewBalloon.h"

namespace fs = std::filesystem;

namespace {

struct TCatalogFixture {
  TCatalogFixture() {
    TRRStartOptions options;
    options.ProgramFolder = fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string();
    options.StartCatalog = true;
    options.StartMedia = false;
    options.SaveSettingsOnExit = false;
    Global = std::make_unique<TRRGlobal>(options);
    while (!Global->Database->IsLoaded()) QTest::qWait(10);
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Menu = std::make_unique<TCatalogMenu>(*Project, nullptr);
    Menu->resize(495, 180);
    Menu->show();
    // The folder with the most entries: the heaviest list a user fills by a click.
    std::vector<const TRRDatabaseNode*> stack{&Global->Database->Root()};
    while (!stack.empty()) {
      const TRRDatabaseNode* node = stack.back();
      stack.pop_back();
      if (!Largest || node->ChildCount() > Largest->ChildCount()) Largest = node;
      for (int32_t i = 0; i < node->ChildCount(); ++i)
        if (!node->Child(i)->IsEntry()) stack.push_back(node->Child(i));
    }
  }
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TCatalogMenu> Menu;
  const TRRDatabaseNode* Largest = nullptr;
};

// Made on first use, freed in main while the application still exists.
std::unique_ptr<TCatalogFixture> GFixture;
TCatalogFixture& Fixture() {
  if (!GFixture) GFixture = std::make_unique<TCatalogFixture>();
  return *GFixture;
}

void BM_FillFolder(benchmark::State& state) {
  TCatalogFixture& f = Fixture();
  for (auto _ : state) {
    f.Menu->ShowFolder(f.Largest, nullptr, TCatalogMenu::adNone);
    QApplication::processEvents();
  }
  state.counters["items"] = f.Menu->CatalogView->count();
}

void BM_SearchKeystroke(benchmark::State& state) {
  TCatalogFixture& f = Fixture();
  for (auto _ : state) {
    f.Menu->Search("weiche");
    QApplication::processEvents();
  }
  state.counters["items"] = f.Menu->CatalogView->count();
}

// A locomotive: the heaviest kind of entry to preview.
const TRRDatabaseNode* Locomotive() {
  const TRRDatabaseNode* loks = Fixture().Global->Database->Root().FindDescendant("Loks");
  const TRRDatabaseNode* h0 = loks ? loks->FindChild("H0") : nullptr;
  return h0 ? h0->FindChild("Elektrolok") : nullptr;
}

void BM_PreviewFirstFrame(benchmark::State& state) {
  TCatalogFixture& f = Fixture();
  const TRRDatabaseNode* entry = Locomotive();
  if (!entry) return state.SkipWithError("no locomotive in the catalog");
  TPreviewBalloon* balloon = f.Menu->PreviewBalloon;
  for (auto _ : state) {
    balloon->ShowEntry(entry->Description.get(), QPoint(0, 0));
    state.PauseTiming();
    balloon->HideEntry();
    // What hiding leaves to the event loop (the window system's unmapping, the view below
    // exposed) is done before the next show, as the program's event loop does between leaving
    // one entry and hovering the next; measured, it would be charged to the next first frame.
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

void BM_LoadEntryModel(benchmark::State& state) {
  TCatalogFixture& f = Fixture();
  const TRRDatabaseNode* entry = Locomotive();
  if (!entry) return state.SkipWithError("no locomotive in the catalog");
  const auto* name = entry->Description->Find<TRREntityStringProperty>("ModelName");
  TKXScene scene;
  for (auto _ : state) {
    auto* node = new TKXSceneNode("Model", scene.Root());
    LoadModelFile(f.Global->Engine->ResourceManager(), name->Value(), node, nullptr);
    state.PauseTiming();
    delete node;
    state.ResumeTiming();
  }
}

BENCHMARK(BM_PreviewFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadEntryModel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  const fs::path user = fs::temp_directory_path() / "trassimo-catalog-ui-bench";
  fs::create_directories(user);
  ::setenv("XDG_DATA_HOME", user.c_str(), 1);
  QApplication application(argc, argv);
  const int result = RunWithRatios(
      argc, argv,
      {{"BM_SearchKeystroke/real_time", "BM_FillFolder/real_time", "at most 2"},
       {"BM_PreviewFirstFrame/real_time", "BM_LoadEntryModel/real_time", "at most 3"}});
  GFixture.reset();
  return result;
}
