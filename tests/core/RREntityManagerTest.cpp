// Entity manager: IDs, kind lists, creation from descriptions, selection rules, input routing.
#include "EntityFixture.h"

#include "KXException.h"
#include "KXStream.h"
#include "core/RREntityClass.h"
#include "core/RRPropertyPages.h"
#include "view/RRCameraTarget.h"

namespace {

// Drives the entity manager through direct calls and simulated input, then compares its selection,
// lists and ID table with what is expected. Tests add entities through the fixture, act with calls
// such as Select, Click or Key, and read both the manager and the Host, which logs reports,
// messages and undoable records. Positions along x keep entities apart so that a click hits a
// chosen one. This helper serialises a description so that two of them can be compared as a whole.
std::vector<uint8_t> Bytes(const TRREntityDescription& description) {
  TKXMemoryStream stream;
  description.WriteTo(stream);
  return stream.Data();
}

}  // namespace

using RREntityManager = EntityFixture;

TEST_F(RREntityManager, IDsAreNeverReused) {
  TTestEntity* first = Add();
  // The first entity gets 2 because ID 1 is kept for the selection group.
  EXPECT_EQ(first->ID, 2);
  EXPECT_EQ(Manager->EntityByID(2), first);
  Manager->DeleteEntity(*first);
  EXPECT_EQ(Manager->EntityByID(2), nullptr);
  // ID 2 is free again but stays retired, so a stored reference to it can't end up at a different
  // entity.
  EXPECT_EQ(Add()->ID, 3);
  // 0 and IDs beyond the table give null instead of failing.
  EXPECT_EQ(Manager->EntityByID(0), nullptr);
  EXPECT_EQ(Manager->EntityByID(99), nullptr);
  EXPECT_EQ(Host.Records, std::vector<std::string>{"delete 2"});
}

TEST_F(RREntityManager, KindListsFollowTheClass) {
  TTestEntity* camera = Add("TRRCamera");
  TTestEntity* light = Add("TRRLight");
  TTestEntity* plate = Add("TRRPanel");
  TTestEntity* curve = Add("TRRCurveTrack");
  TTestEntity* turntable = Add("TRRTurntableTrack");
  TTestEntity* vehicle = Add("TRRTrackVehicle");
  Add("TRRModel");
  EXPECT_EQ(Manager->Cameras.Count, 1);
  EXPECT_EQ(Manager->Light, light);
  EXPECT_EQ(Manager->Panels[0], plate);
  // The curve and the turntable are different classes but share one list.
  EXPECT_EQ(Manager->Tracks.Count, 2);
  EXPECT_EQ(Manager->Vehicles[0], vehicle);
  // Made active so that deleting the camera also has to clear this pointer.
  Manager->SetActiveCamera(camera);
  // Deleted directly, not through DeleteEntity: leaving the lists has to happen whichever way an
  // entity dies.
  delete camera;
  delete light;
  delete curve;
  EXPECT_EQ(Manager->Cameras.Count, 0);
  EXPECT_EQ(Manager->Light, nullptr);
  EXPECT_EQ(Manager->ActiveCamera, nullptr);
  // The list closes its gap, so the turntable is now first.
  EXPECT_EQ(Manager->Tracks[0], turntable);
}

TEST_F(RREntityManager, CreatesEntitiesFromDescriptions) {
  TRREntityDescription group(FindEntityClass("TRRStaticGroup"));
  group.Add<TRREntityStringProperty>("Name", "Bahnhof");
  group.Add<TRREntityVector3Property>("Position", 10.0f, 0.0f, 5.0f);
  TRREntityDescription* target = group.CreateChild(FindEntityClass("TRRCameraTarget"));
  target->Add<TRREntityBooleanProperty>("Locked", true);
  target->Add<TRREntityIDRefProperty>("Ziel", 0);

  EXPECT_THROW(Manager->CreateEntity(Root, group, false), EKXException);  // no ID yet
  TRREntity* created = Manager->CreateEntity(Root, group, true);
  // The refused attempt above used up no ID, so the group still gets 2 and its child 3.
  EXPECT_EQ(created->ID, 2);
  EXPECT_EQ(created->Name, "Bahnhof");
  EXPECT_EQ(created->Position, (TVector3{10, 0, 5}));
  ASSERT_EQ(created->ChildCount(), 1);
  auto* child = dynamic_cast<TRRCameraTarget*>(created->Child(0));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->ID, 3);
  EXPECT_TRUE(child->IsLocked());

  // The entity describes itself with the common properties, "ID" first, and its children.
  auto description = created->CreateDescription();
  const char* names[] = {"ID",    "Name",     "Description", "Locked",
                         "Pivot", "Position", "Rotation",    "Scale"};
  // Stops the test here if the count is wrong, since the loop below reads eight properties by
  // index.
  ASSERT_EQ(description->PropertyCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(description->Property(i)->Name(), names[i]);
  EXPECT_EQ(description->FindIDProperty()->Value(), 2);
  ASSERT_EQ(description->ChildCount(), 1);
  EXPECT_EQ(description->Child(0)->EntityClass()->Name, "TRRCameraTarget");
}

TEST_F(RREntityManager, UnknownClassesBecomePlaceholdersThatKeepEverything) {
  // Every registered class is built now, so only a class from elsewhere is unknown.
  for (uint32_t hash : {0xDEADBEEFu, 0x0BADF00Du}) {
    SCOPED_TRACE(hash);
    TRREntityDescription stranger(FindEntityClass(hash), hash);
    stranger.Add<TRREntityStringProperty>("Name", "Zukunft");
    stranger.Add<TRREntityMemoryProperty>("Daten", std::vector<uint8_t>{1, 2, 3});
    TRREntityDescription* inner = stranger.CreateChild(FindEntityClass("TRRCameraTarget"));
    // Even a nested child without a class takes an ID: with stranger and inner that makes three,
    // which gives the firstID + 3 expected below.
    inner->CreateChild(nullptr);
    // NextID only looks ahead; the placeholder created next receives this very number.
    const int32_t firstID = Manager->NextID();
    TRREntity* placeholder = Manager->CreateEntity(Root, stranger, true);
    EXPECT_NE(dynamic_cast<TRRPlaceholderEntity*>(placeholder), nullptr);
    EXPECT_EQ(placeholder->ID, firstID);
    EXPECT_EQ(placeholder->Name, "Zukunft");
    EXPECT_EQ(placeholder->ChildCount(), 0);  // children stay inside the kept description
    // An unknown class must not slip into a kind list, where it would be used as a track or
    // camera.
    EXPECT_EQ(Manager->Tracks.Count + Manager->Cameras.Count, 0);
    // Its children's IDs stay taken, so nothing new can collide with them on saving.
    EXPECT_EQ(Manager->NextID(), firstID + 3);
    // Comparing the written bytes checks the stored form as a whole instead of property by
    // property.
    EXPECT_EQ(Bytes(*placeholder->CreateDescription()), Bytes(stranger));
  }
}

TEST_F(RREntityManager, PlainAndAddedSelection) {
  TTestEntity* a = Add("TRRModel", 0, 0);
  TTestEntity* b = Add("TRRModel", 100, 0);
  TTestEntity* c = Add("TRRModel", 200, 0);
  Manager->Select(a, false);
  EXPECT_EQ(Manager->Selection, a);
  EXPECT_TRUE(a->Selected);
  EXPECT_EQ(a->SelectionMarks.size(), 1u);
  Manager->Select(a, false);  // already selected: nothing happens
  // Two calls, one report: selecting the same entity again isn't announced.
  EXPECT_EQ(Host.Reports.size(), 1u);

  Manager->Select(b, true);
  // A second entity turns the plain selection into a group that holds both.
  auto* group = dynamic_cast<TRRSelectionGroup*>(Manager->Selection);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->ID, 1);
  EXPECT_EQ(Manager->EntityByID(1), group);
  EXPECT_EQ(group->ChildCount(), 2);
  EXPECT_TRUE(a->Selected && b->Selected);
  EXPECT_TRUE(group->SelectionMarks.empty());  // members show their own marks
  Manager->Select(c, true);
  // The existing group grows; no new one is built for the third member.
  EXPECT_EQ(group->ChildCount(), 3);
  EXPECT_EQ(Host.Reports.back(), group);

  // Adding a member again takes it out; the group re-centres on the remaining two.
  Manager->Select(c, true);
  // A member taken out goes back under Root and keeps its world position.
  EXPECT_EQ(c->Parent, Root);
  EXPECT_FALSE(c->Selected);
  // World positions are read after an update. The centre moves to (0 + 100) / 2 = 50, while c
  // stays at 200.
  Scene.Root()->Update(false);
  EXPECT_NEAR(group->WorldPosition.x, 50, 1e-4);
  EXPECT_NEAR(c->WorldPosition.x, 200, 1e-4);
  // One of two: the other becomes the plain selection and the group is gone.
  Manager->Select(a, true);
  EXPECT_EQ(Manager->Selection, b);
  // With the group gone its ID is free for the next multiple selection.
  EXPECT_EQ(Manager->EntityByID(1), nullptr);
  EXPECT_EQ(b->Parent, Root);
  EXPECT_TRUE(b->Selected);
  EXPECT_FALSE(a->Selected);
  // Adding the selection itself clears it.
  Manager->Select(b, true);
  EXPECT_EQ(Manager->Selection, nullptr);
  EXPECT_EQ(Host.Reports.back(), nullptr);
}

TEST_F(RREntityManager, UpdateLockDefersReports) {
  TTestEntity* a = Add();
  TTestEntity* b = Add("TRRModel", 50, 0);
  Manager->BeginUpdate();
  Manager->Select(a, false);
  Manager->Select(b, true);
  // The selection has already changed twice, but nothing is reported while the lock is held.
  EXPECT_TRUE(Host.Reports.empty());
  Manager->EndUpdate();
  // Both changes arrive as a single report that carries the final selection.
  ASSERT_EQ(Host.Reports.size(), 1u);
  EXPECT_EQ(Host.Reports[0], Manager->Selection);
  Manager->EndUpdate();  // unbalanced: ignored
  // The extra call must not push the count below zero.
  EXPECT_EQ(Manager->UpdateLock, 0);
}

TEST_F(RREntityManager, ClicksFollowTheSelectionRules) {
  TTestEntity* model = Add("TRRModel", 0, 0);
  TTestEntity* locked = Add("TRRModel", 100, 0);
  locked->SetLocked(true);
  TTestEntity* plate = Add("TRRPanel", 200, 0);
  // The cases run in order and share one selection, so each starts from what the previous one
  // left. The last expects the plate because the ctrl-click before it selected it; reordering the
  // rows changes the expected values.
  struct TCase {
    const char* Name;
    float X;
    uint32_t Shift, Message;
    TRREntity* Expected;
  } cases[] = {
      {"plain click selects", 0, 0, RRMessage::LButtonDown, model},
      {"click into empty space clears", 500, 0, RRMessage::LButtonDown, nullptr},
      {"plain click on a locked entity clears", 100, 0, RRMessage::LButtonDown, nullptr},
      {"double-click selects a locked entity", 100, 0, RRMessage::LButtonDblClk, locked},
      {"plain click on a base plate clears", 200, 0, RRMessage::LButtonDown, nullptr},
      {"ctrl-click selects a base plate", 200, RRShift::Ctrl, RRMessage::LButtonDown, plate},
      {"right button changes nothing", 500, 0, RRMessage::RButtonDown, plate},
  };
  for (const TCase& c : cases) {
    Click(c.X, 0, c.Shift, c.Message);
    EXPECT_EQ(Manager->Selection, c.Expected) << c.Name;
  }
}

TEST_F(RREntityManager, CtrlClickTogglesMembersOfTheSelectionGroup) {
  TTestEntity* a = Add("TRRModel", 0, 0);
  TTestEntity* b = Add("TRRModel", 100, 0);
  TTestEntity* c = Add("TRRModel", 200, 0);
  // Builds a group of three by clicks alone: a plain click for the first, ctrl-clicks for the
  // others.
  Click(0, 0);
  Click(100, 0, RRShift::Ctrl);
  Click(200, 0, RRShift::Ctrl);
  auto* group = dynamic_cast<TRRSelectionGroup*>(Manager->Selection);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->ChildCount(), 3);
  // The group is the outermost entity under the cursor; the member is the inner one.
  Click(100, 0, RRShift::Ctrl);
  // Two members are enough to keep the same group alive.
  EXPECT_EQ(Manager->Selection, group);
  EXPECT_EQ(group->ChildCount(), 2);
  EXPECT_EQ(b->Parent, Root);
  // Taking c out leaves only a, so the group dissolves and a becomes the plain selection.
  Click(200, 0, RRShift::Ctrl);
  EXPECT_EQ(Manager->Selection, a);
  EXPECT_FALSE(c->Selected);
}

TEST_F(RREntityManager, PickingReportsOutermostAndInnerEntity) {
  TTestEntity* inner = Add("TRRModel", 0, 0);
  auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
  group->AddMember(inner);
  // inner has ID 2 and the group 3, so 4 is the next free one. This makes three levels: group,
  // inner, nested.
  auto* nested = new TTestEntity("TRRModel", inner, Manager.get(), 4);
  nested->SetPosition({0, 20, 0});  // sticks out above its parent's box
  Scene.Root()->Update(false);
  ++Host.Frame;
  Manager->Update();
  EXPECT_EQ(Manager->HoveredEntity, group);
  // The inner entity is the one directly below the outermost, not the deeper nested box that
  // sticks out on top.
  EXPECT_EQ(Manager->HoveredInnerEntity, inner);
  EXPECT_EQ(Host.Hovers, std::vector<TRREntity*>{group});
  View.AimAt(300, 0);
  ++Host.Frame;
  Manager->Update();
  EXPECT_EQ(Manager->HoveredEntity, nullptr);
  // Leaving the entity is reported as well, with null.
  EXPECT_EQ(Host.Hovers.back(), nullptr);
}

TEST_F(RREntityManager, DeleteKeyRespectsRefusals) {
  TTestEntity* light = Add("TRRLight");
  light->Refusal = "Die globale Lichtquelle kann nicht entfernt werden.";
  Manager->Select(light, false);
  // The key counts as handled even though the deletion is refused.
  EXPECT_TRUE(Key(RRKey::Delete));
  EXPECT_EQ(Host.Messages, std::vector<std::string>{
                               "Löschen: Die globale Lichtquelle kann nicht entfernt werden."});
  // The refused light stays registered, not merely visible.
  EXPECT_EQ(Manager->Light, light);

  // A refusing child keeps its whole group.
  TTestEntity* model = Add("TRRModel", 100, 0);
  auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
  group->AddMember(model);
  // Only the member refuses; the group itself has no objection.
  model->Refusal = "Nein";
  Manager->Select(group, false);
  Key(RRKey::Delete);
  EXPECT_EQ(Host.Messages.back(), "Löschen: Nein");
  // Nothing is taken apart before the refusal is known, so the group is still whole and selected.
  EXPECT_EQ(Manager->Selection, group);
  model->Refusal.clear();
  // Copied now because the group is freed by the key press below.
  const int32_t groupID = group->ID;
  Key(RRKey::Delete);
  EXPECT_EQ(Manager->Selection, nullptr);
  EXPECT_EQ(Manager->EntityByID(groupID), nullptr);
  // The last record names the group, not the member that went with it.
  EXPECT_EQ(Host.Records.back(), "delete " + std::to_string(groupID));
}

TEST_F(RREntityManager, ModifiersReceiveInputTopDownUntilExclusiveOrHandled) {
  std::vector<std::string> log;
  TTestEntity* entity = Add();
  entity->PushModifier(new TProbeModifier(entity, log, "base", false, false));
  // The exclusive one. Pushing it switches the modifier beneath off, while the ordinary one pushed
  // next leaves it on, as the expected log shows.
  auto* middle = new TProbeModifier(entity, log, "middle", true, false);
  entity->PushModifier(middle);
  entity->PushModifier(new TProbeModifier(entity, log, "top", false, false));
  EXPECT_EQ(log, (std::vector<std::string>{"base on", "base off", "middle on", "top on"}));
  log.clear();
  Manager->Select(entity, false);
  // A mouse move over empty space, so the selection stays and its modifiers get the input. It
  // passes from top to middle and ends there, because middle is exclusive.
  Click(500, 0, 0, RRMessage::MouseMove);
  EXPECT_EQ(log, (std::vector<std::string>{"top mouse", "middle mouse"}));

  log.clear();
  delete middle;  // its owner frees it: it leaves the stack and the one below comes back
  EXPECT_EQ(log, (std::vector<std::string>{"middle freed", "base on"}));
  EXPECT_EQ(entity->ModifierCount(), 2);
  log.clear();
  // With the exclusive modifier gone the same move now reaches base.
  Click(500, 0, 0, RRMessage::MouseMove);
  EXPECT_EQ(log, (std::vector<std::string>{"top mouse", "base mouse"}));
  log.clear();
  Manager->Select(nullptr, false);  // deselecting frees the whole stack
  EXPECT_EQ(entity->ModifierCount(), 0);
  // The stack is freed from the bottom up, and each modifier is switched off before it is freed.
  EXPECT_EQ(log, (std::vector<std::string>{"base off", "base freed", "top off", "top freed"}));
}

TEST_F(RREntityManager, AltClickDuplicatesTheSelection) {
  TTestEntity* original = Add("TRRModel", 0, 0);
  original->Name = "Haus";
  Click(0, 0);
  ASSERT_EQ(Manager->Selection, original);
  // The click is handled: it makes a copy, selects it and hands it to the Host for moving,
  // together with the point and surface normal of the hit.
  EXPECT_TRUE(Click(0, 0, RRShift::Alt));
  TRREntity* copy = Manager->Selection;
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  // The original has 2, so the copy gets the next new ID.
  EXPECT_EQ(copy->ID, 3);
  EXPECT_EQ(copy->Name, "Haus");
  EXPECT_EQ(Host.Moving, copy);
  EXPECT_EQ(Host.MoveNormal, (TVector3{0, 1, 0}));
  EXPECT_NEAR(Host.MovePoint.y, 5, 1e-4);  // the top of the box that was hit
}

TEST_F(RREntityManager, GroupingLeavesSystemEntitiesOut) {
  TTestEntity* light = Add("TRRLight", 0, 0);
  light->System = true;
  TTestEntity* model = Add("TRRModel", 100, 0);
  Manager->Select(light, false);
  Manager->Select(model, true);
  // Without the system light only one entity is left to group, which is too few. The selection
  // group stays as it was and nothing is recorded.
  Manager->GroupSelection(0);
  EXPECT_NE(dynamic_cast<TRRSelectionGroup*>(Manager->Selection), nullptr);  // no group made
  EXPECT_TRUE(Host.Records.empty());

  TTestEntity* other = Add("TRRModel", 200, 0);
  Manager->Select(other, true);
  // Now two entities qualify, so a static group is made from them and the light goes back to Root.
  Manager->GroupSelection(0);
  auto* group = dynamic_cast<TRRStaticGroup*>(Manager->Selection);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Name, "Gruppe");
  EXPECT_EQ(group->ChildCount(), 2);
  EXPECT_EQ(light->Parent, Root);
  EXPECT_EQ(Host.Records, std::vector<std::string>{"group " + std::to_string(group->ID)});

  // Copied first because ungrouping frees the group.
  const int32_t groupID = group->ID;
  Manager->Ungroup(true);
  EXPECT_EQ(Manager->EntityByID(groupID), nullptr);
  auto* selection = dynamic_cast<TRRSelectionGroup*>(Manager->Selection);
  ASSERT_NE(selection, nullptr);
  // The former members stay selected together, ready to be grouped again.
  EXPECT_EQ(selection->ChildCount(), 2);
  EXPECT_EQ(Host.Records.back(), "ungroup " + std::to_string(groupID));
}

TEST_F(RREntityManager, AStoredSelectionGroupIsSelectedWhenCreated) {
  TTestEntity* a = Add("TRRModel", 0, 0);
  TTestEntity* b = Add("TRRModel", 100, 0);
  Manager->Select(a, false);
  Manager->Select(b, true);
  // Taken while the group is alive; it holds the members as children, so the whole selection can
  // be rebuilt from it.
  auto description = Manager->Selection->CreateDescription();
  delete Manager->Selection;  // the members go with it (a delete of a multiple selection)
  EXPECT_EQ(Manager->Selection, nullptr);
  EXPECT_EQ(Root->ChildCount(), 0);

  // Undoing that deletion re-creates the group with ID 1 and selects it.
  TRREntity* restored = Manager->CreateEntity(Root, *description, false);
  EXPECT_EQ(restored->ID, 1);
  EXPECT_EQ(Manager->Selection, restored);
  EXPECT_EQ(restored->ChildCount(), 2);

  // Pasting a multiple selection while one exists: the old group is dissolved, the copy (which
  // takes ID 1 whatever the renumbering gave it) becomes the selection.
  auto copy = restored->CreateDescription();
  TRREntity* pasted = Manager->CreateEntity(Root, *copy, true);
  EXPECT_EQ(pasted->ID, 1);
  EXPECT_EQ(Manager->Selection, pasted);
  EXPECT_EQ(Manager->EntityByID(1), pasted);
  EXPECT_EQ(Root->ChildCount(), 3);  // the two former members and the new group
}

// The open property pages hear of a field the model changes, once per real change; without pages
// nothing is sent anywhere.
TEST_F(RREntityManager, FieldsThePagesEditTellThePagesOfAChange) {
  struct TPages : IRRPropertyPages {
    void Broadcast(uint32_t message, TRREntity*) override { Heard.push_back(message); }
    std::vector<uint32_t> Heard;
  } pages;
  TTestEntity* entity = Add();
  // Goes through without pages attached and leaves the entity locked, which makes the next
  // identical call a non-change.
  entity->SetLocked(true);  // no pages yet
  Manager->Pages = &pages;
  entity->SetLocked(true);  // unchanged
  entity->SetLocked(false);
  // Setting the name it already has isn't a change either.
  entity->SetName(entity->Name);
  entity->SetName("Bahnhof");
  // pages is a local object that dies before the manager does, so the pointer is taken back first.
  Manager->Pages = nullptr;
  // One refresh for the unlocking and one for the new name.
  EXPECT_EQ(pages.Heard, (std::vector<uint32_t>{RRPageMessage::Refresh, RRPageMessage::Refresh}));
  EXPECT_FALSE(entity->IsLocked());
  EXPECT_EQ(entity->Name, "Bahnhof");
}
