// Model entities, vegetation and barriers.
#include "scenery/RRModel.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <span>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXModelSerializer.h"
#include "KXNode.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "core/RRPropertyPages.h"
#include "scenery/RRSceneryResources.h"

// UpdateDrawingMode reads this table with CADType and copies one entry of three floats. SetCADType
// and CreateModel keep that index within 0 to 11; the default 4 is white, and vegetation picks 9,
// a green.
const std::array<TVector3, CADTypeCount> CADColors = {{{1, 1, 1},
                                                       {1, 1, 1},
                                                       {0.4f, 0.6f, 1},
                                                       {0.1f, 0.3f, 1},
                                                       {1, 1, 1},
                                                       {0, 0, 0.5f},
                                                       {0.6f, 0, 0},
                                                       {0.5f, 0.5f, 0.5f},
                                                       {0.5f, 0.8f, 0.8f},
                                                       {0, 0.6f, 0},
                                                       {1, 1, 0},
                                                       {0, 0, 0}}};

namespace {

// The drawing-mode effect every model of a manager draws with, loaded once for all of them: a
// catalog preview makes a new model for every entry shown, and loading the effect each time
// cost a good part of building it.
struct TRRModelEffects : IRRManagerService {
  explicit TRRModelEffects(TRREntityManager&) {}
  std::shared_ptr<TKXEffect> CAD;
};

}  // namespace

// The generator is shared by all callers and changes its state with each draw, so the lock must
// cover the draw itself.
float ModelRandom() {
  static std::mt19937 generator{std::random_device{}()};
  static std::mutex lock;
  std::lock_guard guard(lock);
  return std::uniform_real_distribution<float>(0.0f, 1.0f)(generator);
}

// The serializer fills the given node in place, and its animations are moved out before it goes
// away. An exception from Load passes through before animations is assigned, and the caller keeps
// responsibility for its node, as CreateModel shows.
TKXSceneNode* LoadModelFile(TKXResourceManager& resources, const std::string& path,
                            TKXSceneNode* node,
                            std::vector<std::shared_ptr<IKXAnimation>>* animations) {
  TKXModelSerializer serializer(&resources);
  serializer.Load(path, node);
  if (animations) *animations = std::move(serializer.Animations);
  return node;
}

// Names are taken depth first, a description's own before its children's. Duplicates stay: two
// trees with the same model add its path twice.
void CollectModelFiles(const TRREntityDescription& description, std::vector<std::string>& files) {
  for (const std::string_view name : {"ModelName", "ModelName2"})
    // Plain texts only: a file-name kind is rewritten after reading, into another path.
    if (const TRREntityProperty* p = description.FindProperty(name);
        p && p->KindIndex() == pkString)
      if (std::string path = static_cast<const TRREntityStringProperty*>(p)->Value(); !path.empty())
        files.push_back(std::move(path));
  for (int32_t i = 0; i < description.ChildCount(); ++i)
    CollectModelFiles(*description.Child(i), files);
}

// Empty bounds return the default box before any corner is used. TestOccupancy checks the Empty
// flag of the result, so a caller has to expect such a box.
TKXBoundingBox WorldBoxOf(const TRREntity& entity) {
  TKXBoundingBox box;
  if (entity.LocalBounds.Empty) return box;
  SetFromMinMax(box, entity.LocalBounds.Corners[0], entity.LocalBounds.Corners[6]);
  return Transform(box, entity.WorldMatrix);
}

// --- models

TRRModel::TRRModel(TKXNode* parent, int32_t id, TRREntityManager* manager,
                   const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Model, parent, id, manager, description, TModelUpdate::Deferred) {
}

// CreateModel runs while the object is still a TRRModel, so virtual calls in it do not reach a
// kind's overrides. A kind adjusts the finished model in its own constructor body, as the
// vegetation and barrier do.
TRRModel::TRRModel(std::string_view className, TKXNode* parent, int32_t id,
                   TRREntityManager* manager, const TRREntityDescription* description,
                   TModelUpdate update)
    : TRREntity(FindEntityClass(className), parent, id, manager, description) {
  CreateModel(description, update);
}

TRRModel::~TRRModel() = default;

namespace {

// Whether an ancestor's transform is still to be updated: its update recomputes every node below.
bool AncestorNeedsUpdate(const TKXNode& node) {
  // The walk starts at the parent, so the node's own pending flag does not count.
  for (const TKXNode* n = node.Parent; n; n = n->Parent)
    if (n->NeedsUpdate) return true;
  return false;
}

}  // namespace

// Sets up the look from the description. ModelName is stored before anything is loaded, so
// CreateDescription writes it back even when there are no resources or the load fails.
void TRRModel::CreateModel(const TRREntityDescription* description, TModelUpdate update) {
  TKXResourceManager* resources = Manager ? Manager->ContentResources() : nullptr;
  if (description)
    if (const auto* name = description->Find<TRREntityStringProperty>("ModelName"))
      ModelName = name->Value();
  if (!ModelName.empty() && resources) {
    // The node is a child of this entity from the start, but ModelNode is set only after a
    // successful load.
    auto* node = new TKXSceneNode("", this);
    std::vector<std::shared_ptr<IKXAnimation>> animations;
    try {
      LoadModelFile(*resources, ModelName, node, &animations);
      ModelNode = node;
      // Deferred skips the update only while an ancestor is pending. A model added to an
      // up-to-date scene is updated here, since no later subtree update is due.
      if (update == TModelUpdate::AtOnce || !AncestorNeedsUpdate(*this)) Update(false);
    } catch (const std::exception& error) {
      // The entity stays, without its look, and keeps the model's name for saving.
      delete node;
      ContentError = ModelName + ": " + error.what();
    }
    // Only the file's first animation is played. Over its 20 frames, 0.2 seconds per frame make a
    // cycle of 4 seconds and 0.6 one of 12.
    if (ModelNode && !animations.empty()) {
      HasAnimation = true;
      AnimationController = std::make_unique<TKXAnimationController>();
      AnimationController->Bind(animations.front(), ModelNode);
      AnimationController->SetEndFrame(20);
      // Every model at its own pace: one cycle lasts 4 to 12 seconds.
      AnimationController->SetSecondsPerFrame(0.2f + 0.4f * ModelRandom());
    }
  }
  if (description)
    if (const auto* p = description->Find<TRREntityBooleanProperty>("EnableAnimation"))
      FEnableAnimation = p->Value();
  // A missing or out-of-range value keeps the default: a stored 12 or -1 gives 4.
  CADType = DefaultCADType;
  if (description)
    if (const auto* p = description->Find<TRREntityIntegerProperty>("CADType"))
      if (p->Value() >= 0 && p->Value() < CADTypeCount) CADType = static_cast<uint8_t>(p->Value());
}

// The tried flag is set first, so a failure is not repeated each time the drawing look comes on;
// the model then keeps its ordinary materials.
void TRRModel::MakeCADMaterial() {
  FCADMaterialTried = true;
  TKXResourceManager* resources = Manager ? Manager->ContentResources() : nullptr;
  if (!resources) return;
  std::string error;
  std::shared_ptr<TKXEffect> effect;
  TRRModelEffects& effects = Manager->Service<TRRModelEffects>();
  // A cached effect that no longer reports itself loaded is passed over, and the newly loaded one
  // takes its place for the other models.
  if (effects.CAD && effects.CAD->IsLoaded()) effect = effects.CAD;
  if (!effect) effect = RRScenery::LoadEffect(resources, RRModelContent::CADEffect, error);
  if (effect) effects.CAD = effect;
  CADMaterial = RRScenery::MakeMaterial(resources, "CAD", effect);
  if (!CADMaterial) return;
  // The field CADColor points at the parameter "Color", not at the one called "CADColor", which is
  // set to white once below.
  CADColor = CADMaterial->FindParameter("Color");
  // UpdateDrawingMode copies exactly 12 bytes into this parameter, so one of another size is not
  // used.
  if (CADColor && CADColor->DataSize() != 12) CADColor = nullptr;
  const float white[4] = {1, 1, 1, 1};
  RRScenery::SetFloats(*CADMaterial, "CADColor", white, 4);
}

// A value outside 0 to 11 is ignored. The new index reaches the material when UpdateDrawingMode
// next switches the look on.
void TRRModel::SetCADType(int32_t value) {
  if (value >= 0 && value < CADTypeCount) CADType = static_cast<uint8_t>(value);
}

// Nodes without scene objects are passed through to their children. The order depends only on the
// tree, which lets UpdateDrawingMode match saved materials to parts by position alone.
void TRRModel::VisitSubEntities(const std::function<void(TKXRenderPrimitive&)>& visit) {
  std::function<void(TKXNode&)> walk = [&](TKXNode& node) {
    if (auto* scene = dynamic_cast<TKXSceneNode*>(&node))
      for (int32_t i = 0; i < scene->SceneObjects.Count; ++i)
        if (auto* entity = dynamic_cast<TKXEntity*>(scene->SceneObjects.Items[i]))
          for (const auto& sub : entity->SubEntities) visit(*sub);
    for (int32_t i = 0; i < node.ChildCount(); ++i) walk(*node.Child(i));
  };
  walk(*this);
}

// SavedMaterials doubles as the record that the look is on, so repeating a call with the same mode
// changes nothing and never saves the CAD material as an original.
void TRRModel::UpdateDrawingMode(bool drawingMode) {
  TRREntity::UpdateDrawingMode(drawingMode);
  if (drawingMode && !FCADMaterialTried) MakeCADMaterial();
  if (drawingMode && !SavedMaterials && CADMaterial) {
    SavedMaterials = std::make_unique<std::vector<std::shared_ptr<IKXMaterial>>>();
    VisitSubEntities([&](TKXRenderPrimitive& sub) { SavedMaterials->push_back(sub.Material); });
    VisitSubEntities([&](TKXRenderPrimitive& sub) { sub.Material = CADMaterial; });
    // All parts of the model share its one material, so a single copy colours them all.
    if (CADColor) std::memcpy(CADColor->Data.data(), &CADColors[CADType], 12);
  } else if (!drawingMode && SavedMaterials) {
    size_t i = 0;
    // The same walk in the same order: each part gets back what it had.
    VisitSubEntities([&](TKXRenderPrimitive& sub) {
      // The bound leaves parts beyond the saved count with the material they have.
      if (i < SavedMaterials->size()) sub.Material = (*SavedMaterials)[i++];
    });
    SavedMaterials.reset();
  }
}

// All four conditions must hold. The barrier clears HasAnimation so that this step leaves its
// controller alone.
void TRRModel::Animate(bool animationsOn, float elapsedSeconds) {
  TRREntity::Animate(animationsOn, elapsedSeconds);
  if (AnimationController && HasAnimation && FEnableAnimation && animationsOn)
    AnimationController->Advance(elapsedSeconds);
}

// Setting the value it already has returns early and notifies no page.
void TRRModel::SetEnableAnimation(bool flag) {
  if (flag == FEnableAnimation) return;
  FEnableAnimation = flag;
  if (Manager) Manager->NotifyPages(RRPageMessage::Refresh);
}

// The kind's properties come through the virtual WriteKindProperties, after the model's own and
// before the children.
std::unique_ptr<TRREntityDescription> TRRModel::CreateDescription() const {
  auto description = std::make_unique<TRREntityDescription>(EntityClass());
  WriteCommonProperties(*description);
  description->Add<TRREntityStringProperty>("ModelName", ModelName);
  description->Add<TRREntityBooleanProperty>("EnableAnimation", FEnableAnimation);
  description->Add<TRREntityIntegerProperty>("CADType", CADType);
  WriteKindProperties(*description);
  WriteChildDescriptions(*description);
  return description;
}

bool TRRModel::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::Model;
    return true;
  }
  if (index == 1) {
    menuClass = RRMenuClass::Transformation;
    return true;
  }
  return false;
}

// --- vegetation

TRRVegetation::TRRVegetation(TKXNode* parent, int32_t id, TRREntityManager* manager,
                             const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Vegetation, parent, id, manager, description,
               TModelUpdate::Deferred) {
  // A stored seed wins, so a tree keeps its size. Otherwise it lies from 1.0 up to 1.15: a random
  // 0.5 gives 1.075.
  const auto* seed =
      description ? description->Find<TRREntitySingleProperty>("ScaleSeed") : nullptr;
  ScaleSeed = seed ? seed->Value() : 1.0f + 0.15f * ModelRandom();
  // Only the model node is scaled; the entity's own transform stays as placed.
  if (ModelNode) ModelNode->SetScale({ScaleSeed, ScaleSeed, ScaleSeed});
  // This runs after CreateModel has read the description, so it overrides a stored "CADType".
  SetCADType(9);
}

void TRRVegetation::WriteKindProperties(TRREntityDescription& description) const {
  description.Add<TRREntitySingleProperty>("ScaleSeed", ScaleSeed);
}

// --- barriers

TRRBarrier::TRRBarrier(TKXNode* parent, int32_t id, TRREntityManager* manager,
                       const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Barrier, parent, id, manager, description,
               TModelUpdate::Deferred) {
  // The barrier drives its controller itself: closing while occupied, opening when free.
  HasAnimation = false;
  // These values replace the random pace from CreateModel: 20 frames at about 0.0133 seconds take
  // roughly 0.27 seconds. Without looping, the movement can rest at either end.
  if (AnimationController) {
    AnimationController->SetEndFrame(20);
    AnimationController->SetSecondsPerFrame(0.013333334f);
    AnimationController->Looping = false;
  }
  SetFromMinMax(DetectionBox, {-15, 0, -4}, {15, 5, 4});
}

// The detection box is carried into world space and its eight corners form the test volume.
// Occupied is cleared first, and the first vehicle found ends the search.
void TRRBarrier::TestOccupancy() {
  const TKXBoundingBox box = Transform(DetectionBox, WorldMatrix);
  const TKXFrustum volume = FrustumFromCorners(std::span<const TVector3, 8>(box.Corners, 8));
  Occupied = false;
  if (!Manager) return;
  for (int32_t i = 0; i < Manager->Vehicles.Count; ++i) {
    const TKXBoundingBox vehicle = WorldBoxOf(*Manager->Vehicles.Items[i]);
    if (!vehicle.Empty && FrustumIntersectsBox(volume, vehicle)) {
      Occupied = true;
      return;
    }
  }
}

void TRRBarrier::Animate(bool animationsOn, float elapsedSeconds) {
  TRRModel::Animate(animationsOn, elapsedSeconds);
  if (!animationsOn) return;
  if (Manager) {
    IRREntityManagerHost& host = Manager->Host();
    const int64_t now = host.FrameCount();
    // At most ten tests a second; the first animated frame tests at once.
    if (now > NextCheck) {
      TestOccupancy();
      // The step is a tenth of the timer's counts per second: at 1000 counts a second the next
      // test waits 100. NextCheck starts at -1, so a count of 0 already passes.
      NextCheck = now + static_cast<int64_t>(
                            std::nearbyint(static_cast<double>(host.FrameFrequency()) * 0.1));
    }
  }
  if (!AnimationController) return;
  // Time runs backwards towards 0 while free and forwards to Duration while occupied. A change
  // halfway reverses from the current position, without a jump.
  if (!Occupied && AnimationController->CurrentTime > 0)
    AnimationController->Advance(-elapsedSeconds);
  else if (Occupied && AnimationController->CurrentTime < AnimationController->Duration)
    AnimationController->Advance(elapsedSeconds);
}
