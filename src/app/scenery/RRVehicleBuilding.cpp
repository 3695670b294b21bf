// Engine sheds: halls, joints, layout and doors.
#include "scenery/RRVehicleBuilding.h"

#include <cmath>
#include <exception>
#include <span>

#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "scenery/RRModel.h"

namespace {

// Where a hall meets its neighbour, in hall space; the mirrored point is the other corner.
constexpr TVector3 ConnectionPoint{-12.49f, 0, 4.62f};

// The search ignores case, so a node named "DoorAnim1" matches as well as "ANIM_1". The cast to
// unsigned char matters because toupper is undefined for negative char values.
bool HasAnim(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("ANIM") != std::string::npos;
}

}  // namespace

TRRVehicleSubBuilding::TRRVehicleSubBuilding(TKXNode* building, TKXResourceManager& resources,
                                             const std::string& model)
    : TKXSceneNode("", building) {
  std::vector<std::shared_ptr<IKXAnimation>> animations;
  TKXSceneNode* self = this;
  LoadModelFile(resources, model, self, &animations);
  // A model without animations leaves AnimationController null, which Animate checks for. Only the
  // first animation is bound, so any others in the model stay unused.
  if (!animations.empty()) {
    AnimationController = std::make_unique<TKXAnimationController>();
    AnimationController->Bind(animations.front(), this);
    // Twenty frames at 0.025 s each come to 0.5 s. Looping is off because Animate runs the time
    // forwards and backwards between two ends and stops there.
    AnimationController->SetEndFrame(20);
    AnimationController->SetSecondsPerFrame(0.025f);
    AnimationController->Looping = false;
  }
  // The door boxes are taken in hall space from the posed model: the hall's subtree alone
  // decides them.
  Update(false);
  // A std::function, since the lambda has to call itself. The walk does not enter a node that
  // matched, so a match nested below another one gets no box of its own.
  std::function<void(TKXNode&)> collect = [&](TKXNode& node) {
    for (int32_t i = 0; i < node.ChildCount(); ++i) {
      TKXNode& child = *node.Child(i);
      if (HasAnim(child.Name)) {
        TKXBoundingBox box;
        SetFromMinMax(box, {-8, -3.5f, -1.5f}, {8, 3.5f, 1.5f});
        // Out of the node's space into the world, then back into the hall's. Kept that way, the
        // box stays right when SetBendAngle moves the hall later, and the door's own movement does
        // not shift it.
        box = Transform(Transform(box, child.WorldMatrix), InverseWorldMatrix);
        AnimBoxes.push_back({&child, box, {}});
        continue;
      }
      collect(child);
    }
  };
  collect(*this);
}

// One flag serves the whole hall: a vehicle at any door opens them all, and Vacant returns to true
// only when no vehicle touches a box. A hall without door boxes is therefore always vacant.
void TRRVehicleSubBuilding::TestDoors(const TKXArray<TRREntity>& vehicles) {
  // The volumes are rebuilt first, from the current WorldMatrix, so that the vehicle loop can use
  // them as they are.
  for (TDoorBox& door : AnimBoxes) {
    const TKXBoundingBox world = Transform(door.Box, WorldMatrix);
    door.Volume = FrustumFromCorners(std::span<const TVector3, 8>(world.Corners, 8));
  }
  for (int32_t i = 0; i < vehicles.Count; ++i) {
    const TKXBoundingBox box = WorldBoxOf(*vehicles.Items[i]);
    if (box.Empty) continue;
    for (const TDoorBox& door : AnimBoxes)
      if (FrustumIntersectsBox(door.Volume, box)) {
        Vacant = false;
        return;
      }
  }
  Vacant = true;
}

TRRVehicleBuilding::TRRVehicleBuilding(TKXNode* parent, int32_t id, TRREntityManager* manager,
                                       const TRREntityDescription* description)
    : TRREntity(FindEntityClass(RREntityClassName::VehicleBuilding), parent, id, manager,
                description) {
  // A stored count of 0 or -3 becomes 1; without the property the field's default stays.
  if (description)
    if (const auto* count = description->Find<TRREntityIntegerProperty>("SubBuildingCount"))
      StoredCount = std::max(count->Value(), 1);
  if (description) {
    if (const auto* p = description->Find<TRREntityStringProperty>("ModelName"))
      ModelName = p->Value();
    if (const auto* p = description->Find<TRREntityStringProperty>("ModelName2"))
      ModelName2 = p->Value();
  }
  TKXResourceManager* resources = manager ? manager->ContentResources() : nullptr;
  // Halls are as many as asked for even when few are wanted: a huge stored count is damage.
  const int32_t count = std::min(StoredCount, 64);
  if (resources && !ModelName.empty()) try {
      for (int32_t i = 0; i < count; ++i)
        SubBuildings.push_back(new TRRVehicleSubBuilding(this, *resources, ModelName));
      // Joints sit between neighbours, so 3 halls get 2 joints. Each is listed before its model
      // loads, so that the handler below also deletes the one whose loading failed.
      if (!ModelName2.empty())
        for (int32_t i = 0; i + 1 < count; ++i) {
          auto* joint = new TKXSceneNode("", this);
          JointNodes.push_back(joint);
          LoadModelFile(*resources, ModelName2, joint, nullptr);
        }
    } catch (const std::exception& error) {
      // The shed stands without its look and keeps its values for saving.
      ContentError = error.what();
      // All or nothing: a failure at any hall or joint drops those already built, and the empty
      // lists make SetBendAngle and Animate pass over them.
      for (TKXNode* node : SubBuildings) delete node;
      for (TKXNode* node : JointNodes) delete node;
      SubBuildings.clear();
      JointNodes.clear();
    }
  const auto* bend =
      description ? description->Find<TRREntitySingleProperty>("BendAngle") : nullptr;
  // BendAngle still holds -1 here, so the default angle or a stored 0 counts as a change and the
  // first layout is done.
  SetBendAngle(bend ? bend->Value() : DefaultBendAngle);
}

void TRRVehicleBuilding::SetBendAngle(float angle) {
  if (angle == BendAngle) return;
  BendAngle = angle;
  const TVector3 mirrored{ConnectionPoint.x, ConnectionPoint.y, -ConnectionPoint.z};
  // Hall 0 stays unturned at the origin and each later one hangs on the hall before it, so the
  // order must be ascending. The Update calls bring the matrices up to date before TransformPoint
  // reads them.
  for (size_t i = 0; i < SubBuildings.size(); ++i) {
    TRRVehicleSubBuilding& hall = *SubBuildings[i];
    hall.ResetPosition();
    hall.ResetOrientation();
    hall.Update(true);
    if (i == 0) continue;
    // The turn is absolute, not added to the previous hall's: at 25° per hall, hall 2 stands at
    // -50°.
    hall.SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, -static_cast<float>(i) * BendAngle));
    hall.Update(true);
    const TVector3 a = SubBuildings[i - 1]->TransformPoint(ConnectionPoint, tsParent);
    const TVector3 b = hall.TransformPoint(mirrored, tsParent);
    // Brings the mirrored corner onto the previous hall's connection point. With angle 0, hall 1
    // moves by 4.62 - (-4.62) = 9.24 along z.
    hall.Translate(a - b, tsParent);
    hall.Update(true);
  }
  for (size_t i = 0; i < JointNodes.size() && i + 1 < SubBuildings.size(); ++i) {
    TKXSceneNode& joint = *JointNodes[i];
    joint.ResetPosition();
    joint.ResetOrientation();
    joint.Update(true);
    // The wedge widens with the bend: 25° is 0.436 rad, giving a z scale of about 0.873. The joint
    // is turned halfway between its two halls, so joint 1 stands at -37.5°, between -25° and -50°.
    joint.SetScale({1, 1, 2 * BendAngle});
    joint.Rotate(D3DXQuaternionRotationAxis({0, 1, 0},
                                            -static_cast<float>(i) * BendAngle - 0.5f * BendAngle),
                 tsParent);
    joint.Update(true);
    // Subtracting the present position makes this an absolute placement on the seam, whatever the
    // steps above left there.
    joint.Translate(SubBuildings[i]->TransformPoint(ConnectionPoint, tsParent) - joint.Position,
                    tsParent);
    joint.Update(true);
  }
  Update(false);
  if (!LocalBounds.Empty) Pivot = LocalBounds.Center;
}

void TRRVehicleBuilding::Animate(bool animationsOn, float elapsedSeconds) {
  TRREntity::Animate(animationsOn, elapsedSeconds);
  if (!animationsOn) return;
  if (Manager) {
    IRREntityManagerHost& host = Manager->Host();
    const int64_t now = host.FrameCount();
    // NextCheck starts at -1, so a first count of 0 already tests. With a frequency of 60, a test
    // at count 100 sets 106 and the next one runs at 107; in between the doors follow the last
    // Vacant.
    if (now > NextCheck) {
      for (TRRVehicleSubBuilding* hall : SubBuildings) hall->TestDoors(Manager->Vehicles);
      NextCheck = now + static_cast<int64_t>(
                            std::nearbyint(static_cast<double>(host.FrameFrequency()) * 0.1));
    }
  }
  for (TRRVehicleSubBuilding* hall : SubBuildings) {
    TKXAnimationController* doors = hall->AnimationController.get();
    if (!doors) continue;
    // A change of Vacant halfway reverses the doors from where they are, without a jump.
    if (!hall->Vacant && doors->CurrentTime < doors->Duration)
      doors->Advance(elapsedSeconds);
    else if (hall->Vacant && doors->CurrentTime > 0)
      doors->Advance(-elapsedSeconds);
  }
}

std::unique_ptr<TRREntityDescription> TRRVehicleBuilding::CreateDescription() const {
  auto description = std::make_unique<TRREntityDescription>(EntityClass());
  WriteCommonProperties(*description);
  // The halls that stand are counted, so a stored 100 is written as 64 once they are built, but as
  // 100 when none could be.
  description->Add<TRREntityIntegerProperty>(
      "SubBuildingCount", SubBuildings.empty() ? StoredCount : SubBuildingCount());
  description->Add<TRREntityStringProperty>("ModelName", ModelName);
  description->Add<TRREntityStringProperty>("ModelName2", ModelName2);
  description->Add<TRREntitySingleProperty>("BendAngle", BendAngle);
  WriteChildDescriptions(*description);
  return description;
}

// Any index other than 0 and 1 returns false and leaves menuClass untouched.
bool TRRVehicleBuilding::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::VehicleBuilding;
    return true;
  }
  if (index == 1) {
    menuClass = RRMenuClass::Transformation;
    return true;
  }
  return false;
}
