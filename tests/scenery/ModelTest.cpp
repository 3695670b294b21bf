// Model entities and their kinds: loading, the drawing look, saving, vegetation, barriers, the
// global light, engine sheds and primitives.
#include <cmath>
#include <cstring>

#include "KXEffect.h"
#include "SceneryFixture.h"
#include "core/RRPropertyPages.h"
#include "scenery/RRLight.h"
#include "scenery/RRModel.h"
#include "scenery/RRPrimitive.h"
#include "scenery/RRVehicleBuilding.h"

namespace {

// Creates scenery entities from descriptions built in memory, with model files written to the game
// folder, and checks what they load, how they behave over time and what they save. Create
// constructs an entity through its class and updates the scene, so world positions and bounds hold
// when the test goes on. Frames then plays the part of the running program, moving the clock,
// animating the manager's entities and updating the scene after each step. Most round trips take
// the description an entity gives of itself, alter it if needed and construct a second entity from
// it.
class ModelTest : public SceneryFixture {
 protected:
  ModelTest() {
    // A model of two nodes with two meshes of two parts each, four different materials, and an
    // animation of the arm.
    TKXModelSceneDecl scene;
    scene.Root.Name = "Modell";
    // A mesh of two parts with one material for each. Together with the arm this gives four
    // materials, enough to notice a wrong order when they are put back.
    scene.Root.Entities.push_back({"Sockel.kxmesh", {"Rot.kxmaterial", "Gruen.kxmaterial"}});
    TKXModelNodeDecl arm;
    arm.Name = "Arm";
    arm.Entities.push_back({"Arm.kxmesh", {"Blau.kxmaterial", "Gelb.kxmaterial"}});
    scene.Root.Children.push_back(arm);
    scene.Animations.push_back("Heben.kxanim");
    WriteFile(Game / "Modelle/Test/Modell.kxmodel",
              ModelFile(scene, {{"Sockel.kxmesh", BoxMesh({-2, 0, -2}, {2, 1, 2}, 2)},
                                {"Arm.kxmesh", BoxMesh({0, 0, -0.5f}, {6, 1, 0.5f}, 2)},
                                {"Rot.kxmaterial", MaterialFile(Resources, "Rot")},
                                {"Gruen.kxmaterial", MaterialFile(Resources, "Gruen")},
                                {"Blau.kxmaterial", MaterialFile(Resources, "Blau")},
                                {"Gelb.kxmaterial", MaterialFile(Resources, "Gelb")},
                                {"Heben.kxanim", MoveAnimation("Arm", {0, 1, 0}, {0, 5, 0})}}));
  }

  static std::unique_ptr<TRREntityDescription> Describe(std::string_view cls,
                                                        const char* model = ModelPath) {
    // Passing null leaves ModelName out, for kinds that need no model file or whose test adds the
    // path later.
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(cls));
    if (model) d->Add<TRREntityStringProperty>("ModelName", model);
    return d;
  }
  template <class T>
  T* Create(const TRREntityDescription& d) {
    // Goes to the class directly, with a new ID whatever the description says, so a saved
    // description can be used while the original still exists. An entity of another type gives
    // null.
    auto* entity =
        dynamic_cast<T*>(d.EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), &d));
    Scene.Root()->Update(false);
    return entity;
  }
  // A stand-in vehicle: an entity of the vehicle class with a 4 × 2 × 2 cm box around pos.
  TRREntity* Vehicle(const TVector3& position) {
    // What counts is the entity class and a box in the world, so no model is loaded. The bounds
    // are set by hand and reach the world through the update below.
    auto* vehicle = new TRREntity(FindEntityClass(RREntityClassName::TrackVehicle), Root,
                                  Manager->NextID(), Manager.get(), nullptr);
    auto* body = new TKXSceneObject(vehicle);
    SetFromMinMax(body->LocalBounds, {-2, 0, -1}, {2, 2, 1});
    vehicle->SetPosition(position);
    Scene.Root()->Update(false);
    return vehicle;
  }
  static std::vector<IKXMaterial*> Materials(TRREntity& entity) {
    std::vector<IKXMaterial*> materials;
    // Goes depth first, a node's own objects before its children, so two walks over the same tree
    // list the materials in the same order: the two of the base, then the two of the arm. It is a
    // std::function because the lambda calls itself.
    std::function<void(TKXNode&)> walk = [&](TKXNode& node) {
      if (auto* scene = dynamic_cast<TKXSceneNode*>(&node))
        for (int32_t i = 0; i < scene->SceneObjects.Count; ++i)
          if (auto* e = dynamic_cast<TKXEntity*>(scene->SceneObjects.Items[i]))
            for (const auto& sub : e->SubEntities) materials.push_back(sub->Material.get());
      for (int32_t i = 0; i < node.ChildCount(); ++i) walk(*node.Child(i));
    };
    walk(entity);
    return materials;
  }
  void Frames(int count, float seconds = 0.04f) {
    for (int i = 0; i < count; ++i) {
      // The clock counts in milliseconds and moves by the same amount as the animation: 0.04 s
      // adds 40.
      Host.Frame += static_cast<int64_t>(seconds * 1000);
      // The list can have empty slots, which are skipped; the scene is updated after all entities
      // have had their turn.
      for (int32_t k = 0; k < Manager->Entities.Count; ++k)
        if (TRREntity* e = Manager->Entities.Items[k]) e->Animate(true, seconds);
      Scene.Root()->Update(false);
    }
  }

  static constexpr const char* ModelPath = "Game:\\Modelle\\Test\\Modell.kxmodel";
};

}  // namespace

TEST_F(ModelTest, AModelLoadsItsFileAnimatesAndSavesItsValues) {
  auto d = Describe(RREntityClassName::Model);
  d->Add<TRREntityIntegerProperty>("CADType", 7);
  // The file switches the animation off. The test turns it on later and expects the saved
  // description to carry the new value.
  d->Add<TRREntityBooleanProperty>("EnableAnimation", false);
  auto* model = Create<TRRModel>(*d);
  ASSERT_TRUE(model->ModelNode) << model->ContentError;
  EXPECT_EQ(model->ModelNode->Parent, model);
  EXPECT_TRUE(model->ModelNode->FindNode("Arm"));
  EXPECT_EQ(model->CADType, 7);
  ASSERT_TRUE(model->AnimationController);
  EXPECT_TRUE(model->HasAnimation);
  // One cycle lasts 4 to 12 seconds.
  EXPECT_GE(model->AnimationController->Duration, 4);
  EXPECT_LT(model->AnimationController->Duration, 12);
  // The user's switch holds the animation; so does the global one.
  model->Animate(true, 1);
  // A whole second passes with the model's own switch off, then another with the global one off,
  // and the time has to stay at 0. With both on, one second arrives in full.
  EXPECT_EQ(model->AnimationController->CurrentTime, 0);
  model->SetEnableAnimation(true);
  model->Animate(false, 1);
  EXPECT_EQ(model->AnimationController->CurrentTime, 0);
  model->Animate(true, 1);
  EXPECT_FLOAT_EQ(model->AnimationController->CurrentTime, 1);

  const auto saved = model->CreateDescription();
  EXPECT_EQ(saved->Find<TRREntityStringProperty>("ModelName")->Value(), ModelPath);
  EXPECT_TRUE(saved->Find<TRREntityBooleanProperty>("EnableAnimation")->Value());
  EXPECT_EQ(saved->Find<TRREntityIntegerProperty>("CADType")->Value(), 7);
  std::string_view page;
  ASSERT_TRUE(model->GetMenuClass(0, page));
  EXPECT_EQ(page, "TModelMenu");
  EXPECT_FALSE(model->GetMenuClass(2, page));

  // An out-of-range drawing colour keeps the default; a model without animation has no
  // controller.
  auto plain = Describe(RREntityClassName::Model);
  // Outside the range of drawing colours, so 4 is expected below and not 12.
  plain->Add<TRREntityIntegerProperty>("CADType", 12);
  WriteFile(Game / "Modelle/Test/Stein.kxmodel",
            ModelFile({.Root = {.Name = "Stein", .Entities = {{"S.kxmesh", {""}}}}},
                      {{"S.kxmesh", BoxMesh({0, 0, 0}, {1, 1, 1})}}));
  // Describe has already added a ModelName, so its value is replaced instead of adding a second
  // property of that name.
  plain->Find<TRREntityStringProperty>("ModelName")
      ->SetValue("Game:\\Modelle\\Test\\Stein.kxmodel");
  auto* stone = Create<TRRModel>(*plain);
  EXPECT_EQ(stone->CADType, 4);
  EXPECT_FALSE(stone->AnimationController);
}

TEST_F(ModelTest, AMissingModelFileLeavesTheEntityWithItsValues) {
  auto d = Describe(RREntityClassName::Model, "Game:\\Modelle\\Fehlt.kxmodel");
  d->Add<TRREntityStringProperty>("Name", "Stellwerk");
  auto* model = Create<TRRModel>(*d);
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->ModelNode);
  // The reason is kept with the entity and names the file, while the entity stays usable: its path
  // is saved unchanged, so the layout does not lose the model when it is saved without the file.
  EXPECT_NE(model->ContentError.find("Fehlt.kxmodel"), std::string::npos);
  const auto saved = model->CreateDescription();
  EXPECT_EQ(saved->Find<TRREntityStringProperty>("ModelName")->Value(),
            "Game:\\Modelle\\Fehlt.kxmodel");
  EXPECT_EQ(model->Name, "Stellwerk");
}

TEST_F(ModelTest, TheDrawingLookRestoresEveryMaterialInOrder) {
  auto* model = Create<TRRModel>(*Describe(RREntityClassName::Model));
  model->SetCADType(2);
  const std::vector<IKXMaterial*> before = Materials(*model);
  ASSERT_EQ(before.size(), 4u);
  // The four have to differ from one another, or a restore in the wrong order would pass
  // unnoticed.
  for (size_t i = 0; i < before.size(); ++i)
    for (size_t k = i + 1; k < before.size(); ++k) EXPECT_NE(before[i], before[k]);
  model->UpdateDrawingMode(true);
  ASSERT_TRUE(model->CADMaterial);
  for (IKXMaterial* m : Materials(*model)) EXPECT_EQ(m, model->CADMaterial.get());
  ASSERT_TRUE(model->CADColor);
  TVector3 color;
  // Copies the first three floats, 12 bytes, out of the parameter's raw data.
  std::memcpy(&color, model->CADColor->Data.data(), 12);
  EXPECT_EQ(color, CADColors[2]);
  model->UpdateDrawingMode(true);  // every frame: nothing more happens
  // A second pass that saved again would store the drawing material as if it were the original,
  // and the real looks would be lost.
  EXPECT_EQ(model->SavedMaterials->size(), 4u);
  model->UpdateDrawingMode(false);
  EXPECT_EQ(Materials(*model), before);
  // The list is dropped after the restore, so that the next switch to drawing mode saves the
  // materials afresh.
  EXPECT_FALSE(model->SavedMaterials);
}

// Placed while a layout opens, models of one file copy one read of it; each must stay its own.
TEST_F(ModelTest, ModelsPlacedFromOneReadKeepTheirLookAndMotionToThemselves) {
  std::vector<TRRModel*> models;
  {
    // The batch ends with this block, so the checks below also show that the models do not depend
    // on it staying open.
    TKXResourceManager::TBatch batch(Resources);
    for (int i = 0; i < 3; ++i)
      models.push_back(Create<TRRModel>(*Describe(RREntityClassName::Model)));
  }
  for (TRRModel* model : models) ASSERT_TRUE(model->ModelNode && model->AnimationController);
  TRRModel& changed = *models[1];
  // Taken from a model that is left alone throughout, as the reference for the other two.
  const std::vector<IKXMaterial*> before = Materials(*models[0]);
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(Materials(changed), before);  // the same material resources, as two reads share them

  changed.SetCADType(2);
  changed.UpdateDrawingMode(true);
  // This model goes into the drawing look and back while its neighbour stays in it, so a saved
  // list shared between them would show up here.
  models[2]->SetCADType(6);
  models[2]->UpdateDrawingMode(true);
  models[2]->UpdateDrawingMode(false);
  changed.AnimationController->Advance(2);
  TKXNode* arm = changed.ModelNode->FindNode("Arm");
  // Hides the arm of one copy; a node shared with another copy would vanish there too.
  dynamic_cast<TKXSceneNode*>(arm)->SetVisible(false);
  Scene.Root()->Update(false);

  for (IKXMaterial* m : Materials(changed)) EXPECT_EQ(m, changed.CADMaterial.get());
  TVector3 color;
  std::memcpy(&color, changed.CADColor->Data.data(), 12);
  EXPECT_EQ(color, CADColors[2]);
  EXPECT_NE(models[2]->CADMaterial, changed.CADMaterial);
  for (TRRModel* other : {models[0], models[2]}) {
    EXPECT_EQ(Materials(*other), before);
    TKXNode* otherArm = other->ModelNode->FindNode("Arm");
    ASSERT_NE(otherArm, arm);
    EXPECT_TRUE(dynamic_cast<TKXSceneNode*>(otherArm)->Visible);
    EXPECT_EQ(other->AnimationController->CurrentTime, 0);
    // Comparing times is not enough: each copy needs its own animation object, and its binding has
    // to point at the copy's own arm, or playing one model would move another.
    EXPECT_NE(other->AnimationController->Bindings[0].Animation,
              changed.AnimationController->Bindings[0].Animation);
    EXPECT_EQ(other->AnimationController->Bindings[0].Nodes[0], otherArm);
  }
  EXPECT_NE(arm->Position, models[0]->ModelNode->FindNode("Arm")->Position);
  EXPECT_FALSE(models[0]->LocalBounds.Empty);
  EXPECT_EQ(models[0]->LocalBounds.Corners[6], models[2]->LocalBounds.Corners[6]);
}

// Placed into a scene that is up to date, a model's world values and bounds hold at once (a tool
// reads them straight away); placed while its layout still waits for its update (as when a file
// opens), they are left to that update and must end the same, for every kind that waits.
TEST_F(ModelTest, APlacedModelEndsWithTheSameWorldValuesWhenItsLayoutUpdatesItLater) {
  Scene.Root()->Update(false);
  // A fresh node that has not been updated, so what is placed below it finds its parent still
  // waiting.
  auto* layout = new TKXSceneNode("Anlage", Scene.Root());  // owned by the scene, not updated
  // Compares the corners bit for bit. Both models must go through the same calculation, so no
  // tolerance is allowed for.
  auto same = [](const TKXBoundingBox& a, const TKXBoundingBox& b) {
    return a.Empty == b.Empty && std::memcmp(a.Corners, b.Corners, sizeof a.Corners) == 0;
  };
  for (std::string_view kind :
       {RREntityClassName::Model, RREntityClassName::Vegetation, RREntityClassName::Barrier}) {
    SCOPED_TRACE(std::string(kind));
    auto d = Describe(kind);
    d->Add<TRREntityVector3Property>("Position", TVector3{30, 1, -20});
    d->Add<TRREntityQuaternionProperty>("Rotation", D3DXQuaternionRotationAxis({0, 1, 0}, 0.7f));
    // Fixed, because vegetation without a stored seed picks its own size and the two copies would
    // then differ for that reason alone.
    d->Add<TRREntitySingleProperty>("ScaleSeed", 1.1f);
    // Constructed directly and not by Create, which would update the scene and hide whether the
    // values hold at once.
    auto* now = dynamic_cast<TRRModel*>(
        d->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), d.get()));
    ASSERT_TRUE(now && now->ModelNode) << now->ContentError;
    EXPECT_FALSE(now->WorldBounds.Empty) << "known before any update of the scene";
    EXPECT_EQ(now->WorldPosition, (TVector3{30, 1, -20}));
    auto* later = dynamic_cast<TRRModel*>(
        d->EntityClass()->Construct(layout, Manager->NextID(), Manager.get(), d.get()));
    ASSERT_TRUE(later && later->ModelNode);
    Scene.Root()->Update(false);
    EXPECT_EQ(later->WorldMatrix, now->WorldMatrix);
    EXPECT_TRUE(same(later->LocalBounds, now->LocalBounds));
    EXPECT_TRUE(same(later->WorldBounds, now->WorldBounds));
    EXPECT_TRUE(same(later->ModelNode->WorldBounds, now->ModelNode->WorldBounds));
    const auto* arm = dynamic_cast<TKXSceneNode*>(later->ModelNode->FindNode("Arm"));
    const auto* armNow = dynamic_cast<TKXSceneNode*>(now->ModelNode->FindNode("Arm"));
    ASSERT_TRUE(arm && armNow);
    EXPECT_EQ(arm->WorldMatrix, armNow->WorldMatrix);
    EXPECT_TRUE(same(arm->WorldBounds, armNow->WorldBounds));
  }
}

TEST_F(ModelTest, VegetationKeepsItsSizeAndDrawsGreen) {
  auto* tree = Create<TRRVegetation>(*Describe(RREntityClassName::Vegetation));
  // No seed is given here, so the tree chooses one from 1 up to, but not including, 1.15.
  EXPECT_GE(tree->ScaleSeed, 1);
  EXPECT_LT(tree->ScaleSeed, 1.15f);
  // The size is applied to the model node inside the entity, not to the entity's own scale.
  EXPECT_EQ(tree->ModelNode->Scale.x, tree->ScaleSeed);
  EXPECT_EQ(tree->CADType, 9);
  const auto saved = tree->CreateDescription();
  saved->Find<TRREntityIntegerProperty>("CADType")->SetValue(3);  // forced back to green
  auto* again = Create<TRRVegetation>(*saved);
  // The seed is part of the saved values, so a tree does not change size when a layout is opened
  // again.
  EXPECT_EQ(again->ScaleSeed, tree->ScaleSeed);
  EXPECT_EQ(again->ModelNode->Scale.y, tree->ScaleSeed);
  EXPECT_EQ(again->CADType, 9);
}

TEST_F(ModelTest, ABarrierClosesWhileAVehicleIsInItsBoxAndTestsTenTimesASecond) {
  auto* barrier = Create<TRRBarrier>(*Describe(RREntityClassName::Barrier));
  // A quarter turn about y swaps the box's x and z extents, so the test also shows that the
  // vehicle is compared with the turned box and not with the unturned one.
  barrier->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, 1.5707963f));  // box along z
  Scene.Root()->Update(false);
  ASSERT_TRUE(barrier->AnimationController);
  // There is a controller, yet the barrier does not count as animated: its movement follows the
  // vehicles and runs to an end instead of repeating.
  EXPECT_FALSE(barrier->HasAnimation);
  EXPECT_FALSE(barrier->AnimationController->Looping);
  const float closing = barrier->AnimationController->Duration;
  EXPECT_NEAR(closing, 20 * 0.013333334f, 1e-5f);

  TRREntity* vehicle = Vehicle({0, 1, 40});  // far away
  Frames(1);
  EXPECT_FALSE(barrier->Occupied);
  // The vehicle's own box now covers z 11 to 13, well within the turned box; at 40 it covered 39
  // to 41.
  vehicle->SetPosition({0, 1, 12});  // turned box: z −15..15
  Scene.Root()->Update(false);
  Frames(1, 0.05f);  // the last test was 0.05 s ago: not yet again
  EXPECT_FALSE(barrier->Occupied);
  // Two more steps of 0.05 s bring the time since the last test past the tenth of a second in any
  // case.
  Frames(2, 0.05f);
  EXPECT_TRUE(barrier->Occupied) << "within 0.1 s";
  // Ten frames are 0.4 s and closing takes about 0.27 s, so the end is passed and the time has to
  // stop there.
  Frames(10);
  EXPECT_FLOAT_EQ(barrier->AnimationController->CurrentTime, closing) << "closed and stays";
  // With animations off nothing is tested and nothing moves.
  vehicle->SetPosition({0, 1, 40});
  Scene.Root()->Update(false);
  // Half a second goes by here, five times the test interval, and Occupied must still hold its old
  // value although the vehicle has left.
  for (int i = 0; i < 5; ++i) barrier->Animate(false, 0.1f);
  EXPECT_TRUE(barrier->Occupied);
  // Again 0.4 s: up to 0.1 s until the test notices the empty box and about 0.27 s to run back to
  // 0.
  Frames(10);
  EXPECT_FALSE(barrier->Occupied);
  EXPECT_EQ(barrier->AnimationController->CurrentTime, 0) << "open again";
}

TEST_F(ModelTest, TheLightFeedsTheSceneValuesFromItsPresets) {
  TKXEffectParameterManager scene;
  // The view borrows this local object. It is set back to null at the end of the test, after the
  // lights that use it are deleted.
  View.Parameters = &scene;
  // The three values are in place before a light is created, because the light looks for its
  // targets by name.
  scene.Add(std::make_unique<TKXEffectVector3Source>("LIGHTPOSITION", 1));
  scene.Add(std::make_unique<TKXEffectVector4Source>("AMBIENTCOLOR", 1));
  scene.Add(std::make_unique<TKXEffectVector4Source>("LIGHTCOLOR", 1));
  auto value = [&](const char* name) {
    TVector3 v;
    // Reads three floats from either kind of source; the fourth of a four-part colour is left out.
    std::memcpy(&v, scene.Find(name)->Data.data(), 12);
    return v;
  };

  auto plain = Create<TRRLight>(*Describe(RREntityClassName::Light));
  // A description without presets still gives one usable preset, so there is something to select
  // from the start.
  ASSERT_EQ(plain->ParameterCount(), 1);
  EXPECT_EQ(plain->Parameter(0).Name, "Tag");
  EXPECT_EQ(plain->SkyColor(), 0xFFC8E1FAu);
  EXPECT_EQ(value("AMBIENTCOLOR"), (TVector3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(plain->CADType, 10);
  std::string message;
  // The refusal is an answer for whoever asks before deleting. It does not stop the delete below,
  // which clears the way for the next light.
  EXPECT_FALSE(plain->CanDelete(message));
  EXPECT_EQ(message.rfind("Die globale Lichtquelle kann nicht entfernt werden.", 0), 0u);
  delete plain;

  auto d = Describe(RREntityClassName::Light);
  // Presets are stored as numbered properties, the number being the end of each name. The first
  // has no diffuse colour and the second no ambient one.
  d->Add<TRREntityStringProperty>("ParameterName0", "Tag");
  d->Add<TRREntityVector3Property>("Ambient0", TVector3{0.4f, 0.4f, 0.4f});
  d->Add<TRREntityStringProperty>("ParameterName1", "Nacht");
  d->Add<TRREntityIntegerProperty>("SkyColor1", static_cast<int32_t>(0xFF101830));
  d->Add<TRREntityVector3Property>("Diffuse1", TVector3{0.1f, 0.1f, 0.3f});
  d->Add<TRREntityBooleanProperty>("Spotlights1", true);
  d->Add<TRREntityIntegerProperty>("ParameterIndex", 5);  // out of range: set 0
  d->Add<TRREntityBooleanProperty>("ShowModel", false);
  auto* light = Create<TRRLight>(*d);
  EXPECT_EQ(Manager->Light, light);
  EXPECT_EQ(light->ParameterIndex, 0);
  EXPECT_FALSE(light->Visible) << "the bulb is hidden";
  EXPECT_EQ(value("AMBIENTCOLOR"), (TVector3{0.4f, 0.4f, 0.4f}));
  EXPECT_EQ(value("LIGHTCOLOR"), (TVector3{0, 0, 0})) << "a missing colour stays black";
  light->SelectParameter(1);
  EXPECT_EQ(value("LIGHTCOLOR"), (TVector3{0.1f, 0.1f, 0.3f}));
  EXPECT_TRUE(light->Spotlights());
  EXPECT_EQ(light->SkyColor(), 0xFF101830u);
  // The hidden light still shines from where it stands.
  light->SetPosition({100, 200, -50});
  Scene.Root()->Update(false);
  EXPECT_EQ(value("LIGHTPOSITION"), (TVector3{100, 200, -50}));
  // The preview puts its own position into the shared scene values, so restoring has to write the
  // light's own position and the colours of the chosen preset, not just one of the two.
  light->UsePreviewLighting();
  EXPECT_EQ(value("LIGHTPOSITION"), (TVector3{1000, 1000, -1000}));
  light->RestoreLighting();
  EXPECT_EQ(value("LIGHTPOSITION"), (TVector3{100, 200, -50}));
  EXPECT_EQ(value("LIGHTCOLOR"), (TVector3{0.1f, 0.1f, 0.3f}));

  // The copy must bring back the chosen preset 1 and the hidden bulb, both of which differ from
  // what a bare description would give.
  auto* again = Create<TRRLight>(*light->CreateDescription());
  EXPECT_EQ(again->ParameterCount(), 2);
  EXPECT_EQ(again->ParameterIndex, 1);
  EXPECT_EQ(again->Parameter(1).Name, "Nacht");
  EXPECT_TRUE(again->Parameter(1).Spotlights);
  EXPECT_FALSE(again->Visible);
  delete again;
  delete light;
  View.Parameters = nullptr;
}

// A preset chosen anywhere (the night-mode action) reaches the light page; the same preset again
// sends nothing.
TEST_F(ModelTest, AChosenLightPresetReachesTheOpenPages) {
  struct TPages : IRRPropertyPages {
    void Broadcast(uint32_t message, TRREntity*) override { Heard.push_back(message); }
    std::vector<uint32_t> Heard;
  } pages;
  auto d = Describe(RREntityClassName::Light);
  d->Add<TRREntityStringProperty>("ParameterName0", "Tag");
  d->Add<TRREntityStringProperty>("ParameterName1", "Nacht");
  auto* light = Create<TRRLight>(*d);
  // The page is connected after the light is built, so that messages sent while loading are not
  // counted.
  Manager->Pages = &pages;
  light->SelectParameter(1);
  // Of the three calls this one chooses what is already chosen, which leaves two messages: for 1
  // and for 0.
  light->SelectParameter(1);
  light->SelectParameter(0);
  // The page is a local object, so the manager has to let go of it before the test ends.
  Manager->Pages = nullptr;
  EXPECT_EQ(pages.Heard, (std::vector<uint32_t>{RRPageMessage::LightPresetChanged,
                                                RRPageMessage::LightPresetChanged}));
  delete light;
}

TEST_F(ModelTest, EngineShedHallsChainAtTheirCornersAndOpenForVehicles) {
  TKXModelSceneDecl hall;
  hall.Root.Name = "Halle";
  hall.Root.Entities.push_back({"H.kxmesh", {""}});
  // The node sits at half the door's height: the mesh reaches from -3.5 to 3.5, so the closed door
  // stands from 0 to 7. The animation lifts the node to y = 9.
  TKXModelNodeDecl door{.Name = "TorANIM0", .Position = {12.49f, 3.5f, 0}};
  door.Entities.push_back({"T.kxmesh", {""}});
  hall.Root.Children.push_back(door);
  hall.Animations.push_back("Auf.kxanim");
  WriteFile(Game / "Modelle/Test/Halle.kxmodel",
            ModelFile(hall, {{"H.kxmesh", BoxMesh({-12.49f, 0, -4.62f}, {12.49f, 10, 4.62f})},
                             {"T.kxmesh", BoxMesh({0, -3.5f, -4}, {0.2f, 3.5f, 4})},
                             {"Auf.kxanim",
                              MoveAnimation("TorANIM0", {12.49f, 3.5f, 0}, {12.49f, 9, 0})}}));
  WriteFile(Game / "Modelle/Test/Fuge.kxmodel",
            ModelFile({.Root = {.Name = "Fuge", .Entities = {{"F.kxmesh", {""}}}}},
                      {{"F.kxmesh", BoxMesh({-1, 0, 0}, {0, 10, 1})}}));
  auto d = Describe(RREntityClassName::VehicleBuilding, nullptr);
  d->Add<TRREntityIntegerProperty>("SubBuildingCount", 3);
  d->Add<TRREntityStringProperty>("ModelName", "Game:\\Modelle\\Test\\Halle.kxmodel");
  d->Add<TRREntityStringProperty>("ModelName2", "Game:\\Modelle\\Test\\Fuge.kxmodel");
  auto* shed = Create<TRRVehicleBuilding>(*d);
  ASSERT_EQ(shed->SubBuildingCount(), 3) << shed->ContentError;
  // A joint fills the gap between two neighbouring halls, so there is one fewer than there are
  // halls.
  EXPECT_EQ(shed->JointNodes.size(), 2u);
  EXPECT_FLOAT_EQ(shed->BendAngle, TRRVehicleBuilding::DefaultBendAngle);
  // Each hall's back corner meets its predecessor's front corner.
  const TVector3 p{-12.49f, 0, 4.62f}, mirrored{-12.49f, 0, -4.62f};
  for (int32_t i = 1; i < 3; ++i) {
    const TVector3 a = shed->SubBuildings[i - 1]->TransformPoint(p, tsParent);
    const TVector3 b = shed->SubBuildings[i]->TransformPoint(mirrored, tsParent);
    EXPECT_NEAR(Length(a - b), 0, 1e-3f) << i;
    EXPECT_NEAR(Length(shed->JointNodes[i - 1]->Position - a), 0, 1e-3f) << i;
  }
  // The chain turns by the bend angle per hall.
  const TVector3 axis = D3DXVec3TransformNormal({1, 0, 0}, shed->SubBuildings[2]->LocalMatrix);
  // The third hall has been turned twice, so the direction of its x axis shows two bend angles.
  EXPECT_NEAR(std::atan2(axis.z, axis.x), 2 * TRRVehicleBuilding::DefaultBendAngle, 1e-4f);
  EXPECT_NEAR(shed->JointNodes[0]->Scale.z, 2 * TRRVehicleBuilding::DefaultBendAngle, 1e-6f);

  // A vehicle at the first hall's doors opens that hall only.
  ASSERT_EQ(shed->SubBuildings[0]->AnimBoxes.size(), 1u);
  TRRVehicleSubBuilding& first = *shed->SubBuildings[0];
  // The doors of a hall are at x = 12.49, so this point lies about 1.5 in front of them. It is
  // carried through the hall's matrix because the hall may be shifted and turned in the world.
  const TVector3 doors = D3DXVec3TransformCoord({14, 0, 0}, first.WorldMatrix);
  Vehicle(doors);
  Frames(1);
  EXPECT_FALSE(first.Vacant);
  EXPECT_TRUE(shed->SubBuildings[2]->Vacant);
  // Thirty frames are 1.2 s, enough for the doors to open fully and stop there. The third hall,
  // farthest from the vehicle, has to stay at 0.
  Frames(30);
  EXPECT_FLOAT_EQ(first.AnimationController->CurrentTime, first.AnimationController->Duration);
  EXPECT_EQ(shed->SubBuildings[2]->AnimationController->CurrentTime, 0);

  auto saved = shed->CreateDescription();
  EXPECT_EQ(saved->Find<TRREntityIntegerProperty>("SubBuildingCount")->Value(), 3);
  // A count of 0 would leave a shed without any hall, so at least one is built, and one hall has
  // no neighbour to join.
  saved->Find<TRREntityIntegerProperty>("SubBuildingCount")->SetValue(0);
  auto* single = Create<TRRVehicleBuilding>(*saved);
  EXPECT_EQ(single->SubBuildingCount(), 1);
  EXPECT_TRUE(single->JointNodes.empty());
}

TEST_F(ModelTest, PrimitivesKeepTheirOwnSize) {
  // All four shapes get the same unit box, so a size found on the shape node comes from the
  // primitive and not from its mesh.
  for (const char* mesh : {"Box", "Sphere", "Cylinder", "Ramp"})
    WriteFile(Game / "Modelle/Sonstiges" / (std::string(mesh) + ".kxmesh"),
              BoxMesh({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}));
  struct Case {
    int32_t Kind;
    TVector3 Size;
  };
  for (const Case& c : {Case{0, {5, 5, 5}}, Case{1, {2.5f, 2.5f, 2.5f}}, Case{2, {2.5f, 5, 2.5f}},
                        Case{3, {10, 5, 3}}}) {
    // No size is given, so each kind has to bring its own default, which differs between the four.
    auto d = Describe(RREntityClassName::Primitive, nullptr);
    d->Add<TRREntityIntegerProperty>("PrimitiveType", c.Kind);
    auto* p = Create<TRRPrimitive>(*d);
    EXPECT_EQ(p->ShapeNode->Scale, c.Size) << c.Kind;
    EXPECT_EQ(p->ShapeNode->SceneObjects.Count, 1) << p->ContentError;
  }
  auto* box = Create<TRRPrimitive>(*Describe(RREntityClassName::Primitive, nullptr));
  EXPECT_FALSE(box->IsScalable());
  // Each side is limited by itself: 0.05 rises to 0.1, 5000 falls to 1000, and 3 stays as it is.
  box->SetSize({3, 0.05f, 5000});
  EXPECT_EQ(box->ShapeNode->Scale, (TVector3{3, 0.1f, 1000}));
  box->SetColor({0.2f, 0.4f, 0.6f});
  box->SetTexScaling({2, 3});
  box->SetTexture("Game:\\Texturen\\Fehlt.dds");
  // The material may be absent where the test runs, so the texture is checked only when there is
  // one; size, colour and scaling are expected in either case.
  if (box->Material) {
    EXPECT_EQ(box->TextureName(), "") << "a texture that cannot be loaded is not kept";
  }
  box->SetTexture(Ground("Sand.dds"));
  // In a scaled group the primitive keeps its own size.
  auto* group = new TKXSceneNode("Gruppe", Root);
  group->SetScale({2, 2, 2});
  // Moves the box under a parent scaled by 2. Its world scale has to come out as 1 and not 2,
  // because a primitive's size is given by SetSize alone.
  group->AddChild(box);
  Scene.Root()->Update(false);
  EXPECT_NEAR(box->WorldScale.x, 1, 1e-5f);
  // Saved while still inside the scaled group, so the size read back below also shows that the
  // group's factor did not get into the file.
  const auto saved = box->CreateDescription();
  auto* again = Create<TRRPrimitive>(*saved);
  EXPECT_EQ(again->ShapeNode->Scale, (TVector3{3, 0.1f, 1000}));
  EXPECT_EQ(again->Color(), (TVector3{0.2f, 0.4f, 0.6f}));
  EXPECT_EQ(again->TexScaling(), (TVector2{2, 3}));
  if (again->Material) {
    EXPECT_EQ(again->TextureName(), Ground("Sand.dds"));
  }
}
