// Ogg Theora videos through the video resource: headers, the video texture sized by them, and
// the first pictures decoded into it.
#include "FuzzSupport.h"
#include "KXFileSystem.h"
#include "KXResource.h"
#include "KXTexture.h"
#include "KXVideo.h"

namespace {
constexpr int MaxFrames = 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::TScratch& scratch = Fuzz::TScratch::Instance();
  scratch.Write("Videos/Film.ogv", data, size);
  TKXFileSystem files;
  files.SetDevice("Game", scratch.Path().string());
  TKXResourceManager resources(&files);
  TKXTextureFactory textures(&resources);
  TKXVideoFactory videos(&resources);
  try {
    auto video = resources.Get<TKXVideo>(KXResourceType::Video, "Game:\\Videos\\Film.ogv", true);
    video->Load();
    if (TKXVideoDecoder* decoder = video->GetDecoder())
      for (int frame = 0; frame < MaxFrames && decoder->DecodeFrame(); ++frame) {
      }
  } catch (const std::exception&) {
  }
  return 0;
}
