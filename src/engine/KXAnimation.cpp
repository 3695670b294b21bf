// Key-frame animations: key arrays and their sampling, the animation file, and the controller.
#include "KXAnimation.h"

#include <algorithm>
#include <cmath>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXNode.h"
#include "KXSerializer.h"
#include "KXStream.h"

namespace {

// Keeps the times strictly increasing, so Sample can search by halves and never divides by zero.
// After a key at 10, times 10 and 7 are refused and 11 is taken; an empty array takes any time.
template <class Key>
bool AddKey(std::vector<Key>& keys, uint32_t time, const decltype(Key::Value)& value) {
  if (!keys.empty() && time <= keys.back().Time) return false;
  keys.push_back({time, value});
  return true;
}

// The comparisons run in double, where every uint32 time is exact, so the keys found around the
// frame always enclose it. A NaN frame compares false everywhere and gives the first key.
template <class Key, class Mix>
decltype(Key::Value) Sample(const std::vector<Key>& keys, float frame, Mix mix) {
  if (keys.empty()) throw EKXException("Animationsspur ohne Schlüssel abgetastet");
  const double f = frame;
  // With a single key, this line and the next answer every frame, so the code below always has two
  // keys to work with.
  if (!(f > keys.front().Time)) return keys.front().Value;
  if (!(f < keys.back().Time)) return keys.back().Value;
  // The cast cannot overflow, as f lies between two uint32 times here.
  const auto whole = static_cast<uint32_t>(f);  // first time <= whole < last time
  const auto next = std::upper_bound(keys.begin(), keys.end(), whole,
                                     [](uint32_t time, const Key& key) { return time < key.Time; });
  // next is neither the first key, whose time is at most whole, nor the end, because the last time
  // is greater than whole.
  const Key& a = *(next - 1);
  const Key& b = *next;
  // With keys at 10 and 20 and frame 12.5, whole is 12, next is the key at 20, and s = 2.5 / 10 =
  // 0.25.
  const auto s = static_cast<float>((f - a.Time) / (static_cast<double>(b.Time) - a.Time));
  return mix(a.Value, b.Value, s);
}

TVector3 Lerp(const TVector3& a, const TVector3& b, float s) {
  return D3DXVec3Lerp(a, b, s);
}

TQuaternion Slerp(const TQuaternion& a, const TQuaternion& b, float s) {
  return D3DXQuaternionSlerp(a, b, s);
}

[[noreturn]] void Damaged(const std::string& fileName, const std::string& what) {
  throw EKXException("Beschädigte Animationsdatei" + (fileName.empty() ? "" : " " + fileName) +
                     ": " + what);
}

// Keys one at a time: a count larger than the data runs into the end of the stream instead of
// into an allocation.
template <class Key, class Add>
void ReadKeys(TKXStream& stream, const std::string& fileName, const char* what, Add add) {
  const auto count = stream.ReadValue<int32_t>();
  if (count < 0)
    Damaged(fileName, "ungültige Anzahl " + std::string(what) + " " + std::to_string(count));
  for (int32_t i = 0; i < count; ++i) {
    // Reads the key as one block. This matches the separate writes in WriteKeys because the key
    // structs have no padding, which the size assertions in the header guard.
    const auto key = stream.ReadValue<Key>();
    add(key);
  }
}

template <class Key>
void WriteKeys(TKXStream& stream, const std::vector<Key>& keys) {
  stream.WriteValue(static_cast<int32_t>(keys.size()));
  for (const Key& key : keys) {
    stream.WriteValue(key.Time);
    stream.WriteValue(key.Value);
  }
}

}  // namespace

// ---- TKXSubAnimation ----------------------------------------------------------------------------

bool TKXSubAnimation::AddPositionKey(uint32_t time, const TVector3& value) {
  return AddKey(FPositionKeys, time, value);
}

bool TKXSubAnimation::AddRotationKey(uint32_t time, const TQuaternion& value) {
  return AddKey(FRotationKeys, time, value);
}

bool TKXSubAnimation::AddScaleKey(uint32_t time, const TVector3& value) {
  return AddKey(FScaleKeys, time, value);
}

TVector3 TKXSubAnimation::SamplePosition(float frame) const {
  return Sample(FPositionKeys, frame, Lerp);
}

TQuaternion TKXSubAnimation::SampleRotation(float frame) const {
  return Sample(FRotationKeys, frame, Slerp);
}

TVector3 TKXSubAnimation::SampleScale(float frame) const {
  return Sample(FScaleKeys, frame, Lerp);
}

// ---- TKXAnimation -------------------------------------------------------------------------------

TKXAnimation::TKXAnimation(TKXFileSystem* fileSystem, const TKXHashString& name, bool manual)
    : TKXResource(nullptr, name, manual), FFileSystem(fileSystem) {}

TKXAnimation::~TKXAnimation() = default;

// The range is checked while the index is still signed; after the cast a negative index would be a
// huge one.
TKXSubAnimation* TKXAnimation::GetTrack(int32_t index) const {
  if (index < 0 || index >= GetTrackCount())
    throw EInvalidArgument("Animationsspur " + std::to_string(index) + " gibt es nicht");
  return FTracks[static_cast<size_t>(index)].get();
}

TKXSubAnimation* TKXAnimation::AddTrack(const std::string& nodeName) {
  if (IsLoaded())
    throw EKXException("Animation " + GetName().Text() + " ist geladen und nimmt keine Spur auf");
  // Tracks are held by pointer, so one returned earlier stays valid when the vector grows.
  FTracks.push_back(std::make_unique<TKXSubAnimation>(nodeName));
  return FTracks.back().get();
}

void TKXAnimation::Save() {
  if (!FFileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
  std::unique_ptr<TKXSaveFileStream> file = FFileSystem->CreateSaveFile(GetName().Text());
  SaveToStream(*file);
  // Reached only when everything was written; an exception in SaveToStream skips the commit.
  file->Commit();
}

void TKXAnimation::SaveToStream(TKXStream& stream) {
  TKXSerializer(KXResourceType::Animation, Version).WriteHeader(stream);
  // The order of these writes is the file format: ReadTracks must read the same fields in the same
  // order.
  stream.WriteValue(GetTrackCount());
  for (const auto& track : FTracks) {
    WriteString(stream, track->NodeName);
    WriteKeys(stream, track->PositionKeys());
    WriteKeys(stream, track->RotationKeys());
    WriteKeys(stream, track->ScaleKeys());
  }
}

std::vector<std::unique_ptr<TKXSubAnimation>> TKXAnimation::ReadTracks(
    TKXStream& stream, const std::string& fileName) {
  TKXSerializer(KXResourceType::Animation, Version).ReadHeader(stream);
  const auto trackCount = stream.ReadValue<int32_t>();
  if (trackCount < 0) Damaged(fileName, "ungültige Anzahl Spuren " + std::to_string(trackCount));
  std::vector<std::unique_ptr<TKXSubAnimation>> tracks;
  for (int32_t i = 0; i < trackCount; ++i) {
    auto track = std::make_unique<TKXSubAnimation>(ReadString(stream));
    ReadKeys<TKXVectorKey>(stream, fileName, "Positionsschlüssel",
                           [&](const TKXVectorKey& k) { track->AddPositionKey(k.Time, k.Value); });
    ReadKeys<TKXQuaternionKey>(
        stream, fileName, "Rotationsschlüssel",
        [&](const TKXQuaternionKey& k) { track->AddRotationKey(k.Time, k.Value); });
    ReadKeys<TKXVectorKey>(stream, fileName, "Skalierungsschlüssel",
                           [&](const TKXVectorKey& k) { track->AddScaleKey(k.Time, k.Value); });
    tracks.push_back(std::move(track));
  }
  return tracks;
}

void TKXAnimation::LoadCopy(const std::vector<TKXSubAnimation>& tracks) {
  // Hands the tracks to LoadData, since Load takes no arguments. The vector belongs to the caller,
  // so the pointer is cleared on both ways out and cannot outlive this call.
  FCopyFrom = &tracks;
  try {
    Load();
  } catch (...) {
    FCopyFrom = nullptr;
    throw;
  }
  FCopyFrom = nullptr;
}

void TKXAnimation::LoadData() {
  // The tracks made with AddTrack are the content; there is nothing to read.
  if (IsManual()) return;
  // Comes before the file system check, so copying works without one.
  if (FCopyFrom) {
    for (const TKXSubAnimation& track : *FCopyFrom)
      FTracks.push_back(std::make_unique<TKXSubAnimation>(track));
    return;
  }
  if (!FFileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
  const std::unique_ptr<TKXMemoryStream> file = FFileSystem->LoadFile(GetName().Text());
  std::vector<std::unique_ptr<TKXSubAnimation>> tracks;
  try {
    // Read into a local list first: if the file breaks off halfway, FTracks is untouched.
    tracks = ReadTracks(*file, GetName().Text());
  } catch (const EReadError& e) {
    // The end of the stream is reported without a file name, so it is added here. Errors from
    // Damaged already carry it and pass through.
    throw EReadError("Animationsdatei " + GetName().Text() + ": " + e.what());
  }
  for (auto& track : tracks) FTracks.push_back(std::move(track));
}

// ---- TKXAnimationController ---------------------------------------------------------------------

void TKXAnimationController::Bind(const std::shared_ptr<IKXAnimation>& animation, TKXNode* root) {
  if (!animation) throw EInvalidArgument("Bind: keine Animation");
  // Loading first means that an exception here leaves the existing bindings as they were, and that
  // the tracks are there to be matched below.
  animation->Load();
  std::erase_if(Bindings, [&](const TKXAnimationBinding& binding) {
    return binding.Animation.get() == animation.get();
  });
  // A null root therefore only removes the animation's binding.
  if (!root) return;
  TKXAnimationBinding binding{animation, {}};
  for (int32_t i = 0; i < animation->GetTrackCount(); ++i) {
    const std::string& name = animation->GetTrack(i)->NodeName;
    // A missing node is stored as null instead of being left out, because Advance pairs nodes and
    // tracks by index.
    binding.Nodes.push_back(root->Name == name ? root : root->FindNode(name));
  }
  Bindings.push_back(std::move(binding));
}

void TKXAnimationController::Unbind(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= Bindings.size())
    throw EInvalidArgument("Animationsbindung " + std::to_string(index) + " gibt es nicht");
  Bindings.erase(Bindings.begin() + index);
}

void TKXAnimationController::SetStartFrame(uint32_t frame) {
  // CurrentTime is left alone by the setters; the next Advance fits it to the new Duration.
  StartFrame = frame;
  UpdateDuration();
}

void TKXAnimationController::SetEndFrame(uint32_t frame) {
  EndFrame = frame;
  UpdateDuration();
}

void TKXAnimationController::SetSecondsPerFrame(float value) {
  SecondsPerFrame = value;
  UpdateDuration();
}

// A reversed frame range or a negative speed would give a negative length, which neither the
// wrapping nor the clamping in Advance can work with; such a range plays as a single frame.
void TKXAnimationController::UpdateDuration() {
  // Subtracted in double, as uint32 would wrap: start 10 and end 5 must give -5, which becomes
  // length 0. Frames 0 to 50 at 0.04 give 2 seconds.
  const double frames = static_cast<double>(EndFrame) - StartFrame;
  Duration = static_cast<float>(std::max(0.0, frames * SecondsPerFrame));
}

void TKXAnimationController::Advance(float delta) {
  CurrentTime += delta;
  // Wrapping by a zero length would leave the time running away from the range for ever.
  const bool wrap = Looping && Duration > 0;
  // With a Duration of 2, a time of 1.9 and a delta of 0.3 reach 2.2 and wrap to 0.2. A time
  // exactly at Duration is kept, so the last frame is shown.
  if (CurrentTime > Duration)
    CurrentTime = wrap ? CurrentTime - Duration : Duration;
  else if (CurrentTime < 0)
    CurrentTime = wrap ? CurrentTime + Duration : 0;

  // Seconds become frames: 0.2 / 0.04 = 5, plus a StartFrame of 10, samples frame 15. With zero
  // seconds per frame there is no division and StartFrame is shown.
  const float frame =
      (SecondsPerFrame != 0 ? CurrentTime / SecondsPerFrame : 0) + static_cast<float>(StartFrame);
  // Bindings are applied in order, so where two drive the same node, the later one's values stay.
  for (const TKXAnimationBinding& binding : Bindings) {
    // A failed load may leave an animation that still takes tracks; only bound ones play.
    const auto count = std::min<size_t>(binding.Nodes.size(),
                                        static_cast<size_t>(binding.Animation->GetTrackCount()));
    for (size_t i = 0; i < count; ++i) {
      TKXNode* node = binding.Nodes[i];
      if (!node) continue;
      const TKXSubAnimation& track = *binding.Animation->GetTrack(static_cast<int32_t>(i));
      // Sampling an empty array throws, hence the checks. A node keeps its own position,
      // orientation or scale where the track has no keys for it.
      if (!track.PositionKeys().empty()) node->SetPosition(track.SamplePosition(frame));
      if (!track.RotationKeys().empty()) node->SetOrientation(track.SampleRotation(frame));
      if (!track.ScaleKeys().empty()) node->SetScale(track.SampleScale(frame));
    }
  }
}
