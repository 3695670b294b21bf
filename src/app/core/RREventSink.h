// What the entities report to a project's events and what the events steer in them. The events
// themselves live above the entity kinds; the kinds know only these interfaces.
#pragma once

#include <cstdint>

enum TRRConditionKind : uint8_t { ckSwitch = 0, ckTrackEnter = 1, ckTrackExit = 2 };

// Told of every switch change and of trains entering and leaving pieces.
class IRREventSink {
 public:
  virtual ~IRREventSink() = default;
  // entityID: the switch that changed, or the track piece owning the route entered or left;
  // argument: the switch's new route (unused for tracks).
  virtual void Fire(TRRConditionKind kind, int32_t entityID, int32_t argument) = 0;
};

// What actions need of the entities they steer; the track, signal and vehicle kinds implement it.
class IRRSwitchable {
 public:
  virtual ~IRRSwitchable() = default;
  virtual int32_t RouteCount() const = 0;
  virtual int32_t ActiveRouteIndex() const = 0;
  virtual void SetActiveRoute(int32_t index) = 0;
};
class IRRSignalControl {
 public:
  virtual ~IRRSignalControl() = default;
  virtual int32_t GetSignalState() const = 0;
  virtual void SetSignalState(int32_t state) = 0;
};
class IRRSpeedControl {
 public:
  virtual ~IRRSpeedControl() = default;
  virtual void SetTargetSpeed(float speed) = 0;
};
