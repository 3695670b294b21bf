// The renderer's frame cost: 5,000 primitives sharing 20 materials, against an empty frame in the
// same run; reports draw calls, state changes and material applications per frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "BenchRatio.h"
#include "KXEffect.h"
#include "KXGLContext.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "KXResource.h"
#include "KXStream.h"

#include <epoxy/gl.h>

namespace {

const char* FlatEffect =
    "float4x4 WORLD;\nfloat4x4 VIEWPROJECTION;\nfloat4 Farbe = {1, 1, 1, 1};\n"
    "technique Flach { pass P { VertexShader = glsl { in vec3 POSITION; void main() { "
    "gl_Position = VIEWPROJECTION * (WORLD * vec4(POSITION, 1.0)); } };\n"
    "PixelShader = glsl { out vec4 C; void main() { C = Farbe; } }; } }\n";

class TTextLoader : public IKXDataLoader {
 public:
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
    if (count == 0) return;

    auto effect = resources.Get<TKXEffect>(KXResourceType::Effect, "Flach", false, true);
    effect->SetLoader(std::make_shared<TTextLoader>());
    effect->Load();
    TKXVertexLayoutDecl decl;
    decl.AddElement(0, dtFloat3, duPosition, 0);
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
    for (int m = 0; m < materials; ++m) {
      std::string name = std::to_string(m);  // (GCC 12 warns wrongly on "M" + std::to_string)
      name.insert(name.begin(), 'M');
      auto material = resources.Get<TKXMaterial>(KXResourceType::Material, name, false, true);
      material->SetEffect(effect);
      material->Load();
      const float colour[4] = {m / float(materials), 0.5f, 1 - m / float(materials), 1};
      std::memcpy(material->FindParameter("Farbe")->Data.data(), colour, 16);
      auto mesh = std::make_shared<TKXMesh>(nullptr, TKXHashString("Q"), true);
      mesh->GetGeometry()->Layout = mesh->GetLayout(decl);
      mesh->GetGeometry()->VertexBuffers.push_back(vertices);
      mesh->GetGeometry()->Strides.push_back(12);
      mesh->GetGeometry()->VertexCount = 4;
      TKXSubMesh* sub = mesh->AddSubMesh();
      sub->Indices.IndexBuffer = indices;
      sub->Indices.IndexCount = 6;
      sub->BoundsMin = {-0.4f, -0.4f, 0};
      sub->BoundsMax = {0.4f, 0.4f, 0};
      sub->Material = material;
      mesh->UpdateBounds();
      meshes.push_back(mesh);
      keep.push_back(material);
    }
    for (int i = 0; i < count; ++i) {
      auto* node = new TKXSceneNode("Q", scene.Root());
      node->SetPosition({float(i % 71) - 35, float(i / 71) - 35, 0});
      new TKXEntity(node, meshes[i % materials]);
    }
  }
  ~TBenchScene() {
    context.MakeCurrent();
    window.reset();
  }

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

void RunFrames(benchmark::State& state, int count, int materials) {
  if (!TKXEGLContext::Available()) {
    state.SkipWithError("no headless OpenGL");
    return;
  }
  TBenchScene bench(count, materials);
  for (auto _ : state) {
    bench.window->RenderFrame(bench.renderer);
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

}  // namespace

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv,
                       {{"BM_Frame5000Primitives20Materials", "BM_EmptyFrame",
                         "CPU cost of 5,000 drawn primitives over an empty frame"}},
                       true);
}
