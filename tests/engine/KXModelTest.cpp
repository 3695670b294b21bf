// Animations (keys, sampling, file, controller) and models: a .kxmodel built in the test from
// meshes, a material, animations and a scene file, loaded through the nested path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <string>
#include <typeinfo>
#include <vector>

#include "KXAnimation.h"
#include "KXEffect.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXModelSerializer.h"
#include "KXNode.h"
#include "KXRenderer.h"
#include "KXSerializer.h"
#include "KXStream.h"
#include "KXTexture.h"
#include "PackageFixture.h"

namespace {

// Absolute tolerance for vector components and times. The values compared stay within a few tens,
// where float spacing is far below 1e-4, so rounding passes and a wrong frame does not.
constexpr float Tolerance = 1e-4f;
constexpr float Pi = std::numbers::pi_v<float>;

// Rotation about y by angle, written out so that it does not come from the code under test.
TQuaternion AboutY(float angle) {
  // A quaternion holds half the angle, in the order x, y, z, w. A quarter turn, 0.5 π, gives y = w
  // = sin(π/4), about 0.7071.
  return {0, std::sin(angle / 2), 0, std::cos(angle / 2)};
}

void ExpectNear(const TVector3& actual, const TVector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, Tolerance);
  EXPECT_NEAR(actual.y, expected.y, Tolerance);
  EXPECT_NEAR(actual.z, expected.z, Tolerance);
}

// Quaternions q and -q are the same rotation.
void ExpectSameRotation(const TQuaternion& actual, const TQuaternion& expected) {
  // For unit quaternions the dot product is the cosine of half the angle between the two
  // rotations, and taking its absolute value folds q and -q together. The cosine is flat near 1,
  // so a bound of 1e-5 still admits a difference of about 0.009 radians. The length of the actual
  // value is not checked here; a test that cares about it must do so itself.
  const float dot =
      actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
  EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
}

// Files written field by field, as the oracle for the writers and for damaged input.
class TBytes {
 public:
  TBytes& Header(const char* format, int32_t version) {
    // The serializer exists just long enough to write the header. This is the one part of the
    // expected bytes that comes from engine code; the fields after it are laid down by hand.
    TKXSerializer(ParseGUID(format), version).WriteHeader(FStream);
    return *this;
  }
  TBytes& Int(int32_t value) {
    // Key times are unsigned in the engine but go through here too. For the small non-negative
    // values used, the four bytes are the same either way.
    FStream.WriteValue(value);
    return *this;
  }
  TBytes& Floats(std::initializer_list<float> values) {
    // No count goes in front. Where the format wants one, the caller writes it with Int first.
    for (float value : values) FStream.WriteValue(value);
    return *this;
  }
  // ASCII only: length, then the bytes.
  TBytes& Text(const std::string& text) {
    // The count is in bytes, and an empty text is just a zero count. That is how a missing
    // material name or an empty animation name looks in a scene.
    Int(static_cast<int32_t>(text.size()));
    FStream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    return *this;
  }
  // A node record without entities.
  TBytes& PlainNode(const std::string& name, int32_t childCount) {
    // Order of a node record: name, position, orientation as x, y, z, w, scale, number of
    // entities, number of children. The records of the children have to follow directly.
    // childCount is written unchecked, so a test can claim -1 children or chain records into a
    // deep tree.
    return Text(name)
        .Floats({0, 0, 0})
        .Floats({0, 0, 0, 1})
        .Floats({1, 1, 1})
        .Int(0)
        .Int(childCount);
  }
  // Returns a copy, so the bytes outlive a builder that is a temporary in a chained expression.
  std::vector<uint8_t> Data() const { return FStream.Data(); }

 private:
  TKXMemoryStream FStream;
};

const char* AnimationFormat = "{D773CA58-BF65-40D5-99E6-E425DA765AD3}";
const char* ModelFormat = "{AF29965A-D51E-4396-A4D2-2371D811DA66}";

std::vector<uint8_t> SaveAnimation(const std::function<void(TKXAnimation&)>& build) {
  // Built in memory: no file system and the manual flag set, so tracks can be added by hand.
  // SaveToStream needs no path, which lets the helper run without a fixture.
  TKXAnimation animation(nullptr, TKXHashString("Werkzeug"), true);
  build(animation);
  TKXMemoryStream out;
  animation.SaveToStream(out);
  return out.TakeData();
}

// The exception's class: expected or derived from it.
template <class E>
bool Is(const std::exception& e) {
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing. As a plain
  // function, each instance such as Is<EReadError> fits in a table column, so the expected class
  // can differ from row to row, which EXPECT_THROW cannot do.
  return dynamic_cast<const E*>(&e) != nullptr;
}

}  // namespace

// ---- keys and sampling --------------------------------------------------------------------------

TEST(KXAnimation, KeysWhoseTimeDoesNotIncreaseAreDropped) {
  // One row per key array. The lambdas hide the different key types, so the same sequence of times
  // runs against all three arrays and the rule cannot drift apart between them.
  struct {
    const char* Array;
    std::function<bool(TKXSubAnimation&, uint32_t)> Add;
    std::function<std::vector<uint32_t>(const TKXSubAnimation&)> Times;
  } arrays[] = {
      {"position", [](TKXSubAnimation& t, uint32_t time) { return t.AddPositionKey(time, {}); },
       [](const TKXSubAnimation& t) {
         std::vector<uint32_t> times;
         for (const auto& k : t.PositionKeys()) times.push_back(k.Time);
         return times;
       }},
      {"rotation", [](TKXSubAnimation& t, uint32_t time) { return t.AddRotationKey(time, {}); },
       [](const TKXSubAnimation& t) {
         std::vector<uint32_t> times;
         for (const auto& k : t.RotationKeys()) times.push_back(k.Time);
         return times;
       }},
      {"scale", [](TKXSubAnimation& t, uint32_t time) { return t.AddScaleKey(time, {}); },
       [](const TKXSubAnimation& t) {
         std::vector<uint32_t> times;
         for (const auto& k : t.ScaleKeys()) times.push_back(k.Time);
         return times;
       }},
  };
  for (const auto& a : arrays) {
    SCOPED_TRACE(a.Array);
    TKXSubAnimation track("Arm");
    std::vector<bool> kept;
    // Each time is compared with the last key kept, not the last one offered: 5 is kept, the
    // second 5 and the 3 are dropped, 6 is kept, 0 is dropped. 4000000000 lies above the largest
    // signed 32-bit value; compared as signed it would be negative and wrongly dropped.
    for (uint32_t time : {5u, 5u, 3u, 6u, 0u, 4000000000u}) kept.push_back(a.Add(track, time));
    EXPECT_EQ(kept, (std::vector<bool>{true, false, false, true, false, true}));
    EXPECT_EQ(a.Times(track), (std::vector<uint32_t>{5, 6, 4000000000u}));
  }
}

TEST(KXAnimation, SamplingClampsOutsideAndInterpolatesBetweenKeys) {
  TKXSubAnimation track("Arm");
  track.AddPositionKey(0, {0, 0, 0});
  track.AddPositionKey(10, {10, -20, 4});
  track.AddPositionKey(20, {30, 0, 4});
  // The scale keys cover frames 10 to 30 and the position keys 0 to 20, so each array has to clamp
  // to its own ends. At frame 25 the position already rests on its last key while the scale is
  // still moving.
  track.AddScaleKey(10, {1, 1, 1});
  track.AddScaleKey(30, {3, 5, 1});
  // Frame 15 is halfway from (10, -20, 4) to (30, 0, 4), giving (20, -10, 4), but a quarter of the
  // way through the scale keys, giving 1 + 0.25 * 2 = 1.5 and 1 + 0.25 * 4 = 2. A NaN frame
  // compares false with every time; it has to end on the first key and not index outside the
  // array.
  struct {
    float Frame;
    TVector3 Position;
    TVector3 Scale;
  } cases[] = {
      {-5, {0, 0, 0}, {1, 1, 1}},       {0, {0, 0, 0}, {1, 1, 1}},
      {2.5f, {2.5f, -5, 1}, {1, 1, 1}}, {10, {10, -20, 4}, {1, 1, 1}},
      {15, {20, -10, 4}, {1.5f, 2, 1}}, {19.75f, {29.5f, -0.5f, 4}, {1.975f, 2.95f, 1}},
      {20, {30, 0, 4}, {2, 3, 1}},      {25, {30, 0, 4}, {2.5f, 4, 1}},
      {30, {30, 0, 4}, {3, 5, 1}},      {1e9f, {30, 0, 4}, {3, 5, 1}},
      {NAN, {0, 0, 0}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frame);
    ExpectNear(track.SamplePosition(c.Frame), c.Position);
    ExpectNear(track.SampleScale(c.Frame), c.Scale);
  }

  // Rotations turn at an even rate along the arc: a quarter of the way is a quarter of the angle
  // (a normalised straight blend would give about 0.19 π here), and stay unit quaternions.
  track.AddRotationKey(4, AboutY(0));
  // The turn stays below half a circle, so the short arc is the intended one. Frame 6 lies halfway
  // between frames 4 and 8 and gives 0.45 π; frame 5 lies a quarter of the way and gives 0.225 π.
  track.AddRotationKey(8, AboutY(0.9f * Pi));
  ExpectSameRotation(track.SampleRotation(6), AboutY(0.45f * Pi));
  ExpectSameRotation(track.SampleRotation(5), AboutY(0.225f * Pi));
  const TQuaternion q = track.SampleRotation(5);
  // ExpectSameRotation takes unit length for granted; a quaternion that is too long could reach a
  // dot product of 1 while pointing elsewhere. So the length is checked on its own.
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
  ExpectSameRotation(track.SampleRotation(100), AboutY(0.9f * Pi));

  // Without keys there is no end to clamp to, so sampling raises instead of making up a value.
  // Tracks with just one kind of key are normal, as the controller fixture shows, and playing them
  // must not run into this.
  TKXSubAnimation empty("Leer");
  EXPECT_THROW(empty.SamplePosition(0), EKXException);
  EXPECT_THROW(empty.SampleRotation(0), EKXException);
  EXPECT_THROW(empty.SampleScale(0), EKXException);
}

// ---- animation file -----------------------------------------------------------------------------

class KXAnimationFile : public ::testing::Test {
 protected:
  KXAnimationFile() { fileSystem.SetDevice("Game", Game.Path().string()); }

  // Writes the bytes as a file of its own and loads it.
  std::shared_ptr<TKXAnimation> Load(const std::vector<uint8_t>& bytes) {
    // A new name for each load, a1, a2 and so on, so no load can be answered from an earlier file.
    // Exceptions from Load pass to the test. The returned animation keeps working with the
    // fixture's file system and must not be used after it.
    const std::string name = "a" + std::to_string(++files) + ".kxanim";
    WriteDisk(Game / name, bytes);
    auto animation =
        std::make_shared<TKXAnimation>(&fileSystem, TKXHashString("Game:\\" + name), false);
    animation->Load();
    return animation;
  }

  // Declared before the file system, so the folder object is created first and destroyed last,
  // after the file system whose device points into it.
  TTempFolder Game;
  TKXFileSystem fileSystem;
  int files = 0;
};

TEST_F(KXAnimationFile, WritesTheLayoutAndReadsItBack) {
  // The three tracks cover an array with several keys, arrays without any, and a track with no
  // keys at all. The last must still be written, since track indexes depend on it.
  const std::vector<uint8_t> written = SaveAnimation([](TKXAnimation& a) {
    TKXSubAnimation* arm = a.AddTrack("Arm");
    arm->AddPositionKey(0, {1, 2, 3});
    arm->AddPositionKey(7, {4, 5, 6});
    arm->AddRotationKey(3, {0.5f, 0.5f, 0.5f, 0.5f});
    a.AddTrack("Leer");
    a.AddTrack("Hand")->AddScaleKey(9, {2, 2, 2});
  });
  // A track is its name and then three counted arrays in the order positions, rotations, scales. A
  // key is its time followed by 3 or 4 floats, so 16 or 20 bytes. "Arm" therefore takes 7 bytes of
  // name, 36 of positions, 24 of rotations and 4 for the empty scales: 71 in all.
  TBytes expected;
  expected.Header(AnimationFormat, 1).Int(3);
  expected.Text("Arm").Int(2).Int(0).Floats({1, 2, 3}).Int(7).Floats({4, 5, 6});  // positions
  expected.Int(1).Int(3).Floats({0.5f, 0.5f, 0.5f, 0.5f}).Int(0);  // rotations, no scales
  expected.Text("Leer").Int(0).Int(0).Int(0);
  expected.Text("Hand").Int(0).Int(0).Int(1).Int(9).Floats({2, 2, 2});
  EXPECT_EQ(written, expected.Data());

  auto loaded = Load(written);
  ASSERT_TRUE(loaded->IsLoaded());
  ASSERT_EQ(loaded->GetTrackCount(), 3);
  EXPECT_EQ(loaded->GetTrack(0)->NodeName, "Arm");
  EXPECT_EQ(loaded->GetTrack(0)->PositionKeys()[1], (TKXVectorKey{7, {4, 5, 6}}));
  EXPECT_EQ(loaded->GetTrack(2)->ScaleKeys().size(), 1u);
  // Writing the loaded animation again and comparing bytes covers every field at once, including
  // the ones not looked at above.
  TKXMemoryStream again;
  loaded->SaveToStream(again);
  EXPECT_EQ(again.Data(), written);

  // A loaded animation takes no further tracks; a track index outside is refused.
  EXPECT_THROW(loaded->AddTrack("Neu"), EKXException);
  // The refused call must not leave a half-added track behind.
  EXPECT_EQ(loaded->GetTrackCount(), 3);
  EXPECT_THROW(loaded->GetTrack(3), EInvalidArgument);
  EXPECT_THROW(loaded->GetTrack(-1), EInvalidArgument);

  // Save goes through the file system given at creation, to the animation's own path.
  auto manual =
      std::make_shared<TKXAnimation>(&fileSystem, TKXHashString("Game:\\neu.kxanim"), true);
  manual->AddTrack("Arm")->AddPositionKey(1, {1, 1, 1});
  manual->Save();
  // The expected bytes come from the same object, as the layout is already proven above. What
  // counts here is the path, and that the file is complete on disk once Save returns.
  TKXMemoryStream saved;
  manual->SaveToStream(saved);
  EXPECT_EQ(ReadDisk(Game / "neu.kxanim"), saved.Data());
}

TEST_F(KXAnimationFile, DamagedFilesRaiseAndLeaveTheAnimationEmpty) {
  // One key of each kind, so the cuts below fall inside all three arrays as well as in the name
  // and the counts.
  const std::vector<uint8_t> good = SaveAnimation([](TKXAnimation& a) {
    TKXSubAnimation* arm = a.AddTrack("Arm");
    arm->AddPositionKey(0, {1, 2, 3});
    arm->AddRotationKey(0, {0, 0, 0, 1});
    arm->AddScaleKey(5, {1, 1, 1});
  });
  // Every cut through the file, down to nothing.
  for (size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(size));
    std::shared_ptr<TKXAnimation> animation;
    // Both classes are accepted, as the cut may hit the header or the data behind it. Anything
    // else, such as a failed allocation, escapes the handlers and fails the test. The full length
    // is left out of the loop because that file loads.
    try {
      animation = Load(cut);
      ADD_FAILURE() << "loaded";
    } catch (const EKXException&) {
    } catch (const EReadError&) {
    }
  }

  // The auto return type drops the reference that Header returns and copies the builder. Returning
  // the reference would leave it pointing at a destroyed temporary.
  auto header = [] { return TBytes().Header(AnimationFormat, 1); };
  // The huge counts are the largest signed 32-bit value. At 16 bytes per key a reader that
  // reserved room up front would ask for about 32 GiB and fail with a different exception;
  // EReadError shows that it runs into the end of the data. Negative counts are refused as such,
  // and a foreign id or version is refused at the header.
  struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool (*Expected)(const std::exception&);
  } damaged[] = {
      {"track count beyond the data", header().Int(0x7FFFFFFF).Text("Arm").Int(0).Data(),
       Is<EReadError>},
      {"key count beyond the data",
       header().Int(1).Text("Arm").Int(0x7FFFFFFF).Int(0).Floats({1, 2, 3}).Data(), Is<EReadError>},
      {"name longer than the data", header().Int(1).Int(1000).Data(), Is<EReadError>},
      {"negative track count", header().Int(-1).Data(), Is<EKXException>},
      {"negative key count", header().Int(1).Text("Arm").Int(0).Int(-3).Data(), Is<EKXException>},
      {"other format", TBytes().Header(ModelFormat, 1).Int(0).Data(), Is<ESerializerHeader>},
      {"other version", TBytes().Header(AnimationFormat, 2).Int(0).Data(), Is<ESerializerHeader>},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.Name);
    const std::string name = "Game:\\" + std::string(d.Name) + ".kxanim";
    WriteDisk(Game / (std::string(d.Name) + ".kxanim"), d.Bytes);
    // Created here and not through the fixture's Load, which hands nothing back when it throws:
    // the state after the failure is what the checks below look at.
    TKXAnimation animation(&fileSystem, TKXHashString(name), false);
    try {
      animation.Load();
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      EXPECT_TRUE(d.Expected(e)) << typeid(e).name() << ": " << e.what();
    }
    EXPECT_FALSE(animation.IsLoaded());
    // A failed load has to roll back. In the row with the negative key count the name "Arm" and
    // its empty position array were already read, and still no track may remain.
    EXPECT_EQ(animation.GetTrackCount(), 0);
  }

  // A file that does not exist fails on opening, with a class of its own, unlike the empty file
  // from the cuts above, which opens and fails on reading.
  TKXAnimation missing(&fileSystem, TKXHashString("Game:\\fehlt.kxanim"), false);
  EXPECT_THROW(missing.Load(), EFOpenError);

  // Keys out of order in a file are dropped as they would be when added.
  TBytes disorder = header();
  // The count says 4, but times 10, 10, 5, 20 leave two keys: the first 10 and the 20. The reader
  // has to consume the dropped records too, otherwise the two zero counts after them would be read
  // from the wrong place.
  disorder.Int(1).Text("Arm").Int(4);
  disorder.Int(10).Floats({1, 0, 0}).Int(10).Floats({2, 0, 0});
  disorder.Int(5).Floats({3, 0, 0}).Int(20).Floats({4, 0, 0});
  disorder.Int(0).Int(0);
  auto disordered = Load(disorder.Data());
  EXPECT_EQ(disordered->GetTrack(0)->PositionKeys(),
            (std::vector<TKXVectorKey>{{10, {1, 0, 0}}, {20, {4, 0, 0}}}));
}

// ---- controller ---------------------------------------------------------------------------------

namespace {

// Modell ─ Arm ─ Hand
//        └ Tür ─ Arm (a second "Arm", found only after the first)
class KXAnimationController : public ::testing::Test {
 protected:
  KXAnimationController() {
    // The order of creation matters: this "Arm" comes before "Tür" and the "Arm" below it, which
    // makes it the first match in the search.
    arm = new TKXNode("Arm", &model);
    hand = new TKXNode("Hand", arm);
    door = new TKXNode("Tür", &model);
    new TKXNode("Arm", door);
    // Tracks are numbered in the order added: 0 Arm, 1 Fehlt, 2 Hand, 3 Modell. The GetTrack calls
    // below and the expected node list of the binding rely on it. All keys run from frame 0 to 20,
    // so the pose at frame f is simple to state: Arm at x = f, Hand turned by f / 40 π, Modell
    // scaled by 1 + f / 10.
    walk = std::make_shared<TKXAnimation>(nullptr, TKXHashString("Gehen"), true);
    TKXSubAnimation* a = walk->AddTrack("Arm");
    a->AddPositionKey(0, {0, 0, 0});
    a->AddPositionKey(20, {20, 0, 0});
    // No node has this name. The value (7, 7, 7) matches no other pose in the tests, so it would
    // show up if the track moved some node by mistake.
    TKXSubAnimation* missing = walk->AddTrack("Fehlt");
    missing->AddPositionKey(0, {7, 7, 7});
    walk->AddTrack("Hand")->AddRotationKey(0, AboutY(0));
    walk->GetTrack(2)->AddRotationKey(20, AboutY(0.5f * Pi));
    walk->AddTrack("Modell")->AddScaleKey(0, {1, 1, 1});
    walk->GetTrack(3)->AddScaleKey(20, {3, 3, 3});
    open = std::make_shared<TKXAnimation>(nullptr, TKXHashString("Öffnen"), true);
    open->AddTrack("Tür")->AddPositionKey(0, {0, 0, 0});
    open->GetTrack(0)->AddPositionKey(20, {0, 10, 0});
  }

  TKXNode model{"Modell", nullptr};
  TKXNode* arm;
  TKXNode* hand;
  TKXNode* door;
  std::shared_ptr<TKXAnimation> walk;
  std::shared_ptr<TKXAnimation> open;
};

}  // namespace

TEST_F(KXAnimationController, AdvanceWrapsOrClampsTheTimeAndPlaysThatFrame) {
  TKXAnimationController controller;
  // The default frame time fixes the numbers below: 20 frames at 0.04 s last 0.8 s.
  EXPECT_FLOAT_EQ(controller.SecondsPerFrame, 0.04f);
  EXPECT_TRUE(controller.Looping);
  controller.Bind(walk, &model);
  controller.SetEndFrame(20);
  const float D = 0.8f;
  EXPECT_FLOAT_EQ(controller.Duration, D);

  // From 0 a step of 1.2 s wraps to 0.4 s when looping and stops at 0.8 s when not. Backwards from
  // 0.4 s by 0.8 s wraps from -0.4 s to 0.4 s or stops at 0. The last row checks that a clamped
  // animation resting at its end stays there.
  struct {
    bool Looping;
    float Start;
    float Delta;
    float Time;
  } cases[] = {
      {true, 0, 1.5f * D, 0.5f * D},          {false, 0, 1.5f * D, D},
      {true, 0.25f * D, 0.5f * D, 0.75f * D}, {false, 0.25f * D, 0.5f * D, 0.75f * D},
      {true, 0.5f * D, -D, 0.5f * D},         {false, 0.5f * D, -D, 0},
      {true, 0, -0.25f * D, 0.75f * D},       {false, D, 0, D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Looping) + " " + std::to_string(c.Start) + " " +
                 std::to_string(c.Delta));
    controller.Looping = c.Looping;
    controller.CurrentTime = c.Start;
    controller.Advance(c.Delta);
    EXPECT_NEAR(controller.CurrentTime, c.Time, Tolerance);
    // Time back to frames, with the range starting at frame 0: 0.6 s / 0.8 s * 20 = frame 15, so
    // Arm is at x = 15, Hand is turned by 0.375 π and the model is scaled by 2.5.
    const float frame = c.Time / D * 20;
    ExpectNear(arm->Position, {frame, 0, 0});
    ExpectSameRotation(hand->Orientation, AboutY(frame / 40 * Pi));
    ExpectNear(model.Scale, {1 + frame / 10, 1 + frame / 10, 1 + frame / 10});
  }

  // Other speeds and ranges: the same frame takes other times.
  controller.SetSecondsPerFrame(0.025f);
  EXPECT_FLOAT_EQ(controller.Duration, 0.5f);
  controller.SetStartFrame(10);
  EXPECT_FLOAT_EQ(controller.Duration, 0.25f);
  controller.Looping = true;
  controller.CurrentTime = 0;
  // CurrentTime counts from the start frame, not from frame 0: 0.125 s / 0.025 s = 5 frames, plus
  // start frame 10, is frame 15.
  controller.Advance(0.125f);  // frame 15
  ExpectNear(arm->Position, {15, 0, 0});
  controller.SetStartFrame(30);  // a reversed range has no length
  EXPECT_FLOAT_EQ(controller.Duration, 0);
  // With a length of 0 there is nothing to wrap around. The time has to stay 0 and must not become
  // NaN through a division by the length.
  controller.Advance(1);
  EXPECT_FLOAT_EQ(controller.CurrentTime, 0);
  // A frame time of 0 must not turn the frame into NaN either. NaN samples the first key and would
  // put Arm at x = 0; x = 20 shows that the start frame 30 was played and clamped to the last key.
  controller.SetSecondsPerFrame(0);
  controller.Advance(1);
  ExpectNear(arm->Position, {20, 0, 0});  // frame 30
}

TEST_F(KXAnimationController, BindingsFindTheirNodesAndDriveOnlyThose) {
  TKXAnimationController controller;
  controller.Bind(walk, &model);
  // Binding loads the animation and so closes its track list. The node list of a binding has one
  // place per track, and a track added later would have none.
  EXPECT_TRUE(walk->IsLoaded());
  EXPECT_THROW(walk->AddTrack("Neu"), EKXException);
  ASSERT_EQ(controller.Bindings.size(), 1u);
  // The root itself matches by name; below it the first node of that name in depth-first order.
  EXPECT_EQ(controller.Bindings[0].Nodes, (std::vector<TKXNode*>{arm, nullptr, hand, &model}));

  controller.Bind(open, &model);
  controller.SetEndFrame(20);
  controller.Advance(0.4f);  // frame 10
  ExpectNear(arm->Position, {10, 0, 0});
  ExpectNear(door->Position, {0, 5, 0});
  // This is the second "Arm". It shares its name with the driven node but must not move, since a
  // track drives a single node.
  ExpectNear(door->Child(0)->Position, {0, 0, 0});
  ExpectNear(model.Position, {0, 0, 0});  // "Fehlt" drives nothing

  // A frame that sets the same values leaves the nodes clean.
  model.Update(false);
  // The pose is played again after the flags were cleared. Only a changed value may mark a node;
  // otherwise a model standing still would be recomputed every frame. Arm, Hand and Tür lie below
  // the root, so ChildNeedsUpdate covers them.
  controller.Advance(0);
  EXPECT_FALSE(model.NeedsUpdate);
  EXPECT_FALSE(model.ChildNeedsUpdate);

  // Binding again replaces the earlier binding at the end; Unbind keeps the others' order.
  controller.Bind(walk, &model);
  ASSERT_EQ(controller.Bindings.size(), 2u);
  EXPECT_EQ(controller.Bindings[0].Animation, open);
  EXPECT_EQ(controller.Bindings[1].Animation, walk);
  controller.Unbind(0);
  ASSERT_EQ(controller.Bindings.size(), 1u);
  EXPECT_EQ(controller.Bindings[0].Animation, walk);
  EXPECT_THROW(controller.Unbind(1), EInvalidArgument);
  // The time ran on through the rebinding: 0.4 s + 0.2 s = 0.6 s, which is frame 15. A node whose
  // binding is gone keeps the last value it was given.
  controller.Advance(0.2f);  // frame 15: the door stays where it was
  ExpectNear(arm->Position, {15, 0, 0});
  ExpectNear(door->Position, {0, 5, 0});

  // Without a root a bind only removes the binding.
  controller.Bind(walk, nullptr);
  EXPECT_TRUE(controller.Bindings.empty());
  EXPECT_THROW(controller.Bind(nullptr, &model), EInvalidArgument);
}

// ---- models -------------------------------------------------------------------------------------

namespace {

const char* EffectText =
    "float4x4 WORLD;\nfloat4 Farbe = {1, 0, 0, 1};\n"
    "technique Normal { pass P { VertexShader = glsl { void main() { gl_Position = WORLD * "
    "vec4(0.0); } };\n"
    "  PixelShader = glsl { out vec4 C; void main() { C = Farbe; } }; } }\n";

// A mesh file with one triangle per sub-mesh.
std::vector<uint8_t> MeshFile(int32_t subMeshes) {
  // Built without a manager and marked manual, like the animations in SaveAnimation, so that a
  // test can make the file before any model exists.
  TKXMesh mesh(nullptr, TKXHashString("Werkzeug"), true);
  TKXVertexLayoutDecl decl;
  decl.AddElement(0, dtFloat3, duPosition);
  TKXVertexGeometry& geometry = *mesh.GetGeometry();
  geometry.VertexCount = 3;
  geometry.Layout = mesh.GetLayout(decl);
  const float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // All sub-meshes share this one vertex buffer. Nine floats make 36 bytes, which is three
  // vertices at the stride of 12 given below. The stride has to match the layout's single float3
  // at offset 0.
  geometry.VertexBuffers = {std::make_shared<TKXBuffer>(
      std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(corners),
                           reinterpret_cast<const uint8_t*>(corners) + sizeof corners),
      KXUsageWriteOnly, KXPoolManaged)};
  geometry.Strides = {12};
  for (int32_t i = 0; i < subMeshes; ++i) {
    TKXSubMesh* sub = mesh.AddSubMesh();
    const uint16_t indices[] = {0, 1, 2};
    sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(
        std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(indices),
                             reinterpret_cast<const uint8_t*>(indices) + sizeof indices),
        KXUsageWriteOnly, KXPoolManaged);
    sub->Indices.IndexCount = 3;
    sub->BoundsMin = {0, 0, 0};
    sub->BoundsMax = {1, 1, 0};
  }
  // Comes after the loop, when every part has its own bounds.
  mesh.UpdateBounds();
  TKXMemoryStream out;
  mesh.SaveToStream(out);
  return out.TakeData();
}

// Lok (turned a quarter about y, scaled 2) with a body of two parts, the second without
// material; wheels Rad0 and Rad1 sharing a mesh; a door Tür. Animations: the ride (wheels, and a
// track for a node the model lacks) and the door.
TKXModelSceneDecl LokScene() {
  TKXModelSceneDecl scene;
  scene.Root.Name = "Lok";
  scene.Root.Position = {1, 2, 3};
  scene.Root.Orientation = AboutY(0.5f * Pi);
  scene.Root.Scale = {2, 2, 2};
  // One material name per sub-mesh: two here, because "Kasten.kxmesh" is built with two parts, and
  // one for each wheel. The scene file stores no count for these names, so a mismatch with the
  // mesh would shift everything read after them.
  scene.Root.Entities = {{"Kasten.kxmesh", {"Rot.mat", ""}}};
  TKXModelNodeDecl wheel;
  wheel.Name = "Rad0";
  wheel.Position = {1, 0, 0};
  wheel.Entities = {{"Rad.kxmesh", {"Rot.mat"}}};
  // push_back copies, so the same declaration can be renamed and moved for the second wheel. Both
  // keep the same mesh and material name, which the tests on sharing build on.
  scene.Root.Children.push_back(wheel);
  wheel.Name = "Rad1";
  wheel.Position = {-1, 0, 0};
  scene.Root.Children.push_back(wheel);
  TKXModelNodeDecl door;
  door.Name = "Tür";
  scene.Root.Children.push_back(door);
  scene.Animations = {"Fahrt.kxanim", "", "Tuer.kxanim"};
  return scene;
}

std::vector<uint8_t> SceneFile(const TKXModelSceneDecl& scene) {
  TKXMemoryStream out;
  TKXModelSerializer::WriteModelScene(out, scene);
  return out.TakeData();
}

class KXModel : public ::testing::Test {
 protected:
  KXModel() {
    fileSystem.SetDevice("Game", Game.Path().string());
    // The folder has to exist first, since an output file stream does not create directories. The
    // stream is a temporary and closes at the end of its statement, so the effect file is complete
    // before any material asks for it.
    std::filesystem::create_directories(Game / "Effekte");
    std::ofstream(Game / "Effekte/Test.fx") << EffectText;
    effects.Parameters = &parameters;
  }

  std::vector<uint8_t> MaterialFile() {
    // Goes through the resource manager, unlike the mesh and animation helpers. The material names
    // the effect file written in the constructor, so it can be built only inside this fixture.
    auto material = resources.Get<TKXMaterial>(KXResourceType::Material, "Werkzeug", true, true);
    material->SetEffectName("Game:\\Effekte\\Test.fx");
    material->Load();
    TKXMemoryStream out;
    material->SaveToStream(out);
    return out.TakeData();
  }

  // The order counts: the failure tests replace entry 0, the scene, and shorten entry 2, the wheel
  // mesh, by index. The names have to match those in LokScene, which the loader looks up inside
  // the same package.
  std::vector<TKXPackEntry> LokEntries() {
    return {
        {"Model.scene", SceneFile(LokScene())},
        {"Kasten.kxmesh", MeshFile(2)},
        {"Rad.kxmesh", MeshFile(1)},
        {"Rot.mat", MaterialFile()},
        {"Fahrt.kxanim", SaveAnimation([](TKXAnimation& a) {
           TKXSubAnimation* front = a.AddTrack("Rad0");
           front->AddRotationKey(0, AboutY(0));
           front->AddRotationKey(20, AboutY(0.5f * Pi));
           // The model has no node of this name. The track keeps its place all the same, so Rad1
           // stays track 2 and the binding holds a null at index 1.
           a.AddTrack("Schornstein")->AddPositionKey(0, {9, 9, 9});
           TKXSubAnimation* back = a.AddTrack("Rad1");
           back->AddPositionKey(0, {-1, 0, 0});
           back->AddPositionKey(20, {-1, 0, 10});
         })},
        {"Tuer.kxanim", SaveAnimation([](TKXAnimation& a) {
           TKXSubAnimation* door = a.AddTrack("Tür");
           door->AddPositionKey(0, {0, 0, 0});
           door->AddPositionKey(20, {0, 5, 0});
         })},
    };
  }

  // Each model gets a file of its own: the file system keeps package files open once read.
  std::string WriteModel(const std::string& name, const std::vector<TKXPackEntry>& entries) {
    WriteDisk(Game / "Modelle" / (name + ".kxmodel"), BuildPackage(entries));
    return "Game:\\Modelle\\" + name + ".kxmodel";
  }

  // Each member points to ones above it: the file system into the folder, the manager to the file
  // system, the factories to the manager. Destruction runs in reverse, so nothing outlives what it
  // points to.
  TTempFolder Game;
  TKXFileSystem fileSystem;
  TKXResourceManager resources{&fileSystem};
  TKXEffectParameterManager parameters;
  TKXEffectFactory effects{&resources};
  TKXMaterialFactory materials{&resources};
  TKXTextureFactory textures{&resources};
  TKXMeshFactory meshes{&resources};
};

TKXEntity* EntityOf(TKXNode* node) {
  auto* sceneNode = dynamic_cast<TKXSceneNode*>(node);
  // Null stands for a plain node, for a number of objects other than one, and for an object that
  // is not an entity. Tests use it to show that "Tür" carries no entity, and check for it before
  // following the pointer elsewhere.
  if (!sceneNode || sceneNode->SceneObjects.Count != 1) return nullptr;
  return dynamic_cast<TKXEntity*>(sceneNode->SceneObjects[0]);
}

}  // namespace

TEST_F(KXModel, LoadsIntoTheCallersNodeAndSharesMeshesAndMaterials) {
  const std::string path = WriteModel("Lok", LokEntries());
  TKXSceneNode model("Modell", nullptr);
  // A position the file does not contain, so the check below proves that the load overwrites it.
  // The pose comes from the file while the caller's name stays.
  model.SetPosition({9, 9, 9});
  TKXSceneNode* root = &model;
  TKXModelSerializer serializer(&resources);
  serializer.Load(path, root);

  EXPECT_EQ(root, &model);
  EXPECT_EQ(model.Name, "Modell");
  ExpectNear(model.Position, {1, 2, 3});
  ExpectSameRotation(model.Orientation, AboutY(0.5f * Pi));
  ExpectNear(model.Scale, {2, 2, 2});
  ASSERT_EQ(model.ChildCount(), 3);
  EXPECT_EQ(model.Child(0)->Name, "Rad0");
  EXPECT_EQ(model.Child(2)->Name, "Tür");
  // Updated: (1, 0, 0) scaled by 2 and turned a quarter about y is (0, 0, -2), then moved.
  ExpectNear(model.Child(0)->WorldPosition, {1, 2, 1});

  TKXEntity* body = EntityOf(&model);
  TKXEntity* front = EntityOf(model.Child(0));
  TKXEntity* back = EntityOf(model.Child(1));
  ASSERT_TRUE(body && front && back);
  EXPECT_EQ(EntityOf(model.Child(2)), nullptr);
  ASSERT_EQ(body->SubEntities.size(), 2u);
  // Looked up by the full nested name, the model path, ">" and the entry.
  auto red = resources.FindResource(KXResourceType::Material, path + ">Rot.mat");
  ASSERT_NE(red, nullptr);
  EXPECT_TRUE(red->IsLoaded());
  // The two pointers have different static types, so the part's material is cast to the common
  // resource type before comparing.
  EXPECT_EQ(std::dynamic_pointer_cast<IKXResource>(body->SubEntities[0]->Material), red);
  EXPECT_EQ(body->SubEntities[1]->Material, nullptr);
  EXPECT_EQ(front->SubEntities[0]->Material, body->SubEntities[0]->Material);
  EXPECT_EQ(front->Mesh, back->Mesh);
  EXPECT_EQ(front->Mesh->GetName().Text(), path + ">Rad.kxmesh");

  // The part without material is not drawn: three parts with material reach the queue.
  TKXNullCamera camera;
  TKXRenderQueue queue;
  queue.Clear(0);
  model.CollectRenderables(camera, queue, 0);
  // Four parts exist in total: two in the body and one in each wheel. The body's second part has
  // no material and drops out.
  EXPECT_EQ(queue.OpaqueCount() + queue.TransparentCount(), 3);

  // Empty animation names are skipped; each animation is loaded, named by its entry.
  ASSERT_EQ(serializer.Animations.size(), 2u);
  EXPECT_EQ(serializer.Animations[0]->GetName().Text(), path + ">Fahrt.kxanim");
  EXPECT_EQ(serializer.Animations[1]->GetName().Text(), path + ">Tuer.kxanim");
  EXPECT_TRUE(serializer.Animations[0]->IsLoaded());
  EXPECT_EQ(serializer.Animations[0]->GetTrackCount(), 3);

  // A second load makes its own root, named from the file, with the same meshes and materials
  // but animations of its own.
  TKXModelSerializer second(&resources);
  // A null pointer asks the load to make the root and hand it back through the reference. The
  // caller then owns it, hence the unique_ptr straight after the check.
  TKXSceneNode* created = nullptr;
  second.Load(path, created);
  ASSERT_NE(created, nullptr);
  std::unique_ptr<TKXSceneNode> owned(created);
  EXPECT_EQ(created->Name, "Lok");
  EXPECT_EQ(created->Parent, nullptr);
  EXPECT_EQ(EntityOf(created->Child(1))->Mesh, front->Mesh);
  EXPECT_EQ(EntityOf(created)->SubEntities[0]->Material, body->SubEntities[0]->Material);
  ASSERT_EQ(second.Animations.size(), 2u);
  EXPECT_NE(second.Animations[0], serializer.Animations[0]);
}

TEST_F(KXModel, TwoAnimationsOfAModelDriveTheirOwnNodes) {
  TKXModelSerializer serializer(&resources);
  TKXSceneNode* root = nullptr;
  serializer.Load(WriteModel("Lok", LokEntries()), root);
  // Declared before the controller, so the controller and its raw node pointers go first and the
  // tree after them.
  std::unique_ptr<TKXSceneNode> owned(root);
  TKXAnimationController controller;
  for (const auto& animation : serializer.Animations) controller.Bind(animation, root);
  controller.SetEndFrame(20);
  // Needed for the step of -1 below: 0.4 s - 1 s stops at 0 when clamped, but would wrap to 0.2 s,
  // frame 5, when looping.
  controller.Looping = false;
  ASSERT_EQ(controller.Bindings.size(), 2u);
  EXPECT_EQ(controller.Bindings[0].Nodes,
            (std::vector<TKXNode*>{root->Child(0), nullptr, root->Child(1)}));

  // Halfway through both animations: Rad0 has done half of its quarter turn, Rad1 stands at z = 5
  // and the door at y = 2.5. The root is named by no track and keeps the position from the file.
  controller.Advance(0.4f);  // frame 10 of 20
  ExpectSameRotation(root->Child(0)->Orientation, AboutY(0.25f * Pi));
  ExpectNear(root->Child(1)->Position, {-1, 0, 5});
  ExpectNear(root->Child(2)->Position, {0, 2.5f, 0});
  ExpectNear(root->Position, {1, 2, 3});
  controller.Advance(-1);  // back to frame 0
  ExpectNear(root->Child(1)->Position, {-1, 0, 0});
  ExpectNear(root->Child(2)->Position, {0, 0, 0});
}

// Within a batch the scene is read once; every later load copies that read. The copies must be
// loads of their own: the same tree and resources, but nodes, parts and animations that no other
// placement sees change.
TEST_F(KXModel, PlacementsOfABatchShareResourcesButNotTheirState) {
  const std::string path = WriteModel("Lok", LokEntries());
  // The batch lasts as long as this variable, so the fourth load at the end of the test still
  // falls within it.
  TKXResourceManager::TBatch batch(resources);
  std::vector<std::unique_ptr<TKXSceneNode>> placed;
  std::vector<std::vector<std::shared_ptr<IKXAnimation>>> animations;
  for (int i = 0; i < 3; ++i) {
    // The middle load gets a root from the caller and the other two make their own, so copying is
    // tested for both ways of calling.
    TKXSceneNode* root = i == 1 ? new TKXSceneNode("Zweite", nullptr) : nullptr;
    TKXModelSerializer serializer(&resources);
    serializer.Load(path, root);
    placed.emplace_back(root);
    // The serializer ends with each turn of the loop; the list of animations is kept here for the
    // comparisons below.
    animations.push_back(serializer.Animations);
  }
  TKXSceneNode& first = *placed[0];
  TKXSceneNode& second = *placed[1];
  TKXSceneNode& third = *placed[2];
  EXPECT_EQ(first.Name, "Lok");
  EXPECT_EQ(second.Name, "Zweite");  // a given root keeps its name, as on a read
  for (TKXSceneNode* copy : {&second, &third}) {
    ExpectNear(copy->Position, first.Position);
    ExpectSameRotation(copy->Orientation, first.Orientation);
    ExpectNear(copy->Scale, first.Scale);
    ASSERT_EQ(copy->ChildCount(), 3);
    for (int32_t c = 0; c < 3; ++c) {
      EXPECT_EQ(copy->Child(c)->Name, first.Child(c)->Name);
      EXPECT_NE(copy->Child(c), first.Child(c));
      // World positions are compared as well, so a copy has to arrive updated and not just with
      // the right local values.
      ExpectNear(copy->Child(c)->WorldPosition, first.Child(c)->WorldPosition);
    }
    TKXEntity* body = EntityOf(copy);
    ASSERT_TRUE(body);
    EXPECT_NE(body, EntityOf(&first));
    EXPECT_EQ(body->Mesh, EntityOf(&first)->Mesh);
    ASSERT_EQ(body->SubEntities.size(), 2u);
    EXPECT_EQ(body->SubEntities[0]->Material, EntityOf(&first)->SubEntities[0]->Material);
    EXPECT_EQ(body->SubEntities[1]->Material, nullptr);
    EXPECT_EQ(EntityOf(copy->Child(2)), nullptr);
    EXPECT_EQ(copy->LocalBounds.Corners[6], first.LocalBounds.Corners[6]);
  }
  for (const auto& loaded : animations) {
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->GetName().Text(), path + ">Fahrt.kxanim");
    EXPECT_TRUE(loaded[0]->IsLoaded());
    // However the copy is made, it has to look like an animation loaded from a file, not one built
    // by hand.
    EXPECT_FALSE(loaded[0]->IsManual());
    ASSERT_EQ(loaded[0]->GetTrackCount(), 3);
    EXPECT_EQ(loaded[0]->GetTrack(2)->PositionKeys(),
              animations[0][0]->GetTrack(2)->PositionKeys());
  }
  EXPECT_NE(animations[1][0], animations[0][0]);
  // Equal keys but different track objects. Distinct animations that shared their tracks would
  // pass the check above and still leak changes.
  EXPECT_NE(animations[1][0]->GetTrack(0), animations[0][0]->GetTrack(0));

  // Changes to the second placement: a part's material, a hidden wheel, a played animation, a
  // moved node, and a key added to its own animation.
  auto other = resources.Get<TKXMaterial>(KXResourceType::Material, "Anders", true, true);
  EntityOf(&second)->SubEntities[0]->Material = other;
  dynamic_cast<TKXSceneNode*>(second.Child(1))->SetVisible(false);
  TKXAnimationController controller;
  controller.Bind(animations[1][0], &second);
  controller.SetEndFrame(20);
  controller.Advance(0.4f);
  second.Child(2)->SetPosition({7, 7, 7});
  // A loaded animation takes no new tracks but does take keys. Time 30 lies after the last key at
  // 20, so it is kept and this track grows to three keys; the others must still have two.
  animations[1][0]->GetTrack(2)->AddPositionKey(30, {5, 5, 5});
  second.Update(false);

  for (TKXSceneNode* untouched : {&first, &third}) {
    EXPECT_NE(EntityOf(untouched)->SubEntities[0]->Material, other);
    EXPECT_TRUE(dynamic_cast<TKXSceneNode*>(untouched->Child(1))->Visible);
    ExpectSameRotation(untouched->Child(0)->Orientation, IdentityQuaternion());
    ExpectNear(untouched->Child(1)->Position, {-1, 0, 0});
    ExpectNear(untouched->Child(2)->Position, {0, 0, 0});
  }
  EXPECT_EQ(animations[0][0]->GetTrack(2)->PositionKeys().size(), 2u);
  EXPECT_EQ(animations[2][0]->GetTrack(2)->PositionKeys().size(), 2u);

  // A load after those changes still gets the model as the file has it.
  TKXSceneNode* fourth = nullptr;
  TKXModelSerializer serializer(&resources);
  // The three placements are separate from each other, but the read kept by the batch could still
  // have been touched. A fresh copy shows the wheel visible, the first material and two keys, so
  // it was not.
  serializer.Load(path, fourth);
  std::unique_ptr<TKXSceneNode> owned(fourth);
  EXPECT_TRUE(dynamic_cast<TKXSceneNode*>(fourth->Child(1))->Visible);
  EXPECT_EQ(EntityOf(fourth)->SubEntities[0]->Material, EntityOf(&first)->SubEntities[0]->Material);
  EXPECT_EQ(serializer.Animations[0]->GetTrack(2)->PositionKeys().size(), 2u);
}

TEST_F(KXModel, FailuresPassOnAndFreeARootMadeByTheLoad) {
  using TEntries = std::vector<TKXPackEntry>;
  auto without = [](const char* entry) {
    // Captures only the pointer, which is enough because the names passed in are string literals.
    return [entry](TEntries& entries) {
      std::erase_if(entries, [&](const TKXPackEntry& e) { return e.Name == entry; });
    };
  };
  auto scene = [](std::vector<uint8_t> bytes) {
    // Relies on the scene being the first entry of LokEntries.
    return [bytes](TEntries& entries) { entries[0].Data = bytes; };
  };
  TBytes deep = TBytes().Header(ModelFormat, 5);
  // Each record announces one child, and the last child never comes. Expecting EKXException and
  // not EReadError shows that the reader stops at its depth limit before it reaches the end of the
  // data.
  for (int i = 0; i < 300; ++i) deep.PlainNode("Ebene", 1);
  const std::vector<uint8_t> good = SceneFile(LokScene());

  struct {
    const char* Name;
    std::function<void(TEntries&)> Damage;  // null: no model file at all
    bool (*Expected)(const std::exception&);
  } cases[] = {
      {"no model file", nullptr, Is<EFOpenError>},
      {"no scene entry", without("Model.scene"), Is<EFOpenError>},
      {"no mesh entry", without("Rad.kxmesh"), Is<EFOpenError>},
      {"no material entry", without("Rot.mat"), Is<EFOpenError>},
      {"no animation entry", without("Tuer.kxanim"), Is<EFOpenError>},
      {"scene of another format", scene(MeshFile(1)), Is<ESerializerHeader>},
      {"scene of another version", scene(TBytes().Header(ModelFormat, 4).Data()),
       Is<ESerializerHeader>},
      {"scene cut short", scene(std::vector<uint8_t>(good.begin(), good.end() - 3)),
       Is<EReadError>},
      {"entity count beyond the data",
       scene(TBytes()
                 .Header(ModelFormat, 5)
                 .Text("Lok")
                 .Floats({0, 0, 0, 0, 0, 0, 1, 1, 1, 1})
                 .Int(0x7FFFFFFF)
                 .Data()),
       Is<EReadError>},
      {"negative child count", scene(TBytes().Header(ModelFormat, 5).PlainNode("Lok", -1).Data()),
       Is<EKXException>},
      {"nested too deep", scene(deep.Data()), Is<EKXException>},
  };
  int number = 0;
  for (const auto& c : cases) {
    // Every failure runs with both kinds of root, because cleaning up differs: a root made by the
    // load has to go, one from the caller has to stay.
    for (const bool ownRoot : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (ownRoot ? ", caller's root" : ", new root"));
      // Built anew for each run, since Damage changes the entries in place.
      TEntries entries = LokEntries();
      std::string path = "Game:\\Modelle\\Fehlt.kxmodel";
      if (c.Damage) {
        c.Damage(entries);
        // The number gives every run a package of its own, Fall1, Fall2 and so on, so a damaged
        // model is never read from a package opened earlier.
        path = WriteModel("Fall" + std::to_string(++number), entries);
      }
      TKXSceneNode model("Modell", nullptr);
      TKXSceneNode* root = ownRoot ? &model : nullptr;
      TKXModelSerializer serializer(&resources);
      try {
        serializer.Load(path, root);
        ADD_FAILURE() << "loaded";
      } catch (const std::exception& e) {
        EXPECT_TRUE(c.Expected(e)) << typeid(e).name() << ": " << e.what();
      }
      // A root made by the load is gone (the sanitizer reports it otherwise); the caller's
      // stays.
      EXPECT_EQ(root, ownRoot ? &model : nullptr);
      EXPECT_EQ(model.Name, "Modell");
      // Nothing may be left from a load that got part of the way. When "Tuer.kxanim" is missing,
      // "Fahrt.kxanim" comes before it in the scene and is present, yet the list must be empty.
      EXPECT_TRUE(serializer.Animations.empty());
    }
  }

  // A mesh whose load failed stays unloaded in the cache while someone holds it. The model
  // refuses it instead of reading material names for parts the mesh does not have.
  TEntries entries = LokEntries();
  entries[2].Data.resize(entries[2].Data.size() - 20);
  const std::string path = WriteModel("KaputtesRad", entries);
  // This pointer keeps the broken mesh in the cache. Without it the model's load could get a fresh
  // mesh and would meet the read error itself instead of an unloaded mesh.
  auto held = resources.Get<IKXMesh>(KXResourceType::Mesh, path + ">Rad.kxmesh");
  EXPECT_ANY_THROW(held->Load());
  TKXSceneNode* root = nullptr;
  TKXModelSerializer serializer(&resources);
  EXPECT_THROW(serializer.Load(path, root), EKXException);
  EXPECT_EQ(root, nullptr);
}

TEST_F(KXModel, SceneWriterLayoutAndReadBack) {
  TKXModelSceneDecl scene;
  scene.Root.Name = "Wurzel";
  scene.Root.Position = {1, 2, 3};
  scene.Root.Orientation = {0.1f, 0.2f, 0.3f, 0.9f};
  scene.Root.Scale = {4, 5, 6};
  // The second entity has a mesh without parts, so no material names follow its mesh name. In the
  // bytes below "B.kxmesh" is directly followed by the number of children.
  scene.Root.Entities = {{"A.kxmesh", {"M.mat", ""}}, {"B.kxmesh", {}}};
  scene.Root.Children.resize(1);
  scene.Root.Children[0].Name = "Kind";
  scene.Animations = {"Lauf.kxanim", ""};
  TBytes bytes;
  bytes.Header(ModelFormat, 5).Text("Wurzel").Floats({1, 2, 3, 0.1f, 0.2f, 0.3f, 0.9f, 4, 5, 6});
  bytes.Int(2).Text("A.kxmesh").Text("M.mat").Text("").Text("B.kxmesh");
  bytes.Int(1).PlainNode("Kind", 0);
  bytes.Int(2).Text("Lauf.kxanim").Text("");
  const std::vector<uint8_t> expected = bytes.Data();
  EXPECT_EQ(SceneFile(scene), expected);

  // Reading back needs the sub-mesh counts, which the file does not hold.
  TKXMemoryStream in(expected);
  // The callback supplies the number of names to read per entity: two for "A.kxmesh", one of them
  // empty, and none for "B.kxmesh". A wrong number would take the child count for the length of a
  // text.
  const TKXModelSceneDecl read = TKXModelSerializer::ReadModelScene(
      in, [](const std::string& mesh) { return mesh == "A.kxmesh" ? 2 : 0; });
  EXPECT_EQ(read, scene);
  EXPECT_EQ(SceneFile(read), expected);
  // The locomotive's scene, with non-ASCII names, too.
  TKXMemoryStream lok(SceneFile(LokScene()));
  EXPECT_EQ(TKXModelSerializer::ReadModelScene(
                lok, [](const std::string& mesh) { return mesh == "Kasten.kxmesh" ? 2 : 1; }),
            LokScene());

  // A tree the reader would refuse is not written.
  TKXModelSceneDecl deep;
  // Starts with a single node and wraps it MaxDepth times, which makes MaxDepth + 1 levels, one
  // more than allowed.
  for (int i = 1; i <= TKXModelSerializer::MaxDepth; ++i) {
    TKXModelNodeDecl parent;
    parent.Children.push_back(std::move(deep.Root));
    deep.Root = std::move(parent);
  }
  TKXMemoryStream refused;
  EXPECT_THROW(TKXModelSerializer::WriteModelScene(refused, deep), EInvalidArgument);
  // The depth has to be checked before the first byte goes out, so a refused scene leaves no
  // partial file.
  EXPECT_EQ(refused.Size(), 0);
  deep.Root = std::move(deep.Root.Children[0]);
  // One level less is exactly MaxDepth. It passes writing and reading, so both sides draw the
  // limit at the same depth.
  TKXMemoryStream accepted(SceneFile(deep));
  EXPECT_EQ(TKXModelSerializer::ReadModelScene(accepted, [](const std::string&) { return 0; }),
            deep);
}
