// The per-frame cost of running 50 trains of 8 vehicles, on layouts of 500, 2,000 and 10,000
// track pieces: it must grow with the vehicles, not with the pieces.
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

// A layout: each train on its own line of straights, the remaining pieces standing apart.
struct TLayout {
  explicit TLayout(int pieces) {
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
      }
    // The rest far away, in rows: still part of the layout and of every search.
    for (int i = Trains * PiecesPerTrain; i < pieces; ++i)
      place(
          {2000 + static_cast<float>(i % 100) * 20, 0, static_cast<float>(i / 100) * PieceLength});
    scene.Root()->Update(false);

    auto vehicle =
        std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::TrackVehicle));
    vehicle->Add<TRREntityStringProperty>(
        "ModelName", "Game:\\Modelle\\Eisenbahnobjekte\\Fahrzeuge\\Wagen.kxmodel");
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
};

TLayout& Layout(int pieces) {
  static std::map<int, std::unique_ptr<TLayout>> layouts;
  auto& layout = layouts[pieces];
  if (!layout) layout = std::make_unique<TLayout>(pieces);
  return *layout;
}

void Vehicles(benchmark::State& state) {
  TLayout& layout = Layout(static_cast<int>(state.range(0)));
  for (auto _ : state) layout.Frame();
  int onTrack = 0;
  for (TRRTrackVehicle* v : layout.vehicles) onTrack += v->TrackID != 0;
  state.counters["vehicles"] = static_cast<double>(layout.vehicles.size());
  state.counters["on track"] = onTrack;
}

BENCHMARK(Vehicles)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"Vehicles/10000", "Vehicles/500", "at most 1.5"},
                        {"Vehicles/2000", "Vehicles/500", "at most 1.5"}},
                       true);
}
