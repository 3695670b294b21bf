// Key-frame animations: per-node tracks of position, rotation and scale keys, their file, and the
// controller that plays animations on a node tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXMath.h"
#include "KXResource.h"

class TKXFileSystem;
class TKXNode;
class TKXStream;

// One key as the animation file stores it: uint32 frame, then the value's singles.
struct TKXVectorKey {
  uint32_t Time = 0;
  TVector3 Value;

  friend bool operator==(const TKXVectorKey&, const TKXVectorKey&) = default;
};
static_assert(sizeof(TKXVectorKey) == 16);

struct TKXQuaternionKey {
  uint32_t Time = 0;
  TQuaternion Value;

  friend bool operator==(const TKXQuaternionKey&, const TKXQuaternionKey&) = default;
};
static_assert(sizeof(TKXQuaternionKey) == 20);

// The keys that drive one node, found by name. Within each key array the times strictly increase,
// which the sampling relies on; the Add operations keep it so.
class TKXSubAnimation {
 public:
  explicit TKXSubAnimation(std::string nodeName = {}) : NodeName(std::move(nodeName)) {}

  // Appends the key; a key whose time is not after the last key's is dropped (returns false).
  bool AddPositionKey(uint32_t time, const TVector3& value);
  bool AddRotationKey(uint32_t time, const TQuaternion& value);
  bool AddScaleKey(uint32_t time, const TVector3& value);

  const std::vector<TKXVectorKey>& PositionKeys() const { return FPositionKeys; }
  const std::vector<TKXQuaternionKey>& RotationKeys() const { return FRotationKeys; }
  const std::vector<TKXVectorKey>& ScaleKeys() const { return FScaleKeys; }

  // The value at frame time f: the first key's value up to its time, the last key's from its
  // time on, else interpolated between the surrounding keys (linearly for positions and scales,
  // spherically for rotations). An empty array raises EKXException.
  TVector3 SamplePosition(float frame) const;
  TQuaternion SampleRotation(float frame) const;
  TVector3 SampleScale(float frame) const;

  std::string NodeName;

 private:
  std::vector<TKXVectorKey> FPositionKeys;
  std::vector<TKXQuaternionKey> FRotationKeys;
  std::vector<TKXVectorKey> FScaleKeys;
};

class IKXAnimation : public virtual IKXResource {
 public:
  virtual int32_t GetTrackCount() const = 0;
  // Index out of range: EInvalidArgument. The track stays valid as long as the animation lives.
  virtual TKXSubAnimation* GetTrack(int32_t index) const = 0;
  // Appends a new empty track; EKXException once the animation is loaded.
  virtual TKXSubAnimation* AddTrack(const std::string& nodeName) = 0;
};

// An animation resource. There is no factory: the model loader creates animations directly, so
// the file system to load from is given here. A manual animation is built with AddTrack and
// reads no file.
//
// File (after the common header, format version 1): int32 track count; per track the node name
// (string), then position, rotation and scale keys, each as an int32 count and the keys.
class TKXAnimation : public TKXResource, public IKXAnimation {
 public:
  static constexpr int32_t Version = 1;

  TKXAnimation(TKXFileSystem* fileSystem, const TKXHashString& name, bool manual);
  ~TKXAnimation() override;

  int32_t GetTrackCount() const override { return static_cast<int32_t>(FTracks.size()); }
  TKXSubAnimation* GetTrack(int32_t index) const override;
  TKXSubAnimation* AddTrack(const std::string& nodeName) override;

  // Loads copies of tracks read before from this animation's file, instead of reading it again.
  void LoadCopy(const std::vector<TKXSubAnimation>& tracks);

  // Writes to the animation's own path through the file system given at creation.
  void Save() override;
  void SaveToStream(TKXStream& stream) override;

  // Reads an animation file (header included). Counts are never trusted for allocation: tracks
  // and keys are read one by one, so a damaged count ends in EReadError at the end of the data.
  // Keys that break the increasing order are dropped as the Add operations drop them.
  // fileName only names the file in error messages.
  static std::vector<std::unique_ptr<TKXSubAnimation>> ReadTracks(TKXStream& stream,
                                                                  const std::string& fileName = {});

 protected:
  // Reads the file of the animation's name (nothing for a manual animation); the tracks are
  // taken over only when the whole file was read.
  void LoadData() override;

 private:
  TKXFileSystem* FFileSystem;
  std::vector<std::unique_ptr<TKXSubAnimation>> FTracks;
  const std::vector<TKXSubAnimation>* FCopyFrom = nullptr;  // only during LoadCopy
};

// A bound animation: for each of its tracks the node it drives, or null when the tree has no node
// of that name.
struct TKXAnimationBinding {
  std::shared_ptr<IKXAnimation> Animation;
  std::vector<TKXNode*> Nodes;  // not owned: the bound tree must outlive the binding
};

// Plays animations on node trees. The frame range and speed are shared by every binding.
// StartFrame, EndFrame and SecondsPerFrame are changed through the setters only, which keep
// Duration in step.
class TKXAnimationController {
 public:
  // Loads the animation (EInvalidArgument when null) and removes an earlier binding of it. With a
  // root, appends a binding whose node for each track is the root itself when the names match,
  // else the first node of that name below the root, else none.
  void Bind(const std::shared_ptr<IKXAnimation>& animation, TKXNode* root);
  // Removes the binding, keeping the others' order; EInvalidArgument when out of range.
  void Unbind(int32_t index);

  void SetStartFrame(uint32_t frame);
  void SetEndFrame(uint32_t frame);
  void SetSecondsPerFrame(float value);

  // Moves CurrentTime by delta (negative plays backwards), wraps it once (Looping) or clamps it
  // to 0..Duration, and sets every bound node from its track's keys at the resulting frame.
  void Advance(float delta);

  std::vector<TKXAnimationBinding> Bindings;
  uint32_t StartFrame = 0;
  uint32_t EndFrame = 0;
  float SecondsPerFrame = 0.04f;  // 25 frames per second
  float CurrentTime = 0;          // seconds since StartFrame
  float Duration = 0;             // (EndFrame - StartFrame) × SecondsPerFrame, never negative
  bool Looping = true;

 private:
  void UpdateDuration();
};
