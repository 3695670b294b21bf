// The application clipboard: what a copy keeps, the paste action, and independent pastes.
#include "EntityFixture.h"

#include <set>

#include "KXMathUtils.h"
#include "core/RRClipboard.h"
#include "core/RREntityClass.h"
#include "view/RRCameraTarget.h"

namespace {}  // namespace

class RRClipboard : public EntityFixture {
 protected:
  RRClipboard() { Clipboard.Bind(&PasteAction); }

  TFakeAction PasteAction;
  TRRClipboard Clipboard;
};

TEST_F(RRClipboard, SystemEntitiesAreNeverCopied) {
  EXPECT_FALSE(PasteAction.Enabled);  // binding brought the action up to date
  TTestEntity* house = Add("TRRModel", 0, 0);
  struct TCase {
    const char* Name;
    const char* Class;
    bool System;
    bool Held;
  } cases[] = {
      {"model", "TRRModel", false, true},
      {"light", "TRRLight", true, false},
      {"predefined camera", "TRRCamera", true, false},
      {"user camera", "TRRCamera", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Clipboard.Copy(*house);  // something held before, so that emptying shows
    ASSERT_TRUE(PasteAction.Enabled);
    TTestEntity* entity = Add(c.Class, 100, 0);
    entity->System = c.System;
    Clipboard.Copy(*entity);
    EXPECT_EQ(Clipboard.Description() != nullptr, c.Held);
    EXPECT_EQ(PasteAction.Enabled, c.Held);
    if (c.Held) {
      EXPECT_EQ(Clipboard.Description()->EntityClass()->Name, c.Class);
      EXPECT_EQ(Clipboard.Description()->FindIDProperty()->Value(), entity->ID);
    }
    delete entity;
  }

  // A new action learns the state when it is bound; Clear empties and disables.
  Clipboard.Copy(*house);
  TFakeAction other;
  other.Enabled = false;
  Clipboard.Bind(&other);
  EXPECT_TRUE(other.Enabled);
  Clipboard.Clear();
  EXPECT_FALSE(other.Enabled);
  EXPECT_EQ(Clipboard.Description(), nullptr);
  EXPECT_EQ(Clipboard.CopyDescription(), nullptr);
  EXPECT_EQ(Clipboard.Paste(*Manager), nullptr);
}

TEST_F(RRClipboard, AGroupIsCopiedWithoutTheLight) {
  TTestEntity* house = Add("TRRModel", 0, 0);
  TTestEntity* light = Add("TRRLight", 100, 0);
  light->System = true;
  auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
  group->AddMember(house);
  group->AddMember(light);
  Clipboard.Copy(*group);
  ASSERT_NE(Clipboard.Description(), nullptr);
  EXPECT_TRUE(PasteAction.Enabled);
  ASSERT_EQ(Clipboard.Description()->ChildCount(), 1);
  EXPECT_EQ(Clipboard.Description()->Child(0)->EntityClass()->Name, "TRRModel");
  EXPECT_EQ(group->ChildCount(), 2);  // the group itself keeps its light
}

TEST_F(RRClipboard, PastesAreIndependentCopiesBesideTheOriginal) {
  // A turned static group with a camera target and an entity that refers to it by ID (a class
  // unknown to this build, kept as a placeholder, which writes its properties back as they were).
  TRREntityDescription source(FindEntityClass("TRRStaticGroup"));
  source.Add<TRREntityIDProperty>("ID", 40);
  source.Add<TRREntityVector3Property>("Position", 30.0f, 0.0f, 40.0f);
  source.Add<TRREntityQuaternionProperty>("Rotation",
                                          D3DXQuaternionRotationAxis({0, 1, 0}, 1.5707963f));
  TRREntityDescription* target = source.CreateChild(FindEntityClass("TRRCameraTarget"));
  target->Add<TRREntityIDProperty>("ID", 50);
  TRREntityDescription* signal =
      source.AddChild(std::make_unique<TRREntityDescription>(nullptr, 0xDEADBEEFu));
  signal->Add<TRREntityIDProperty>("ID", 60);
  signal->Add<TRREntityIDRefProperty>("Ziel", 50);
  TRREntity* original = Manager->CreateEntity(Root, source, true);
  UpdateScene();

  // The target's ID and the signal's reference to it, read from a pasted (or the original) tree.
  auto ids = [](TRREntity* group) {
    auto* t = dynamic_cast<TRRCameraTarget*>(group->Child(0));
    auto* s = dynamic_cast<TRRPlaceholderEntity*>(group->Child(1));
    EXPECT_TRUE(t && s);
    if (!t || !s) return std::pair<int32_t, int32_t>{-1, -2};
    return std::pair<int32_t, int32_t>{
        t->ID, s->CreateDescription()->Find<TRREntityIDRefProperty>("Ziel")->Value()};
  };
  const auto [originalTarget, originalRef] = ids(original);
  ASSERT_EQ(originalRef, originalTarget);

  Clipboard.Copy(*original);
  const int32_t firstFresh = Manager->NextID();
  TRREntity* first = Clipboard.Paste(*Manager);
  TRREntity* second = Clipboard.Paste(*Manager);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Manager->Selection, second);

  auto idsOf = [](TRREntity* group) {
    return std::vector<int32_t>{group->ID, static_cast<TRREntity*>(group->Child(0))->ID,
                                static_cast<TRREntity*>(group->Child(1))->ID};
  };
  std::vector<int32_t> all = idsOf(original);
  for (TRREntity* copy : {first, second}) {
    const auto [copyTarget, copyRef] = ids(copy);
    EXPECT_EQ(copyRef, copyTarget);  // into its own copy, not the original or the other paste
    for (int32_t id : idsOf(copy)) {
      EXPECT_GE(id, firstFresh);
      all.push_back(id);
    }
    EXPECT_EQ(copy->Parent, Root);
    // 5 along +x and 5 along -z in the world from the original, not along its turned axes.
    ExpectNear(copy->WorldPosition, {35, 0, 35});
  }
  EXPECT_EQ(std::set<int32_t>(all.begin(), all.end()).size(), all.size());
  ExpectNear(original->WorldPosition, {30, 0, 40});
  EXPECT_EQ(Clipboard.Description()->FindIDProperty()->Value(), original->ID);
}
