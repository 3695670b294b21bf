// Track solution search, pruned against full, towards a reachable and an unreachable gap.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchRatio.h"
#include "track/RRTrackSolution.h"

namespace {

constexpr float Degree = 0.017453292f;

// Ten straights and ten curves with their mirror images, H0-like sizes in cm.
std::vector<TSolutionTrack> Catalog() {
  std::vector<TSolutionTrack> tracks;
  for (float length : {5.0f, 10.0f, 15.0f, 18.0f, 20.0f, 23.0f, 25.0f, 30.0f, 36.0f, 40.0f})
    tracks.push_back({nullptr, length, 0, 0, 0, 0});
  const float curves[][2] = {{36, 30}, {36, 15}, {43, 30}, {43, 15},   {50, 30},
                             {60, 15}, {60, 30}, {90, 15}, {90, 7.5f}, {120, 10}};
  for (const auto& curve : curves) {
    const float radius = curve[0], angle = curve[1] * Degree;
    tracks.push_back({nullptr, 0, angle, radius, 0, 0});
    tracks.push_back({nullptr, 0, -angle, -radius, 0, 1});
  }
  return tracks;
}

struct TScenario {
  float Distance;
  TVector3 Direction;  // the start heading relative to the target, which lies along +z
};

const std::vector<TSolutionTrack>& Tracks() {
  static const std::vector<TSolutionTrack> tracks = Catalog();
  return tracks;
}
// Gaps 60° off the start heading: at 80 cm 19 chains close it within 2 mm (fewer than the limit
// of 20, so both searches walk the whole tree); at 60 cm none does.
TScenario Gap(float distance) {
  return {distance, {std::sin(60 * Degree), 0, std::cos(60 * Degree)}};
}
TScenario Reachable() {
  return Gap(80);
}
TScenario Unreachable() {
  return Gap(60);
}

struct TOutcome {
  std::vector<std::vector<const TSolutionTrack*>> Solutions;
  int64_t Visited = 0;
};

TOutcome Search(const TScenario& scenario, bool prune) {
  TSolutionSearch search(Tracks(), 5, 0.2f, scenario.Distance, scenario.Direction, prune);
  TOutcome outcome;
  // Chains refer to the search's own copy of the candidates; compare them by index.
  search.Solution = [&] {
    std::vector<const TSolutionTrack*> chain;
    for (const TSolutionTrack* c : search.Chain())
      chain.push_back(&Tracks()[static_cast<size_t>(c - search.Candidates().data())]);
    outcome.Solutions.push_back(chain);
  };
  search.Run();
  outcome.Visited = search.Visited;
  return outcome;
}

void Check(const char* name, const TScenario& scenario, bool expectSolutions) {
  const TOutcome full = Search(scenario, false);
  const TOutcome pruned = Search(scenario, true);
  std::printf("%s: %zu solutions, identical with pruning\n", name, full.Solutions.size());
  if (full.Solutions != pruned.Solutions || full.Visited != pruned.Visited) {
    std::fprintf(stderr, "%s: pruned and full search disagree\n", name);
    std::exit(1);
  }
  if (full.Solutions.empty() == expectSolutions) {
    std::fprintf(stderr, "%s: the scenario is not what its name says\n", name);
    std::exit(1);
  }
}

void Run(benchmark::State& state, TScenario scenario, bool prune) {
  for (auto _ : state) benchmark::DoNotOptimize(Search(scenario, prune).Solutions.size());
}

}  // namespace

int main(int argc, char** argv) {
  Check("reachable", Reachable(), true);
  Check("unreachable", Unreachable(), false);
  benchmark::RegisterBenchmark("solution/reachable/pruned", Run, Reachable(), true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("solution/reachable/full", Run, Reachable(), false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("solution/unreachable/pruned", Run, Unreachable(), true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("solution/unreachable/full", Run, Unreachable(), false)
      ->Unit(benchmark::kMillisecond);
  return RunWithRatios(
      argc, argv,
      {{"solution/reachable/pruned", "solution/reachable/full", "target <= 0.1"},
       {"solution/unreachable/pruned", "solution/unreachable/full", "target <= 0.1"}});
}
