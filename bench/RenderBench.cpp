// The renderer's frame cost, objects drawn together against drawn one by one in the same run:
// 5,000 primitives sharing 20 materials, and layouts of 200 and 2,000 track pieces of one system
// with the shipped content; reports draw calls, state changes and material applications per
// frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "BenchContent.h"
#include "BenchRatio.h"
#include "BenchScene.h"
#include "HeadlessScene.h"
#include "KXEffect.h"
#include "KXGLContext.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "KXResource.h"
#include "KXStream.h"
#include "TrackHost.h"
#include "core/RREntityManager.h"
#include "track/RRTrack.h"

#include <epoxy/gl.h>

namespace {

// Builds scenes in an offscreen window, draws them repeatedly and reports the renderer's counters
// beside the time. The primitives come from a self-contained fixture using the small effect below,
// the track pieces from a scene built on the shared entity fixture. Both are constructed before
// the timed loop, and a switch on the renderer then selects drawing together or one by one, so
// paired runs differ in nothing else. The main function sets these pairs, and large against small
// layouts, in relation by their registered names.
const char* FlatEffect =
    "float4x4 WORLD;\nfloat4x4 VIEWPROJECTION;\nfloat4 Farbe = {1, 1, 1, 1};\n"
    "technique Flach { pass P { VertexShader = glsl { in vec3 POSITION; void main() { "
    "gl_Position = VIEWPROJECTION * (WORLD * vec4(POSITION, 1.0)); } };\n"
    "PixelShader = glsl { out vec4 C; void main() { C = Farbe; } }; } }\n";

class TTextLoader : public IKXDataLoader {
 public:
  // Each call hands out a new stream over a fresh copy of the text, without its terminating zero.
  std::unique_ptr<TKXStream> GetStream() override {
    return std::make_unique<TKXMemoryStream>(
        std::vector<uint8_t>(FlatEffect, FlatEffect + std::strlen(FlatEffect)));
  }
};

// One scene of count small squares in a grid, drawn with materials different materials.
struct TBenchScene {
  TBenchScene(int count, int materials) {
    core = std::make_unique<TKXRenderCore>(resources, &context);
    core->SetDevice(&context);
    renderer.Parameters = core->ParameterManager.get();
    window = std::make_unique<TKXOffscreenRenderWindow>(context, 256, 256);
    TKXViewport* viewport = window->AddViewport(0, 0, 1, 1);
    viewport->Scene = &scene;
    auto* cameraNode = new TKXSceneNode("Kamera", scene.Root());
    cameraNode->SetPosition({0, 0, -200});
    camera = new TKXCamera(cameraNode);
    viewport->Camera = camera;
    // With no objects the window, viewport and camera still exist, so the empty frame measures the
    // fixed cost of a frame.
    if (count == 0) return;

    auto effect = resources.Get<TKXEffect>(KXResourceType::Effect, "Flach", false, true);
    effect->SetLoader(std::make_shared<TTextLoader>());
    effect->Load();
    TKXVertexLayoutDecl decl;
    decl.AddElement(0, dtFloat3, duPosition, 0);
    // Sides of 0.8 on a grid with a spacing of 1 leave a gap of 0.2 between neighbours.
    const float square[] = {-0.4f, -0.4f, 0, -0.4f, 0.4f, 0, 0.4f, 0.4f, 0, 0.4f, -0.4f, 0};
    auto vertices = std::make_shared<TKXBuffer>(
        std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(square),
                             reinterpret_cast<const uint8_t*>(square) + sizeof square),
        8, 1);
    const uint16_t order[] = {0, 1, 2, 0, 2, 3};
    auto indices = std::make_shared<TKXBuffer>(
        std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(order),
                             reinterpret_cast<const uint8_t*>(order) + sizeof order),
        8, 1);
    // One mesh per material, all sharing the same vertex and index buffers, so the meshes differ
    // only in their material.
    for (int m = 0; m < materials; ++m) {
      std::string name = std::to_string(m);  // (GCC 12 warns wrongly on "M" + std::to_string)
      name.insert(name.begin(), 'M');
      auto material = resources.Get<TKXMaterial>(KXResourceType::Material, name, false, true);
      material->SetEffect(effect);
      material->Load();
      // Red rises and blue falls with the index: of 20 materials, number 5 gets 0.25, 0.5, 0.75,
      // 1.
      const float colour[4] = {m / float(materials), 0.5f, 1 - m / float(materials), 1};
      // Needs the effect set and the material loaded first. The name must be the one declared in
      // FlatEffect, since the result is used unchecked; 16 bytes are the four floats of its
      // float4.
      std::memcpy(material->FindParameter("Farbe")->Data.data(), colour, 16);
      auto mesh = std::make_shared<TKXMesh>(nullptr, TKXHashString("Q"), true);
      mesh->GetGeometry()->Layout = mesh->GetLayout(decl);
      mesh->GetGeometry()->VertexBuffers.push_back(vertices);
      // Three floats of four bytes each, matching the single position element in the declaration;
      // a further element there needs a larger stride.
      mesh->GetGeometry()->Strides.push_back(12);
      mesh->GetGeometry()->VertexCount = 4;
      TKXSubMesh* sub = mesh->AddSubMesh();
      sub->Indices.IndexBuffer = indices;
      sub->Indices.IndexCount = 6;
      sub->BoundsMin = {-0.4f, -0.4f, 0};
      sub->BoundsMax = {0.4f, 0.4f, 0};
      sub->Material = material;
      // Comes after the submesh has its bounds, from which the mesh's own are worked out.
      mesh->UpdateBounds();
      meshes.push_back(mesh);
      keep.push_back(material);
    }
    for (int i = 0; i < count; ++i) {
      auto* node = new TKXSceneNode("Q", scene.Root());
      // Columns of 71 centre the grid on the origin: 5,000 squares need 71 rows, and the last,
      // number 4999, sits in row 70, column 29, at (-6, 35).
      node->SetPosition({float(i % 71) - 35, float(i / 71) - 35, 0});
      // Materials take turns, so neighbours in creation order differ. With 5,000 squares and 20
      // materials each material has 250 squares, scattered through the whole grid.
      new TKXEntity(node, meshes[i % materials]);
    }
  }
  ~TBenchScene() {
    // The window's graphics objects are released while their context is current; the remaining
    // members follow on their own.
    context.MakeCurrent();
    window.reset();
  }

  // Declared first and so destroyed last, after the members that were built on it.
  TKXEGLContext context;
  TKXResourceManager resources;
  std::unique_ptr<TKXRenderCore> core;
  std::unique_ptr<TKXOffscreenRenderWindow> window;
  TKXScene scene;
  TKXCamera* camera = nullptr;
  TKXRenderer renderer;
  std::vector<std::shared_ptr<TKXMesh>> meshes;
  std::vector<std::shared_ptr<TKXMaterial>> keep;
};

// Checks for a context before building the scene, because the scene creates one at once. Building
// stays outside the timed loop; the counters are read after it.
void RunFrames(benchmark::State& state, int count, int materials, bool together = true) {
  if (!TKXEGLContext::Available()) {
    state.SkipWithError("no headless OpenGL");
    return;
  }
  TBenchScene bench(count, materials);
  bench.renderer.Batching = together;
  for (auto _ : state) {
    bench.window->RenderFrame(bench.renderer);
    // Waits until the drawing commands are complete; otherwise a round could end with its work
    // still queued.
    glFinish();
  }
  const TKXRenderStats& stats = bench.renderer.State.Stats;
  state.counters["draws"] = stats.DrawCalls;
  state.counters["states"] = stats.StateChanges;
  state.counters["materials"] = stats.MaterialApplications;
}

void BM_EmptyFrame(benchmark::State& state) {
  RunFrames(state, 0, 1);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);

void BM_Frame5000Primitives20Materials(benchmark::State& state) {
  RunFrames(state, 5000, 20);
}
BENCHMARK(BM_Frame5000Primitives20Materials)->Unit(benchmark::kMillisecond);

// The same 5,000 squares and 20 materials as above with batching off, which makes it the
// denominator for the gain from drawing together.
void BM_Frame5000Primitives20MaterialsOneByOne(benchmark::State& state) {
  RunFrames(state, 5000, 20, false);
}
BENCHMARK(BM_Frame5000Primitives20MaterialsOneByOne)->Unit(benchmark::kMillisecond);

// A layout of pieces of one system (straights of two lengths, curves of two radii, all with
// bed) in rows, seen whole from above with the shipped track content.
struct TTrackScene : TEntityBenchScene {
  explicit TTrackScene(int pieces) : TEntityBenchScene(512, 512, {0, 2000, 0}) {
    const std::unique_ptr<TRREntityDescription> kinds[] = {
        DescribeTrack(RREntityClassName::LinearTrack, {{18.83f}}),
        DescribeTrack(RREntityClassName::LinearTrack, {{9.42f}}),
        DescribeTrack(RREntityClassName::CurveTrack, {{0, 0.5235988f, 36}}),
        DescribeTrack(RREntityClassName::CurveTrack, {{0, 0.5235988f, 43.7f}})};
    // Keeps the layout from becoming a long strip: 2,000 pieces make 50 columns by 40 rows, 200
    // make 20 by 10.
    const int columns = pieces >= 1000 ? 50 : 20;
    for (int i = 0; i < pieces; ++i) {
      // The four kinds take turns, so 200 and 2,000 pieces hold the same mix, a quarter of each.
      const TRREntityDescription& d = *kinds[i % 4];
      auto* track = dynamic_cast<TRRTrack*>(
          d.EntityClass()->Construct(root, manager->NextID(), manager.get(), &d));
      track->SetPosition({(i % columns) * 25.f, 0, (i / columns) * 25.f});
      // Seven angles against four kinds: every kind comes in every angle, and the pattern repeats
      // only after 28 pieces.
      track->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, (i % 7) * 0.9f));
    }
    const float width = columns * 25.f;
    // One row more than the full ones, so that a last, partly filled row is still in view. For
    // 2,000 pieces this gives 41 * 25 = 1025 against a width of 1250, and the larger of the two
    // sets the view.
    const float depth = (pieces / columns + 1) * 25.f;
    LookStraightDown(*viewport, scene, {width / 2, 500, depth / 2}, std::max(width, depth), 1000);
    // Draws once during construction, so work done only on the first drawing stays out of the
    // timed loop.
    Frame();
  }
};

void TrackFrames(benchmark::State& state, bool together) {
  if (!TKXEGLContext::Available()) {
    state.SkipWithError("no headless OpenGL");
    return;
  }
  const auto pieces = static_cast<int>(state.range(0));
  TTrackScene bench(pieces);
  bench.renderer.Batching = together;
  for (auto _ : state) bench.Frame();
  const TKXRenderStats& stats = bench.renderer.State.Stats;
  state.counters["pieces"] = pieces;
  state.counters["draws"] = stats.DrawCalls;
  // Falls as more pieces share a draw call: 100 calls for 2,000 pieces would give 0.05.
  state.counters["draws/piece"] = static_cast<double>(stats.DrawCalls) / pieces;
  state.counters["materials"] = stats.MaterialApplications;
}

void BM_TrackLayout(benchmark::State& state) {
  TrackFrames(state, true);
}
// Each Arg becomes part of the name, as in BM_TrackLayout/2000, and the ratios in main look the
// runs up by it.
BENCHMARK(BM_TrackLayout)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_TrackLayoutOneByOne(benchmark::State& state) {
  TrackFrames(state, false);
}
BENCHMARK(BM_TrackLayoutOneByOne)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

// Each entry divides the first run by the second. The 2,000 to 200 pair shows how cost grows with
// ten times the pieces; the one-by-one pairs keep the scene and change only the batching.
int main(int argc, char** argv) {
  return RunWithRatios(
      argc, argv,
      {{"BM_Frame5000Primitives20Materials", "BM_EmptyFrame",
        "CPU cost of 5,000 drawn primitives over an empty frame"},
       {"BM_Frame5000Primitives20Materials", "BM_Frame5000Primitives20MaterialsOneByOne",
        "drawn together against one by one: at most 0.2"},
       {"BM_TrackLayout/2000", "BM_TrackLayout/200", "2,000 pieces against 200: at most 3"},
       {"BM_TrackLayout/2000", "BM_TrackLayoutOneByOne/2000", "together against one by one"}},
      true);
}
