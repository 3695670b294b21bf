// Track vehicles: locomotives and cars standing on track routes, running in real time, coupling
// by position, setting switches, turning wheels and bogies, sounding and reporting to the events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXMath.h"
#include "core/RREntityManager.h"
#include "operation/RREvents.h"
#include "scenery/RRModel.h"
#include "track/RRTrackRoute.h"

class IKXSound;
class TRRTrack;
class TRRTrackVehicle;

namespace RRMenuClass {
inline constexpr std::string_view TrackVehicle = "TTrackVehicleMenu";
}

// The user's sound switch and volume (0..100) as the vehicles of one manager play them: the
// project passes the settings on to its manager; a preview's manager keeps its own.
struct TRRSoundSettings : IRRManagerService {
  TRRSoundSettings() = default;
  explicit TRRSoundSettings(TRREntityManager&) {}
  bool Enabled = true;
  float Volume = 100;
};
TRRSoundSettings& SoundSettings(TRREntityManager& manager);

// The running sound's volume at a distance (cm) from the camera: silent from 200 cm on.
float RunningSoundVolume(float distance, float volume);

// A coupling point at one end of a vehicle.
struct TRRVehicleSocket {
  TRRTrackVehicle* Vehicle = nullptr;
  int32_t Side = 0;  // 0 front, 1 back
  float Offset = 0;  // from the vehicle's centre along the track, model units
  // Where the coupling stands on the routes, facing away from its vehicle.
  TRoutePosition TrackPosition() const;
  TRRVehicleSocket& Other() const;
};

class TRRTrackVehicle : public TRRModel, public IRRSpeedControl {
 public:
  TRRTrackVehicle(TKXNode* parent, int32_t id, TRREntityManager* manager,
                  const TRREntityDescription* description);
  ~TRRTrackVehicle() override;

  void Animate(bool animationsOn, float elapsedSeconds) override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  bool FindSnap(bool& found, TVector3& position, TQuaternion& rotation) override;
  // Searches the track again where the user put the vehicle and couples to a car in reach.
  void TransformFinished() override;

  // The route the vehicle stands on; searched near it when the stored place is gone.
  TRRTrackRoute* CurrentRoute();
  // The nearest route within factor (× gauge) of the vehicle's centre, and s on it.
  TRRTrackRoute* FindNearestRoute(float factor, float& s);
  // Puts the vehicle onto its route: scale, pose along the rails, bogies turned to theirs.
  void PlaceOnTrack();

  void SetTargetSpeed(float speed) override;
  void Stop();
  void Reverse();
  void SetSoundEnabled(bool on);

  // Moves the vehicle's whole train by distance (positive: the way the vehicle faces); the
  // excluded coupling does not join the train.
  void Move(const TRRVehicleSocket* excluded, float distance);
  // Moves this vehicle alone; false (not moved) when the step would leave the track.
  bool MoveOnTrack(float distance);
  // The gap from this vehicle's side to the facing coupling of other along the routes.
  bool GapTo(int32_t side, TRRTrackVehicle& other, float max, float& gap,
             TRRVehicleSocket*& otherSocket);
  // The nearest coupling of another vehicle within tolerance of this side (gap may be negative).
  bool FindCoupled(int32_t side, float tolerance, float& gap, TRRVehicleSocket*& socket);

  TRRVehicleSocket& Socket(int32_t side) { return side == 0 ? FrontCoupling : BackCoupling; }
  float Scale() const { return WorldScale.x; }
  // The model's length axis in the world, normalised.
  TVector3 Facing() const;

  TKXSceneNode* Bogies[2] = {nullptr, nullptr};
  std::vector<TKXNode*> WheelNodes;
  TVector3 Centre{};
  float HalfLength = 0;
  TKXNode* LightNodes[2] = {nullptr, nullptr};
  TQuaternion ModelAlign;
  TQuaternion LastRotation = IdentityQuaternion();
  int32_t TrackID = 0;
  int32_t RouteIndex = 0;
  float RoutePosition = 0;
  uint8_t RouteDirection = 0;
  bool HasEngine = false;
  bool ChangeDirection = true;
  bool UnlockSwitchs = true;
  float TargetSpeed = 0;
  float CurrentSpeed = 0;
  std::string SoundFilename;
  bool SoundEnabled = false;
  std::shared_ptr<IKXSound> Sound;
  TRRVehicleSocket FrontCoupling;
  TRRVehicleSocket BackCoupling;

 protected:
  void WriteKindProperties(TRREntityDescription& description) const override;

 private:
  void TakeGeometry();
  TRRTrack* TrackByID(int32_t id) const;
  // The world point of the model's centre.
  TVector3 WorldCentre() const;
  void Report(TRRConditionKind kind, TRRTrackRoute* route);
};
