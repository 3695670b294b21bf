// Writes the Ogg seeds the content does not ship: a short Vorbis tone and small Theora videos,
// one of them with a Vorbis track. Without them the Ogg readers would be fuzzed from nothing:
// libogg, libvorbis and libtheora are not instrumented, so libFuzzer could not find their
// structure alone.
#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

void Pages(ogg_stream_state& stream, TBytes& out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
}

// The headers of a mono 8 kHz Vorbis stream in head (one page), its audio in body.
void Vorbis(int samples, TBytes& head, TBytes& body) {
  vorbis_info info;
  vorbis_info_init(&info);
  vorbis_encode_init_vbr(&info, 1, 8000, 0.1f);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 77);
  ogg_packet id, comments, code;
  vorbis_analysis_headerout(&dsp, &comment, &id, &comments, &code);
  ogg_stream_packetin(&stream, &id);
  ogg_stream_packetin(&stream, &comments);
  ogg_stream_packetin(&stream, &code);
  Pages(stream, head, true);
  float** buffer = vorbis_analysis_buffer(&dsp, samples);
  for (int i = 0; i < samples; ++i) buffer[0][i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
  vorbis_analysis_wrote(&dsp, samples);
  vorbis_analysis_wrote(&dsp, 0);
  ogg_packet packet;
  while (vorbis_analysis_blockout(&dsp, &block) == 1) {
    vorbis_analysis(&block, nullptr);
    vorbis_bitrate_addblock(&block);
    while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
      ogg_stream_packetin(&stream, &packet);
      Pages(stream, body, false);
    }
  }
  Pages(stream, body, true);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
}

// A Theora stream of frames of 16×16 pixels: its first page (the identification header) in
// first, the other headers and the pictures in rest.
void Theora(int frames, TBytes& first, TBytes& rest) {
  th_info info;
  th_info_init(&info);
  info.frame_width = info.pic_width = 16;
  info.frame_height = info.pic_height = 16;
  info.fps_numerator = 25;
  info.fps_denominator = 1;
  info.pixel_fmt = TH_PF_420;
  info.quality = 20;
  th_enc_ctx* encoder = th_encode_alloc(&info);
  th_info_clear(&info);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 55);
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet packet;
  for (int header = 0; th_encode_flushheader(encoder, &comment, &packet) > 0; ++header) {
    ogg_stream_packetin(&stream, &packet);
    Pages(stream, header == 0 ? first : rest, true);
  }
  th_comment_clear(&comment);
  std::vector<uint8_t> luma(256), chroma(64);
  th_ycbcr_buffer planes;
  for (int f = 0; f < frames; ++f) {
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(16 + 8 * f + i % 200);
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(100 + 3 * i);
    planes[0] = {16, 16, 16, luma.data()};
    planes[1] = {8, 8, 8, chroma.data()};
    planes[2] = {8, 8, 8, chroma.data()};
    th_encode_ycbcr_in(encoder, planes);
    while (th_encode_packetout(encoder, f == frames - 1, &packet) > 0) {
      ogg_stream_packetin(&stream, &packet);
      Pages(stream, rest, false);
    }
  }
  Pages(stream, rest, true);
  ogg_stream_clear(&stream);
  th_encode_free(encoder);
}

void Write(const std::string& path, const std::vector<TBytes>& parts) {
  std::ofstream out(path, std::ios::binary);
  for (const TBytes& part : parts)
    out.write(reinterpret_cast<const char*>(part.data()),
              static_cast<std::streamsize>(part.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzzseeds FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  TBytes vorbisHead, vorbisBody, theoraFirst, theoraRest;
  Vorbis(2000, vorbisHead, vorbisBody);
  Theora(3, theoraFirst, theoraRest);
  Write(folder + "seed-tone.ogg", {vorbisHead, vorbisBody});
  Write(folder + "seed-video.ogv", {theoraFirst, theoraRest});
  // Both streams begin before either goes on, as a video with its sound track does.
  Write(folder + "seed-video-sound.ogg", {theoraFirst, vorbisHead, theoraRest, vorbisBody});
  return 0;
}
