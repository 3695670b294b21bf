// The per-frame cost of running 50 trains of 8 vehicles, on layouts of 500, 2,000 and 10,000
// track pieces: it must grow with the vehicles, not with the pieces, also when the vehicles'
// model is missing. And loading 100 against 400 vehicles onto a layout: linear in the vehicles,
// with and without their model.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "BenchContent.h"
#include "BenchRatio.h"
#include "KXEffect.h"
#include "KXFileSystem.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXResource.h"
#include "KXTexture.h"
#include "TrackHost.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "operation/RRTrackVehicle.h"
#include "shared/RRConst.h"
#include "track/RRTrack.h"

namespace {

constexpr int Trains = 50;
constexpr int VehiclesPerTrain = 8;
constexpr int PiecesPerTrain = 8;  // 8 × 50 cm of straight for each train
constexpr float PieceLength = 50;
constexpr const char* WagonModel = "Game:\\Modelle\\Eisenbahnobjekte\\Fahrzeuge\\Wagen.kxmodel";
// A model no package holds: the vehicles stand without a look, as in a layout made with content
// this installation lacks.
constexpr const char* MissingModel = "Game:\\Modelle\\Eisenbahnobjekte\\Fahrzeuge\\Fehlt.kxmodel";

// A vehicle as a layout file describes it: on a track, somewhere along its first route.
std::unique_ptr<TRREntityDescription> DescribeVehicle(int32_t id, const char* model, int32_t track,
                                                      float position, bool pulls) {
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::TrackVehicle));
  d->Add<TRREntityIDProperty>("ID", id);
  d->Add<TRREntityStringProperty>("ModelName", model);
  d->Add<TRREntityIDRefProperty>("TrackID", track);
  d->Add<TRREntityIntegerProperty>("RouteIndex", 0);
  d->Add<TRREntitySingleProperty>("RoutePosition", position);
  d->Add<TRREntityBooleanProperty>("HasEngine", true);
  if (pulls) d->Add<TRREntitySingleProperty>("TargetSpeed", 30.0f);
  return d;
}

// A layout: each train on its own line of straights, the remaining pieces standing apart.
struct TLayout {
  TLayout(int pieces, const char* model, bool placeTrains = true) {
    MountBenchContent(fileSystem);
    root = new TKXSceneNode("Project", scene.Root());
    manager = std::make_unique<TRREntityManager>(host, *root, nullptr);
    manager->Resources = &resources;
    auto straight = DescribeTrack(RREntityClassName::LinearTrack, {{PieceLength}});
    auto place = [&](const TVector3& position) {
      auto* track = dynamic_cast<TRRTrack*>(straight->EntityClass()->Construct(
          root, manager->NextID(), manager.get(), straight.get()));
      track->SetPosition(position);
      return track;
    };
    std::vector<TRRTrack*> lines;
    for (int t = 0; t < Trains; ++t)
      for (int k = 0; k < PiecesPerTrain; ++k) {
        TRRTrack* piece =
            place({static_cast<float>(t) * 20, 0, static_cast<float>(k) * PieceLength});
        if (k == 0) lines.push_back(piece);
        pieceIDs.push_back(piece->ID);
      }
    // The rest far away, in rows: still part of the layout and of every search.
    for (int i = Trains * PiecesPerTrain; i < pieces; ++i)
      place(
          {2000 + static_cast<float>(i % 100) * 20, 0, static_cast<float>(i / 100) * PieceLength});
    scene.Root()->Update(false);
    if (!placeTrains) return;

    auto vehicle =
        std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::TrackVehicle));
    vehicle->Add<TRREntityStringProperty>("ModelName", model);
    vehicle->Add<TRREntityBooleanProperty>("HasEngine", true);
    for (TRRTrack* line : lines)
      for (int v = 0; v < VehiclesPerTrain; ++v) {
        auto* car = dynamic_cast<TRRTrackVehicle*>(vehicle->EntityClass()->Construct(
            root, manager->NextID(), manager.get(), vehicle.get()));
        car->TrackID = line->ID;
        car->RoutePosition = 10 + static_cast<float>(v) * 18.1f;
        car->PlaceOnTrack();
        vehicles.push_back(car);
        if (v == VehiclesPerTrain - 1) car->SetTargetSpeed(30);  // the front one pulls
      }
    scene.Root()->Update(false);
  }
  ~TLayout() {
    delete root;
    manager.reset();
  }
  // One frame of every vehicle.
  void Frame() {
    for (TRRTrackVehicle* v : vehicles) v->Animate(true, 0.04f);
    scene.Root()->Update(false);
  }
  // Loads count vehicles the way opening a layout does (trains of 8, one vehicle in the middle of
  // each piece of a line; every model read once for all), then brings the scene up to date.
  void Load(int count, const char* model) {
    TKXResourceManager::TBatch batch(resources);
    for (int i = 0; i < count; ++i) {
      const int v = i % VehiclesPerTrain;
      auto d = DescribeVehicle(manager->NextID(), model, pieceIDs[i % (Trains * PiecesPerTrain)],
                               PieceLength / 2, v == VehiclesPerTrain - 1);
      vehicles.push_back(dynamic_cast<TRRTrackVehicle*>(manager->CreateEntity(root, *d, false)));
    }
    scene.Root()->Update(false);
  }
  void Unload() {
    for (TRRTrackVehicle* v : vehicles) delete v;
    vehicles.clear();
    scene.Root()->Update(false);
  }

  TKXFileSystem fileSystem;
  TKXResourceManager resources{&fileSystem};
  TKXEffectFactory effects{&resources};
  TKXMaterialFactory materials{&resources};
  TKXTextureFactory textures{&resources};
  TKXMeshFactory meshes{&resources};
  TKXScene scene;
  TKXSceneNode* root = nullptr;
  TQuietHost host;
  std::unique_ptr<TRREntityManager> manager;
  std::vector<TRRTrackVehicle*> vehicles;
  std::vector<int32_t> pieceIDs;  // the lines' pieces, train by train
};

TLayout& Layout(int pieces, const char* model) {
  static std::map<std::pair<int, const char*>, std::unique_ptr<TLayout>> layouts;
  auto& layout = layouts[{pieces, model}];
  if (!layout) layout = std::make_unique<TLayout>(pieces, model);
  return *layout;
}

void RunFrames(benchmark::State& state, const char* model) {
  TLayout& layout = Layout(static_cast<int>(state.range(0)), model);
  for (auto _ : state) layout.Frame();
  int onTrack = 0;
  for (TRRTrackVehicle* v : layout.vehicles) onTrack += v->TrackID != 0;
  state.counters["vehicles"] = static_cast<double>(layout.vehicles.size());
  state.counters["on track"] = onTrack;
}

void Vehicles(benchmark::State& state) {
  RunFrames(state, WagonModel);
}

void VehiclesWithoutModel(benchmark::State& state) {
  RunFrames(state, MissingModel);
}

// Loading onto a layout of 2,000 pieces; the layout is built once, the vehicles each time.
void RunLoad(benchmark::State& state, const char* model) {
  static TLayout layout(2000, nullptr, false);
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    layout.Load(count, model);
    state.PauseTiming();
    layout.Unload();
    state.ResumeTiming();
  }
  state.counters["vehicles"] = count;
}

void LoadVehicles(benchmark::State& state) {
  RunLoad(state, WagonModel);
}

void LoadVehiclesWithoutModel(benchmark::State& state) {
  RunLoad(state, MissingModel);
}

BENCHMARK(Vehicles)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(VehiclesWithoutModel)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadVehicles)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadVehiclesWithoutModel)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(
      argc, argv,
      {{"Vehicles/10000", "Vehicles/500", "at most 1.5"},
       {"Vehicles/2000", "Vehicles/500", "at most 1.5"},
       {"VehiclesWithoutModel/10000", "VehiclesWithoutModel/500", "at most 1.5"},
       {"VehiclesWithoutModel/2000", "VehiclesWithoutModel/500", "at most 1.5"},
       {"LoadVehicles/400", "LoadVehicles/100", "at most 5"},
       {"LoadVehiclesWithoutModel/400", "LoadVehiclesWithoutModel/100", "at most 5"}},
      true);
}
