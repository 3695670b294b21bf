// Two entity managers side by side, as the project and a catalog preview will run: each one's
// switch reports, contact lookups, mouse captures and sound settings stay its own.
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KXMathUtils.h"
#include "KXNode.h"
#include "KXSound.h"
#include "TrackHost.h"
#include "core/RREventSink.h"
#include "operation/RRTrackVehicle.h"
#include "track/RRContactIndex.h"
#include "track/RRTrack.h"
#include "track/RRTrackModifier.h"
#include "track/RRTrackServices.h"

namespace {

namespace N = RREntityClassName;

// A view looking straight down at (x, z) that records what the tools ask of it.
class TRecordingView : public IRRRenderView {
 public:
  bool GetPickRay(TVector3& origin, TVector3& direction) override {
    origin = Origin;
    direction = {0, -1, 0};
    return true;
  }
  void CaptureMouse(bool on) override { Captures.push_back(on); }
  bool GetCameraDirection(TVector3& direction) override {
    ++DirectionQuestions;
    direction = {1, -1, 0};
    return true;
  }
  TVector3 Origin{0, 1000, 0};
  std::vector<bool> Captures;
  int DirectionQuestions = 0;
};

// A project's events: keeps every report.
class TRecordingEvents : public IRREventSink {
 public:
  struct TReport {
    TRRConditionKind Kind;
    int32_t ID, Argument;
    bool operator==(const TReport&) const = default;
  };
  void Fire(TRRConditionKind kind, int32_t id, int32_t argument) override {
    Reports.push_back({kind, id, argument});
  }
  std::vector<TReport> Reports;
};

// One manager with its scene, host, view and events.
struct TWorld {
  TWorld() : Root(new TKXSceneNode("Project", Scene.Root())) {
    Manager = std::make_unique<TRREntityManager>(Host, *Root, &View);
    Manager->Events = &Events;
  }
  ~TWorld() {
    delete Root;
    Manager.reset();
  }
  TRRTrack* Make(const TRREntityDescription& d, const TVector3& position) {
    auto* track = dynamic_cast<TRRTrack*>(
        d.EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), &d));
    track->SetPosition(position);
    Scene.Root()->Update(false);
    return track;
  }
  TRRTrack* Straight(const TVector3& position) {
    return Make(*DescribeTrack(N::LinearTrack, {{20}}), position);
  }
  bool Mouse(uint32_t message) {
    ++Host.Frame;
    return Manager->HandleInput(&View, TRRInputMessage::Mouse(message, 0, 0, RRShift::Left));
  }

  TKXScene Scene;
  TKXSceneNode* Root;
  TFrameHost Host;
  TRecordingView View;
  TRecordingEvents Events;
  std::unique_ptr<TRREntityManager> Manager;
};

class TwoManagers : public ::testing::Test {
 protected:
  TWorld A, B;
};

TEST_F(TwoManagers, SwitchChangesAreReportedOnceToTheirOwnEvents) {
  const auto d = DescribeTrack(N::SwitchTrack, {{10}, {0, 0.52359878f, 36}});
  TRRTrack* a = A.Make(*d, {});
  TRRTrack* b = B.Make(*d, {});
  ASSERT_EQ(a->ID, b->ID);  // the same ID in both: only the manager tells them apart

  a->SetActiveRoute(1);
  EXPECT_EQ(A.Events.Reports, (std::vector<TRecordingEvents::TReport>{{ckSwitch, a->ID, 1}}));
  EXPECT_TRUE(B.Events.Reports.empty());

  b->SetActiveRoute(1);
  b->SetActiveRoute(0);
  EXPECT_EQ(A.Events.Reports.size(), 1u);
  EXPECT_EQ(B.Events.Reports,
            (std::vector<TRecordingEvents::TReport>{{ckSwitch, b->ID, 1}, {ckSwitch, b->ID, 0}}));
}

TEST_F(TwoManagers, ContactLookupsFindOnlyTheirOwnPieces) {
  TRRTrack* first = A.Straight({0, 0, 0});
  // B's piece lies exactly where A's next piece would join.
  TRRTrack* stranger = B.Straight({0, 0, 20});
  bool viaInactive = false;
  EXPECT_EQ(first->Route(0).Contacts[1]->FindConnection(viaInactive), nullptr);
  EXPECT_EQ(stranger->Route(0).Contacts[0]->FindConnection(viaInactive), nullptr);

  TRRTrack* second = A.Straight({0, 0, 20});
  EXPECT_EQ(first->Route(0).Contacts[1]->FindConnection(viaInactive),
            second->Route(0).Contacts[0].get());

  // The last piece of B takes B's grid with it; A's stays.
  delete stranger;
  EXPECT_EQ(TRRContactIndex::Of(B.Manager.get()), nullptr);
  ASSERT_NE(TRRContactIndex::Of(A.Manager.get()), nullptr);
  EXPECT_EQ(first->Route(0).Contacts[1]->FindConnection(viaInactive),
            second->Route(0).Contacts[0].get());
}

TEST_F(TwoManagers, TheViewThatStartedADragHoldsTheMouseAndIsAskedWhereItLooks) {
  std::vector<TRRTrack*> pieces;
  for (int i = 0; i < 3; ++i) pieces.push_back(A.Straight({0, 0, 20.0f * i}));
  B.Straight({0, 0, 0});
  A.Manager->Select(pieces[0], false);
  for (int i = 1; i < 3; ++i) A.Manager->Select(pieces[i], true);
  auto* tool = new TRRTrackModifier(A.Manager->Selection, TRRTrackModifier::mdRaiseChain);
  A.Manager->Selection->PushModifier(tool);
  A.View.Origin = {0, 1000, 60};  // above the chain's free end

  ASSERT_TRUE(A.Mouse(RRMessage::LButtonDown));
  ASSERT_TRUE(tool->Dragging);
  EXPECT_EQ(A.View.Captures, std::vector<bool>{true});
  EXPECT_EQ(A.View.DirectionQuestions, 1);
  EXPECT_TRUE(A.Mouse(RRMessage::LButtonUp));
  EXPECT_EQ(A.View.Captures, (std::vector<bool>{true, false}));

  EXPECT_TRUE(B.View.Captures.empty());
  EXPECT_EQ(B.View.DirectionQuestions, 0);
}

TEST_F(TwoManagers, SoundSettingsAreEachManagersOwn) {
  SoundSettings(*A.Manager).Volume = 80;
  SoundSettings(*B.Manager).Enabled = false;
  EXPECT_EQ(SoundSettings(*B.Manager).Volume, 100);
  EXPECT_TRUE(SoundSettings(*A.Manager).Enabled);

  // A locomotive in each world with no camera (distance 0): A sets its own volume, B's sound
  // switch is off and leaves the sound alone.
  for (TWorld* world : {&A, &B}) {
    TRRTrack* track = world->Straight({});
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(N::TrackVehicle));
    d->Add<TRREntityIDRefProperty>("TrackID", track->ID);
    d->Add<TRREntitySingleProperty>("RoutePosition", 10.0f);
    d->Add<TRREntityBooleanProperty>("HasEngine", true);
    auto* loco = dynamic_cast<TRRTrackVehicle*>(d->EntityClass()->Construct(
        world->Root, world->Manager->NextID(), world->Manager.get(), d.get()));
    ASSERT_NE(loco, nullptr);
    loco->Sound = std::make_shared<TKXSound>(nullptr, TKXHashString("Lok.ogg"), true);
    loco->Sound->SetVolume(55);
    loco->SoundEnabled = true;
    loco->Animate(false, 0.04f);
  }
  auto sound = [](TWorld& world) {
    return dynamic_cast<TRRTrackVehicle*>(world.Manager->Vehicles.Items[0])->Sound;
  };
  EXPECT_FLOAT_EQ(sound(A)->GetVolume(), 80);
  EXPECT_FLOAT_EQ(sound(B)->GetVolume(), 55);
}

}  // namespace
