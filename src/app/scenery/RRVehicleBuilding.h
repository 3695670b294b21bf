// The engine shed: a chain of equal halls, bent against each other, whose doors open while a
// vehicle is near them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXAnimation.h"
#include "KXBoundingGeometry.h"
#include "KXNode.h"
#include "core/RREntity.h"

// One hall: the model's root node, with its door animation and door boxes.
class TRRVehicleSubBuilding : public TKXSceneNode {
 public:
  // Loads the hall model into this node; raises the loader's error.
  TRRVehicleSubBuilding(TKXNode* building, TKXResourceManager& resources, const std::string& model);
  // Clears Vacant when a vehicle of the list touches any door box.
  void TestDoors(const TKXArray<TRREntity>& vehicles);

  struct TDoorBox {
    TKXNode* Node;
    TKXBoundingBox Box;  // in the hall's space
    TKXFrustum Volume;   // in world space, rebuilt at each test
  };
  std::unique_ptr<TKXAnimationController> AnimationController;
  bool Vacant = true;
  std::vector<TDoorBox> AnimBoxes;
};

class TRRVehicleBuilding : public TRREntity {
 public:
  TRRVehicleBuilding(TKXNode* parent, int32_t id, TRREntityManager* manager,
                     const TRREntityDescription* description);

  void Animate(bool animationsOn, float elapsedSeconds) override;
  std::unique_ptr<TRREntityDescription> CreateDescription() const override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;

  int32_t SubBuildingCount() const { return static_cast<int32_t>(SubBuildings.size()); }
  // Lays the halls out in a chain bent by angle per hall, the joints filling the seams.
  void SetBendAngle(float angle);

  static constexpr float DefaultBendAngle = 0.43633232f;  // 25°
  std::string ModelName;
  std::string ModelName2;
  std::vector<TRRVehicleSubBuilding*> SubBuildings;  // child nodes
  std::vector<TKXSceneNode*> JointNodes;             // child nodes, one fewer than halls
  float BendAngle = -1;
  int32_t StoredCount = 1;  // halls asked for, kept for saving when the model is missing
  int64_t NextCheck = -1;
  std::string ContentError;
};
