// Connection lookups on a large layout against a small one: the contact index must keep a lookup
// from growing with the number of pieces.
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "KXMathUtils.h"
#include "KXNode.h"
#include "TrackHost.h"
#include "track/RRTrack.h"

namespace {

// Rows of 100 straights of 10 cm laid end to end, 20 cm apart: every inner contact is joined,
// the two ends of a row are open.
class TLayout {
 public:
  explicit TLayout(int32_t pieces) : FRoot(new TKXSceneNode("Project", FScene.Root())) {
    FManager = std::make_unique<TRREntityManager>(FHost, *FRoot, nullptr);
    const auto description = DescribeTrack(RREntityClassName::LinearTrack, {{10}});
    for (int32_t i = 0; i < pieces; ++i) {
      auto* track = dynamic_cast<TRRTrack*>(description->EntityClass()->Construct(
          FRoot, FManager->NextID(), FManager.get(), description.get()));
      track->SetPosition({static_cast<float>(i % 100) * 10, 0, static_cast<float>(i / 100) * 20});
      Tracks.push_back(track);
    }
    FScene.Root()->Update(false);
  }
  ~TLayout() {
    delete FRoot;
    FManager.reset();
  }
  TLayout(const TLayout&) = delete;
  TLayout& operator=(const TLayout&) = delete;

  std::vector<TRRTrack*> Tracks;

 private:
  TKXScene FScene;
  TKXSceneNode* FRoot;
  TQuietHost FHost;
  std::unique_ptr<TRREntityManager> FManager;
};

// Looks up both contacts of the first hundred pieces of the last row, so the large layout's
// lookups happen where its index is fullest and no hint points at the answer.
void Lookups(benchmark::State& state, int32_t pieces) {
  TLayout layout(pieces);
  std::vector<TRRTrackRouteContact*> contacts;
  const size_t first = layout.Tracks.size() - 100;
  for (size_t i = first; i < layout.Tracks.size(); ++i)
    for (const auto& contact : layout.Tracks[i]->Route(0).Contacts)
      contacts.push_back(contact.get());
  int64_t found = 0;
  for (auto _ : state) {
    for (TRRTrackRouteContact* contact : contacts) {
      contact->LastConnection = 0;
      bool viaInactive = false;
      found += contact->FindConnection(viaInactive) != nullptr;
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(contacts.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("connection/100", Lookups, 100);
  benchmark::RegisterBenchmark("connection/10000", Lookups, 10000);
  return RunWithRatios(argc, argv, {{"connection/10000", "connection/100", "at most 1.5"}}, true);
}
