// Sounds heard through OpenAL Soft's wave writer: volume, play/stop/rewind, decoding, devices.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXSound.h"
#include "PackageFixture.h"

namespace {

constexpr int Rate = 44100;
constexpr size_t Period = 100;  // samples of one period of the 441 Hz test tone
constexpr double Pi = 3.14159265358979323846;

// --- the output

// OpenAL Soft reads its configuration once per process, at the first device call, so this runs
// when the test program starts (below) and is asked for again by each test. The wave writer starts
// its file anew whenever a device is opened; it mixes in real time, mono, 32-bit float at the test
// tone's rate, so the output holds the samples as played, without resampling, and exact zeros where
// nothing plays.
const std::filesystem::path& OutputFile() {
  static TTempFolder folder;
  static const std::filesystem::path file = [] {
    const std::filesystem::path config = folder / "alsoft.conf";
    const std::filesystem::path output = folder / "out.wav";
    std::ofstream(config) << "[general]\ndrivers=wave\nchannels=mono\nsample-type=float32\n"
                          << "frequency=" << Rate << "\n[wave]\nfile=" << output.string() << "\n";
    setenv("ALSOFT_CONF", config.c_str(), 1);
    unsetenv("ALSOFT_DRIVERS");  // would override the configured driver
    return output;
  }();
  return file;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(Le16(b, at)) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

// The first channel of what the wave writer wrote (float or 16-bit samples).
std::vector<float> ReadOutput() {
  const std::vector<uint8_t> file = ReadDisk(OutputFile());
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) {
    ADD_FAILURE() << "the wave writer wrote no WAV file";
    return {};
  }
  uint16_t channels = 1, bits = 32;
  for (size_t at = 12; at + 8 <= file.size();) {
    const size_t size = std::min<size_t>(Le32(file, at + 4), file.size() - at - 8);
    if (std::memcmp(&file[at], "fmt ", 4) == 0) {
      channels = Le16(file, at + 10);
      bits = Le16(file, at + 22);
    } else if (std::memcmp(&file[at], "data", 4) == 0) {
      const size_t frameBytes = channels * bits / 8u;
      std::vector<float> samples;
      for (size_t frame = at + 8; frame + frameBytes <= at + 8 + size; frame += frameBytes) {
        if (bits == 16) {
          samples.push_back(static_cast<int16_t>(Le16(file, frame)) / 32768.0f);
        } else {
          float value;
          std::memcpy(&value, &file[frame], sizeof value);
          samples.push_back(value);
        }
      }
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "the output has no data";
  return {};
}

// Before any test of this program opens a device, whatever the order of the tests.
const bool OutputConfigured = !OutputFile().empty();

void Hear(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// --- analysis

// The RMS of each period of the test tone.
std::vector<double> Envelope(const std::vector<float>& samples) {
  std::vector<double> envelope;
  for (size_t start = 0; start + Period <= samples.size(); start += Period) {
    double sum = 0;
    for (size_t i = start; i < start + Period; ++i) sum += double{samples[i]} * samples[i];
    envelope.push_back(std::sqrt(sum / Period));
  }
  return envelope;
}

// A run of periods with sound, without the partly filled periods at its edges (unless it is too
// short to lose them).
struct TSegment {
  size_t Start, End;   // every period with sound, inclusive
  size_t First, Last;  // the whole periods among them
  // The median: OpenAL glides to a changed gain over the first periods after Play.
  double Level(const std::vector<double>& envelope) const {
    std::vector<double> levels(envelope.begin() + static_cast<ptrdiff_t>(First),
                               envelope.begin() + static_cast<ptrdiff_t>(Last + 1));
    std::nth_element(levels.begin(), levels.begin() + static_cast<ptrdiff_t>(levels.size() / 2),
                     levels.end());
    return levels[levels.size() / 2];
  }
};

// Silence is exact zeros in float output, so every period with any sound, even a click, belongs to
// a segment.
std::vector<TSegment> Segments(const std::vector<double>& envelope) {
  constexpr size_t Edge = 3;
  std::vector<TSegment> segments;
  for (size_t i = 0; i < envelope.size();) {
    if (envelope[i] == 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < envelope.size() && envelope[end] != 0) ++end;
    const size_t edge = end - i > 4 * Edge ? Edge : 0;
    segments.push_back({i, end - 1, i + edge, end - 1 - edge});
    i = end;
  }
  return segments;
}

// The heard gain of a volume, from the scale's definition: hundredths of a decibel, -10000 being
// silence.
double ExpectedGain(double volume) {
  const long hundredths = std::lround(std::log(volume + 1) * 21.498385662239173 * 100 - 10000);
  return hundredths <= -10000 ? 0 : std::pow(10.0, hundredths / 2000.0);
}

// --- fixtures

// A 441 Hz sine; amplitude(t) in seconds gives its loudness (full scale 1).
template <class F>
std::vector<float> Tone(double seconds, F amplitude) {
  std::vector<float> samples(static_cast<size_t>(seconds * Rate));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / Rate;
    samples[i] = static_cast<float>(amplitude(t) * std::sin(2 * Pi * 441 * t));
  }
  return samples;
}

std::vector<float> Tone(double seconds, double amplitude = 0.5) {
  return Tone(seconds, [amplitude](double) { return amplitude; });
}

void Append16(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(std::vector<uint8_t>& bytes, uint32_t value) {
  Append16(bytes, value & 0xFFFF);
  Append16(bytes, value >> 16);
}

// Samples of every channel, interleaved.
std::vector<uint8_t> Pcm(const std::vector<float>& samples, int channels, int bits) {
  std::vector<uint8_t> bytes;
  for (float sample : samples)
    for (int c = 0; c < channels; ++c) {
      if (bits == 8)
        bytes.push_back(static_cast<uint8_t>(std::lround(128 + sample * 127)));
      else
        Append16(bytes, static_cast<uint16_t>(std::lround(sample * 32767)));
    }
  return bytes;
}

// A chunk; declared overrides the size written into it, as damaged files have.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body,
                           int64_t declared = -1) {
  std::vector<uint8_t> bytes(id, id + 4);
  Append32(bytes, static_cast<uint32_t>(declared >= 0 ? declared : body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  if (body.size() % 2) bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks, int64_t declared = -1) {
  std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
  for (const auto& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
  return Chunk("RIFF", body, declared);
}

// The 16 bytes of a PCM "fmt " chunk, or 18 with the size of following format data.
std::vector<uint8_t> Fmt(uint16_t tag, int channels, int bits, bool withSize = false) {
  std::vector<uint8_t> bytes;
  const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
  Append16(bytes, tag);
  Append16(bytes, static_cast<uint32_t>(channels));
  Append32(bytes, Rate);
  Append32(bytes, blockAlign * Rate);
  Append16(bytes, blockAlign);
  Append16(bytes, static_cast<uint32_t>(bits));
  if (withSize) Append16(bytes, 0);
  return bytes;
}

// The 40 bytes of an extensible "fmt " chunk; subFormat 1 is PCM, 3 float.
std::vector<uint8_t> FmtExtensible(int channels, int bits, uint16_t subFormat) {
  std::vector<uint8_t> bytes = Fmt(0xFFFE, channels, bits);
  Append16(bytes, 22);
  Append16(bytes, static_cast<uint32_t>(bits));  // valid bits
  Append32(bytes, channels == 2 ? 3 : 4);        // speaker mask
  Append16(bytes, subFormat);
  const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  bytes.insert(bytes.end(), guidTail, guidTail + 14);
  return bytes;
}

std::vector<uint8_t> Wav(const std::vector<float>& samples, int channels = 1, int bits = 16) {
  return Riff({Chunk("fmt ", Fmt(1, channels, bits)), Chunk("data", Pcm(samples, channels, bits))});
}

void AppendPage(std::vector<uint8_t>& bytes, const ogg_page& page) {
  bytes.insert(bytes.end(), page.header, page.header + page.header_len);
  bytes.insert(bytes.end(), page.body, page.body + page.body_len);
}

// Mono Ogg Vorbis. With a foreign stream, the file starts like a video's: another codec's stream
// begins first and ends last, its pages around the Vorbis stream's.
std::vector<uint8_t> Ogg(const std::vector<float>& samples, bool foreignStream = false) {
  std::vector<uint8_t> bytes;
  vorbis_info info;
  vorbis_info_init(&info);
  EXPECT_EQ(vorbis_encode_init_vbr(&info, 1, Rate, 0.4f), 0);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream, foreign;
  ogg_stream_init(&stream, 1001);
  ogg_stream_init(&foreign, 2002);
  ogg_page page;
  unsigned char foreignData[] = "not a vorbis header";
  ogg_packet foreignPacket{foreignData, sizeof foreignData, 1, 0, 0, 0};

  if (foreignStream) {
    ogg_stream_packetin(&foreign, &foreignPacket);
    while (ogg_stream_flush(&foreign, &page)) AppendPage(bytes, page);
  }
  ogg_packet header, commentHeader, setupHeader;
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &setupHeader);
  ogg_stream_packetin(&stream, &header);
  while (ogg_stream_flush(&stream, &page)) AppendPage(bytes, page);  // alone on its page
  ogg_stream_packetin(&stream, &commentHeader);
  ogg_stream_packetin(&stream, &setupHeader);
  while (ogg_stream_flush(&stream, &page)) AppendPage(bytes, page);

  for (size_t done = 0; done <= samples.size();) {
    const size_t count = std::min<size_t>(1024, samples.size() - done);
    if (count > 0) {
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
      std::copy(samples.begin() + static_cast<ptrdiff_t>(done),
                samples.begin() + static_cast<ptrdiff_t>(done + count), buffer[0]);
    }
    vorbis_analysis_wrote(&dsp, static_cast<int>(count));  // 0 ends the stream
    done += count > 0 ? count : 1;
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) AppendPage(bytes, page);
      }
    }
  }
  while (ogg_stream_flush(&stream, &page)) AppendPage(bytes, page);
  if (foreignStream) {
    foreignPacket.b_o_s = 0;
    foreignPacket.e_o_s = 1;
    foreignPacket.packetno = 1;
    ogg_stream_packetin(&foreign, &foreignPacket);
    while (ogg_stream_flush(&foreign, &page)) AppendPage(bytes, page);
  }
  ogg_stream_clear(&foreign);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return bytes;
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t count) {
  return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(count)};
}

// The bytes before the n-th page (counting from 0).
std::vector<uint8_t> PagesBefore(const std::vector<uint8_t>& ogg, int n) {
  size_t at = 0;
  for (int found = -1; found < n && at + 4 <= ogg.size(); ++at)
    if (std::memcmp(&ogg[at], "OggS", 4) == 0 && ++found == n) break;
  return Head(ogg, at);
}

// Running output on the wave writer, and a file system whose device Test is a fresh folder.
class KXSound : public ::testing::Test {
 protected:
  void SetUp() override {
    OutputFile();
    FileSystem.SetDevice("Test", Folder.Path().string());
    Core = std::make_unique<TKXMediaCore>(Resources);
    Core->StartSound(nullptr);
  }

  std::shared_ptr<TKXSound> Load(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteDisk(Folder / name, bytes);
    auto sound = Resources.Get<TKXSound>(KXResourceType::Sound, "Test:\\" + name);
    if (sound) sound->Load();
    return sound;
  }

  // Closes the device and gives the RMS of each period it played.
  std::vector<double> Heard() {
    Core->StopSound();
    return Envelope(ReadOutput());
  }

  TTempFolder Folder;
  TKXFileSystem FileSystem;
  TKXResourceManager Resources{&FileSystem};
  std::unique_ptr<TKXMediaCore> Core;
};

}  // namespace

TEST(KXSoundVolume, MapsTheScaleOntoHundredthsOfADecibelAndGains) {
  struct TCase {
    float Volume;
    int32_t Attenuation;
  };
  for (const TCase& c : {TCase{0, -10000}, TCase{10, -4845}, TCase{50, -1547}, TCase{100, -78},
                         TCase{150, -78}, TCase{-5, -10000}})
    EXPECT_EQ(KXVolumeToAttenuation(c.Volume), c.Attenuation) << c.Volume;
  EXPECT_EQ(KXAttenuationToGain(-10000), 0.0f);  // silence, not merely -100 dB
  EXPECT_FLOAT_EQ(KXAttenuationToGain(-2000), 0.1f);
  EXPECT_FLOAT_EQ(KXAttenuationToGain(0), 1.0f);
}

TEST_F(KXSound, VolumeIsHeardOnTheDecibelScale) {
  // The upper-case extension must still be taken for WAV.
  auto sound = Load("Ton.WAV", Wav(Tone(1.0)));
  ASSERT_TRUE(sound);
  ASSERT_TRUE(dynamic_cast<TKXWAVFile*>(sound->File()));
  struct TCase {
    float Set, Stored;
  };
  const TCase cases[] = {{100, 100}, {50, 50}, {10, 10}, {150, 100}, {-5, 0}};
  for (const TCase& c : cases) {
    sound->SetVolume(c.Set);
    EXPECT_EQ(sound->GetVolume(), c.Stored);
    sound->Play();
    Hear(0.15);
    sound->Stop();
    Hear(0.08);
  }
  const std::vector<double> envelope = Heard();
  const std::vector<TSegment> segments = Segments(envelope);
  ASSERT_EQ(segments.size(), 4u) << "volume 0 must be silence, the others heard";
  const double reference = segments[0].Level(envelope);
  EXPECT_NEAR(reference, 0.5 / std::sqrt(2) * ExpectedGain(100), 0.01);
  for (size_t i = 1; i < segments.size(); ++i) {
    const double expected = ExpectedGain(cases[i].Stored) / ExpectedGain(100);
    EXPECT_NEAR(segments[i].Level(envelope) / reference, expected, expected * 0.01)
        << "volume " << cases[i].Stored;
  }
}

TEST_F(KXSound, PlayGoesOnStopPausesAndRewindStartsOver) {
  // Louder from start to end, so the loudness tells where in the sound the output is.
  auto sound = Load("Rampe.wav", Wav(Tone(10.0, [](double t) { return 0.02 + 0.042 * t; })));
  ASSERT_TRUE(sound && sound->File());
  sound->Play();
  Hear(0.12);
  sound->Play();  // already playing: must go on, not start over
  EXPECT_TRUE(sound->IsPlaying());
  Hear(0.12);
  sound->Stop();
  EXPECT_FALSE(sound->IsPlaying());
  Hear(0.08);
  sound->Stop();  // stopping a stopped sound keeps its place
  sound->Play();
  Hear(0.12);
  sound->Rewind();
  EXPECT_FALSE(sound->IsPlaying());
  Hear(0.08);
  sound->Play();
  Hear(0.12);

  const std::vector<double> envelope = Heard();
  const std::vector<TSegment> segments = Segments(envelope);
  ASSERT_EQ(segments.size(), 3u);
  const TSegment &first = segments[0], &resumed = segments[1], &rewound = segments[2];
  for (size_t i = first.First + 1; i <= first.Last; ++i)
    ASSERT_GT(envelope[i], envelope[i - 1] * 0.995) << "the sound started over at period " << i;
  EXPECT_GT(envelope[first.Last], envelope[first.First] * 1.3);  // it did move on

  // The loudness at a segment's edges tells where in the sound it starts and ends. It is read
  // clear of the fade-in OpenAL gives a sound started in its middle, and carried to the edge
  // along the ramp.
  const double slope = (envelope[first.Last] - envelope[first.First]) /
                       static_cast<double>(first.Last - first.First);
  const auto startLevel = [&](const TSegment& s) {
    const size_t clear = s.Start + 15;
    return envelope[clear] - slope * static_cast<double>(clear - s.Start);
  };
  const auto endLevel = [&](const TSegment& s) {
    return envelope[s.Last] + slope * static_cast<double>(s.End - s.Last);
  };
  EXPECT_NEAR(startLevel(resumed) / endLevel(first), 1.0, 0.02);
  EXPECT_NEAR(startLevel(rewound) / startLevel(first), 1.0, 0.02);
}

TEST_F(KXSound, OggVorbisSoundsAreHeardLikeWavSounds) {
  const std::vector<float> tone = Tone(1.0);
  const std::string names[] = {"Ton.wav", "Ton.ogg", "Video.ogg"};
  const std::vector<uint8_t> files[] = {Wav(tone), Ogg(tone), Ogg(tone, true)};
  std::vector<std::shared_ptr<TKXSound>> sounds;
  for (size_t i = 0; i < 3; ++i) {
    sounds.push_back(Load(names[i], files[i]));
    ASSERT_TRUE(sounds.back() && sounds.back()->File()) << names[i];
    sounds.back()->Play();
    Hear(0.15);
    sounds.back()->Stop();
    Hear(0.08);
  }
  Core->StopSound();
  const std::vector<float> output = ReadOutput();
  const std::vector<double> envelope = Envelope(output);
  const std::vector<TSegment> segments = Segments(envelope);
  ASSERT_EQ(segments.size(), 3u);
  const double wav = segments[0].Level(envelope);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_NEAR(segments[i].Level(envelope) / wav, 1.0, 0.05) << names[i];
    // The tone, not noise of the same strength: two zero crossings per period.
    size_t crossings = 0;
    const size_t from = segments[i].First * Period, to = (segments[i].Last + 1) * Period;
    for (size_t s = from + 1; s < to; ++s) crossings += (output[s - 1] < 0) != (output[s] < 0);
    EXPECT_NEAR(static_cast<double>(crossings) / static_cast<double>(to - from) * Period, 2.0, 0.05)
        << names[i];
  }
}

TEST_F(KXSound, DecodesWhatItCanAndLeavesEverythingElseSilent) {
  enum TKind { None, WAV, Vorbis };
  struct TCase {
    std::string Name;
    std::vector<uint8_t> Bytes;
    TKind Kind;
    uint16_t Tag = 1, Channels = 1, Bits = 16, Size = 0;
  };
  const std::vector<float> tone = Tone(0.1);
  const std::vector<uint8_t> ogg = Ogg(tone);
  const std::vector<uint8_t> mono = Pcm(tone, 1, 16);
  const std::vector<uint8_t> stereo = Pcm(tone, 2, 16);
  std::vector<uint8_t> garbage = RandomBytes(3000, 7);
  std::memcpy(garbage.data(), "OggS", 4);
  const TCase cases[] = {
      {"Stereo8.wav", Riff({Chunk("fmt ", Fmt(1, 2, 8, true)), Chunk("data", Pcm(tone, 2, 8))}),
       WAV, 1, 2, 8},
      {"Erweitert.wav", Riff({Chunk("fmt ", FmtExtensible(2, 16, 1)), Chunk("data", stereo)}), WAV,
       0xFFFE, 2, 16, 22},
      // An odd chunk is padded to an even size.
      {"Liste.wav",
       Riff({Chunk("LIST", Bytes("INFOx")), Chunk("fmt ", Fmt(1, 1, 16)), Chunk("data", mono)}),
       WAV},
      // Streaming writers leave the sizes open; what follows the data may be cut off.
      {"Strom.wav",
       Riff({Chunk("fmt ", Fmt(1, 1, 16)), Chunk("data", mono), Chunk("LIST", Bytes("IN"), 999)},
            0xFFFFFFFF),
       WAV},
      {"Gleitkomma.wav", Riff({Chunk("fmt ", FmtExtensible(2, 16, 3)), Chunk("data", stereo)}),
       None},
      {"Adpcm.wav", Riff({Chunk("fmt ", Fmt(2, 1, 4)), Chunk("data", mono)}), None},
      {"24Bit.wav", Riff({Chunk("fmt ", Fmt(1, 1, 24)), Chunk("data", mono)}), None},
      {"KurzesFormat.wav", Riff({Chunk("fmt ", Head(Fmt(1, 1, 16), 14)), Chunk("data", mono)}),
       None},
      {"OhneDaten.wav", Riff({Chunk("fmt ", Fmt(1, 1, 16))}), None},
      {"LeereDaten.wav", Riff({Chunk("fmt ", Fmt(1, 1, 16)), Chunk("data", {})}), None},
      {"Abgeschnitten.wav",
       Riff({Chunk("fmt ", Fmt(1, 1, 16)), Chunk("data", mono, 10 * Rate * 2)}), None},
      {"ImFormat.wav", Head(Wav(tone), 30), None},
      {"Ton.mp3", Wav(tone), None},
      {"Ton.OGG", ogg, Vorbis},
      {"Video.ogg", Ogg(tone, true), Vorbis},
      {"Zerstoert.ogg", garbage, None},
      {"NurKennung.ogg", PagesBefore(ogg, 1), None},
      {"OhneKlang.ogg", PagesBefore(ogg, 2), None},
      {"Wav.ogg", Wav(tone), None},
  };
  std::vector<std::shared_ptr<TKXSound>> silent;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto sound = Load(c.Name, c.Bytes);
    ASSERT_TRUE(sound);
    EXPECT_TRUE(sound->IsLoaded());
    TKXSoundFile* file = sound->File();
    switch (c.Kind) {
      case None:
        EXPECT_EQ(file, nullptr);
        sound->Play();
        EXPECT_FALSE(sound->IsPlaying());
        sound->Stop();
        sound->Rewind();
        silent.push_back(sound);
        continue;
      case WAV:
        EXPECT_TRUE(dynamic_cast<TKXWAVFile*>(file));
        break;
      case Vorbis:
        EXPECT_TRUE(dynamic_cast<TKXVorbisFile*>(file));
        break;
    }
    if (!file) continue;
    EXPECT_EQ(file->Format.FormatTag, c.Tag);
    EXPECT_EQ(file->Format.Channels, c.Channels);
    EXPECT_EQ(file->Format.BitsPerSample, c.Bits);
    EXPECT_EQ(file->Format.Size, c.Size);
    EXPECT_EQ(file->Format.SamplesPerSec, uint32_t{Rate});
    EXPECT_EQ(file->Format.BlockAlign, c.Channels * c.Bits / 8);
    EXPECT_EQ(file->Format.AvgBytesPerSec, file->Format.BlockAlign * file->Format.SamplesPerSec);
  }
  Hear(0.1);
  for (double level : Heard()) ASSERT_EQ(level, 0) << "a sound without file was heard";
}

TEST_F(KXSound, SoundsOfAStoppedOutputLeaveTheNextOutputAlone) {
  auto old = Load("Alt.wav", Wav(Tone(1.0)));
  ASSERT_TRUE(old && old->File());
  old->Play();
  Core->StopSound();
  EXPECT_EQ(Resources.GetResource(KXResourceType::Sound, "Test:\\Neu.wav"), nullptr);
  Core->StartSound(nullptr);
  // The new output hands out the old buffer's and source's numbers again.
  auto fresh = Load("Neu.wav", Wav(Tone(1.0)));
  ASSERT_TRUE(fresh && fresh->File());
  fresh->Play();
  old->Rewind();
  old->SetVolume(0);
  old.reset();
  ALint state = 0;
  alGetSourcei(fresh->File()->Source(), AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_PLAYING);
  Hear(0.15);
  const std::vector<double> envelope = Heard();
  const std::vector<TSegment> segments = Segments(envelope);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments[0].Level(envelope), 0.5 / std::sqrt(2) * ExpectedGain(100), 0.01);
  fresh->Stop();  // the output is gone: nothing happens
  fresh->Rewind();
}

namespace {

class TVideoProbeFactory : public TKXResourceFactory {
 public:
  using TKXResourceFactory::TKXResourceFactory;
  TGUID GetTypeId() const override { return KXResourceType::Video; }
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override {
    return std::make_shared<TKXResource>(this, name, manual);
  }
};

}  // namespace

TEST(KXMediaCore, OffersTheDevicesStartsOnEachAndRegistersTheFactories) {
  OutputFile();
  TKXResourceManager resources;
  {
    TKXMediaCore core(resources, [](TKXResourceManager& manager) {
      return std::make_unique<TVideoProbeFactory>(&manager);
    });
    EXPECT_TRUE(resources.GetResource(KXResourceType::Video, "Film.ogv"));
    ASSERT_GE(core.SoundAdapters.size(), 2u);  // the default device, then the wave writer
    EXPECT_EQ(core.SoundAdapters[0]->DeviceName, "");
    EXPECT_EQ(core.SoundAdapters[0]->Description, core.SoundAdapters[1]->Description);
    EXPECT_EQ(core.SoundAdapters[1]->DeviceName, KXSoundDeviceNames().at(0));
    for (const auto& adapter : core.SoundAdapters) {
      SCOPED_TRACE(adapter->Description);
      EXPECT_EQ(adapter->Caps.Frequency, Rate);  // as configured
      EXPECT_GT(adapter->Caps.MonoSources, 0);
      EXPECT_GE(adapter->Caps.MajorVersion, 1);
      EXPECT_EQ(resources.GetResource(KXResourceType::Sound, "Ton.wav"), nullptr);
      core.StartSound(adapter.get());
      EXPECT_TRUE(core.SoundRunning());
      EXPECT_TRUE(resources.GetResource(KXResourceType::Sound, "Ton.wav"));
      core.StopSound();
      EXPECT_FALSE(core.SoundRunning());
    }
    core.StartSound(nullptr);  // left running: the core's end stops it
  }
  EXPECT_EQ(resources.GetResource(KXResourceType::Video, "Film.ogv"), nullptr);
  EXPECT_EQ(resources.GetResource(KXResourceType::Sound, "Ton.wav"), nullptr);
}

TEST(KXMediaCore, DevicesThatCannotBeUsedRaise) {
  OutputFile();
  EXPECT_THROW(TKXSoundAdapter("Kein solches Gerät", "?"), EInvalidAudioAdapter);
  TKXResourceManager resources;
  TKXMediaCore core(resources);
  ASSERT_FALSE(core.SoundAdapters.empty());
  TKXSoundAdapter gone = *core.SoundAdapters.back();  // unplugged since it was listed
  gone.DeviceName = "Kein solches Gerät";
  EXPECT_THROW(core.StartSound(&gone), ENoDirectSound);
  EXPECT_FALSE(core.SoundRunning());
  EXPECT_EQ(core.Device(), nullptr);
  EXPECT_EQ(resources.GetResource(KXResourceType::Sound, "Ton.wav"), nullptr);

  // OpenAL has one current context per process: a second core cannot take it over.
  core.StartSound(nullptr);
  TKXMediaCore second(resources);
  EXPECT_THROW(second.StartSound(nullptr), ENoDirectSound);
  EXPECT_FALSE(second.SoundRunning());
  EXPECT_TRUE(core.SoundRunning());
  EXPECT_EQ(alcGetCurrentContext(), core.Context());
}
