// What runs a layout on in simulated time share: a frame clock that moves only when told, and an
// event sink that counts the events that fired before handing each report to the project.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "KXTimer.h"
#include "core/RREventSink.h"
#include "operation/RREvents.h"

// A clock that moves on only when told, for the project's frame timer.
struct TSimulatedClock {
  int64_t Nanoseconds = 0;
  TKXTimerSource Source() {
    TKXTimerSource source;
    source.Frequency = 1000000000;
    source.Counter = [this] { return Nanoseconds; };
    source.Milliseconds = [this] { return static_cast<uint32_t>(Nanoseconds / 1000000); };
    return source;
  }
};

// Passes every report on to the project's events and counts, per event, how often its condition
// matched while it was enabled: the events that fired.
class TCountingSink : public IRREventSink {
 public:
  explicit TCountingSink(TRREventManager& events) : FEvents(events) {}
  void Fire(TRRConditionKind kind, int32_t entityID, int32_t argument) override {
    ++Reports;
    for (int32_t i = 0; i < FEvents.Count(); ++i) {
      const TRREvent& event = *FEvents.Event(i);
      if (event.Enabled && event.Condition() && event.Condition()->Kind == kind &&
          event.Condition()->Matches(entityID, argument)) {
        ++Fired[event.Name];
        ++FiredInAll;
      }
    }
    FEvents.Fire(kind, entityID, argument);
  }
  std::map<std::string, int> Fired;
  int64_t FiredInAll = 0;
  int64_t Reports = 0;

 private:
  TRREventManager& FEvents;
};
