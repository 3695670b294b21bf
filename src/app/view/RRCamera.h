// Camera entities: the three predefined cameras of every project and the user's cameras, which
// can ride on a carrier; switching the active camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "KXMath.h"
#include "scenery/RRModel.h"
#include "view/RRCameraModifier.h"

class TKXCamera;

namespace RRCameraType {
inline constexpr uint8_t User = 0;     // a placed camera model; no controller
inline constexpr uint8_t Free = 1;     // the free perspective camera
inline constexpr uint8_t Plan = 2;     // the top view
inline constexpr uint8_t Drawing = 3;  // the top view of the technical drawing
inline constexpr uint8_t Last = Drawing;
}  // namespace RRCameraType

// Names of the predefined cameras.
namespace RRCameraName {
inline constexpr std::string_view Free = "Freie Kamera";
inline constexpr std::string_view Plan = "2D-Kamera";
inline constexpr std::string_view Drawing = "2D-Kamera (technische Zeichnung)";
}  // namespace RRCameraName

namespace RRCameraText {
inline constexpr std::string_view CannotDelete =
    "Vordefinierte Kameras können nicht entfernt werden.";
}  // namespace RRCameraText

namespace RRMenuClass {
inline constexpr std::string_view Camera = "TCameraMenu";
}  // namespace RRMenuClass

inline constexpr std::string_view CameraModelFile = "Game:\\Modelle\\Kamera.kxmodel";

// Projection of a new camera (cm, radians).
namespace RRCameraProjection {
inline constexpr float FieldOfView = 0.5235988f;  // 30 degrees
inline constexpr float NearPlane = 1;
inline constexpr float FarPlane = 5000;
inline constexpr float OrthoHeight = 200;  // before the first update sets the camera's height
// The camera page's field-of-view bar spans 10 to 90 degrees.
inline constexpr float MinFieldOfView = 0.1745329f;
inline constexpr float MaxFieldOfView = 1.5707963f;
}  // namespace RRCameraProjection

class TRRCamera : public TRRModel {
 public:
  TRRCamera(TKXNode* parent, int32_t id, TRREntityManager* manager,
            const TRREntityDescription* description);
  // The active camera leaves the manager without one; the host hears that the cameras changed.
  ~TRRCamera() override;

  // The model's properties, then "CameraType", "ActiveCamera" and "LinkID".
  std::unique_ptr<TRREntityDescription> CreateDescription() const override;
  // The predefined cameras refuse.
  bool CanDelete(std::string& message) override;
  // Page 0 is the camera page, page 1 the transformation page.
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  // The node update; a top-view camera's view height then follows its height.
  bool Update(bool force) override;
  // The model's animation, then riding on the carrier.
  void Animate(bool animationsOn, float elapsedSeconds) override;
  bool IsSystemEntity() const override { return CameraType != RRCameraType::User; }
  TRREntityModifier* CameraController() const override { return Controller.get(); }

  // Moves the camera along its viewing axis so that it looks at the centre of the target's world
  // box from twice the box's diagonal; the orientation stays.
  void FrameEntity(TRREntity& target);
  // Rides on carrier from now on (null: on nothing); the relative pose is taken at the next frame.
  void SetLink(TRREntity* carrier);
  // Frees the controller, stores the flag and, when activating, makes the controller of the type.
  void SetActive(bool flag);
  void SetFieldOfView(float radians);

  uint8_t CameraType = RRCameraType::User;
  TKXCamera* Camera = nullptr;  // a scene object of this node, owned by it
  int32_t LinkID = 0;           // the carrier, 0 = none
  bool LinkPending = false;     // the relative pose is taken anew at the next frame
  TVector3 LinkOffset{};        // in the carrier's axes
  TQuaternion LinkRotation = IdentityQuaternion();
  bool IsActive = false;
  std::unique_ptr<TRREntityModifier> Controller;  // while active, for types 1 to 3

 protected:
  void WriteKindProperties(TRREntityDescription& description) const override;
};

// The description of a predefined camera for a new project (null for another type): class, ID 0
// (to be renumbered), name, type and model; the free camera looks down by an eighth turn about x
// (already in the description: the caller does not turn it again, it only frames the plate and
// steps it forward), the top views stand at (0, 300, 0) looking straight down.
std::unique_ptr<TRREntityDescription> DescribePredefinedCamera(uint8_t type);

// Makes camera the active one (null: none): the previous one loses its controller, the new one
// gets its own, the manager looks through it and the drawing mode is on exactly for the drawing
// camera. The caller points its viewport at camera->Camera.
void ActivateCamera(TRREntityManager& manager, TRRCamera* camera);
