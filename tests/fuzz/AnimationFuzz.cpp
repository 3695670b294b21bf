// Animation files: header, tracks and keys, the tracks sampled the way a bound animation is
// driven, and what was read written and read again.
#include "FuzzSupport.h"
#include "KXAnimation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKXMemoryStream source(Fuzz::Bytes(data, size));
  try {
    std::vector<std::unique_ptr<TKXSubAnimation>> tracks =
        TKXAnimation::ReadTracks(source, "Game:\\Fuzz.kxanim");
    TKXAnimation copy(nullptr, TKXHashString("Game:\\Kopie.kxanim"), true);
    for (const auto& track : tracks) {
      for (float frame : {-1.0f, 0.0f, 0.5f, 17.25f, 1e9f}) {
        if (!track->PositionKeys().empty()) track->SamplePosition(frame);
        if (!track->RotationKeys().empty()) track->SampleRotation(frame);
        if (!track->ScaleKeys().empty()) track->SampleScale(frame);
      }
      *copy.AddTrack(track->NodeName) = *track;
    }
    TKXMemoryStream written;
    copy.SaveToStream(written);
    written.Seek(0, TKXSeekOrigin::Begin);
    if (TKXAnimation::ReadTracks(written).size() != tracks.size()) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
