// Sound: output devices, WAV and Ogg Vorbis sounds played looped through OpenAL, the media core.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXResource.h"

class TKXStream;

// What an output device tells about itself (zero where it says nothing).
struct TKXSoundAdapterCaps {
  int32_t Frequency = 0;      // mixing rate in Hz
  int32_t Refresh = 0;        // mixing updates per second
  int32_t MonoSources = 0;    // mono sounds that can play at once
  int32_t StereoSources = 0;  // stereo sounds that can play at once
  int32_t MajorVersion = 0;   // of the device's ALC interface
  int32_t MinorVersion = 0;
};

// One output device.
class TKXSoundAdapter {
 public:
  // Opens the device briefly to read its capabilities (an empty name means the system's default
  // device); a device that cannot be opened raises EInvalidAudioAdapter.
  TKXSoundAdapter(std::string deviceName, std::string description);

  std::string DeviceName;  // as OpenAL names the device; empty for the default device
  std::string Description;
  TKXSoundAdapterCaps Caps;
};

// The names of the output devices OpenAL lists (all of them where it can tell, else its basic
// list; empty when it lists none).
std::vector<std::string> KXSoundDeviceNames();

// The layout of a WAVEFORMATEX record, filled field by field so that a "fmt " chunk of any
// length can be read into it.
struct TKXWaveFormat {
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t Size = 0;  // bytes of format data following the record
};

namespace KXWaveFormatTag {
inline constexpr uint16_t PCM = 1;
inline constexpr uint16_t Extensible = 0xFFFE;
}  // namespace KXWaveFormatTag

// The volume scale 0..100 as attenuation in hundredths of a decibel: 0 gives -10000 (silence),
// 100 about -78.
int32_t KXVolumeToAttenuation(float volume);
// Hundredths of a decibel as a linear gain; -10000 and below are silence (0).
float KXAttenuationToGain(int32_t attenuation);

// Decoded sample data in one OpenAL buffer, played by one looping source of its own. Needs the
// sound output running (TKXMediaCore::StartSound) while it is built; after the output stopped its
// operations do nothing, because the buffer and the source went with the output.
class TKXSoundFile {
 public:
  virtual ~TKXSoundFile();
  TKXSoundFile(const TKXSoundFile&) = delete;
  TKXSoundFile& operator=(const TKXSoundFile&) = delete;

  // From the current position, looped; a playing sound goes on undisturbed.
  virtual void Play();
  // Keeps the position, so that Play resumes there (OpenAL fades a sound started in its middle
  // in over a few milliseconds).
  virtual void Stop();
  // Stops and returns to the beginning.
  virtual void Rewind();
  // Hundredths of a decibel, -10000 (silence) to 0.
  void SetAttenuation(int32_t attenuation);

  ALuint Buffer() const { return FBuffer; }
  ALuint Source() const { return FSource; }
  // False when the output that made the buffer has stopped since.
  bool HasOutput() const;

  TKXWaveFormat Format;

 protected:
  TKXSoundFile() = default;
  // Makes the buffer from PCM data laid out as Format says (8-bit unsigned or 16-bit signed, mono
  // or stereo) and the source that plays it; raises EKXException.
  void CreateBuffer(const uint8_t* data, size_t size);

 private:
  void Release();

  ALuint FBuffer = 0;
  ALuint FSource = 0;
  uint64_t FOutput = 0;  // the output session the buffer belongs to
  ALint FPosition = 0;   // in samples, where Play goes on
};

// A RIFF/WAVE file decoded completely. Uncompressed PCM of 8 or 16 bits, mono or stereo, also in
// the extensible layout; anything else, and any damaged or truncated file, raises EKXException.
class TKXWAVFile : public TKXSoundFile {
 public:
  // Reads source from its beginning to its end; the caller keeps the stream.
  explicit TKXWAVFile(TKXStream& source);
};

// The Ogg pages of one source and the logical stream chosen from them. A codec's header reader
// derives from it and calls ReadHeaders at the end of its constructor.
class TKXOggStream {
 public:
  static constexpr int32_t ChunkSize = 8192;  // bytes read from the source at a time

  // Reads source from its current position; the first form keeps the stream with the caller.
  explicit TKXOggStream(TKXStream& source);
  explicit TKXOggStream(std::unique_ptr<TKXStream> source);
  virtual ~TKXOggStream();
  TKXOggStream(const TKXOggStream&) = delete;
  TKXOggStream& operator=(const TKXOggStream&) = delete;

  // The next packet of the chosen stream, pages of other streams passed over; false at the end of
  // the data. The packet's memory lasts until the next call.
  bool NextPacket(ogg_packet& packet);
  int SerialNo() const { return FHasStream ? FStream.serialno : -1; }

 protected:
  // Chooses the first logical stream whose first packet the codec accepts as its identification
  // header; the two packets after it must be the codec's further headers. Fewer than three
  // headers raise EInvalidOggStream. Call once.
  void ReadHeaders();
  // Forgets what a rejected stream's first packet left in the codec's records.
  virtual void ResetHeaders() = 0;
  // Hands header number index (0 to 2) to the codec; false when it is not such a header.
  virtual bool HeaderIn(ogg_packet& packet, int index) = 0;

  TKXStream* FSource;
  std::unique_ptr<TKXStream> FOwnedSource;
  ogg_sync_state FSync;
  ogg_stream_state FStream;
  bool FHasStream = false;

 private:
  bool NextPage(ogg_page& page);
};

// The headers of the first Vorbis stream of an Ogg file: channels, rate and comments.
class TKXVorbisStream : public TKXOggStream {
 public:
  // Reads the three headers; a source without them raises EInvalidOggStream.
  explicit TKXVorbisStream(TKXStream& source);
  explicit TKXVorbisStream(std::unique_ptr<TKXStream> source);
  ~TKXVorbisStream() override;

  const vorbis_info& Info() const { return FInfo; }
  const vorbis_comment& Comment() const { return FComment; }

 protected:
  void ResetHeaders() override;
  bool HeaderIn(ogg_packet& packet, int index) override;

 private:
  void Open();

  vorbis_info FInfo;
  vorbis_comment FComment;
};

// An Ogg Vorbis file decoded completely into 16-bit samples, mono or stereo. No Vorbis headers
// raise EInvalidOggStream; audio that cannot be decoded or played raises EKXException.
class TKXVorbisFile : public TKXSoundFile {
 public:
  // Reads source from its beginning to its end; the caller keeps the stream.
  explicit TKXVorbisFile(TKXStream& source);
  ~TKXVorbisFile() override;

  const TKXVorbisStream& Stream() const { return *FStream; }

 private:
  std::unique_ptr<TKXVorbisStream> FStream;
};

class IKXSound : public virtual IKXResource {
 public:
  virtual bool GetLooping() const = 0;
  virtual void SetLooping(bool value) = 0;  // stored only: sounds always play looped
  virtual float GetTag() const = 0;
  virtual void SetTag(float value) = 0;  // stored for the owner
  virtual bool IsPlaying() const = 0;
  virtual float GetVolume() const = 0;
  // Clamped to 0..100, heard on the logarithmic scale of KXVolumeToAttenuation.
  virtual void SetVolume(float value) = 0;
  // Nothing when playing already.
  virtual void Play() = 0;
  // Play resumes where Stop left.
  virtual void Stop() = 0;
  // Stops; the next Play starts at the beginning.
  virtual void Rewind() = 0;
};

// A sound named by its virtual path. Loading decodes a file whose extension names WAV or Ogg;
// any other file, and one that cannot be decoded, leaves the sound without file: it stays silent
// and Play, Stop and Rewind do nothing.
class TKXSound : public TKXResource, public IKXSound {
 public:
  TKXSound(TKXResourceFactory* factory, const TKXHashString& name, bool manual);
  ~TKXSound() override;

  bool GetLooping() const override { return FLooping; }
  void SetLooping(bool value) override { FLooping = value; }
  float GetTag() const override { return FTag; }
  void SetTag(float value) override { FTag = value; }
  bool IsPlaying() const override { return FPlaying; }
  float GetVolume() const override { return FVolume; }
  void SetVolume(float value) override;
  void Play() override;
  void Stop() override;
  void Rewind() override;

  TKXSoundFile* File() const { return FFile.get(); }

 protected:
  // Raises only when the file cannot be opened; decoding failures are swallowed.
  void LoadData() override;

 private:
  bool FLooping = false;
  std::unique_ptr<TKXSoundFile> FFile;
  bool FPlaying = false;
  float FTag = 0;
  float FVolume = 100;
};

class TKXSoundFactory : public TKXResourceFactory {
 public:
  using TKXResourceFactory::TKXResourceFactory;
  TGUID GetTypeId() const override { return KXResourceType::Sound; }
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override {
    return std::make_shared<TKXSound>(this, name, manual);
  }
};

// Makes a factory registered with the given manager (the video factory, which lives elsewhere).
using TKXFactoryMaker = std::function<std::unique_ptr<TKXResourceFactory>(TKXResourceManager&)>;

// The sound adapters, and while sound output runs the OpenAL device and context and the sound
// factory. One media core at a time may run sound output: OpenAL has one current context per
// process. Everything here belongs to the main thread.
class TKXMediaCore {
 public:
  // Lists the adapters (the default device first, then every device; devices that cannot be
  // opened are left out) and makes the video factory with makeVideoFactory, when given.
  explicit TKXMediaCore(TKXResourceManager& resources,
                        const TKXFactoryMaker& makeVideoFactory = {});
  // Stops sound output, then frees the video factory.
  ~TKXMediaCore();
  TKXMediaCore(const TKXMediaCore&) = delete;
  TKXMediaCore& operator=(const TKXMediaCore&) = delete;

  // Opens the adapter's device (null: the default device), makes its context current and
  // registers the sound factory; a running output is stopped first. Any failure releases what was
  // made and raises ENoDirectSound; so does a second media core while another one runs sound.
  void StartSound(const TKXSoundAdapter* adapter);
  // Releases the context and the device and frees the sound factory: no new sounds can be made,
  // and existing sounds fall silent for good.
  void StopSound();
  bool SoundRunning() const { return FContext != nullptr; }

  ALCdevice* Device() const { return FDevice; }
  ALCcontext* Context() const { return FContext; }
  TKXSoundFactory* SoundFactory() const { return FSoundFactory.get(); }
  TKXResourceFactory* VideoFactory() const { return FVideoFactory.get(); }

  std::vector<std::unique_ptr<TKXSoundAdapter>> SoundAdapters;

 private:
  TKXResourceManager& FResources;
  ALCdevice* FDevice = nullptr;
  ALCcontext* FContext = nullptr;
  std::unique_ptr<TKXSoundFactory> FSoundFactory;
  std::unique_ptr<TKXResourceFactory> FVideoFactory;
};
