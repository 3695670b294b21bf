// A scene of entities drawn headless with the shipped content, as the drawing benchmarks build
// it: the engine's context and render core, an offscreen window with one viewport, a project root
// and its entity manager, and a frame finished on the device so that its whole cost is counted.
#pragma once

#include <epoxy/gl.h>

#include <memory>

#include "BenchContent.h"
#include "HeadlessScene.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXNode.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "KXResource.h"
#include "TrackHost.h"
#include "core/RREntityManager.h"

struct TEntityBenchScene {
  // A window of width × height pixels; the light stands at light.
  TEntityBenchScene(int32_t width, int32_t height, const TVector3& light) {
    MountBenchContent(fileSystem);
    core = std::make_unique<TKXRenderCore>(resources, &context);
    core->SetDevice(&context);
    renderer.Parameters = core->ParameterManager.get();
    AddSceneLight(*core, light);
    window = std::make_unique<TKXOffscreenRenderWindow>(context, width, height);
    viewport = window->AddViewport(0, 0, 1, 1);
    viewport->Scene = &scene;
    root = new TKXSceneNode("Project", scene.Root());
    manager = std::make_unique<TRREntityManager>(host, *root, nullptr);
    manager->Resources = &resources;
  }
  // The entities go before their manager, and everything before the context's objects.
  ~TEntityBenchScene() {
    context.MakeCurrent();
    delete root;
    manager.reset();
    window.reset();
    core.reset();
  }
  TEntityBenchScene(const TEntityBenchScene&) = delete;
  TEntityBenchScene& operator=(const TEntityBenchScene&) = delete;

  void Frame() {
    window->RenderFrame(renderer);
    glFinish();
  }

  TKXEGLContext context;
  TKXFileSystem fileSystem;
  TKXResourceManager resources{&fileSystem};
  std::unique_ptr<TKXRenderCore> core;
  std::unique_ptr<TKXOffscreenRenderWindow> window;
  TKXViewport* viewport = nullptr;  // owned by the window
  TKXRenderer renderer;
  TKXScene scene;
  TKXSceneNode* root = nullptr;
  TQuietHost host;
  std::unique_ptr<TRREntityManager> manager;
};
