// Editing on a large layout against a small one: one drag step (move, snap query, the overlay's
// gizmo update) and one rubber-band finish that finds the same 50 pieces. Without a window the
// overlay's drawing is left out; its cost does not depend on the layout.
#include <memory>
#include <vector>

#include "BenchRatio.h"
#include "KXBoundingGeometry.h"
#include "KXNode.h"
#include "TrackHost.h"
#include "track/RRTrack.h"
#include "view/RROverlay.h"
#include "view/RRTransformationModifier.h"

namespace {

class TRayView : public IRRRenderView {
 public:
  bool GetPickRay(TVector3& origin, TVector3& direction) override {
    origin = Origin;
    direction = {0, -1, 0};
    return true;
  }
  TVector3 Origin{0, 1000, 0};
};

// Rows of 100 straights of 10 cm, 20 cm apart, end to end.
class TLayout {
 public:
  explicit TLayout(int32_t pieces) : FRoot(new TKXSceneNode("Project", FScene.Root())) {
    Manager = std::make_unique<TRREntityManager>(FHost, *FRoot, &View);
    auto overlay = std::make_unique<TRROverlay>(*Manager, nullptr);
    Overlay = overlay.get();
    Manager->SetOverlay(std::move(overlay));
    const auto description = DescribeTrack(RREntityClassName::LinearTrack, {{10}});
    for (int32_t i = 0; i < pieces; ++i) {
      auto* track = dynamic_cast<TRRTrack*>(description->EntityClass()->Construct(
          FRoot, Manager->NextID(), Manager.get(), description.get()));
      track->SetPosition({static_cast<float>(i % 100) * 10, 0, static_cast<float>(i / 100) * 20});
      Tracks.push_back(track);
    }
    FScene.Root()->Update(false);
  }
  ~TLayout() {
    delete FRoot;
    Manager.reset();
  }
  TLayout(const TLayout&) = delete;
  TLayout& operator=(const TLayout&) = delete;

  std::vector<TRRTrack*> Tracks;
  TRayView View;
  std::unique_ptr<TRREntityManager> Manager;
  TRROverlay* Overlay = nullptr;

 private:
  TKXScene FScene;
  TKXSceneNode* FRoot;
  TQuietHost FHost;
};

// Drags the first piece of the first row to and fro beside the row's start, snapping each step.
void DragStep(benchmark::State& state, int32_t pieces) {
  TLayout layout(pieces);
  TRRTrack* piece = layout.Tracks.front();
  TRRTransformationModifier tool(piece, layout.Overlay->ModifierContext());
  tool.Active = true;
  layout.Overlay->SetTarget(piece);
  layout.View.Origin = {0, 1000, 0};
  tool.BeginDrag(RRDragMode::Free, {0, 0, 0}, false, {0, 1, 0});
  tool.SceneMin = {-1e6f, -1e6f, -1e6f};
  tool.SceneMax = {1e6f, 1e6f, 1e6f};
  float x = 0;
  for (auto _ : state) {
    x = x > 30 ? -30 : x + 3;
    layout.View.Origin = {x, 1000, -15};
    tool.Update();
    layout.Overlay->Update();
  }
  tool.EndDrag();
  benchmark::DoNotOptimize(piece->WorldPosition);
}

// A volume over the first 50 pieces of the first row, collected as the rubber band's finish does.
void RubberBand(benchmark::State& state, int32_t pieces) {
  TLayout layout(pieces);
  TKXBoundingBox box;
  SetFromMinMax(box, {-1, -10, -1}, {495, 10, 12});
  const TKXFrustum volume = FrustumFromCorners(std::span<const TVector3, 8>(box.Corners, 8));
  size_t found = 0;
  for (auto _ : state) {
    layout.Overlay->Border.Collect(volume, {0, 1000, 0}, nullptr);
    found = layout.Overlay->Border.Found.size();
  }
  if (found != 50) state.SkipWithError("the band did not find the 50 pieces");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("drag/100", DragStep, 100);
  benchmark::RegisterBenchmark("drag/5000", DragStep, 5000);
  benchmark::RegisterBenchmark("band/500", RubberBand, 500);
  benchmark::RegisterBenchmark("band/5000", RubberBand, 5000);
  return RunWithRatios(
      argc, argv,
      {{"drag/5000", "drag/100", "at most 1.5"}, {"band/5000", "band/500", "at most 2"}}, true);
}
