// Model entities: a scenery object showing a model file, with its animation and its flat look in
// the technical drawing; vegetation and level-crossing barriers as its simplest kinds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXAnimation.h"
#include "KXBoundingGeometry.h"
#include "KXMath.h"
#include "core/RREntity.h"

class IKXMaterial;
class TKXEffectParameterSource;
class TKXMaterial;
class TKXResourceManager;
class TKXSceneNode;
class TKXRenderPrimitive;

namespace RRModelContent {
inline constexpr std::string_view CADEffect = "Game:\\Effekte\\StandardCAD.fx";
}  // namespace RRModelContent

namespace RRMenuClass {
inline constexpr std::string_view Model = "TModelMenu";
inline constexpr std::string_view Light = "TLightMenu";
inline constexpr std::string_view VehicleBuilding = "TVehicleBuildingMenu";
inline constexpr std::string_view Primitive = "TPrimitiveMenu";
}  // namespace RRMenuClass

// The flat colours of the technical drawing, by drawing colour index.
inline constexpr int32_t CADTypeCount = 12;
inline constexpr int32_t DefaultCADType = 4;
extern const std::array<TVector3, CADTypeCount> CADColors;

// A uniform random number in [0, 1) for the model kinds' own variety (animation pace, tree size).
float ModelRandom();

// Loads a model file into node (null: a new unnamed node without parent) through the resources;
// hands back the node and the model's animations. Raises the loader's exception on failure and
// then frees a node it made.
TKXSceneNode* LoadModelFile(TKXResourceManager& resources, const std::string& path,
                            TKXSceneNode* node,
                            std::vector<std::shared_ptr<IKXAnimation>>* animations);

// The model files a description and its children name for LoadModelFile ("ModelName",
// "ModelName2" as plain texts), appended to files: what their entities will load. Safe on any
// thread: it only reads the description.
void CollectModelFiles(const TRREntityDescription& description, std::vector<std::string>& files);

class TRRModel : public TRREntity {
 public:
  // The plain catalog model.
  TRRModel(TKXNode* parent, int32_t id, TRREntityManager* manager,
           const TRREntityDescription* description);
  ~TRRModel() override;

  void UpdateDrawingMode(bool drawingMode) override;
  void Animate(bool animationsOn, float elapsedSeconds) override;
  std::unique_ptr<TRREntityDescription> CreateDescription() const override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;

  void SetCADType(int32_t value);

  std::string ModelName;
  TKXSceneNode* ModelNode = nullptr;  // a child node; none without a model
  // The sub-entity materials while the drawing look is on, in walk order.
  std::unique_ptr<std::vector<std::shared_ptr<IKXMaterial>>> SavedMaterials;
  // Made when the drawing look first comes on: most layouts are never shown in it, and making
  // one material per model cost a good part of opening a large layout.
  std::shared_ptr<TKXMaterial> CADMaterial;
  TKXEffectParameterSource* CADColor = nullptr;  // "Color" of CADMaterial
  uint8_t CADType = DefaultCADType;
  bool AnimationEnabled() const { return FEnableAnimation; }
  // The model page's "Animation" box; the open pages hear of a change.
  void SetEnableAnimation(bool flag);
  bool HasAnimation = false;
  std::unique_ptr<TKXAnimationController> AnimationController;
  // Why the model could not be loaded; the entity then stands without it and keeps its values.
  std::string ContentError;

 protected:
  bool FEnableAnimation = true;
  bool FCADMaterialTried = false;

  // When the placed model's world values and bounds are worked out. Deferred: by the next update
  // of an ancestor when one is still to be updated (that update recomputes the whole subtree:
  // a layout being opened updates its scene once at the end); for a kind whose constructor
  // reads none of them.
  enum class TModelUpdate { AtOnce, Deferred };
  // For the kinds: the entity registered under their own class.
  TRRModel(std::string_view className, TKXNode* parent, int32_t id, TRREntityManager* manager,
           const TRREntityDescription* description, TModelUpdate update = TModelUpdate::AtOnce);
  // Properties the kind writes after the model's own ("ModelName", "EnableAnimation",
  // "CADType").
  virtual void WriteKindProperties(TRREntityDescription& /*description*/) const {}

 private:
  void CreateModel(const TRREntityDescription* description, TModelUpdate update);
  // CADMaterial and CADColor; tried once.
  void MakeCADMaterial();
  // Every sub-entity of the subtree: the node's own objects first, then the children in order.
  void VisitSubEntities(const std::function<void(TKXRenderPrimitive&)>& visit);
};

class TRRVegetation : public TRRModel {
 public:
  TRRVegetation(TKXNode* parent, int32_t id, TRREntityManager* manager,
                const TRREntityDescription* description);
  float ScaleSeed = 1;  // uniform scale of the model node, kept so a reloaded tree keeps its size

 protected:
  void WriteKindProperties(TRREntityDescription& description) const override;
};

// A level-crossing barrier: closes while a vehicle stands in its detection box.
class TRRBarrier : public TRRModel {
 public:
  TRRBarrier(TKXNode* parent, int32_t id, TRREntityManager* manager,
             const TRREntityDescription* description);
  void Animate(bool animationsOn, float elapsedSeconds) override;
  // Whether a vehicle of the manager touches the detection box; sets Occupied.
  void TestOccupancy();

  bool Occupied = false;
  TKXBoundingBox DetectionBox;  // the barrier's own space
  int64_t NextCheck = -1;       // frame timer count of the next test
};

// The box of an entity's node (its LocalBounds' corners 0 and 6) in world space.
TKXBoundingBox WorldBoxOf(const TRREntity& entity);
