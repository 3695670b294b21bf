// Events of a project: one condition and an ordered list of actions each, run when a switch
// changes or a train enters or leaves a track piece.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/RREventSink.h"

class TKXStream;
class TRREntity;
class TRREntityManager;
class TRREvent;
class TRREventManager;

// Pairs (old entity ID, new entity ID) of one renumbering.
using TRRIDTable = std::vector<std::pair<int32_t, int32_t>>;

class TRRCondition {
 public:
  explicit TRRCondition(TRRConditionKind kind) : Kind(kind) {}
  virtual ~TRRCondition() = default;

  virtual std::string_view ClassName() const = 0;
  virtual void Read(TKXStream& stream) = 0;
  virtual void Write(TKXStream& stream) const = 0;
  // entityID: the switch that changed, or the track piece owning the route entered or left;
  // argument: the switch's new route (unused for tracks).
  virtual bool Matches(int32_t entityID, int32_t argument) const = 0;
  virtual void RemapIDs(const TRRIDTable& table) = 0;

  const TRRConditionKind Kind;
};

class TRRSwitchCondition : public TRRCondition {
 public:
  TRRSwitchCondition() : TRRCondition(ckSwitch) {}
  std::string_view ClassName() const override { return "TRRSwitchCondition"; }
  void Read(TKXStream& stream) override;
  void Write(TKXStream& stream) const override;
  bool Matches(int32_t entityID, int32_t argument) const override;
  void RemapIDs(const TRRIDTable& table) override;

  int32_t TrackID = 0;
  int32_t RouteIndex = -1;  // -1: any route
};

// Base of the enter and exit conditions: one track piece.
class TRRTrackCondition : public TRRCondition {
 public:
  using TRRCondition::TRRCondition;
  void Read(TKXStream& stream) override;
  void Write(TKXStream& stream) const override;
  bool Matches(int32_t entityID, int32_t argument) const override;
  void RemapIDs(const TRRIDTable& table) override;

  int32_t TrackID = 0;
};

class TRRTrackEnterCondition : public TRRTrackCondition {
 public:
  TRRTrackEnterCondition() : TRRTrackCondition(ckTrackEnter) {}
  std::string_view ClassName() const override { return "TRRTrackEnterCondition"; }
};

class TRRTrackExitCondition : public TRRTrackCondition {
 public:
  TRRTrackExitCondition() : TRRTrackCondition(ckTrackExit) {}
  std::string_view ClassName() const override { return "TRRTrackExitCondition"; }
};

class TRRAction {
 public:
  virtual ~TRRAction();

  virtual std::string_view ClassName() const = 0;
  virtual void Read(TKXStream& stream) = 0;
  virtual void Write(TKXStream& stream) const = 0;
  virtual void RemapIDs(const TRRIDTable& table) = 0;
  // Targets are looked up now; a missing one makes the action do nothing.
  virtual void Execute(TRREntityManager& entities) = 0;

  TRREvent* Event = nullptr;
};

class TRRSwitchTrackRouteAction : public TRRAction {
 public:
  std::string_view ClassName() const override { return "TRRSwitchTrackRouteAction"; }
  void Read(TKXStream& stream) override;
  void Write(TKXStream& stream) const override;
  void RemapIDs(const TRRIDTable& table) override;
  void Execute(TRREntityManager& entities) override;

  int32_t TrackID = 0;
  int32_t RouteIndex = -1;  // -1: the next route
};

class TRRSetSignalAction : public TRRAction {
 public:
  std::string_view ClassName() const override { return "TRRSetSignalAction"; }
  void Read(TKXStream& stream) override;
  void Write(TKXStream& stream) const override;
  void RemapIDs(const TRRIDTable& table) override;
  void Execute(TRREntityManager& entities) override;

  int32_t SignalID = 0;
  int32_t State = -1;  // -1: toggle
};

class TRRSetVehicleSpeedAction : public TRRAction {
 public:
  std::string_view ClassName() const override { return "TRRSetVehicleSpeedAction"; }
  void Read(TKXStream& stream) override;
  void Write(TKXStream& stream) const override;
  void RemapIDs(const TRRIDTable& table) override;
  void Execute(TRREntityManager& entities) override;
  // Clamped to -100..100 cm/s.
  void SetSpeed(float speed);

  int32_t VehicleID = 0;
  float Speed = 0;
};

class TRREnableEventAction : public TRRAction {
 public:
  std::string_view ClassName() const override { return "TRREnableEventAction"; }
  void Read(TKXStream& stream) override;
  void Write(TKXStream& stream) const override;
  void RemapIDs(const TRRIDTable&) override {}  // event IDs are never renumbered
  void Execute(TRREntityManager& entities) override;

  int32_t EventID = 0;
  uint8_t Mode = 0;  // 0 enable, 1 disable, 2 toggle
};

class TRREvent {
 public:
  TRREvent() = default;
  ~TRREvent();
  TRREvent(const TRREvent&) = delete;
  TRREvent& operator=(const TRREvent&) = delete;

  void SetCondition(std::unique_ptr<TRRCondition> condition);
  TRRCondition* Condition() const { return FCondition.get(); }
  // Takes the action over from its previous event.
  void AddAction(std::unique_ptr<TRRAction> action);
  // Hands the action back to the caller; null when it is not one of this event's.
  std::unique_ptr<TRRAction> RemoveAction(TRRAction* action);
  int32_t ActionCount() const { return static_cast<int32_t>(FActions.size()); }
  TRRAction* Action(int32_t index) const { return FActions[index].get(); }
  void Clear();

  // A class name that no registry holds raises EKXException.
  void Read(TKXStream& stream);
  void Write(TKXStream& stream) const;

  TRREventManager* Manager = nullptr;
  std::string Name;
  int32_t ID = 0;  // unique within the project; never renumbered
  bool Enabled = true;

 private:
  std::unique_ptr<TRRCondition> FCondition;
  std::vector<std::unique_ptr<TRRAction>> FActions;
};

// The editor's registries: display name and class name, in menu order.
struct TRRAvailableCondition {
  std::string_view DisplayName;
  std::string_view ClassName;
  std::unique_ptr<TRRCondition> (*Create)();
};
struct TRRAvailableAction {
  std::string_view DisplayName;
  std::string_view ClassName;
  std::unique_ptr<TRRAction> (*Create)();
};
const std::vector<TRRAvailableCondition>& AvailableConditions();
const std::vector<TRRAvailableAction>& AvailableActions();
const TRRAvailableCondition* FindConditionClass(std::string_view name);
const TRRAvailableAction* FindActionClass(std::string_view name);
std::string_view ConditionDisplayName(const TRRCondition& condition);
std::string_view ActionDisplayName(const TRRAction& action);

class TRREventManager : public IRREventSink {
 public:
  // entities: the project's entity manager, which actions steer (may be null while loading).
  explicit TRREventManager(TRREntityManager* entities = nullptr,
                           uint32_t seed = std::random_device{}());

  // Appends the event; an ID of 0 is replaced by a new one.
  TRREvent* AddEvent(std::unique_ptr<TRREvent> event);
  void RemoveEvent(TRREvent* event);
  TRREvent* FindEvent(int32_t id) const;
  // An ID other than 0 that no event has: from a random start, the next free one.
  int32_t NewEventID();
  int32_t Count() const { return static_cast<int32_t>(FEvents.size()); }
  TRREvent* Event(int32_t index) const { return FEvents[index].get(); }

  // Runs the actions of every enabled event whose condition matches, in list order. Actions may
  // fire further events; nesting deeper than MaxFireDepth is cut off, so events that trigger
  // each other cannot run without end.
  void Fire(TRRConditionKind kind, int32_t entityID, int32_t argument) override;
  static constexpr int MaxFireDepth = 32;
  // Events that re-trigger each other branch out; one report runs at most this many events in
  // all, so even a web of such events ends at once.
  static constexpr int MaxFiredEvents = 1000;
  // Whether the last report was cut off by either bound (for a warning in the event editor).
  bool LastFireCutOff = false;

  // Every condition and action looks its entity references up by their value before the
  // renumbering; values not in the table become 0.
  void RemapEntityIDs(const TRRIDTable& table);

  TRREntityManager* Entities;

 private:
  std::vector<std::unique_ptr<TRREvent>> FEvents;
  std::mt19937 FRandom;
  int FFireDepth = 0;
  int FFiredEvents = 0;
};
