// Start-up until the main window takes input, with the catalog loading beside it, against the same
// start-up without the catalog; the target is a ratio of at most 1.5. Needs a display (Xvfb).
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "BenchRatio.h"
#include "DesktopBusLeak.h"
#include "KXConfiguration.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "core/RRDatabase.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "ui/RRMainWindow.h"

namespace fs = std::filesystem;

namespace {

void StartUntilUsable(benchmark::State& state, bool catalog) {
  for (auto _ : state) {
    TRRStartOptions options;
    options.ProgramFolder = fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string();
    options.StartCatalog = catalog;
    options.StartMedia = false;
    options.SaveSettingsOnExit = false;
    auto global = std::make_unique<TRRGlobal>(options);
    // The welcome page would wait for a person; start-up ends before it.
    global->Section(RRSettings::General)->SetBoolean("ShowWelcomeWindow", false);
    auto project = std::make_unique<TRRProject>(
        global->GLContext.get(), global->Engine->RenderCore(), &global->Engine->ResourceManager());
    auto window = std::make_unique<TMainWindow>(*project);
    window->show();
    if (!QTest::qWaitFor([&] { return window->isEnabled(); }, 60000))
      state.SkipWithError("the window never took input");
    state.PauseTiming();
    // Shut-down waits for the catalog; that is not start-up.
    window.reset();
    project.reset();
    global.reset();
    state.ResumeTiming();
  }
}

void BM_StartWithCatalog(benchmark::State& state) {
  StartUntilUsable(state, true);
}
void BM_StartWithoutCatalog(benchmark::State& state) {
  StartUntilUsable(state, false);
}
BENCHMARK(BM_StartWithCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StartWithoutCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const fs::path user = fs::temp_directory_path() / "trassimo-start-bench";
  fs::create_directories(user);
  ::setenv("XDG_DATA_HOME", user.c_str(), 1);
  QApplication application(argc, argv);
  return RunWithRatios(argc, argv,
                       {{"BM_StartWithCatalog/iterations:5/real_time",
                         "BM_StartWithoutCatalog/iterations:5/real_time", "at most 1.5"}});
}
