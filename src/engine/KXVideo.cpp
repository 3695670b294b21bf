// Theora headers, the decoder thread and the video resource.
#include "KXVideo.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXTexture.h"

TKXTheoraStream::TKXTheoraStream(std::unique_ptr<TKXStream> source)
    : TKXOggStream(std::move(source)) {
  theora_info_init(&FInfo);
  theora_comment_init(&FComment);
  try {
    // Called from this body and not from a base constructor, where virtual calls would not yet
    // reach the overrides of this class.
    ReadHeaders();
  } catch (...) {
    // The destructor does not run when a constructor throws, so both structs are released here
    // before the error goes on.
    theora_comment_clear(&FComment);
    theora_info_clear(&FInfo);
    throw;
  }
}

TKXTheoraStream::~TKXTheoraStream() {
  theora_comment_clear(&FComment);
  theora_info_clear(&FInfo);
}

// Clears before initialising, so that whatever earlier header packets allocated is freed and both
// structs are as the constructor first set them.
void TKXTheoraStream::ResetHeaders() {
  theora_comment_clear(&FComment);
  theora_info_clear(&FInfo);
  theora_info_init(&FInfo);
  theora_comment_init(&FComment);
}

// The index is not needed: libtheora recognises the kind of header from the packet itself and
// returns 0 when it accepts it.
bool TKXTheoraStream::HeaderIn(ogg_packet& packet, int) {
  return theora_decode_header(&FInfo, &FComment, &packet) == 0;
}

// --- decoder

TKXVideoDecoder::TKXVideoDecoder(TKXTheoraStream& stream, std::shared_ptr<TKXTexture> texture)
    : FrameWidth(static_cast<int32_t>(stream.Info().frame_width)),
      FrameHeight(static_cast<int32_t>(stream.Info().frame_height)),
      VideoTexture(std::move(texture)),
      FStream(stream) {
  // The C interface takes a non-const pointer, hence the cast. The stream is held by reference and
  // must outlive this decoder.
  if (theora_decode_init(&FState, const_cast<theora_info*>(&stream.Info())) != 0)
    throw EKXException("Videodecoder kann nicht starten");
  FStateReady = true;
}

TKXVideoDecoder::~TKXVideoDecoder() {
  // The thread has to be joined before the state it decodes with is cleared.
  Terminate();
  if (FStateReady) theora_clear(&FState);
}

void TKXVideoDecoder::Start() {
  if (FRunning) return;
  // A thread that reached the end by itself has cleared FRunning but is still joinable, and
  // assigning to a joinable std::thread ends the program. Terminate joins it first; FTerminate
  // must then be lowered again before Body looks at it.
  Terminate();
  FTerminate = false;
  // Set before the thread exists, so it cannot overwrite the false that a quickly finished Body
  // stores.
  FRunning = true;
  FThread = std::thread([this] { Body(); });
}

void TKXVideoDecoder::Terminate() {
  FTerminate = true;
  // Body looks at the flag only between pictures, so this can wait for a decode and the pause
  // after it. The stream is not rewound: a later Start goes on from where it stopped.
  if (FThread.joinable()) FThread.join();
  FRunning = false;
}

bool TKXVideoDecoder::DecodeFrame() {
  std::lock_guard guard(FLock);
  ogg_packet packet;
  while (FStream.NextPacket(packet)) {
    // A packet that the decoder refuses, or that yields no picture, is passed over and the next
    // one tried; one call may therefore consume several packets.
    if (theora_decode_packetin(&FState, &packet) != 0) continue;
    yuv_buffer yuv{};
    if (theora_decode_YUVout(&FState, &yuv) != 0) continue;
    const theora_info& info = FStream.Info();
    TKXImage& image = VideoTexture->Image();
    // The loops below write FrameWidth * FrameHeight * 4 bytes without further checks, so an image
    // of another size is refused. Body takes this false like the end of the stream and stops.
    if (image.Levels.empty() || image.Width != FrameWidth || image.Height != FrameHeight)
      return false;
    std::vector<uint8_t>& pixels = image.Levels[0];
    // Which chroma sample a luma sample uses depends on the subsampling of the pixel format.
    const int shiftX = yuv.uv_width < yuv.y_width ? 1 : 0;
    // With 4:2:0 both shifts are 1, and luma sample (5, 3) uses chroma sample (2, 1). With 4:2:2
    // only shiftX is 1, with 4:4:4 neither.
    const int shiftY = yuv.uv_height < yuv.y_height ? 1 : 0;
    for (int32_t row = 0; row < FrameHeight; ++row) {
      // The planes hold the whole coded frame, and the visible picture is a window in it that
      // starts at offset_x, offset_y.
      const int32_t y = row + static_cast<int32_t>(info.offset_y);
      for (int32_t column = 0; column < FrameWidth; ++column) {
        const int32_t x = column + static_cast<int32_t>(info.offset_x);
        const int luma = yuv.y[y * yuv.y_stride + x] - 16;
        const int u = yuv.u[(y >> shiftY) * yuv.uv_stride + (x >> shiftX)] - 128;
        const int v = yuv.v[(y >> shiftY) * yuv.uv_stride + (x >> shiftX)] - 128;
        // BT.601 studio range to full-range RGB.
        const int c = 298 * luma;
        uint8_t* out = pixels.data() + (static_cast<size_t>(row) * FrameWidth + column) * 4;
        // The factors are scaled by 256, and adding 128 rounds before the shift. For grey, luma
        // 235 gives (298 * 219 + 128) >> 8 = 255; luma 255 would give 278, which is why the result
        // is clamped.
        out[0] = static_cast<uint8_t>(std::clamp((c + 409 * v + 128) >> 8, 0, 255));
        out[1] = static_cast<uint8_t>(std::clamp((c - 100 * u - 208 * v + 128) >> 8, 0, 255));
        out[2] = static_cast<uint8_t>(std::clamp((c + 516 * u + 128) >> 8, 0, 255));
        out[3] = 255;
      }
    }
    // Marks the texture dirty, so its next GetTexture uploads the new pixels.
    VideoTexture->Changed();
    ++FFrames;
    return true;
  }
  return false;
}

void TKXVideoDecoder::Body() {
  const theora_info& info = FStream.Info();
  // Seconds per picture: 30000/1001 gives about 0.0334. A rate of zero falls back to 0.04, or 25
  // pictures a second.
  const double seconds = info.fps_numerator > 0
                             ? static_cast<double>(info.fps_denominator) / info.fps_numerator
                             : 0.04;
  auto next = std::chrono::steady_clock::now();
  while (!FTerminate) {
    try {
      if (!DecodeFrame()) break;
    } catch (...) {
      // An exception leaving the thread function would end the whole program, so a failure just
      // ends playback.
      break;
    }
    // Each deadline follows from the previous one, not from the current time, so decoding time
    // does not add up. When late, sleep_until returns at once and the following pictures catch up.
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    std::this_thread::sleep_until(next);
  }
  FRunning = false;
}

// --- video

TKXVideo::TKXVideo(TKXResourceFactory* factory, const TKXHashString& name, bool manual)
    : TKXResource(factory, name, manual) {}

TKXVideo::~TKXVideo() {
  FDecoder.reset();  // the thread stops before the stream it reads goes
  FStream.reset();
}

void TKXVideo::LoadData() {
  TKXFileSystem* fileSystem = FileSystem();
  if (!fileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
  FStream = std::make_unique<TKXTheoraStream>(
      fileSystem->OpenFile(GetName().Text(), TKXFileMode::OpenRead));
  TKXResourceManager* manager = Factory() ? Factory()->Manager : nullptr;
  std::shared_ptr<TKXTexture> texture =
      manager ? manager->Get<TKXTexture>(KXResourceType::Texture, "VideoTexture", true, true)
              : nullptr;
  if (!texture) throw EKXException("Keine Texturen für das Video " + GetName().Text());
  // A manual texture builds its image from these values in Recreate, so they are set before Load.
  // The size must equal the decoder's frame size, or DecodeFrame refuses the image.
  texture->SetWidth(static_cast<int32_t>(FStream->Info().frame_width));
  texture->SetHeight(static_cast<int32_t>(FStream->Info().frame_height));
  texture->SetMipLevels(1);
  texture->SetUsage(1);  // a render target
  texture->SetFormat(KXFormat::X8R8G8B8);
  texture->SetPool(KXPool::Default);
  texture->Load();
  FDecoder = std::make_unique<TKXVideoDecoder>(*FStream, texture);
  // The sound track: a sound of the same name, made outside the cache. Without a Vorbis stream
  // (or without sound output) the video has none.
  if (manager)
    if (auto sound = manager->Get<IKXSound>(KXResourceType::Sound, GetName().Text(), true, false)) {
      sound->Load();
      // The track is kept only when the sound really has a file behind it; otherwise FSoundTrack
      // stays as it was.
      if (auto* concrete = dynamic_cast<TKXSound*>(sound.get()); concrete && concrete->File())
        FSoundTrack = sound;
    }
}
