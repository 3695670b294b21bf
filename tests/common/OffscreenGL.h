// The headless drawing every drawing test goes through: an EGL context, the render core on the
// test's resources, a renderer fed with the core's scene values, and an offscreen window with one
// viewport over the test's scene. When the test has failed by the time the fixture stops, the last
// frame (and the expected picture, where the test gave one) are written as PNG files beside the
// test's output and named in a failure message, so that a person can look at what went wrong.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "KXGLContext.h"
#include "KXImage.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "KXResource.h"

class TOffscreenGL {
 public:
  // False when this machine has no headless OpenGL; the test then skips.
  static bool Available() { return TKXEGLContext::Available(); }

  // The context, the core with its device and scene values, and a width × height window whose
  // one viewport shows scene, cleared to clearColor (ARGB).
  void Start(TKXResourceManager& resources, TKXScene& scene, int32_t width, int32_t height,
             uint32_t clearColor) {
    Context = std::make_unique<TKXEGLContext>();
    Core = std::make_unique<TKXRenderCore>(resources, Context.get());
    Core->SetDevice(Context.get());
    Renderer.Parameters = Core->ParameterManager.get();
    Window = std::make_unique<TKXOffscreenRenderWindow>(*Context, width, height);
    Viewport = Window->AddViewport(0, 0, 1, 1);
    Viewport->Scene = &scene;
    Viewport->ClearColor = clearColor;
  }

  // Renders the window and reads it back, top row first.
  TKXImage Frame() {
    Window->RenderFrame(Renderer);
    FLast = Window->ReadPixels();
    return *FLast;
  }
  // The picture the test compares the frame with.
  void Expect(const TKXImage& expected) { FExpected = expected; }

  // Scene objects free their graphics objects with the context current.
  void MakeCurrent() {
    if (Context) Context->MakeCurrent();
  }

  // Writes the pictures of a failed test, then frees the window, the core and the context.
  void Stop() {
    if (!Context) return;
    if (::testing::Test::HasFailure()) WritePictures();
    Context->MakeCurrent();
    Window.reset();
    Core.reset();
    Context.reset();
  }

  std::unique_ptr<TKXEGLContext> Context;
  std::unique_ptr<TKXRenderCore> Core;
  TKXRenderer Renderer;
  std::unique_ptr<TKXOffscreenRenderWindow> Window;
  TKXViewport* Viewport = nullptr;

 private:
  void WritePictures() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder = std::filesystem::current_path() / "failed-frames";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "frame";
    for (char& c : name)
      if (c == '/') c = '_';  // parameterised names
    const auto write = [&](const TKXImage& image, const std::string& suffix) {
      const std::filesystem::path file = folder / (name + suffix + ".png");
      try {
        SaveScreenshot(image, file.string());
        ADD_FAILURE() << "picture of the failed test: " << file.string();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "could not write " << file.string() << ": " << e.what();
      }
    };
    if (FLast) write(*FLast, "");
    if (FExpected) write(*FExpected, ".expected");
  }

  std::optional<TKXImage> FLast;
  std::optional<TKXImage> FExpected;
};
