// Sound files: the same bytes read as RIFF/WAVE and as Ogg Vorbis. Without a sound output the
// decoded samples are refused at the end, after every reading step has run.
#include "FuzzSupport.h"
#include "KXSound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TKXMemoryStream source(Fuzz::Bytes(data, size));
    try {
      TKXWAVFile wav(source);
    } catch (const std::exception&) {
    }
  }
  {
    TKXMemoryStream source(Fuzz::Bytes(data, size));
    try {
      TKXVorbisFile ogg(source);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
