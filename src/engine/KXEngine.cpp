// The engine object.
#include "KXEngine.h"

#include "KXException.h"
#include "KXRenderCore.h"
#include "KXSound.h"
#include "KXVideo.h"

namespace {

// Null until an engine is constructed; the latest one constructed replaces any earlier one.
TKXEngine* Engine = nullptr;

}  // namespace

TKXEngine::TKXEngine()
    : FFileSystem(std::make_unique<TKXFileSystem>()),
      FResourceManager(std::make_unique<TKXResourceManager>(FFileSystem.get())) {
  Engine = this;
}

TKXEngine::~TKXEngine() {
  // Users go before what they use: both cores hold on to the resource manager, which was built on
  // the file system's raw pointer.
  StopMedia();
  StopGraphics();
  FResourceManager.reset();
  FFileSystem.reset();
  // An older engine destroyed after a newer one was constructed must not clear the newer one's
  // pointer.
  if (Engine == this) Engine = nullptr;
}

TKXEngine* TKXEngine::Instance() {
  return Engine;
}

void TKXEngine::StartGraphics(IKXGLContext* probe) {
  // Assignment alone would build the new core while the old one still existed.
  StopGraphics();
  FRenderCore = std::make_unique<TKXRenderCore>(*FResourceManager, probe);
}

void TKXEngine::StopGraphics() {
  FRenderCore.reset();
}

void TKXEngine::StartMedia() {
  StopMedia();
  FMediaCore = std::make_unique<TKXMediaCore>(*FResourceManager, [](TKXResourceManager& manager) {
    return std::make_unique<TKXVideoFactory>(&manager);
  });
}

void TKXEngine::StopMedia() {
  FMediaCore.reset();
}
