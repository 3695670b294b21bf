// A day of running trains: opens the busiest example layout, starts every train and runs 24
// simulated hours of frames through the project's own frame update (headless, with the drawing),
// fast-forwarded by a simulated frame clock. Reports derailments, events fired, frames and the
// resident memory after the first simulated minutes and at the end; fails on a derailment or on
// memory that grows by more than 5 %.
//
//   soak_bench [LAYOUT.trp] [--hours H] [--step SECONDS] [--view WxH] [--no-drawing]
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KXEngine.h"
#include "KXGLContext.h"
#include "KXTimer.h"
#include "SimulatedRun.h"
#include "core/RREntityManager.h"
#include "core/RREventSink.h"
#include "operation/RREvents.h"
#include "operation/RRTrackVehicle.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"

namespace fs = std::filesystem;

namespace {

// The speed a train without a stored one is started with (that of the example layouts' trains).
constexpr float StartSpeed = 20;
// Frames before the first memory figure: GPU objects are made on first draw and the caches fill.
constexpr double WarmUpSeconds = 600;

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// What the program holds on the heap; beside the resident figure it tells our allocations from
// the driver's mappings.
double HeapMegabytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0;
}

fs::path ProgramFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

fs::path DefaultLayout() {
  const fs::path folder = ProgramFolder() / "Beispielanlagen";
  for (const char* name : {"TRP_5_belebt.trp", "Märklin H0 klein.trp"})
    if (fs::exists(folder / name)) return folder / name;
  return folder / "TRP_5_belebt.trp";
}

std::vector<TRRTrackVehicle*> VehiclesOf(TRREntityManager& manager) {
  std::vector<TRRTrackVehicle*> list;
  for (int32_t i = 0; i < manager.Vehicles.Count; ++i)
    if (auto* vehicle = dynamic_cast<TRRTrackVehicle*>(manager.Vehicles.Items[i]))
      list.push_back(vehicle);
  return list;
}

// A vehicle is off the rails when it has no route, or no route lies within its gauge.
bool IsDerailed(TRRTrackVehicle& vehicle) {
  float s = 0;
  return !vehicle.CurrentRoute() || !vehicle.FindNearestRoute(1.0f, s) ||
         !std::isfinite(vehicle.RoutePosition);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path layout;
  // Frames of one simulated second: a day in some twenty minutes with the software renderer.
  double hours = 24, step = 1;
  int viewWidth = 320, viewHeight = 240;
  bool drawing = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hours" && i + 1 < argc) {
      hours = std::atof(argv[++i]);
    } else if (arg == "--step" && i + 1 < argc) {
      step = std::atof(argv[++i]);
    } else if (arg == "--view" && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%dx%d", &viewWidth, &viewHeight) == 2) {
      ++i;
    } else if (arg == "--no-drawing") {
      drawing = false;
    } else if (arg.starts_with("--")) {
      std::fprintf(
          stderr,
          "soak_bench [LAYOUT.trp] [--hours H] [--step SECONDS] [--view WxH] [--no-drawing]\n");
      return 2;
    } else {
      layout = arg;
    }
  }
  if (layout.empty()) layout = DefaultLayout();
  if (!(hours > 0) || !(step > 0) || step > 1 || viewWidth < 1 || viewHeight < 1) {
    std::fprintf(stderr, "hours and view must be positive, the step between 0 and 1 second\n");
    return 2;
  }

  // The user's settings stay untouched: a scratch user folder, nothing saved on the way out.
  const fs::path user = fs::temp_directory_path() / ("trassimo-soak-" + std::to_string(::getpid()));
  fs::create_directories(user);
  ::setenv("XDG_DATA_HOME", user.c_str(), 1);
  TRRStartOptions options;
  options.ProgramFolder = ProgramFolder().string();
  options.StartCatalog = false;
  options.StartMedia = false;
  options.SaveSettingsOnExit = false;
  int result = 0;
  {
    TRRGlobal global(options);
    if (!global.GLContext) {
      std::fprintf(stderr, "no graphics: %s\n", global.GraphicsError.c_str());
      return 3;
    }
    TRRProject project(global.GLContext.get(), global.Engine->RenderCore(),
                       &global.Engine->ResourceManager());
    project.ViewWidth = viewWidth;
    project.ViewHeight = viewHeight;
    const double openedMB = ResidentMegabytes();
    if (!project.OpenProject(layout.string())) {
      std::fprintf(stderr, "%s cannot be opened\n", layout.string().c_str());
      return 1;
    }
    TRREntityManager& manager = *project.EntityManager;
    TCountingSink sink(*project.EventManager);
    manager.Events = &sink;
    std::vector<TRRTrackVehicle*> vehicles = VehiclesOf(manager);
    int trains = 0;
    for (TRRTrackVehicle* vehicle : vehicles)
      if (vehicle->HasEngine) {
        if (std::fabs(vehicle->TargetSpeed) < 0.001f) vehicle->SetTargetSpeed(StartSpeed);
        ++trains;
      }
    std::vector<bool> derailed(vehicles.size(), false);
    int derailments = 0;
    for (size_t i = 0; i < vehicles.size(); ++i)
      if (IsDerailed(*vehicles[i])) derailed[i] = true;  // placed off the rails: not counted

    TSimulatedClock clock;
    project.FrameTimer = TKXTimer(clock.Source());
    const auto stepNs = static_cast<int64_t>(std::llround(step * 1e9));
    const auto frames = static_cast<int64_t>(std::llround(hours * 3600 / step));
    const auto warmUpFrames = std::min<int64_t>(frames / 10, std::llround(WarmUpSeconds / step));
    // The check walks the routes near each vehicle: once a simulated second is enough to see it.
    const int64_t checkEvery = std::max<int64_t>(1, std::llround(1 / step));
    std::printf("layout      %s\n", layout.string().c_str());
    std::printf("trains      %d (%zu vehicles), %d events\n", trains, vehicles.size(),
                project.EventManager->Count());
    std::printf("running     %.1f simulated hours in frames of %.3f s (%lld frames)\n", hours, step,
                static_cast<long long>(frames));
    std::fflush(stdout);

    const auto began = std::chrono::steady_clock::now();
    double startMB = 0;
    for (int64_t frame = 0; frame < frames; ++frame) {
      clock.Nanoseconds += stepNs;
      if (drawing) {
        project.Tick();
      } else {
        // The frame update without the render window: tells the model's memory from the drawing's.
        project.Scene->Root()->Update(false);
        manager.Update();
        project.FrameTimer.Update();
      }
      if (frame % checkEvery == 0)
        for (size_t i = 0; i < vehicles.size(); ++i) {
          const bool off = IsDerailed(*vehicles[i]);
          if (off && !derailed[i]) {
            ++derailments;
            std::printf("derailed    vehicle %d after %.1f simulated hours\n", vehicles[i]->ID,
                        static_cast<double>(frame) * step / 3600);
          }
          derailed[i] = off;
        }
      if (frame + 1 == warmUpFrames) startMB = ResidentMegabytes();
      if ((frame + 1) % (frames / 24 > 0 ? frames / 24 : 1) == 0) {
        std::printf("  %5.1f h   %8.1f MB resident, %8.1f MB heap, %lld events fired\n",
                    static_cast<double>(frame + 1) * step / 3600, ResidentMegabytes(),
                    HeapMegabytes(), static_cast<long long>(sink.FiredInAll));
        std::fflush(stdout);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double endMB = ResidentMegabytes();
    const double growth = startMB > 0 ? (endMB - startMB) / startMB * 100 : 0;
    manager.Events = project.EventManager.get();

    std::printf("\nframes          %lld\n", static_cast<long long>(frames));
    std::printf("derailments     %d (must be 0)\n", derailments);
    std::printf("events fired    %lld (of %lld reports from tracks and switches)\n",
                static_cast<long long>(sink.FiredInAll), static_cast<long long>(sink.Reports));
    std::printf(
        "resident memory %.1f MB after opening, %.1f MB after %.0f simulated minutes, "
        "%.1f MB at the end: %+.2f %% (at most +5 %%)\n",
        openedMB, startMB, static_cast<double>(warmUpFrames) * step / 60, endMB, growth);
    std::printf("wall time       %.1f s (%.1f µs per frame)\n", seconds,
                seconds * 1e6 / static_cast<double>(frames));
    if (derailments > 0) result = 1;
    if (growth > 5) result = 1;
    std::printf("%s\n", result == 0 ? "PASS" : "FAIL");
  }
  fs::remove_all(user);
  return result;
}
