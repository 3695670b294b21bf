// Sound adapters, WAV and Ogg Vorbis decoding into OpenAL buffers, sounds and the media core.
#include "KXSound.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXHashString.h"
#include "KXStream.h"

namespace {

// The running output. OpenAL has one current context per process, so there is one output at a
// time; the session number tells buffers of an earlier output, which went with its device, from
// those of the running one, whose names may be the same numbers.
struct TOutput {
  // Null while no output runs; CreateBuffer refuses to work then.
  const TKXMediaCore* Owner = nullptr;
  // Counted up by each successful StartSound and not reset when the output stops, so the first
  // session is 1 and 0 can stand for "no buffer made".
  uint64_t Session = 0;
};
TOutput GOutput;

// OpenAL takes sizes and rates as ALsizei.
constexpr size_t MaxSampleBytes = INT_MAX;

std::vector<uint8_t> ReadWhole(TKXStream& source) {
  // Starts from the beginning wherever the caller left the stream. A negative result of Read ends
  // the loop like the end of the data.
  source.Seek(0, TKXSeekOrigin::Begin);
  std::vector<uint8_t> bytes;
  uint8_t piece[65536];
  for (;;) {
    const int64_t got = source.Read(piece, sizeof piece);
    if (got <= 0) break;
    bytes.insert(bytes.end(), piece, piece + got);
  }
  return bytes;
}

uint16_t Get16(const uint8_t* p) {
  // Put together byte by byte, low byte first, so the pointer needs no alignment: 10 27 gives
  // 0x2710 = 10000.
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool IsId(const uint8_t* p, const char* id) {
  // Compares four bytes without a terminator, so the caller must make sure that four bytes are
  // there.
  return std::memcmp(p, id, 4) == 0;
}

// The sub-format of an extensible "fmt " chunk that means plain PCM.
constexpr uint8_t PcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads the record's fields as far as the chunk holds them; the rest of a longer chunk (the
// extensible part) is only looked at, never copied.
TKXWaveFormat ReadWaveFormat(const uint8_t* chunk, size_t size) {
  // The fields up to BitsPerSample take 16 bytes. The Size field behind them is read only when the
  // chunk has at least 18.
  if (size < 16) throw EKXException("WAV-Datei: Formatangabe zu kurz");
  TKXWaveFormat format;
  format.FormatTag = Get16(chunk);
  format.Channels = Get16(chunk + 2);
  format.SamplesPerSec = Get32(chunk + 4);
  format.AvgBytesPerSec = Get32(chunk + 8);
  format.BlockAlign = Get16(chunk + 12);
  format.BitsPerSample = Get16(chunk + 14);
  format.Size = size >= 18 ? Get16(chunk + 16) : 0;

  bool pcm = format.FormatTag == KXWaveFormatTag::PCM;
  // The sub-format lies at offset 24 and is 16 bytes long, so it ends at 40. Size counts the bytes
  // after the first 18, and 18 + 22 = 40 as well.
  if (format.FormatTag == KXWaveFormatTag::Extensible)
    pcm = size >= 40 && format.Size >= 22 && std::memcmp(chunk + 24, PcmSubFormat, 16) == 0;
  if (!pcm) throw EKXException("WAV-Datei: nur unkomprimierte PCM-Daten werden abgespielt");
  if ((format.Channels != 1 && format.Channels != 2) ||
      (format.BitsPerSample != 8 && format.BitsPerSample != 16))
    throw EKXException("WAV-Datei: nur 8 oder 16 Bit, mono oder stereo");
  // 16-bit stereo must have 2 * 16 / 8 = 4 bytes per frame. The test also rules out a BlockAlign
  // of 0, by which TKXWAVFile divides later, and a rate that does not fit into ALsizei.
  if (format.BlockAlign != format.Channels * format.BitsPerSample / 8 ||
      format.SamplesPerSec == 0 || format.SamplesPerSec > INT_MAX)
    throw EKXException("WAV-Datei: ungültige Formatangabe");
  return format;
}

// vorbisfile reads the encoded file from memory through these.
struct TMemorySource {
  const uint8_t* Data;
  size_t Size;
  // Stays between 0 and Size: MemoryRead relies on this when it subtracts the two, and MemorySeek
  // refuses targets outside.
  size_t Position;
};

size_t MemoryRead(void* buffer, size_t size, size_t count, void* source) {
  auto& memory = *static_cast<TMemorySource*>(source);
  if (size == 0) return 0;
  // Works like fread and returns whole items, not bytes: with 10 bytes left and items of 4, it
  // copies 8 bytes and returns 2. At the end it returns 0.
  const size_t items = std::min(count, (memory.Size - memory.Position) / size);
  std::memcpy(buffer, memory.Data + memory.Position, items * size);
  memory.Position += items * size;
  return items;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  auto& memory = *static_cast<TMemorySource*>(source);
  // The base stays 0 for SEEK_SET.
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(memory.Position);
  if (whence == SEEK_END) base = static_cast<ogg_int64_t>(memory.Size);
  const ogg_int64_t target = base + offset;
  // The position directly behind the last byte is allowed, since a seek to the end lands there. A
  // refused seek leaves the position as it was.
  if (target < 0 || target > static_cast<ogg_int64_t>(memory.Size)) return -1;
  memory.Position = static_cast<size_t>(target);
  return 0;
}

long MemoryTell(void* source) {
  return static_cast<long>(static_cast<TMemorySource*>(source)->Position);
}

std::string LowerExtension(const std::string& name) {
  const size_t slash = name.find_last_of("\\/:");
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder: "a.b/c" has no extension, while "a/b.OGG"
  // gives "ogg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiLowerCase(name.substr(dot + 1));
}

}  // namespace

// --- adapters

std::vector<std::string> KXSoundDeviceNames() {
  // Stays null when neither extension is present, and the result is then an empty list. The
  // extended list is preferred.
  const ALCchar* list = nullptr;
  if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
    list = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
  else if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT"))
    list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
  std::vector<std::string> names;
  // The list is a run of zero-terminated names ending with an empty one.
  for (; list && *list; list += std::strlen(list) + 1) names.emplace_back(list);
  return names;
}

TKXSoundAdapter::TKXSoundAdapter(std::string deviceName, std::string description)
    : DeviceName(std::move(deviceName)), Description(std::move(description)) {
  // The device is opened just to ask for its limits and closed again at the end; StartSound opens
  // it anew by name. An empty name selects the default device.
  ALCdevice* device = alcOpenDevice(DeviceName.empty() ? nullptr : DeviceName.c_str());
  if (!device)
    throw EInvalidAudioAdapter("Tonausgabe \"" + Description + "\" kann nicht geöffnet werden");
  const auto get = [device](ALCenum what) {
    // A query that fails leaves this 0 in place.
    ALCint value = 0;
    alcGetIntegerv(device, what, 1, &value);
    return static_cast<int32_t>(value);
  };
  Caps.Frequency = get(ALC_FREQUENCY);
  Caps.Refresh = get(ALC_REFRESH);
  Caps.MonoSources = get(ALC_MONO_SOURCES);
  Caps.StereoSources = get(ALC_STEREO_SOURCES);
  Caps.MajorVersion = get(ALC_MAJOR_VERSION);
  Caps.MinorVersion = get(ALC_MINOR_VERSION);
  alcGetError(device);  // what the device could not tell stays 0
  alcCloseDevice(device);
}

// --- volume

int32_t KXVolumeToAttenuation(float volume) {
  // The result is in hundredths of a decibel and follows a logarithmic curve: volume 0 gives ln(1)
  // = 0 and so -10000, volume 50 gives -1547 and volume 100 gives -78.
  const double v = std::clamp(static_cast<double>(volume), 0.0, 100.0);
  return static_cast<int32_t>(std::lround(std::log(v + 1) * 21.498385662239173 * 100 - 10000));
}

float KXAttenuationToGain(int32_t attenuation) {
  // The lowest value is made true silence; the formula would leave a gain of 0.00001.
  if (attenuation <= -10000) return 0;
  // Hundredths of a decibel become an amplitude factor: -2000 is -20 dB and gives 0.1. Positive
  // values are cut to 0, so the gain does not exceed 1.
  return static_cast<float>(std::pow(10.0, std::min(attenuation, 0) / 2000.0));
}

// --- sound files

TKXSoundFile::~TKXSoundFile() {
  Release();
}

bool TKXSoundFile::HasOutput() const {
  // True only while the session that made the buffer still runs. After a restart the old names
  // could belong to other sounds, so every method that touches them asks here first.
  return FOutput != 0 && GOutput.Owner && FOutput == GOutput.Session;
}

void TKXSoundFile::Release() {
  // The source goes before the buffer, because OpenAL refuses to delete a buffer that is still
  // attached to a source. Without the matching output the names are just forgotten.
  if (HasOutput()) {
    if (FSource) {
      alSourceStop(FSource);
      alDeleteSources(1, &FSource);
    }
    if (FBuffer) alDeleteBuffers(1, &FBuffer);
  }
  FSource = 0;
  FBuffer = 0;
}

void TKXSoundFile::CreateBuffer(const uint8_t* data, size_t size) {
  // Format must be filled in before this call, as the constructors of both file classes do.
  if (!GOutput.Owner) throw EKXException("Keine Tonausgabe");
  ALenum format = 0;
  if (Format.Channels == 1) format = Format.BitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
  if (Format.Channels == 2)
    format = Format.BitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
  // The bit depth is tested again because the choice above treats everything other than 8 as 16
  // bits; 24-bit data would otherwise pass as 16-bit.
  if (format == 0 || (Format.BitsPerSample != 8 && Format.BitsPerSample != 16))
    throw EKXException("Tonformat wird nicht unterstützt");
  // An empty looping source would have nothing to loop over.
  if (size == 0) throw EKXException("Keine Tondaten");
  if (size > MaxSampleBytes) throw EKXException("Tondaten zu groß");

  // OpenAL keeps an error until it is asked for, so an older one is cleared here and would
  // otherwise be blamed on the next step.
  alGetError();
  // Set before the names are made, because Release deletes them only when the session matches; the
  // failure paths below depend on it.
  FOutput = GOutput.Session;
  alGenBuffers(1, &FBuffer);
  if (alGetError() != AL_NO_ERROR) {
    FBuffer = 0;
    throw EKXException("Kein Tonpuffer verfügbar");
  }
  // OpenAL copies the samples, so the caller may free them after the return.
  alBufferData(FBuffer, format, data, static_cast<ALsizei>(size),
               static_cast<ALsizei>(Format.SamplesPerSec));
  if (alGetError() != AL_NO_ERROR) {
    Release();
    throw EKXException("Tondaten werden nicht angenommen");
  }
  alGenSources(1, &FSource);
  if (alGetError() != AL_NO_ERROR) {
    // Makes Release skip the source that was not created and delete just the buffer.
    FSource = 0;
    Release();
    throw EKXException("Keine Tonquelle verfügbar");
  }
  alSourcei(FSource, AL_BUFFER, static_cast<ALint>(FBuffer));
  alSourcei(FSource, AL_LOOPING, AL_TRUE);
  // Heard as they are, wherever the listener stands: no distance fall-off and no panning.
  alSourcei(FSource, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(FSource, AL_POSITION, 0, 0, 0);
  if (alGetError() != AL_NO_ERROR) {
    Release();
    throw EKXException("Tonquelle kann nicht eingerichtet werden");
  }
}

void TKXSoundFile::Play() {
  if (!HasOutput()) return;
  ALint state = 0;
  alGetSourcei(FSource, AL_SOURCE_STATE, &state);
  // Playing again would start over from the beginning.
  if (state == AL_PLAYING) return;
  // Starts at the sample offset kept by Stop, or at the beginning after Rewind.
  alSourcei(FSource, AL_SAMPLE_OFFSET, FPosition);
  alSourcePlay(FSource);
}

void TKXSoundFile::Stop() {
  if (!HasOutput()) return;
  ALint state = 0;
  alGetSourcei(FSource, AL_SOURCE_STATE, &state);
  // A stopped source tells position 0: the kept one stays.
  if (state != AL_PLAYING && state != AL_PAUSED) return;
  // Paused, the source would resume by gliding from the gain it had to the one set since, so a
  // sound silenced while stopped would start with a blip; stopped, it starts anew at the kept
  // position and the set gain. The pause holds the position still while it is read.
  alSourcePause(FSource);
  alGetSourcei(FSource, AL_SAMPLE_OFFSET, &FPosition);
  alSourceStop(FSource);
}

void TKXSoundFile::Rewind() {
  if (!HasOutput()) return;
  alSourceRewind(FSource);
  // Play sets the offset from this field, so rewinding the source alone would not be enough.
  FPosition = 0;
}

void TKXSoundFile::SetAttenuation(int32_t attenuation) {
  // Without an output the value is dropped; TKXSound keeps the volume and sets it again after
  // loading.
  if (HasOutput()) alSourcef(FSource, AL_GAIN, KXAttenuationToGain(attenuation));
}

TKXWAVFile::TKXWAVFile(TKXStream& source) {
  const std::vector<uint8_t> bytes = ReadWhole(source);
  if (bytes.size() < 12 || !IsId(&bytes[0], "RIFF") || !IsId(&bytes[8], "WAVE"))
    throw EKXException("Keine WAV-Datei");
  // Writers that stream leave the RIFF size open; the data at hand is what counts.
  const size_t end =
      static_cast<size_t>(std::min<uint64_t>(bytes.size(), 8 + uint64_t{Get32(&bytes[4])}));
  // These pointers lead into the local bytes, which must live until CreateBuffer has copied the
  // samples.
  const uint8_t* fmt = nullptr;
  size_t fmtSize = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  // The two chunks may come in either order with others between them. The walk ends as soon as
  // both are found, and the first of each kind counts.
  for (size_t at = 12; at + 8 <= end && !(fmt && data);) {
    const uint8_t* chunk = &bytes[at];
    const size_t size = Get32(chunk + 4);
    const size_t body = at + 8;
    const bool isFmt = IsId(chunk, "fmt ") && !fmt;
    const bool isData = IsId(chunk, "data") && !data;
    // Compared by subtraction so that a huge size cannot overflow; body is at most end by the loop
    // condition. An overlong chunk of another kind just ends the search.
    if (size > end - body) {
      if (isFmt || isData) throw EKXException("WAV-Datei abgeschnitten");
      break;
    }
    if (isFmt) {
      fmt = &bytes[body];
      fmtSize = size;
    }
    if (isData) {
      data = &bytes[body];
      dataSize = size;
    }
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  if (!fmt) throw EKXException("WAV-Datei ohne Formatangabe");
  if (!data) throw EKXException("WAV-Datei ohne Daten");
  Format = ReadWaveFormat(fmt, fmtSize);
  // A last incomplete frame is cut off: 10 bytes at 4 bytes per frame leave 8.
  CreateBuffer(data, dataSize - dataSize % Format.BlockAlign);
}

// --- Ogg streams

TKXOggStream::TKXOggStream(TKXStream& source) : FSource(&source) {
  std::memset(&FStream, 0, sizeof FStream);
  ogg_sync_init(&FSync);
}

TKXOggStream::TKXOggStream(std::unique_ptr<TKXStream> source)
    : FSource(source.get()), FOwnedSource(std::move(source)) {
  std::memset(&FStream, 0, sizeof FStream);
  ogg_sync_init(&FSync);
}

TKXOggStream::~TKXOggStream() {
  // The stream state is initialised only once ReadHeaders has found a candidate, and this flag
  // tells whether there is one to clear.
  if (FHasStream) ogg_stream_clear(&FStream);
  ogg_sync_clear(&FSync);
}

bool TKXOggStream::NextPage(ogg_page& page) {
  for (;;) {
    // The result is 1 for a whole page and 0 when more data is needed. The page points into the
    // buffer of FSync, so it must be used before the next call.
    const int result = ogg_sync_pageout(&FSync, &page);
    if (result == 1) return true;
    if (result < 0) continue;  // bytes skipped to find the next page
    char* buffer = ogg_sync_buffer(&FSync, ChunkSize);
    if (!buffer) throw EInvalidOggStream("Ogg-Datei: kein Speicher");
    const int64_t got = FSource->Read(buffer, ChunkSize);
    if (got <= 0) return false;
    // Tells the library how many bytes really arrived, which may be fewer than the space
    // requested.
    ogg_sync_wrote(&FSync, static_cast<long>(got));
  }
}

bool TKXOggStream::NextPacket(ogg_packet& packet) {
  if (!FHasStream) return false;
  for (;;) {
    const int result = ogg_stream_packetout(&FStream, &packet);
    if (result == 1) return true;
    if (result < 0) continue;  // a gap in the data: go on with the next whole packet
    ogg_page page;
    do {
      // A file may interleave several streams, so pages with another serial number are dropped. A
      // packet may span pages, hence the outer loop tries again after each one.
      if (!NextPage(page)) return false;
    } while (ogg_page_serialno(&page) != FStream.serialno);
    ogg_stream_pagein(&FStream, &page);
  }
}

void TKXOggStream::ReadHeaders() {
  ogg_page page;
  ogg_packet packet;
  while (!FHasStream) {
    if (!NextPage(page)) throw EInvalidOggStream("Ogg-Datei ohne passenden Datenstrom");
    // Only a page that begins a stream can hold the first header, so the others are passed over.
    if (!ogg_page_bos(&page)) continue;
    ogg_stream_init(&FStream, ogg_page_serialno(&page));
    FHasStream = true;
    ogg_stream_pagein(&FStream, &page);
    if (ogg_stream_packetout(&FStream, &packet) == 1 && HeaderIn(packet, 0)) break;
    // Another codec's stream: try the next one.
    ogg_stream_clear(&FStream);
    FHasStream = false;
    // A refused packet may have left the header structures partly filled; the next candidate needs
    // blank ones.
    ResetHeaders();
  }
  // There are three header packets; the loop above has taken number 0, and they must be read in
  // order before any sound data.
  for (int index = 1; index < 3; ++index)
    if (!NextPacket(packet) || !HeaderIn(packet, index))
      throw EInvalidOggStream("Ogg-Datei: Kopfdaten unvollständig");
}

TKXVorbisStream::TKXVorbisStream(TKXStream& source) : TKXOggStream(source) {
  // Called here and not in the base constructor, where the virtual HeaderIn and ResetHeaders would
  // not yet reach this class.
  Open();
}

TKXVorbisStream::TKXVorbisStream(std::unique_ptr<TKXStream> source)
    : TKXOggStream(std::move(source)) {
  Open();
}

void TKXVorbisStream::Open() {
  vorbis_info_init(&FInfo);
  vorbis_comment_init(&FComment);
  try {
    ReadHeaders();
  } catch (...) {
    // When a constructor throws, this class's destructor does not run, so its structures are
    // cleared here. The base class still frees its own part.
    vorbis_comment_clear(&FComment);
    vorbis_info_clear(&FInfo);
    throw;
  }
}

TKXVorbisStream::~TKXVorbisStream() {
  vorbis_comment_clear(&FComment);
  vorbis_info_clear(&FInfo);
}

void TKXVorbisStream::ResetHeaders() {
  // Both structures are cleared before they are initialised again, so memory from the refused
  // headers is not lost.
  vorbis_comment_clear(&FComment);
  vorbis_info_clear(&FInfo);
  vorbis_info_init(&FInfo);
  vorbis_comment_init(&FComment);
}

bool TKXVorbisStream::HeaderIn(ogg_packet& packet, int) {
  // The index is not needed, because libvorbis recognises which header it has been given.
  return vorbis_synthesis_headerin(&FInfo, &FComment, &packet) == 0;
}

TKXVorbisFile::TKXVorbisFile(TKXStream& source) {
  auto memory = std::make_unique<TKXMemoryStream>(ReadWhole(source));
  // Taken before the stream is moved away. The memory stays valid because FStream owns it from
  // then on, and the decoder reads it with a position of its own.
  TMemorySource encoded{memory->Memory(), static_cast<size_t>(memory->Size()), 0};
  FStream = std::make_unique<TKXVorbisStream>(std::move(memory));
  const vorbis_info& info = FStream->Info();
  if (info.channels != 1 && info.channels != 2)
    throw EKXException("Ogg-Vorbis-Datei: nur mono oder stereo");
  if (info.rate <= 0 || info.rate > INT_MAX)
    throw EKXException("Ogg-Vorbis-Datei: ungültige Abtastrate");
  Format.FormatTag = KXWaveFormatTag::PCM;
  Format.Channels = static_cast<uint16_t>(info.channels);
  Format.SamplesPerSec = static_cast<uint32_t>(info.rate);
  // The decoder below is asked for 16-bit samples, whatever the source was: stereo at 44100 gives
  // 4 bytes per frame and 176400 bytes per second.
  Format.BitsPerSample = 16;
  Format.BlockAlign = static_cast<uint16_t>(2 * info.channels);
  Format.AvgBytesPerSec = Format.BlockAlign * Format.SamplesPerSec;

  OggVorbis_File decoder;
  // There is no close function, as the memory belongs to FStream and not to the decoder.
  const ov_callbacks callbacks{MemoryRead, MemorySeek, nullptr, MemoryTell};
  // A failed open leaves nothing to clear.
  if (ov_open_callbacks(&encoded, &decoder, nullptr, 0, callbacks) != 0)
    throw EInvalidOggStream("Ogg-Vorbis-Datei kann nicht gelesen werden");
  // Clears the decoder on every way out, including the exceptions thrown in the loop.
  struct TClear {
    OggVorbis_File* Decoder;
    ~TClear() { ov_clear(Decoder); }
  } clear{&decoder};

  std::vector<uint8_t> samples;
  char piece[16384];
  for (;;) {
    int link = 0;
    // Asks for little-endian, two-byte, signed samples. The call often returns less than the piece
    // holds, and 0 means the end.
    const long got = ov_read(&decoder, piece, sizeof piece, 0, 2, 1, &link);
    if (got == 0) break;
    if (got == OV_HOLE) continue;  // damaged pages are passed over
    if (got < 0) throw EKXException("Ogg-Vorbis-Daten beschädigt");
    // A chained file may change its format; one buffer has one, so the first part is kept.
    const vorbis_info* linkInfo = ov_info(&decoder, link);
    if (!linkInfo || linkInfo->channels != info.channels || linkInfo->rate != info.rate) break;
    // Tested before the insert, so the total stays within what CreateBuffer accepts.
    if (samples.size() + static_cast<size_t>(got) > MaxSampleBytes)
      throw EKXException("Ogg-Vorbis-Datei zu lang");
    samples.insert(samples.end(), piece, piece + got);
  }
  CreateBuffer(samples.data(), samples.size() - samples.size() % Format.BlockAlign);
}

TKXVorbisFile::~TKXVorbisFile() = default;

// --- sounds

TKXSound::TKXSound(TKXResourceFactory* factory, const TKXHashString& name, bool manual)
    : TKXResource(factory, name, manual) {}

TKXSound::~TKXSound() = default;

void TKXSound::LoadData() {
  // A missing file system and errors from opening the file are passed on to the caller; only
  // decoding errors are swallowed below.
  TKXFileSystem* fileSystem = FileSystem();
  if (!fileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
  std::unique_ptr<TKXStream> stream = fileSystem->OpenFile(GetName().Text(), TKXFileMode::OpenRead);
  const std::string extension = LowerExtension(GetName().Text());
  try {
    // Looks for the letters anywhere in the extension, so "wave" counts as WAV too. With any other
    // extension FFile stays empty.
    if (extension.find("wav") != std::string::npos)
      FFile = std::make_unique<TKXWAVFile>(*stream);
    else if (extension.find("ogg") != std::string::npos)
      FFile = std::make_unique<TKXVorbisFile>(*stream);
  } catch (const std::exception&) {
    // A sound that cannot be decoded stays silent; its owner goes on without it.
    FFile.reset();
  }
  // The volume may have been set before loading, when there was no source to receive it.
  if (FFile) FFile->SetAttenuation(KXVolumeToAttenuation(FVolume));
}

void TKXSound::SetVolume(float value) {
  FVolume = value >= 0 ? std::min(value, 100.0f) : 0.0f;  // NaN counts as silence
  if (FFile) FFile->SetAttenuation(KXVolumeToAttenuation(FVolume));
}

void TKXSound::Play() {
  // FPlaying is this object's own note of the last command, not a question to OpenAL. Stop and
  // Rewind clear it so that Play works again.
  if (!FFile || FPlaying) return;
  FFile->Play();
  FPlaying = true;
}

void TKXSound::Stop() {
  if (!FFile) return;
  FFile->Stop();
  FPlaying = false;
}

void TKXSound::Rewind() {
  if (!FFile) return;
  FFile->Rewind();
  FPlaying = false;
}

// --- media core

TKXMediaCore::TKXMediaCore(TKXResourceManager& resources, const TKXFactoryMaker& makeVideoFactory)
    : FResources(resources) {
  const auto add = [this](std::string name, std::string description) {
    try {
      SoundAdapters.push_back(
          std::make_unique<TKXSoundAdapter>(std::move(name), std::move(description)));
    } catch (const EInvalidAudioAdapter&) {
      // A device that cannot be opened is not offered.
    }
  };
  const ALCchar* defaultName = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT")
                                   ? alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER)
                                   : alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  // The default device is tried first, under an empty name, so it stands at the head of the list
  // when it can be opened.
  add({}, defaultName ? defaultName : "");
  for (std::string& name : KXSoundDeviceNames()) {
    std::string description = name;
    add(std::move(name), std::move(description));
  }
  // The video factory is optional and does not depend on a running sound output.
  if (makeVideoFactory) FVideoFactory = makeVideoFactory(resources);
}

TKXMediaCore::~TKXMediaCore() {
  StopSound();
  FVideoFactory.reset();
}

void TKXMediaCore::StartSound(const TKXSoundAdapter* adapter) {
  // Ends this core's own output first, so calling again switches the device. An owner still set
  // afterwards is therefore another core.
  StopSound();
  if (GOutput.Owner) throw ENoDirectSound("Die Tonausgabe läuft bereits");
  const bool named = adapter && !adapter->DeviceName.empty();
  FDevice = alcOpenDevice(named ? adapter->DeviceName.c_str() : nullptr);
  if (!FDevice)
    throw ENoDirectSound(named ? "Tonausgabe \"" + adapter->DeviceName + "\" nicht verfügbar"
                               : "Keine Tonausgabe verfügbar");
  FContext = alcCreateContext(FDevice, nullptr);
  if (!FContext || !alcMakeContextCurrent(FContext)) {
    // StopSound also copes with a half-finished start, since it tests each part for null.
    StopSound();
    throw ENoDirectSound("Tonausgabe kann nicht eingerichtet werden");
  }
  // Set only once the context is current, because CreateBuffer takes an owner as leave to call
  // OpenAL.
  GOutput.Owner = this;
  ++GOutput.Session;
  try {
    FSoundFactory = std::make_unique<TKXSoundFactory>(&FResources);
  } catch (...) {
    StopSound();
    throw ENoDirectSound("Tonausgabe kann nicht eingerichtet werden");
  }
}

void TKXMediaCore::StopSound() {
  FSoundFactory.reset();
  // Cleared before the context goes, so sounds that live longer find no output and leave their old
  // names alone. A core that is not the owner leaves the running output untouched.
  if (GOutput.Owner == this) GOutput.Owner = nullptr;
  if (FContext) {
    // A context must not be current when it is destroyed.
    if (alcGetCurrentContext() == FContext) alcMakeContextCurrent(nullptr);
    alcDestroyContext(FContext);
    FContext = nullptr;
  }
  if (FDevice) {
    // Comes last, because OpenAL does not close a device that still has contexts.
    alcCloseDevice(FDevice);
    FDevice = nullptr;
  }
}
