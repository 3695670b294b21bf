// The engine object: owns the file system and the resource manager for the whole run, and the
// render core and media core, which start separately because either may fail on a machine
// without graphics or sound.
#pragma once

#include <memory>

#include "KXFileSystem.h"
#include "KXResource.h"

class IKXGLContext;
class TKXMediaCore;
class TKXRenderCore;

class TKXEngine {
 public:
  // There is one engine per run; it is reachable through Instance while it exists.
  TKXEngine();
  // Frees the media core, the render core, the resource manager and the file system, in that
  // order.
  ~TKXEngine();
  TKXEngine(const TKXEngine&) = delete;
  TKXEngine& operator=(const TKXEngine&) = delete;

  static TKXEngine* Instance();

  // The render core on probe's context (or a headless one); its exceptions (ENoD3D …) reach the
  // caller.
  void StartGraphics(IKXGLContext* probe = nullptr);
  void StopGraphics();
  // The media core: sound adapters and the video factory. Sound output starts separately
  // (TKXMediaCore::StartSound).
  void StartMedia();
  void StopMedia();

  TKXFileSystem& FileSystem() { return *FFileSystem; }
  TKXResourceManager& ResourceManager() { return *FResourceManager; }
  TKXRenderCore* RenderCore() const { return FRenderCore.get(); }
  TKXMediaCore* MediaCore() const { return FMediaCore.get(); }

 private:
  std::unique_ptr<TKXFileSystem> FFileSystem;
  std::unique_ptr<TKXResourceManager> FResourceManager;
  std::unique_ptr<TKXRenderCore> FRenderCore;
  std::unique_ptr<TKXMediaCore> FMediaCore;
};
