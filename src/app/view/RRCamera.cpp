// Camera entities and switching the active camera.
#include "view/RRCamera.h"

#include <algorithm>
#include <cmath>

#include "KXCamera.h"
#include "KXNode.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"

namespace {

// Builds camera entities from their descriptions, writes them back and passes the active role
// between cameras. ActivateCamera drives the switch: SetActive frees or makes the controllers of
// the old and the new camera, then the manager is told. A ride takes two steps: SetLink only
// records the carrier's ID and marks the pose as pending; the next Animate measures the relative
// pose, and later frames apply it again.
constexpr float QuarterTurn = 1.5707963f;

bool IsTopView(uint8_t type) {
  return type == RRCameraType::Plan || type == RRCameraType::Drawing;
}

}  // namespace

TRRCamera::TRRCamera(TKXNode* parent, int32_t id, TRREntityManager* manager,
                     const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Camera, parent, id, manager, description) {
  // The camera model is built at ten times its size.
  if (ModelNode) ModelNode->SetScale({0.1f, 0.1f, 0.1f});
  // Without a description the field defaults stand: a user camera, unlinked and inactive.
  if (description) {
    // An unknown type would leave a camera nobody can steer or delete sensibly: a user camera.
    if (const auto* type = description->Find<TRREntityIntegerProperty>("CameraType"))
      if (type->Value() >= 0 && type->Value() <= RRCameraType::Last)
        CameraType = static_cast<uint8_t>(type->Value());
    // A negative ID counts as no link. The relative pose is not stored, so a loaded link starts
    // out pending and is measured at the first ride.
    if (const auto* link = description->Find<TRREntityIDRefProperty>("LinkID")) {
      LinkID = std::max(link->Value(), 0);
      LinkPending = LinkID != 0;
    }
    // Restores the flag alone; the controller and the manager's active camera come from
    // ActivateCamera.
    if (const auto* active = description->Find<TRREntityBooleanProperty>("ActiveCamera"))
      IsActive = active->Value();
  }
  Camera = new TKXCamera(this);
  if (IsTopView(CameraType))
    Camera->SetOrthographic(RRCameraProjection::NearPlane, RRCameraProjection::FarPlane,
                            RRCameraProjection::OrthoHeight);
  else
    Camera->SetPerspective(RRCameraProjection::FieldOfView, RRCameraProjection::NearPlane,
                           RRCameraProjection::FarPlane);
  // Damaged data: a camera somewhere undefined would show nothing and could not be steered back.
  if (!std::isfinite(Position.x) || !std::isfinite(Position.y) || !std::isfinite(Position.z))
    SetPosition({0, 300, 0});
  SetVisible(CameraType == RRCameraType::User);
  if (Manager) Manager->Host().CamerasChanged();
}

TRRCamera::~TRRCamera() {
  // The controller refers to this camera: it goes first.
  Controller.reset();
  if (!Manager) return;
  // Belongs in this destructor body: the dynamic_cast in ActivateCamera recognises the object only
  // while it is still a TRRCamera.
  if (Manager->ActiveCamera == this) ActivateCamera(*Manager, nullptr);
  // The list the main window reads must not show a camera that is going.
  Manager->Cameras.Remove(this);
  Manager->Host().CamerasChanged();
}

std::unique_ptr<TRREntityDescription> TRRCamera::CreateDescription() const {
  return TRRModel::CreateDescription();
}

// The names must match those the constructor looks up, or the values are lost on loading.
void TRRCamera::WriteKindProperties(TRREntityDescription& description) const {
  description.Add<TRREntityIntegerProperty>("CameraType", CameraType);
  description.Add<TRREntityBooleanProperty>("ActiveCamera", IsActive);
  description.Add<TRREntityIDRefProperty>("LinkID", LinkID);
}

bool TRRCamera::CanDelete(std::string& message) {
  if (CameraType != RRCameraType::User) {
    message = RRCameraText::CannotDelete;
    return false;
  }
  message.clear();
  return true;
}

bool TRRCamera::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::Camera;
    return true;
  }
  if (index == 1) {
    menuClass = RRMenuClass::Transformation;
    return true;
  }
  return false;
}

// The node update comes first because the view height is read from WorldPosition: a camera at y =
// 300 shows a height of 300.
bool TRRCamera::Update(bool force) {
  const bool changed = TRRModel::Update(force);
  // A top view shows as much ground as it is high: its height is its zoom.
  if (Camera && IsTopView(CameraType)) Camera->SetOrthoHeight(WorldPosition.y);
  return changed;
}

void TRRCamera::Animate(bool animationsOn, float elapsedSeconds) {
  TRRModel::Animate(animationsOn, elapsedSeconds);
  if (LinkID == 0 || !Manager) return;
  // Looked up by ID in each frame: if the carrier is not found, the camera stays where it is and
  // keeps its LinkID.
  TRREntity* carrier = Manager->EntityByID(LinkID);
  if (!carrier) return;
  // A carrier that moves with the camera would chase it further every frame.
  for (const TKXNode* node = carrier; node; node = node->Parent)
    if (node == this) return;
  // The carrier's pose must be current before it is read, or the camera would trail behind it.
  carrier->Update(false);
  if (LinkPending) {
    LinkOffset = D3DXVec3TransformNormal(WorldPosition - carrier->WorldPosition,
                                         carrier->InverseWorldMatrix);
    // The camera's orientation in the carrier's axes: world = relative, then the carrier's.
    LinkRotation = D3DXQuaternionNormalize(
        D3DXQuaternionMultiply(WorldOrientation, D3DXQuaternionInverse(carrier->WorldOrientation)));
    LinkPending = false;
  }
  // D3DXVec3TransformNormal turns and scales but does not shift, so the carrier's position is
  // added. For an unturned, unscaled carrier at (100, 0, 0) and a camera at (100, 50, 0) the
  // offset is (0, 50, 0); once the carrier is at (120, 0, 0), the camera goes to (120, 50, 0).
  SetWorldPosition(carrier->WorldPosition +
                   D3DXVec3TransformNormal(LinkOffset, carrier->WorldMatrix));
  SetWorldOrientation(
      D3DXQuaternionNormalize(D3DXQuaternionMultiply(LinkRotation, carrier->WorldOrientation)));
  Update(false);
}

void TRRCamera::FrameEntity(TRREntity& target) {
  // Updating from the root brings both the target's box and this camera's matrix up to date,
  // wherever the two hang in the tree.
  TKXNode* top = this;
  while (top->Parent) top = top->Parent;
  top->Update(false);
  if (target.WorldBounds.Empty) return;
  TVector3 low = target.WorldBounds.Corners[0], high = low;
  for (const TVector3& c : target.WorldBounds.Corners) {
    low = {std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z)};
    high = {std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z)};
  }
  const TVector3 centre = (low + high) * 0.5f;
  const TVector3 axis = D3DXVec3Normalize(D3DXVec3TransformNormal({0, 0, 1}, WorldMatrix));
  if (Length(axis) < 0.5f) return;  // a degenerate pose has no viewing axis
  // A box from (0, 0, 0) to (3, 4, 0) has the diagonal 5, so a camera looking along +z ends up at
  // (1.5, 2, -10).
  SetWorldPosition(centre - axis * (2 * Length(high - low)));
  Update(false);
}

// Keeps the ID, not the pointer. Linking to the same carrier again also measures the pose anew.
void TRRCamera::SetLink(TRREntity* carrier) {
  LinkID = carrier ? carrier->ID : 0;
  LinkPending = LinkID != 0;
}

// Activating an active camera again replaces its controller, which drops any drag in progress. The
// manager is not told here; switching goes through ActivateCamera.
void TRRCamera::SetActive(bool flag) {
  Controller.reset();
  IsActive = flag;
  if (!flag) return;
  if (CameraType == RRCameraType::Free)
    Controller = std::make_unique<TRRFreeCameraModifier>(this);
  else if (IsTopView(CameraType))
    Controller = std::make_unique<TRR2DCameraModifier>(this);
}

void TRRCamera::SetFieldOfView(float radians) {
  // std::clamp would let NaN through, so the old angle is kept instead.
  if (!std::isfinite(radians)) return;
  Camera->SetFieldOfView(
      std::clamp(radians, RRCameraProjection::MinFieldOfView, RRCameraProjection::MaxFieldOfView));
}

std::unique_ptr<TRREntityDescription> DescribePredefinedCamera(uint8_t type) {
  std::string_view name;
  switch (type) {
    case RRCameraType::Free:
      name = RRCameraName::Free;
      break;
    case RRCameraType::Plan:
      name = RRCameraName::Plan;
      break;
    case RRCameraType::Drawing:
      name = RRCameraName::Drawing;
      break;
    default:
      return nullptr;
  }
  auto description =
      std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Camera));
  description->Add<TRREntityIDProperty>("ID", 0);
  description->Add<TRREntityStringProperty>("Name", std::string(name));
  description->Add<TRREntityIntegerProperty>("CameraType", type);
  description->Add<TRREntityStringProperty>("ModelName", std::string(CameraModelFile));
  if (type == RRCameraType::Free) {
    description->Add<TRREntityQuaternionProperty>(
        "Rotation", D3DXQuaternionRotationAxis({1, 0, 0}, QuarterTurn / 2));
  } else {
    description->Add<TRREntityVector3Property>("Position", TVector3{0, 300, 0});
    description->Add<TRREntityQuaternionProperty>(
        "Rotation", D3DXQuaternionRotationAxis({1, 0, 0}, QuarterTurn));
  }
  return description;
}

void ActivateCamera(TRREntityManager& manager, TRRCamera* camera) {
  // Activating the current camera again skips the switch-off, but SetActive(true) still rebuilds
  // its controller.
  if (auto* previous = dynamic_cast<TRRCamera*>(manager.ActiveCamera))
    if (previous != camera) previous->SetActive(false);
  if (camera) camera->SetActive(true);
  manager.SetActiveCamera(camera);
  manager.SetDrawingMode(camera && camera->CameraType == RRCameraType::Drawing);
}
