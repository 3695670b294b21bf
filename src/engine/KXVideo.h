// Videos: an Ogg Theora picture stream shown through a texture named "VideoTexture", with the Ogg
// Vorbis sound track of the same file when it has one.
#pragma once

#include <theora/theora.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "KXResource.h"
#include "KXSound.h"

class IKXTexture;
class TKXTexture;

// The headers of the first Theora stream of an Ogg file: frame size, rate, pixel format.
class TKXTheoraStream : public TKXOggStream {
 public:
  // Reads the three headers; a source without them raises EInvalidOggStream.
  explicit TKXTheoraStream(std::unique_ptr<TKXStream> source);
  ~TKXTheoraStream() override;

  const theora_info& Info() const { return FInfo; }
  const theora_comment& Comment() const { return FComment; }
  // Pictures are converted to RGBA on the CPU, so every pixel format Theora knows can be shown.
  bool Displayable() const { return true; }

 protected:
  void ResetHeaders() override;
  bool HeaderIn(ogg_packet& packet, int index) override;

 private:
  theora_info FInfo;
  theora_comment FComment;
};

// Decodes the pictures into the video texture on a thread of its own. Made without running; Start
// runs it until the stream ends or Terminate.
class TKXVideoDecoder {
 public:
  TKXVideoDecoder(TKXTheoraStream& stream, std::shared_ptr<TKXTexture> texture);
  ~TKXVideoDecoder();
  TKXVideoDecoder(const TKXVideoDecoder&) = delete;
  TKXVideoDecoder& operator=(const TKXVideoDecoder&) = delete;

  void Start();
  void Terminate();
  bool Running() const { return FRunning; }
  // Decodes the next picture into the texture's image; false at the end of the stream. The
  // thread calls it paced by the frame rate; callers without the thread may call it directly.
  bool DecodeFrame();
  int32_t FramesDecoded() const { return FFrames; }

  int32_t FrameWidth;
  int32_t FrameHeight;
  // Pictures go into an RGBA image: there are no YUV surfaces to convert on the graphics card.
  bool UseRgbSurface = true;
  std::shared_ptr<TKXTexture> VideoTexture;

 private:
  void Body();

  TKXTheoraStream& FStream;
  theora_state FState{};
  bool FStateReady = false;
  std::thread FThread;
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FTerminate{false};
  std::mutex FLock;  // the stream and the texture image are shared with the main thread
  std::atomic<int32_t> FFrames{0};
};

class IKXVideo : public virtual IKXResource {
 public:
  virtual TKXVideoDecoder* GetDecoder() const = 0;
  virtual IKXSound* GetSoundTrack() const = 0;
};

class TKXVideo : public TKXResource, public IKXVideo {
 public:
  TKXVideo(TKXResourceFactory* factory, const TKXHashString& name, bool manual);
  ~TKXVideo() override;

  TKXVideoDecoder* GetDecoder() const override { return FDecoder.get(); }
  IKXSound* GetSoundTrack() const override { return FSoundTrack.get(); }
  const TKXTheoraStream* Stream() const { return FStream.get(); }

 protected:
  void LoadData() override;

 private:
  std::unique_ptr<TKXTheoraStream> FStream;
  std::unique_ptr<TKXVideoDecoder> FDecoder;
  std::shared_ptr<IKXSound> FSoundTrack;
};

class TKXVideoFactory : public TKXResourceFactory {
 public:
  using TKXResourceFactory::TKXResourceFactory;
  TGUID GetTypeId() const override { return KXResourceType::Video; }
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override {
    return std::make_shared<TKXVideo>(this, name, manual);
  }
};
