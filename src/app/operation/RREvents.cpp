// Events: stored form, registries, IDs, firing and renumbering.
#include "operation/RREvents.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "KXException.h"
#include "KXStream.h"
#include "core/RREntity.h"
#include "core/RREntityManager.h"

namespace {

// A reference is looked up by its value before the renumbering and changed once; a value that
// is not an old ID of the table becomes 0.
int32_t Remap(int32_t id, const TRRIDTable& table) {
  // With the pairs (5, 9) and (9, 12), ID 5 becomes 9 and not 12, because the comparison uses the
  // old value throughout. If an old ID occurs twice, the last pair wins.
  int32_t result = 0;
  for (const auto& [oldID, newID] : table)
    if (oldID == id) result = newID;
  // 0 stands for no reference and stays 0 whatever the table holds.
  return id == 0 ? 0 : result;
}

// Casts from the entity to one of the control interfaces. The result is null for a null entity and
// also for an entity of a kind that lacks the interface, so callers need just one check.
template <class T>
T* Target(TRREntityManager& entities, int32_t id) {
  return dynamic_cast<T*>(entities.EntityByID(id));
}

}  // namespace

// --- conditions

void TRRSwitchCondition::Read(TKXStream& stream) {
  // The stored form has no field tags: Read and Write must keep the same order and types.
  TrackID = stream.ReadValue<int32_t>();
  RouteIndex = stream.ReadValue<int32_t>();
}

void TRRSwitchCondition::Write(TKXStream& stream) const {
  stream.WriteValue(TrackID);
  stream.WriteValue(RouteIndex);
}

bool TRRSwitchCondition::Matches(int32_t entityID, int32_t argument) const {
  // With TrackID 7 and RouteIndex -1, every change of switch 7 matches; with RouteIndex 1, only a
  // change to route 1 does.
  return entityID == TrackID && (RouteIndex < 0 || argument == RouteIndex);
}

void TRRSwitchCondition::RemapIDs(const TRRIDTable& table) {
  TrackID = Remap(TrackID, table);
}

void TRRTrackCondition::Read(TKXStream& stream) {
  TrackID = stream.ReadValue<int32_t>();
}
void TRRTrackCondition::Write(TKXStream& stream) const {
  stream.WriteValue(TrackID);
}
bool TRRTrackCondition::Matches(int32_t entityID, int32_t) const {
  return entityID == TrackID;
}
void TRRTrackCondition::RemapIDs(const TRRIDTable& table) {
  TrackID = Remap(TrackID, table);
}

// --- actions

TRRAction::~TRRAction() = default;

void TRRSwitchTrackRouteAction::Read(TKXStream& stream) {
  TrackID = stream.ReadValue<int32_t>();
  RouteIndex = stream.ReadValue<int32_t>();
}

void TRRSwitchTrackRouteAction::Write(TKXStream& stream) const {
  stream.WriteValue(TrackID);
  stream.WriteValue(RouteIndex);
}

void TRRSwitchTrackRouteAction::RemapIDs(const TRRIDTable& table) {
  TrackID = Remap(TrackID, table);
}

void TRRSwitchTrackRouteAction::Execute(TRREntityManager& entities) {
  auto* piece = Target<IRRSwitchable>(entities, TrackID);
  // The count check also protects the modulo below from a division by zero.
  if (!piece || piece->RouteCount() <= 0) return;
  // With three routes and route 2 active, the next one is (2 + 1) % 3 = 0.
  piece->SetActiveRoute(RouteIndex >= 0 ? RouteIndex
                                        : (piece->ActiveRouteIndex() + 1) % piece->RouteCount());
}

void TRRSetSignalAction::Read(TKXStream& stream) {
  SignalID = stream.ReadValue<int32_t>();
  State = stream.ReadValue<int32_t>();
}

void TRRSetSignalAction::Write(TKXStream& stream) const {
  stream.WriteValue(SignalID);
  stream.WriteValue(State);
}

void TRRSetSignalAction::RemapIDs(const TRRIDTable& table) {
  SignalID = Remap(SignalID, table);
}

void TRRSetSignalAction::Execute(TRREntityManager& entities) {
  auto* signal = Target<IRRSignalControl>(entities, SignalID);
  if (!signal) return;
  // A negative State toggles: 0 becomes 1 and 1 becomes 0.
  signal->SetSignalState(State >= 0 ? State : 1 - signal->GetSignalState());
}

void TRRSetVehicleSpeedAction::Read(TKXStream& stream) {
  VehicleID = stream.ReadValue<int32_t>();
  Speed = stream.ReadValue<float>();
}

void TRRSetVehicleSpeedAction::Write(TKXStream& stream) const {
  stream.WriteValue(VehicleID);
  stream.WriteValue(Speed);
}

void TRRSetVehicleSpeedAction::RemapIDs(const TRRIDTable& table) {
  VehicleID = Remap(VehicleID, table);
}

void TRRSetVehicleSpeedAction::SetSpeed(float speed) {
  // A speed of 150 becomes 100, and -150 becomes -100.
  Speed = std::clamp(speed, -100.0f, 100.0f);
}

void TRRSetVehicleSpeedAction::Execute(TRREntityManager& entities) {
  if (auto* vehicle = Target<IRRSpeedControl>(entities, VehicleID)) vehicle->SetTargetSpeed(Speed);
}

void TRREnableEventAction::Read(TKXStream& stream) {
  EventID = stream.ReadValue<int32_t>();
  Mode = stream.ReadValue<uint8_t>();
}

void TRREnableEventAction::Write(TKXStream& stream) const {
  stream.WriteValue(EventID);
  stream.WriteValue(Mode);
}

void TRREnableEventAction::Execute(TRREntityManager&) {
  // The target is an event, not an entity, so the lookup goes through the owning event to its
  // manager. An action outside an event, or in an event without a manager, finds nothing.
  TRREvent* target = Event && Event->Manager ? Event->Manager->FindEvent(EventID) : nullptr;
  if (!target) {
    // Forgets the dead reference, so the next Write stores 0.
    EventID = 0;
    return;
  }
  // Takes effect within a running Fire too: an event further down the list that is disabled here
  // is skipped when the loop reaches it.
  target->Enabled = Mode == 0 ? true : Mode == 1 ? false : !target->Enabled;
}

// --- registries

namespace {

// Gives each class a plain function that fits the registry's Create pointer.
template <class T>
std::unique_ptr<TRRCondition> MakeCondition() {
  return std::make_unique<T>();
}
template <class T>
std::unique_ptr<TRRAction> MakeAction() {
  return std::make_unique<T>();
}

}  // namespace

// Built on the first call and kept until the program ends, so pointers to entries stay valid. Each
// class name must equal what the class returns from ClassName, because Write stores that name and
// Read looks it up here.
const std::vector<TRRAvailableCondition>& AvailableConditions() {
  static const std::vector<TRRAvailableCondition> conditions = {
      {"Weiche schaltet", "TRRSwitchCondition", &MakeCondition<TRRSwitchCondition>},
      {"Zug betritt ein Gleis", "TRRTrackEnterCondition", &MakeCondition<TRRTrackEnterCondition>},
      {"Zug verlässt ein Gleis", "TRRTrackExitCondition", &MakeCondition<TRRTrackExitCondition>},
  };
  return conditions;
}

// A new action class needs an entry here, or events that contain it can be written but not read
// back.
const std::vector<TRRAvailableAction>& AvailableActions() {
  static const std::vector<TRRAvailableAction> actions = {
      {"Weiche schalten", "TRRSwitchTrackRouteAction", &MakeAction<TRRSwitchTrackRouteAction>},
      {"Signal einstellen", "TRRSetSignalAction", &MakeAction<TRRSetSignalAction>},
      {"Lokgeschwindigkeit setzen", "TRRSetVehicleSpeedAction",
       &MakeAction<TRRSetVehicleSpeedAction>},
      {"Ereignis aktivieren/deaktivieren", "TRREnableEventAction",
       &MakeAction<TRREnableEventAction>},
  };
  return actions;
}

const TRRAvailableCondition* FindConditionClass(std::string_view name) {
  for (const TRRAvailableCondition& entry : AvailableConditions())
    if (entry.ClassName == name) return &entry;
  return nullptr;
}

const TRRAvailableAction* FindActionClass(std::string_view name) {
  for (const TRRAvailableAction& entry : AvailableActions())
    if (entry.ClassName == name) return &entry;
  return nullptr;
}

// An unregistered class gives an empty name.
std::string_view ConditionDisplayName(const TRRCondition& condition) {
  const TRRAvailableCondition* entry = FindConditionClass(condition.ClassName());
  return entry ? entry->DisplayName : std::string_view();
}

std::string_view ActionDisplayName(const TRRAction& action) {
  const TRRAvailableAction* entry = FindActionClass(action.ClassName());
  return entry ? entry->DisplayName : std::string_view();
}

// --- events

TRREvent::~TRREvent() {
  Clear();
}

void TRREvent::SetCondition(std::unique_ptr<TRRCondition> condition) {
  FCondition = std::move(condition);
}

void TRREvent::AddAction(std::unique_ptr<TRRAction> action) {
  // The back pointer is what lets an enabling action reach the event manager.
  action->Event = this;
  FActions.push_back(std::move(action));
}

std::unique_ptr<TRRAction> TRREvent::RemoveAction(TRRAction* action) {
  const auto it = std::find_if(FActions.begin(), FActions.end(),
                               [&](const auto& a) { return a.get() == action; });
  if (it == FActions.end()) return nullptr;
  // Ownership moves out before the erase, which would otherwise destroy the action.
  std::unique_ptr<TRRAction> removed = std::move(*it);
  FActions.erase(it);
  removed->Event = nullptr;
  return removed;
}

void TRREvent::Clear() {
  FCondition.reset();
  FActions.clear();
}

void TRREvent::Read(TKXStream& stream) {
  Name = ReadString(stream);
  ID = stream.ReadValue<int32_t>();
  Enabled = stream.ReadValue<uint8_t>() != 0;
  const std::string conditionClass = ReadString(stream);
  const TRRAvailableCondition* condition = FindConditionClass(conditionClass);
  // The stream stores no length for a condition, so an unknown one cannot be skipped and reading
  // has to stop.
  if (!condition) throw EKXException("Unbekannte Bedingung " + conditionClass);
  std::unique_ptr<TRRCondition> made = condition->Create();
  made->Read(stream);
  // Handed over once fully read, so a failing read leaves the previous condition in place.
  SetCondition(std::move(made));
  const auto count = stream.ReadValue<int32_t>();
  for (int32_t i = 0; i < count; ++i) {
    const std::string actionClass = ReadString(stream);
    const TRRAvailableAction* action = FindActionClass(actionClass);
    if (!action) throw EKXException("Unbekannte Aktion " + actionClass);
    std::unique_ptr<TRRAction> made = action->Create();
    made->Read(stream);
    AddAction(std::move(made));
  }
}

void TRREvent::Write(TKXStream& stream) const {
  WriteString(stream, Name);
  stream.WriteValue(ID);
  stream.WriteValue<uint8_t>(Enabled ? 1 : 0);
  WriteString(stream, FCondition ? std::string(FCondition->ClassName()) : std::string());
  if (FCondition) FCondition->Write(stream);
  // Written as a 32-bit integer, the type Read expects before the actions.
  stream.WriteValue(ActionCount());
  for (const auto& action : FActions) {
    WriteString(stream, std::string(action->ClassName()));
    action->Write(stream);
  }
}

// --- manager

TRREventManager::TRREventManager(TRREntityManager* entities, uint32_t seed)
    : Entities(entities), FRandom(seed) {}

// The returned pointer stays valid while the list grows, since the list holds pointers to the
// events. An ID other than 0 is kept as it is.
TRREvent* TRREventManager::AddEvent(std::unique_ptr<TRREvent> event) {
  event->Manager = this;
  if (event->ID == 0) event->ID = NewEventID();
  FEvents.push_back(std::move(event));
  return FEvents.back().get();
}

// Destroys the event; a pointer that is not in the list changes nothing.
void TRREventManager::RemoveEvent(TRREvent* event) {
  std::erase_if(FEvents, [&](const auto& e) { return e.get() == event; });
}

TRREvent* TRREventManager::FindEvent(int32_t id) const {
  // 0 means no event, so it is never searched for.
  if (id == 0) return nullptr;
  for (const auto& event : FEvents)
    if (event->ID == id) return event.get();
  return nullptr;
}

int32_t TRREventManager::NewEventID() {
  std::uniform_int_distribution<int32_t> start(0, 0x7FFFFFFE);
  // The loop steps on before its first test: a start of 41 tries 42 first, and 43 if 42 is taken.
  int32_t id = start(FRandom);
  do {
    // Counting on wraps from the largest to the smallest value; 0 is skipped.
    id = id == INT32_MAX ? INT32_MIN : id + 1;
    if (id == 0) id = 1;
  } while (FindEvent(id));
  return id;
}

void TRREventManager::Fire(TRRConditionKind kind, int32_t entityID, int32_t argument) {
  // Only the outermost call resets the counter and the flag; nested calls share them, so the limit
  // covers the whole chain.
  if (FFireDepth == 0) {
    FFiredEvents = 0;
    LastFireCutOff = false;
  }
  // Calls at depths 0 to 31 run, so the 33rd nested call is the first to be turned away.
  if (FFireDepth >= MaxFireDepth) {
    LastFireCutOff = true;
    return;
  }
  ++FFireDepth;
  try {
    // Index-based: an action may add or remove events.
    for (size_t i = 0; i < FEvents.size(); ++i) {
      TRREvent* event = FEvents[i].get();
      TRRCondition* condition = event->Condition();
      // The kind must be compared here, because track conditions match on the ID alone and cannot
      // tell entering from leaving.
      if (!event->Enabled || !condition || condition->Kind != kind ||
          !condition->Matches(entityID, argument))
        continue;
      // The 1000th event still runs and the 1001st stops the loop. The count stays above the
      // limit, so the outer calls also stop at their next match.
      if (++FFiredEvents > MaxFiredEvents) {
        LastFireCutOff = true;
        break;
      }
      // Without an entity manager a matching event is counted, but its actions do not run.
      for (int32_t k = 0; k < event->ActionCount() && Entities; ++k)
        event->Action(k)->Execute(*Entities);
    }
  } catch (...) {
    // Without this step an exception would leave the depth above 0, and later reports would no
    // longer reset the counter.
    --FFireDepth;
    throw;
  }
  --FFireDepth;
}

// Run this once per renumbering: a second pass would take the new IDs for old ones and change or
// clear them.
void TRREventManager::RemapEntityIDs(const TRRIDTable& table) {
  for (const auto& event : FEvents) {
    if (event->Condition()) event->Condition()->RemapIDs(table);
    for (int32_t k = 0; k < event->ActionCount(); ++k) event->Action(k)->RemapIDs(table);
  }
}
