// Terrain editing on a 3 m × 2 m base plate at a 1 cm grid (about 60,000 vertices): the cost of a
// painting or raising brush step and of a frame while editing, against a frame of the untouched
// plate in the same run, and how many segments each edited frame uploads.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

#include "BenchContent.h"
#include "BenchRatio.h"
#include "BenchScene.h"
#include "HeadlessScene.h"
#include "KXEffect.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "KXResource.h"
#include "TrackHost.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"
#include "scenery/RRPanelModifier.h"
#include "scenery/RRPanelSurface.h"
#include "shared/RRConst.h"

namespace {

// One plate in a scene drawn headless, with the shipped effects and ground textures.
struct TPanelScene : TEntityBenchScene {
  TPanelScene() : TEntityBenchScene(256, 256, {2000, 1500, -500}) {
    LookStraightDown(*viewport, scene, {150, 400, -100}, 220, 1000);
    TRRPanelParams params;
    params.Length1 = 300;
    params.Width1 = 200;
    params.GridSize = 1;
    TRREntityDescription description(FindEntityClass(RREntityClassName::Panel));
    description.Add<TRREntityMemoryProperty>("PanelParams", params.ToBytes());
    panel = dynamic_cast<TRRPanel*>(
        description.EntityClass()->Construct(root, 1, manager.get(), &description));
    grass = panel->AddTexture(std::string(RRPanelContent::GroundFolder) + "Gras.dds", 0.015f);
    sand = panel->AddTexture(std::string(RRPanelContent::GroundFolder) + "Sand.dds", 0.015f);
    Frame();
    if (!panel->ContentError.empty()) std::fprintf(stderr, "%s\n", panel->ContentError.c_str());
  }
  // Buffer uploads so far: vertices (positions and normals) and pack weights of every segment.
  int64_t Uploads() const {
    int64_t total = 0;
    for (TRRPanelSegment* s : panel->Segments()) {
      total += s->Surface->Uploads;
      for (const auto& pack : s->Surface->Packs)
        if (pack->Geometry.VertexBuffers[1]) total += pack->Geometry.VertexBuffers[1]->Version;
    }
    return total;
  }

  TRRPanel* panel = nullptr;
  int32_t grass = 0, sand = 0;
};

TPanelScene* Scene() {
  static std::unique_ptr<TPanelScene> scene = [] {
    return TKXEGLContext::Available() ? std::make_unique<TPanelScene>() : nullptr;
  }();
  return scene.get();
}

// Where the brush is at step i: a path across the plate, so every step meets fresh paint.
TVector3 BrushPoint(int64_t i) {
  const int64_t x = 20 + (i * 3) % 260, z = 20 + (i * 3 / 260 * 7) % 160;
  return {static_cast<float>(x), 0, -static_cast<float>(z)};
}

void Frame_Untouched(benchmark::State& state) {
  TPanelScene* s = Scene();
  if (!s) return state.SkipWithError("no headless OpenGL");
  s->panel->EndEditing();
  const int64_t before = s->Uploads();
  for (auto _ : state) s->Frame();
  state.counters["uploads/frame"] =
      static_cast<double>(s->Uploads() - before) / static_cast<double>(state.iterations());
  state.counters["segments"] = static_cast<double>(s->panel->Segments().size());
}

void BrushStep_Paint(benchmark::State& state) {
  TPanelScene* s = Scene();
  if (!s) return state.SkipWithError("no headless OpenGL");
  TRRPanelModifier tool(*s->panel, 0);
  int64_t i = 0;
  for (auto _ : state) {
    tool.SetPaintBrush(i % 2 ? s->grass : s->sand, 1, 0.75f, 5);
    tool.BrushAt(BrushPoint(i++));
  }
}

void Frame_Painting(benchmark::State& state) {
  TPanelScene* s = Scene();
  if (!s) return state.SkipWithError("no headless OpenGL");
  TRRPanelModifier tool(*s->panel, 0);
  const int64_t before = s->Uploads();
  int64_t i = 0;
  for (auto _ : state) {
    tool.SetPaintBrush(i % 2 ? s->grass : s->sand, 1, 0.75f, 5);
    tool.BrushAt(BrushPoint(i++));
    s->Frame();
  }
  state.counters["uploads/frame"] =
      static_cast<double>(s->Uploads() - before) / static_cast<double>(state.iterations());
}

// Lifting a marked hill of 20 cm diameter (about 300 vertices) to a new height every step.
void BrushStep_Raise(benchmark::State& state) {
  TPanelScene* s = Scene();
  if (!s) return state.SkipWithError("no headless OpenGL");
  TRRPanelModifier tool(*s->panel, 1);
  tool.SetHeightBrush(0.5f, 10);
  tool.BrushAt({150, 0, -100});
  int64_t i = 0;
  for (auto _ : state) tool.Heightmap->ApplyHeight(5.0f + static_cast<float>(i++ % 10));
}

// The height tool's overlay alone: a marker on every one of the 60,000 vertices.
void Frame_Markers(benchmark::State& state) {
  TPanelScene* s = Scene();
  if (!s) return state.SkipWithError("no headless OpenGL");
  TRRPanelModifier tool(*s->panel, 1);
  tool.SetHeightBrush(0.5f, 10);
  tool.BrushAt({150, 0, -100});
  for (auto _ : state) s->Frame();
}

void Frame_Raising(benchmark::State& state) {
  TPanelScene* s = Scene();
  if (!s) return state.SkipWithError("no headless OpenGL");
  TRRPanelModifier tool(*s->panel, 1);
  tool.SetHeightBrush(0.5f, 10);
  tool.BrushAt({150, 0, -100});
  const int64_t before = s->Uploads();
  int64_t i = 0;
  for (auto _ : state) {
    tool.Heightmap->ApplyHeight(5.0f + static_cast<float>(i++ % 10));
    s->Frame();
  }
  state.counters["uploads/frame"] =
      static_cast<double>(s->Uploads() - before) / static_cast<double>(state.iterations());
}

BENCHMARK(Frame_Untouched)->Unit(benchmark::kMicrosecond);
BENCHMARK(BrushStep_Paint)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_Painting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BrushStep_Raise)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_Markers)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_Raising)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int result = RunWithRatios(
      argc, argv,
      {{"BrushStep_Paint", "Frame_Untouched", "a painting step costs a fraction of a frame"},
       {"BrushStep_Raise", "Frame_Untouched", "a raising step costs a fraction of a frame"},
       {"Frame_Painting", "Frame_Untouched", "editing frames stay near untouched ones"},
       {"Frame_Raising", "Frame_Untouched", "editing frames stay near untouched ones"},
       {"Frame_Markers", "Frame_Untouched", "the marker overlay of the height tool"},
       {"Frame_Raising", "Frame_Markers", "raising itself, overlay shown in both"}});
  // Frees the scene while the context is still there.
  if (TPanelScene* s = Scene()) s->panel->EndEditing();
  return result;
}
