// Events: stored form, registries, IDs, firing with its nesting bound, renumbering.
#include "EntityFixture.h"

#include <set>

#include "KXException.h"
#include "KXStream.h"
#include "operation/RREvents.h"

namespace {

// A switch with three routes that reports its changes like a track piece does.
class TTestSwitch : public TTestEntity, public IRRSwitchable {
 public:
  TTestSwitch(TKXNode* parent, TRREntityManager* manager, TRREventManager& events)
      : TTestEntity("TRRSwitchTrack", parent, manager), FEvents(events) {}
  // Three routes are enough to show the wrap of a "next route" action: from 2 the next is 0, while
  // a switch with two routes could not tell a wrap from a toggle.
  int32_t RouteCount() const override { return 3; }
  int32_t ActiveRouteIndex() const override { return Active; }
  // Setting the route that is already active returns early, so Changes counts real changes and no
  // event fires for them. Active is stored before Fire because a fired event may call back into
  // this method on the same switch: the nested call must compare against the new route, and its
  // result must not be overwritten afterwards.
  void SetActiveRoute(int32_t index) override {
    if (index == Active) return;
    Active = index;
    ++Changes;
    FEvents.Fire(ckSwitch, ID, index);
  }
  int32_t Active = 0;
  int Changes = 0;

 private:
  TRREventManager& FEvents;
};

// Only stores the state and reports nothing, so an action that sets a signal cannot set off
// further events here.
class TTestSignal : public TTestEntity, public IRRSignalControl {
 public:
  TTestSignal(TKXNode* parent, TRREntityManager* manager)
      : TTestEntity("TRRSignal", parent, manager) {}
  int32_t GetSignalState() const override { return State; }
  void SetSignalState(int32_t state) override { State = state; }
  int32_t State = 0;
};

class RREvents : public EntityFixture {
 protected:
  // Hands the condition, the actions and finally the event itself over to Events. The returned
  // pointer is a plain view that stays usable until the event is removed, which lets a test change
  // an event after it was registered.
  TRREvent* Add(std::unique_ptr<TRRCondition> condition,
                std::vector<std::unique_ptr<TRRAction>> actions) {
    auto event = std::make_unique<TRREvent>();
    event->SetCondition(std::move(condition));
    for (auto& action : actions) event->AddAction(std::move(action));
    return Events.AddEvent(std::move(event));
  }
  // A route of -1 matches a change to whichever route; another value matches only a change to that
  // route.
  static std::unique_ptr<TRRCondition> OnSwitch(int32_t id, int32_t route) {
    auto c = std::make_unique<TRRSwitchCondition>();
    c->TrackID = id;
    c->RouteIndex = route;
    return c;
  }
  // A state of -1 toggles the signal between 0 and 1; 0 and 1 set it directly.
  static std::unique_ptr<TRRAction> SetSignal(int32_t id, int32_t state) {
    auto a = std::make_unique<TRRSetSignalAction>();
    a->SignalID = id;
    a->State = state;
    return a;
  }
  // A route of -1 asks for the route after the active one instead of a fixed index.
  static std::unique_ptr<TRRAction> Switch(int32_t id, int32_t route) {
    auto a = std::make_unique<TRRSwitchTrackRouteAction>();
    a->TrackID = id;
    a->RouteIndex = route;
    return a;
  }
  template <class... T>
  static std::vector<std::unique_ptr<TRRAction>> Actions(std::unique_ptr<T>... actions) {
    // The list is filled by moves because an initializer list would have to copy, which unique_ptr
    // forbids. The comma fold runs from left to right, so the actions keep the order of the
    // arguments.
    std::vector<std::unique_ptr<TRRAction>> list;
    (list.push_back(std::move(actions)), ...);
    return list;
  }

  TRREventManager Events{Manager.get(), 42};
};

}  // namespace

TEST_F(RREvents, RecordsRoundTripAndUnknownClassesAreRefused) {
  auto speed = std::make_unique<TRRSetVehicleSpeedAction>();
  speed->VehicleID = 7;
  // The speed has an upper limit: 250 is stored as 100.
  speed->SetSpeed(250);
  EXPECT_EQ(speed->Speed, 100);
  auto enable = std::make_unique<TRREnableEventAction>();
  enable->EventID = 99;
  enable->Mode = 2;
  auto exit = std::make_unique<TRRTrackExitCondition>();
  exit->TrackID = 5;
  TRREvent* event =
      Add(std::move(exit), Actions(std::move(speed), std::move(enable), Switch(3, -1)));
  event->Name = "Ausfahrt Süd";
  event->Enabled = false;
  TKXMemoryStream stream;
  event->Write(stream);
  // A copy of the bytes, kept for the comparison with what the event writes after it was read
  // back.
  const std::vector<uint8_t> bytes = stream.Data();
  // name, ID, enabled byte, then the condition's class name
  EXPECT_EQ(bytes[0], 12);
  // The name follows a four-byte length. "Ausfahrt S" takes ten characters, so "ü" sits at index
  // 14. As a single byte it makes the stored length 12; in UTF-8 it would take two bytes and the
  // length would be 13.
  EXPECT_EQ(bytes[4 + 10], 0xFC);  // "ü" in Windows-1252
  stream.SetPosition(0);
  TRREvent back;
  back.Read(stream);
  EXPECT_EQ(back.Name, "Ausfahrt Süd");
  EXPECT_FALSE(back.Enabled);
  EXPECT_EQ(back.ActionCount(), 3);
  EXPECT_EQ(ConditionDisplayName(*back.Condition()), "Zug verlässt ein Gleis");
  EXPECT_EQ(ActionDisplayName(*back.Action(2)), "Weiche schalten");
  // Writing the event a second time covers the fields not compared one by one, such as the IDs and
  // the mode: one that was lost or changed in reading would alter the bytes.
  TKXMemoryStream again;
  back.Write(again);
  EXPECT_EQ(again.Data(), bytes);

  // Builds the head of a record by hand, in the order name, ID, enabled byte, condition class.
  // Neither an unknown class name nor an empty one may pass as an event without a condition; both
  // must throw.
  for (const char* name : {"TRRBogusCondition", ""}) {
    TKXMemoryStream bad;
    WriteString(bad, "x");
    bad.WriteValue<int32_t>(1);
    bad.WriteValue<uint8_t>(1);
    WriteString(bad, name);
    bad.SetPosition(0);
    TRREvent broken;
    EXPECT_THROW(broken.Read(bad), EKXException) << name;
  }
}

TEST_F(RREvents, NewIDsAreNeverZeroNorTaken) {
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    TRREvent* event = Add(OnSwitch(1, -1), {});
    EXPECT_NE(event->ID, 0);
    // insert reports false in second when the ID is already in the set, so one duplicate among the
    // 2000 events fails the test.
    EXPECT_TRUE(seen.insert(event->ID).second);
  }
  // IDs given in files are kept.
  auto kept = std::make_unique<TRREvent>();
  kept->ID = 77;
  EXPECT_EQ(Events.AddEvent(std::move(kept))->ID, 77);
  // Zero means "no event", which is why it is never handed out and why looking it up gives null.
  EXPECT_EQ(Events.FindEvent(0), nullptr);
}

TEST_F(RREvents, SwitchConditionsAndActions) {
  auto* signal = new TTestSignal(Root, Manager.get());
  auto* points = new TTestSwitch(Root, Manager.get(), Events);
  auto* other = new TTestSwitch(Root, Manager.get(), Events);
  Add(OnSwitch(points->ID, -1), Actions(SetSignal(signal->ID, -1)));  // any route: toggle
  Add(OnSwitch(points->ID, 1), Actions(Switch(other->ID, -1)));       // route 1 only: next route
  // If this event ran despite being disabled, it would set the signal to 0 after the toggle, and
  // the check for 1 below would fail.
  TRREvent* disabled = Add(OnSwitch(points->ID, -1), Actions(SetSignal(signal->ID, 0)));
  disabled->Enabled = false;

  points->SetActiveRoute(2);
  EXPECT_EQ(signal->State, 1);
  EXPECT_EQ(other->Active, 0);
  points->SetActiveRoute(1);
  EXPECT_EQ(signal->State, 0);
  EXPECT_EQ(other->Active, 1);
  // Written directly to the field, so this neither fires events nor counts as a change; it only
  // sets the starting point for the wrap.
  other->Active = 2;
  // The switch still stands on route 1, and setting that again would return early. It has to leave
  // the route first so that the next call is a change to 1 and fires the second event.
  points->SetActiveRoute(0);
  points->SetActiveRoute(1);
  EXPECT_EQ(other->Active, 0);  // from route 2 of three, the next is 0

  // Targets that are gone do nothing.
  const int32_t signalID = signal->ID;
  delete signal;
  points->SetActiveRoute(2);
  EXPECT_EQ(Manager->EntityByID(signalID), nullptr);
}

TEST_F(RREvents, EnableActionsAndEventsThatTriggerEachOther) {
  auto* points = new TTestSwitch(Root, Manager.get(), Events);
  auto* signal = new TTestSignal(Root, Manager.get());
  TRREvent* target = Add(OnSwitch(points->ID, 2), Actions(SetSignal(signal->ID, 1)));
  auto toggle = std::make_unique<TRREnableEventAction>();
  toggle->EventID = target->ID;
  // Mode 2 flips the target's enabled state, so the first entry into track 9 disables it and the
  // second enables it again.
  toggle->Mode = 2;
  TRREvent* toggler = Add(std::make_unique<TRRTrackEnterCondition>(), Actions(std::move(toggle)));
  static_cast<TRRTrackEnterCondition*>(toggler->Condition())->TrackID = 9;
  Events.Fire(ckTrackEnter, 9, 0);
  EXPECT_FALSE(target->Enabled);
  Events.Fire(ckTrackEnter, 9, 0);
  EXPECT_TRUE(target->Enabled);
  Events.Fire(ckTrackExit, 9, 0);  // another kind: nothing
  EXPECT_TRUE(target->Enabled);
  Events.RemoveEvent(target);
  Events.Fire(ckTrackEnter, 9, 0);
  // Once its target is removed, the action no longer holds the old ID but 0, so it cannot act on a
  // later event that might get the same ID.
  EXPECT_EQ(static_cast<TRREnableEventAction*>(toggler->Action(0))->EventID, 0);

  // An event that switches its own switch on every change: cut off, not endless.
  Add(OnSwitch(points->ID, -1), Actions(Switch(points->ID, -1)));
  // Each run moves the switch on to a different route (1, 2, 0, 1, ...), so the early return in
  // SetActiveRoute never ends the chain. The change made here counts as one and the nested ones
  // add MaxFireDepth, hence the + 1.
  points->SetActiveRoute(1);
  EXPECT_EQ(points->Changes, TRREventManager::MaxFireDepth + 1);
  EXPECT_TRUE(Events.LastFireCutOff);

  // Two such events branch at every level (2^32 runs without a total bound): the report ends
  // after a bounded number of events.
  Add(OnSwitch(points->ID, -1), Actions(Switch(points->ID, -1)));
  points->Changes = 0;
  points->SetActiveRoute(0);
  EXPECT_LE(points->Changes, TRREventManager::MaxFiredEvents + 1);
  EXPECT_TRUE(Events.LastFireCutOff);
}

TEST_F(RREvents, RenumberingGoesThroughTheTableOnce) {
  Add(OnSwitch(40, -1), Actions(Switch(46, 0), SetSignal(0, 1), SetSignal(3, 1)));
  // 40 → 46 and 46 → 40: each reference changes once, by its value before the renumbering.
  Events.RemapEntityIDs({{40, 46}, {46, 40}});
  TRREvent* event = Events.Event(0);
  EXPECT_EQ(static_cast<TRRSwitchCondition*>(event->Condition())->TrackID, 46);
  // Applying the table entry by entry would turn 40 into 46 and then back into 40. Looking up the
  // old value once gives 46 for the condition and 40 for this action.
  EXPECT_EQ(static_cast<TRRSwitchTrackRouteAction*>(event->Action(0))->TrackID, 40);
  // An empty reference stays 0. The 3 of the next action has no entry in the table and is cleared
  // too, instead of pointing at whatever entity has that number afterwards.
  EXPECT_EQ(static_cast<TRRSetSignalAction*>(event->Action(1))->SignalID, 0);
  EXPECT_EQ(static_cast<TRRSetSignalAction*>(event->Action(2))->SignalID, 0);  // not in the file
}

TEST(RREventRegistry, DisplayNamesInMenuOrder) {
  const char* conditions[] = {"Weiche schaltet", "Zug betritt ein Gleis", "Zug verlässt ein Gleis"};
  const char* actions[] = {"Weiche schalten", "Signal einstellen", "Lokgeschwindigkeit setzen",
                           "Ereignis aktivieren/deaktivieren"};
  ASSERT_EQ(AvailableConditions().size(), 3u);
  ASSERT_EQ(AvailableActions().size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(AvailableConditions()[i].DisplayName, conditions[i]);
    // The name a class is registered under must be the one its objects return from ClassName. If
    // the two differed, a record written under one name could not be found under the other when
    // read.
    EXPECT_EQ(AvailableConditions()[i].Create()->ClassName(), AvailableConditions()[i].ClassName);
  }
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(AvailableActions()[i].DisplayName, actions[i]);
    EXPECT_EQ(AvailableActions()[i].Create()->ClassName(), AvailableActions()[i].ClassName);
  }
  // The lookup needs the whole name to match; a known name with an extra letter gives null.
  EXPECT_EQ(FindConditionClass("TRRSwitchConditionX"), nullptr);
}
