// Videos: Theora headers, the picture decoder into "VideoTexture", and the missing sound track.
#include <gtest/gtest.h>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <chrono>
#include <thread>

#include "KXEngine.h"
#include "KXException.h"
#include "KXRenderCore.h"
#include "KXSound.h"
#include "KXTexture.h"
#include "KXVideo.h"
#include "PackageFixture.h"

namespace {

// An Ogg file with one Theora stream of frames in one flat colour (Y, Cb, Cr).
std::vector<uint8_t> TheoraFile(int width, int height, int frames, uint8_t y, uint8_t cb,
                                uint8_t cr) {
  // Theora codes whole 16x16 blocks, so frame_width and frame_height must be multiples of 16. The
  // picture size is set to the same values, which leaves no cropped border.
  th_info info;
  th_info_init(&info);
  info.frame_width = width;
  info.frame_height = height;
  info.pic_width = width;
  info.pic_height = height;
  info.fps_numerator = 25;
  info.fps_denominator = 1;
  info.pixel_fmt = TH_PF_420;
  info.quality = 48;
  th_enc_ctx* encoder = th_encode_alloc(&info);
  th_info_clear(&info);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1234);
  std::vector<uint8_t> file;
  // A page's header and body point into memory of the Ogg stream, so both are copied before the
  // next call. With all set, ogg_stream_flush also forces out pages that are not full;
  // ogg_stream_pageout waits until enough data has gathered.
  auto flush = [&](bool all) {
    ogg_page page;
    while (all ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
      file.insert(file.end(), page.header, page.header + page.header_len);
      file.insert(file.end(), page.body, page.body + page.body_len);
    }
  };
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet packet;
  // Each call yields one header packet until 0 is returned. Flushing after each one gives the
  // identification header a page of its own, as Theora in Ogg demands.
  while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
    ogg_stream_packetin(&stream, &packet);
    flush(true);
  }
  th_comment_clear(&comment);
  // In 4:2:0 the chroma planes have half the width and half the height: a 32x16 frame takes 512
  // luma bytes and 128 bytes for each chroma plane.
  std::vector<uint8_t> luma(static_cast<size_t>(width) * height, y);
  std::vector<uint8_t> blue(static_cast<size_t>(width / 2) * (height / 2), cb);
  std::vector<uint8_t> red(blue.size(), cr);
  th_ycbcr_buffer planes;
  planes[0] = {width, height, width, luma.data()};
  planes[1] = {width / 2, height / 2, width / 2, blue.data()};
  planes[2] = {width / 2, height / 2, width / 2, red.data()};
  for (int f = 0; f < frames; ++f) {
    th_encode_ycbcr_in(encoder, planes);
    // The flag is true for the last frame only and marks its packet as the end of the stream; with
    // three frames that is f = 2.
    while (th_encode_packetout(encoder, f == frames - 1, &packet) > 0)
      ogg_stream_packetin(&stream, &packet);
    flush(false);
  }
  flush(true);
  ogg_stream_clear(&stream);
  th_encode_free(encoder);
  return file;
}

}  // namespace

TEST(KXVideo, LoadsHeadersAndDecodesPicturesIntoTheVideoTexture) {
  TTempFolder game;
  TKXEngine engine;
  engine.FileSystem().SetDevice("Game", game.Path().string());
  TKXTextureFactory textures(&engine.ResourceManager());
  engine.StartMedia();
  // Pure red in studio-range YCbCr.
  WriteDisk(game / "Videos/rot.ogv", TheoraFile(32, 16, 3, 81, 90, 240));
  auto video =
      engine.ResourceManager().Get<TKXVideo>(KXResourceType::Video, "Game:\\Videos\\rot.ogv");
  ASSERT_NE(video, nullptr);
  video->Load();
  ASSERT_TRUE(video->IsLoaded());
  TKXVideoDecoder* decoder = video->GetDecoder();
  EXPECT_EQ(decoder->FrameWidth, 32);
  EXPECT_EQ(decoder->FrameHeight, 16);
  EXPECT_EQ(decoder->VideoTexture->GetName().Text(), "VideoTexture");
  EXPECT_EQ(decoder->VideoTexture->GetWidth(), 32);
  EXPECT_EQ(video->GetSoundTrack(), nullptr);  // no Vorbis stream in the file
  EXPECT_FALSE(decoder->Running());            // made without running

  ASSERT_TRUE(decoder->DecodeFrame());
  // Row 8, column 16 is the middle of the 32x16 picture; at four bytes per pixel that is byte
  // 1088.
  const uint8_t* pixel = decoder->VideoTexture->Image().Levels[0].data() + (8 * 32 + 16) * 4;
  // Y 81, Cb 90, Cr 240 converts to roughly (254, 0, 0). The bounds leave room for coding loss,
  // yet swapped red and blue channels would fail.
  EXPECT_GT(pixel[0], 230);
  EXPECT_LT(pixel[1], 30);
  EXPECT_LT(pixel[2], 30);
  // The thread decodes the rest and stops at the end of the stream.
  decoder->Start();
  while (decoder->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // One frame came from the direct DecodeFrame call and two from the thread, so the count covers
  // both ways.
  EXPECT_EQ(decoder->FramesDecoded(), 3);
}

TEST(KXVideo, FilesWithoutTheoraAreRefused) {
  TTempFolder game;
  TKXEngine engine;
  engine.FileSystem().SetDevice("Game", game.Path().string());
  TKXTextureFactory textures(&engine.ResourceManager());
  engine.StartMedia();
  const std::vector<uint8_t> good = TheoraFile(16, 16, 1, 128, 128, 128);
  // The first page holds 28 bytes of page header and the 42-byte identification packet, 70 in all.
  // A cut at 80 therefore keeps that header whole and breaks off inside the next page.
  struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"empty", {}},
      {"text", Bytes("kein Video")},
      {"cut after the first header", std::vector<uint8_t>(good.begin(), good.begin() + 80)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteDisk(game / "Videos/x.ogv", c.Bytes);
    auto video =
        engine.ResourceManager().Get<TKXVideo>(KXResourceType::Video, "Game:\\Videos\\x.ogv", true);
    // Get stands outside the expectation, so the refusal has to come from Load.
    EXPECT_THROW(video->Load(), EInvalidOggStream);
  }
}
