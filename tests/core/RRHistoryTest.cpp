// Undo history and commands: the cursor, the actions, and every command kind taken back and forth.
#include "EntityFixture.h"

#include <cmath>
#include <set>

#include "KXMathUtils.h"
#include "core/RRCommand.h"
#include "core/RRPropertyPages.h"

namespace {

// A recorded change that took Value from Step - 1 to Step; logs what runs and when it is freed.
class TStepCommand : public TRRCommand {
 public:
  // Keeps a reference to the value and a plain pointer to the log, so both must outlive the
  // command. Without a log the command works silently.
  TStepCommand(int& value, int step, std::vector<std::string>* log = nullptr)
      : FValue(value), FStep(step), FLog(log) {}
  ~TStepCommand() override { Note("freed"); }
  // Sets a fixed result instead of subtracting: undoing step 5 gives 4 whatever the value was
  // before. A command that runs out of turn therefore leaves a wrong value that the tests can see.
  void Undo() override {
    TRRCommand::Undo();
    FValue = FStep - 1;
    Note("undo");
  }
  void Redo() override {
    TRRCommand::Redo();
    FValue = FStep;
    Note("redo");
  }

 private:
  void Note(const char* what) {
    if (FLog) FLog->push_back(std::string(what) + " " + std::to_string(FStep));
  }
  int& FValue;
  int FStep;
  std::vector<std::string>* FLog;
};

// A catenary mast for the link commands.
class TMast : public TTestEntity, public IRRCatenaryLink {
 public:
  TMast(TKXNode* parent, TRREntityManager* manager) : TTestEntity("TRRCatenary", parent, manager) {}
  int32_t LinkedID() const override { return Link; }
  // Stores the ID and not the pointer, so a mast that is deleted later leaves no dangling link.
  // Null is stored as 0, which means unlinked.
  void LinkTo(TRREntity* mast) override { Link = mast ? mast->ID : 0; }
  int32_t Link = 0;
};

}  // namespace

// The open property pages: counts the refreshes the history asks for.
struct TCountingPages : IRRPropertyPages {
  void Broadcast(uint32_t message, TRREntity*) override {
    if (message == RRPageMessage::Refresh) ++Refreshes;
  }
  int Refreshes = 0;
};

class RRHistory : public EntityFixture {
 protected:
  // Passes the addresses of the two actions and the pages, which is valid because they are
  // declared before History and so already constructed.
  RRHistory() : History(&UndoAction, &RedoAction, &Pages) {
    // What the project does with the manager's records.
    Host.OnRecordDelete = [this](TRREntity& e) {
      History.Add(std::make_unique<TRRDeleteCommand>(e));
    };
    Host.OnRecordGroup = [this](TRRStaticGroup& g) {
      History.Add(std::make_unique<TRRGroupCommand>(g));
    };
    Host.OnRecordUngroup = [this](TRRStaticGroup& g) {
      History.Add(std::make_unique<TRRUngroupCommand>(g));
    };
  }

  // Adds `step` as the next recorded change.
  void Step(int step, std::vector<std::string>* log = nullptr) {
    // Makes the change before recording it, because adding a command does not run its Redo. The
    // history expects to receive changes that have already happened.
    Value = step;
    History.Add(std::make_unique<TStepCommand>(Value, step, log));
  }
  // Null when nothing is selected or when the selection is not a selection group, for example a
  // single entity.
  TRRSelectionGroup* SelectionGroup() const {
    return dynamic_cast<TRRSelectionGroup*>(Manager->Selection);
  }
  // Brings the scene up to date first so that the world position is current. A vanished entity
  // gives NaN, which is near no expected number, so the check fails without reading through a null
  // pointer.
  TVector3 WorldPositionOf(int32_t id) {
    UpdateScene();
    TRREntity* entity = Manager->EntityByID(id);
    return entity ? entity->WorldPosition : TVector3{NAN, NAN, NAN};
  }

  // Declared before the history, which may still log while it is destroyed.
  std::vector<std::string> Log;
  int Value = 0;
  TFakeAction UndoAction, RedoAction;
  TCountingPages Pages;
  int& Refreshes = Pages.Refreshes;
  // Last member, so it is destroyed first: the commands it still holds can write "freed" to the
  // log, and the actions and pages it points to still exist.
  TRRHistory History;
};

// --- the history itself

TEST_F(RRHistory, ActionsAndPageRefreshFollowTheCursor) {
  // The form's own caption for Redo is replaced from the start.
  EXPECT_EQ(UndoAction.Caption, "Rückgängig");
  EXPECT_EQ(RedoAction.Caption, "Wiederherstellen");
  EXPECT_FALSE(UndoAction.Enabled);
  EXPECT_FALSE(RedoAction.Enabled);

  enum TOp { Add, Undo, Redo, Clear };
  // One row per operation, run in sequence on the same history, so each row starts from the state
  // the previous one left. Refreshes is a running total: it goes up for an undo or redo that did
  // something, and stays put for recording, for clearing and for a call with nothing left to run.
  struct TCase {
    const char* Name;
    TOp Op;
    int Value;  // the state the commands left
    bool CanUndo, CanRedo;
    int Refreshes;
  } cases[] = {
      {"record 1", Add, 1, true, false, 0},
      {"record 2", Add, 2, true, false, 0},
      {"undo 2", Undo, 1, true, true, 1},
      {"undo 1", Undo, 0, false, true, 2},
      {"undo with nothing left", Undo, 0, false, true, 2},
      {"redo 1", Redo, 1, true, true, 3},
      {"redo 2", Redo, 2, true, false, 4},
      {"redo with nothing left", Redo, 2, true, false, 4},
      {"clear", Clear, 2, false, false, 4},
      {"undo after clear", Undo, 2, false, false, 4},
  };
  int next = 1;
  for (const TCase& c : cases) {
    switch (c.Op) {
      case Add:
        Step(next++);
        break;
      case Undo:
        History.Undo();
        break;
      case Redo:
        History.Redo();
        break;
      case Clear:
        History.Clear();
        break;
    }
    EXPECT_EQ(Value, c.Value) << c.Name;
    EXPECT_EQ(History.CanUndo(), c.CanUndo) << c.Name;
    EXPECT_EQ(History.CanRedo(), c.CanRedo) << c.Name;
    EXPECT_EQ(UndoAction.Enabled, c.CanUndo) << c.Name;
    EXPECT_EQ(RedoAction.Enabled, c.CanRedo) << c.Name;
    // The captions stay the same throughout; only Enabled follows the cursor.
    EXPECT_EQ(UndoAction.Caption, "Rückgängig") << c.Name;
    EXPECT_EQ(RedoAction.Caption, "Wiederherstellen") << c.Name;
    EXPECT_EQ(Refreshes, c.Refreshes) << c.Name;
  }
  EXPECT_EQ(History.Count(), 0);
}

TEST_F(RRHistory, TheHundredAndFirstCommandDropsTheOldest) {
  // The history holds 100 commands, so recording step 101 frees step 1. The single log entry also
  // shows that nothing was undone or redone meanwhile.
  for (int step = 1; step <= 101; ++step) Step(step, &Log);
  EXPECT_EQ(Log, std::vector<std::string>{"freed 1"});  // recording runs no Redo
  EXPECT_EQ(History.Count(), 100);
  // The cursor is the zero-based index of the last command done: 99 with 100 commands recorded.
  EXPECT_EQ(History.Current(), 99);
  // Undoes steps 101 down to 2. The last of them sets the value to 2 - 1 = 1, and since step 1 is
  // gone there is no way back to 0.
  for (int i = 0; i < 100; ++i) History.Undo();
  EXPECT_EQ(Value, 1);  // the state after the dropped command
  EXPECT_FALSE(History.CanUndo());
  EXPECT_FALSE(UndoAction.Enabled);
  History.Undo();
  EXPECT_EQ(Value, 1);
  // The first command to redo is now step 2, the oldest one still held.
  History.Redo();
  EXPECT_EQ(Value, 2);
}

TEST_F(RRHistory, RecordingAfterUndoDiscardsTheRedoTail) {
  for (int step = 1; step <= 4; ++step) Step(step, &Log);
  // Takes back steps 4 and 3, leaving the cursor on step 2. The log is then cleared so that it
  // shows only what the next recording frees.
  History.Undo();
  History.Undo();
  Log.clear();
  // Steps 3 and 4 can no longer be redone once another change follows step 2, so they are freed,
  // in their own order. Steps 1, 2 and 30 remain, which gives the count of 3.
  Step(30, &Log);
  EXPECT_EQ(Log, (std::vector<std::string>{"freed 3", "freed 4"}));
  EXPECT_EQ(History.Count(), 3);
  EXPECT_FALSE(History.CanRedo());
  EXPECT_FALSE(RedoAction.Enabled);
  Log.clear();
  History.Undo();
  History.Undo();
  EXPECT_EQ(Log, (std::vector<std::string>{"undo 30", "undo 2"}));
}

TEST_F(RRHistory, CompositesRunTheirPartsFirstToLastBothWays) {
  // A plain command has no effect of its own and only runs its parts. Undo goes through them in
  // the same order as Redo, not backwards, so parts put into one composite must not depend on each
  // other's order: here undoing 1, 2, 3 ends with the value 2, not 0.
  auto composite = std::make_unique<TRRCommand>();
  for (int step : {1, 2, 3})
    composite->AddSubCommand(std::make_unique<TStepCommand>(Value, step, &Log));
  ASSERT_EQ(composite->SubCommandCount(), 3);
  History.Add(std::move(composite));
  History.Undo();
  History.Redo();
  EXPECT_EQ(Log,
            (std::vector<std::string>{"undo 1", "undo 2", "undo 3", "redo 1", "redo 2", "redo 3"}));
  Log.clear();
  History.Clear();
  EXPECT_EQ(Log, (std::vector<std::string>{"freed 1", "freed 2", "freed 3"}));
}

// --- create and delete

TEST_F(RRHistory, DeletedSelectionComesBackWithItsIDsAndSelected) {
  TRREntity* a = AddTarget(0, 0);
  TRREntity* b = AddTarget(100, 0);
  TRREntity* c = AddTarget(0, 100);
  // The IDs are noted because the pointers become invalid with the deletion; from then on the
  // entities are found only by ID.
  const std::vector<int32_t> ids{a->ID, b->ID, c->ID};
  Manager->Select(a, false);
  Manager->Select(b, true);
  Manager->Select(c, true);
  // The members lie relative to their group; move the group so that this matters.
  Manager->Selection->Translate({10, 0, 0}, tsWorld);
  const TVector3 expected[] = {{10, 0, 0}, {110, 0, 0}, {10, 0, 100}};
  const int32_t nextID = Manager->NextID();

  // Deleting the group deletes its members with it, but through the host's callback it is recorded
  // as one command, so one Undo brings back everything.
  Manager->DeleteEntity(*Manager->Selection);
  ASSERT_EQ(History.Count(), 1);
  for (int32_t id : ids) EXPECT_EQ(Manager->EntityByID(id), nullptr);

  // Repeats undo and redo because each round creates the entities anew, and the next round must
  // still work with those new objects. The last round stops after the undo.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    History.Undo();
    // Fetched again in each round, since the group from before the deletion no longer exists.
    TRRSelectionGroup* group = SelectionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->ID, 1);
    EXPECT_EQ(group->ChildCount(), 3);
    for (size_t i = 0; i < ids.size(); ++i) {
      TRREntity* member = Manager->EntityByID(ids[i]);
      ASSERT_NE(member, nullptr);
      EXPECT_EQ(member->Parent, group);
      EXPECT_TRUE(member->Selected);
      ExpectNear(WorldPositionOf(ids[i]), expected[i]);
    }
    // Restored entities take their old IDs and draw none from the counter. A new number would
    // break references to them, such as those held by other commands in the history.
    EXPECT_EQ(Manager->NextID(), nextID);  // nothing renumbered
    if (cycle == 2) break;
    History.Redo();
    for (int32_t id : ids) EXPECT_EQ(Manager->EntityByID(id), nullptr);
    EXPECT_EQ(Manager->EntityByID(1), nullptr);
    EXPECT_EQ(Manager->Selection, nullptr);
  }
}

TEST_F(RRHistory, UndoingACreatedSelectionFreesWhatItCreated) {
  // The created selection group is freed with its members while it is still the same group;
  // otherwise its former members are freed one by one wherever they are now.
  struct TCase {
    const char* Name;
    // Runs after the creation was recorded and before it is undone, to change who belongs to the
    // selection.
    std::function<void(TRREntity* a, TRREntity* d)> Change;
    bool ExtraSurvives;    // d, an entity the command did not create
    bool ExtraIsSelected;  // d ends as the plain selection
  } cases[] = {
      {"group unchanged", [](TRREntity*, TRREntity*) {}, true, false},
      {"group grew by d", [this](TRREntity*, TRREntity* d) { Manager->Select(d, true); }, false,
       false},
      {"replaced by a group of a and d",
       [this](TRREntity* a, TRREntity* d) {
         // Selecting without adding dissolves the created group. Adding d then makes a new one,
         // which the undo must not mistake for the old: it frees a, b and c3 singly, and d, left
         // alone in the new group, becomes the plain selection.
         Manager->Select(a, false);
         Manager->Select(d, true);
       },
       true, true},
      {"dissolved", [this](TRREntity*, TRREntity*) { Manager->Select(nullptr, false); }, true,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestEntity* a = Add("TRRModel", 0, 0);
    TTestEntity* b = Add("TRRModel", 100, 0);
    TTestEntity* c3 = Add("TRRModel", 200, 0);
    TTestEntity* d = Add("TRRModel", 300, 0);
    // Copied before the undo, which frees these entities and would leave their pointers dangling.
    const int32_t created[] = {a->ID, b->ID, c3->ID};
    const int32_t extra = d->ID;
    Manager->Select(a, false);
    Manager->Select(b, true);
    Manager->Select(c3, true);
    History.Add(std::make_unique<TRRCreateCommand>(*Manager->Selection));
    c.Change(a, d);

    History.Undo();
    for (int32_t id : created) EXPECT_EQ(Manager->EntityByID(id), nullptr) << id;
    EXPECT_EQ(Manager->EntityByID(extra) != nullptr, c.ExtraSurvives);
    // The selection group has the ID 1, so this finds a group that outlived its members.
    EXPECT_EQ(Manager->EntityByID(1), nullptr);  // no group is left behind
    EXPECT_EQ(Manager->Selection, c.ExtraIsSelected ? Manager->EntityByID(extra) : nullptr);
    History.Clear();
    Manager->Select(nullptr, false);
    // In the case where d went with the group the lookup gives null, and deleting null does
    // nothing.
    delete Manager->EntityByID(extra);
  }
}

TEST_F(RRHistory, CreatedMembersOfASelectionComeBackWhereTheyWere) {
  // A drop of two catalog objects: one create command per member of the selection group.
  TTestEntity* a = Add("TRRModel", 0, 0);
  TTestEntity* b = Add("TRRModel", 100, 0);
  b->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, 0.5f));
  const int32_t ids[] = {a->ID, b->ID};
  Manager->Select(a, false);
  Manager->Select(b, true);
  UpdateScene();
  // The group's origin lies near x = 50, so the members' own positions are about 50 away from
  // their world positions. Restoring them at the root by the relative values would be visibly
  // wrong.
  EXPECT_GT(Manager->Selection->WorldPosition.x, 40);  // the members lie far from its origin
  auto drop = std::make_unique<TRRCommand>();
  drop->AddSubCommand(std::make_unique<TRRCreateCommand>(*a));
  drop->AddSubCommand(std::make_unique<TRRCreateCommand>(*b));
  History.Add(std::move(drop));

  History.Undo();
  EXPECT_EQ(Manager->EntityByID(ids[0]), nullptr);
  EXPECT_EQ(Manager->EntityByID(ids[1]), nullptr);
  EXPECT_EQ(Manager->EntityByID(1), nullptr);
  EXPECT_EQ(Manager->Selection, nullptr);

  History.Redo();
  ExpectNear(WorldPositionOf(ids[0]), {0, 0, 0});
  ExpectNear(WorldPositionOf(ids[1]), {100, 0, 0});
  TRREntity* restored = Manager->EntityByID(ids[1]);
  // The selection group went with the undo, so the redo places both entities directly under the
  // root.
  EXPECT_EQ(restored->Parent, Root);
  // A turn of 0.5 about y takes the x axis to (cos 0.5, 0, -sin 0.5) in the left-handed D3DX
  // convention. This shows that the orientation came back as well as the position.
  ExpectNear(RotateVector(restored->WorldOrientation, {1, 0, 0}),
             {std::cos(0.5f), 0, -std::sin(0.5f)});
}

TEST_F(RRHistory, CreatedEntityReturnsUnderItsParentGroupOrTheRoot) {
  TRREntity* target = AddTarget(20, 0);
  TTestEntity* other = Add("TRRModel", 100, 0);
  auto* group = new TRRStaticGroup(Root, Manager->NextID(), Manager.get(), nullptr);
  group->AddMember(target);
  group->AddMember(other);
  const int32_t id = target->ID;
  // Created after the target joined the group, because the command takes the parent from the
  // entity as it finds it.
  auto command = std::make_unique<TRRCreateCommand>(*target);
  EXPECT_EQ(command->ParentID, group->ID);
  EXPECT_EQ(command->ParentNode(), group);
  History.Add(std::move(command));

  History.Undo();
  EXPECT_EQ(Manager->EntityByID(id), nullptr);
  History.Redo();
  ASSERT_NE(Manager->EntityByID(id), nullptr);
  EXPECT_EQ(Manager->EntityByID(id)->Parent, group);
  ExpectNear(WorldPositionOf(id), {20, 0, 0});

  // Without its group (an unrecorded change took it away) the entity comes back at the root.
  History.Undo();
  delete group;
  History.Redo();
  ASSERT_NE(Manager->EntityByID(id), nullptr);
  EXPECT_EQ(Manager->EntityByID(id)->Parent, Root);
}

TEST_F(RRHistory, RepairSelectionAfterMembersVanished) {
  struct TCase {
    const char* Name;
    // Counted from the end of the array, so member 0 is the last to go and the one that remains
    // when two are deleted.
    int Deleted;   // members freed before the repair (from the last)
    bool Group;    // the selection is a group at all
    int Selected;  // index of the entity that ends as the plain selection, -1: the group, -2: none
  } cases[] = {
      {"three members, one moved", 0, true, -1},
      {"one member left", 2, true, 0},
      {"no member left", 3, true, -2},
      {"a plain selection", 0, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestEntity* members[] = {Add("TRRModel", 0, 0), Add("TRRModel", 100, 0),
                              Add("TRRModel", 200, 0)};
    Manager->Select(members[0], false);
    if (c.Group) {
      Manager->Select(members[1], true);
      Manager->Select(members[2], true);
    }
    // Made only to call RepairSelection; it is neither recorded nor undone.
    TRRCommand command(*members[0]);
    for (int i = 0; i < c.Deleted; ++i) delete members[2 - i];
    if (c.Deleted == 0 && c.Group) {
      // Moved without the group noticing: the repair re-centres it.
      UpdateScene();
      members[2]->SetWorldPosition({400, 0, 0});
    }
    command.RepairSelection();
    if (c.Selected == -1) {
      ASSERT_NE(SelectionGroup(), nullptr);
      UpdateScene();
      ExpectNear(SelectionGroup()->WorldPosition, {200, 0, 0});  // box from -5 to 405
      // Moving the group's origin to the new centre must not carry the members along: each stays
      // where it was in the world.
      ExpectNear(members[2]->WorldPosition, {400, 0, 0});
    } else if (c.Selected == -2) {
      EXPECT_EQ(Manager->Selection, nullptr);
      EXPECT_EQ(Manager->EntityByID(1), nullptr);
    } else {
      EXPECT_EQ(Manager->Selection, members[c.Selected]);
      EXPECT_EQ(Manager->EntityByID(1), nullptr);
      // A group with one member left is dissolved, and the survivor returns to the root as a plain
      // selection.
      EXPECT_EQ(members[c.Selected]->Parent, Root);
    }
    // Releases a remaining selection group before its members are deleted. The loop then covers
    // only the survivors, as the last ones were freed above.
    Manager->Select(nullptr, false);
    for (int i = 0; i < 3 - c.Deleted; ++i) delete members[i];
  }
}

// --- transform

TEST_F(RRHistory, DragWithinTolerancesIsNotWorthRecording) {
  // Places each tolerance between two rows. The limit for a move lies between 0.009 and 0.011. For
  // a turn it is the quaternion's y that counts, which is sin(angle / 2): 0.0016 radians give
  // 0.0008 and 0.0024 give 0.0012. A change of scale alone does not count.
  struct TCase {
    const char* Name;
    TVector3 Move;
    float Turn;  // radians about y
    float Scale;
    bool Worth;
  } cases[] = {
      {"unchanged", {0, 0, 0}, 0, 1, false},
      {"0.009 along x", {0.009f, 0, 0}, 0, 1, false},
      {"0.011 along -z", {0, 0, -0.011f}, 0, 1, true},
      {"0.02 up", {0, 0.02f, 0}, 0, 1, true},
      {"turn changing y by 0.0008", {0, 0, 0}, 0.0016f, 1, false},
      {"turn changing y by 0.0012", {0, 0, 0}, 0.0024f, 1, true},
      {"scaled only", {0, 0, 0}, 0, 2, false},
  };
  TTestEntity* entity = Add("TRRModel", 100, -40);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // All cases share one entity, so each starts by undoing the move, turn and scale of the one
    // before.
    entity->SetPosition({100, 0, -40});
    entity->ResetOrientation();
    entity->ResetScale();
    // The constructor records the state before the drag, so it has to run before the entity is
    // moved. CaptureAfter records the state afterwards.
    TRRTransformCommand command(*entity);
    entity->Translate(c.Move, tsWorld);
    entity->Rotate(D3DXQuaternionRotationAxis({0, 1, 0}, c.Turn), tsWorld);
    entity->SetScale({c.Scale, c.Scale, c.Scale});
    EXPECT_FALSE(command.MovedEnough());  // nothing captured yet
    command.CaptureAfter();
    EXPECT_EQ(command.MovedEnough(), c.Worth);
  }

  // For a selection it is the members that count.
  TTestEntity* other = Add("TRRModel", 0, 0);
  Manager->Select(entity, false);
  Manager->Select(other, true);
  TRRTransformCommand still(*Manager->Selection);
  still.CaptureAfter();
  EXPECT_FALSE(still.MovedEnough());
  TRRTransformCommand moved(*Manager->Selection);
  UpdateScene();
  // Moves one member while the group itself stays put. Comparing only the group's transform would
  // miss this.
  other->SetWorldPosition({0, 0, 0.5f});
  moved.CaptureAfter();
  EXPECT_TRUE(moved.MovedEnough());
  // For a selection the command names no entity of its own, hence the 0; the members are covered
  // by its sub-commands.
  EXPECT_EQ(moved.EntityID, 0);
}

TEST_F(RRHistory, TransformOfASelectionRestoresEachMemberWherever) {
  // b is turned a quarter and stretched upwards, so the pair's box stays centred on (50, 0, 0).
  const TQuaternion quarter = D3DXQuaternionRotationAxis({0, 1, 0}, 1.5707963f);
  struct TCase {
    const char* Name;
    // Changes the parent of a and b between recording and undo. The expected results are the same
    // in each case, so the command has to restore world transforms and not values relative to a
    // group that may be gone or turned.
    std::function<void()> Change;  // unrecorded, between the drag and the undo
  } cases[] = {
      {"still selected", [] {}},
      {"regrouped into a turned static group",
       [&, this] {
         Manager->GroupSelection(Manager->NextID());  // a given ID records nothing
         Manager->Selection->Rotate(D3DXQuaternionRotationAxis({0, 1, 0}, 0.7f), tsWorld);
         Manager->Selection->Translate({-30, 5, 0}, tsWorld);
       }},
      {"released", [this] { Manager->Select(nullptr, false); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestEntity* a = Add("TRRModel", 0, 0);
    TTestEntity* b = Add("TRRModel", 100, 0);
    b->SetOrientation(quarter);
    b->SetScale({1, 2, 1});
    Manager->Select(a, false);
    Manager->Select(b, true);
    auto command = std::make_unique<TRRTransformCommand>(*Manager->Selection);
    EXPECT_EQ(command->SubCommandCount(), 2);
    // A quarter turn about the group's centre (50, 0, 0), then 30 along z.
    Manager->Selection->Rotate(quarter, tsWorld);
    Manager->Selection->Translate({0, 0, 30}, tsWorld);
    command->CaptureAfter();
    History.Add(std::move(command));
    c.Change();

    History.Undo();
    UpdateScene();
    ExpectNear(a->WorldPosition, {0, 0, 0}, "a before");
    ExpectNear(RotateVector(a->WorldOrientation, {1, 0, 0}), {1, 0, 0}, "a's x axis before");
    ExpectNear(b->WorldPosition, {100, 0, 0}, "b before");
    ExpectNear(RotateVector(b->WorldOrientation, {1, 0, 0}), {0, 0, -1}, "b's x axis before");
    ExpectNear(b->WorldScale, {1, 2, 1}, "b's scale before");

    History.Redo();
    UpdateScene();
    ExpectNear(a->WorldPosition, {50, 0, 80}, "a after");
    ExpectNear(RotateVector(a->WorldOrientation, {1, 0, 0}), {0, 0, -1}, "a's x axis after");
    ExpectNear(b->WorldPosition, {50, 0, -20}, "b after");
    // b was already turned a quarter before the drag, so its x axis has gone through two quarters:
    // from x to -z and on to -x.
    ExpectNear(RotateVector(b->WorldOrientation, {1, 0, 0}), {-1, 0, 0}, "b's x axis after");
    ExpectNear(b->WorldScale, {1, 2, 1}, "b's scale after");

    if (auto* group = dynamic_cast<TRREntityGroup*>(a->Parent)) {
      // Whatever group holds them stays centred on them.
      ExpectNear(group->WorldPosition, group->WorldBounds.Center, "group centre");
    }
    History.Clear();
    Manager->Select(nullptr, false);
    // Inside the static group this is the group, whose deletion takes a and b with it. Otherwise
    // it is a itself, and the two are deleted separately.
    TRREntity* outer = a->OutermostEntity();
    if (outer != a)
      delete outer;
    else {
      delete a;
      delete b;
    }
  }
}

TEST_F(RRHistory, AMoveAndItsUndoAreFoundByPickingAndInTheLayoutsBounds) {
  // The test entity straight below (x, z), or null: picking prunes by the bounds of every
  // ancestor, so a stale parent box hides what moved out of it.
  auto below = [this](float x, float z) -> TTestEntity* {
    TVector3 normal, point;
    TKXSceneObject* object = nullptr;
    if (!Scene.Pick({x, 1000, z}, {0, -1, 0}, normal, point, object)) return nullptr;
    // The pick returns an object of the scene, so this climbs from its node to the nearest test
    // entity above it.
    for (TKXNode* node = object->Node; node; node = node->Parent)
      if (auto* entity = dynamic_cast<TTestEntity*>(node)) return entity;
    return nullptr;
  };
  // The far z edge of the layout's bounds, or NaN when the bounds are empty, so that an empty box
  // cannot pass for a position.
  auto farEnd = [this] {
    UpdateScene();
    return Root->WorldBounds.Empty ? NAN : Root->WorldBounds.Corners[6].z;
  };
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "a static group" : "an entity alone");
    TTestEntity* a = Add("TRRModel", 0, 0);
    TTestEntity* b = Add("TRRModel", 40, 0);
    if (grouped) {
      Manager->Select(a, false);
      Manager->Select(b, true);
      Manager->GroupSelection(Manager->NextID());
      Manager->Select(nullptr, false);
    }
    // The static group when the two are grouped, otherwise a alone, so the same steps test both
    // kinds of move.
    TRREntity* moved = a->OutermostEntity();
    UpdateScene();
    auto command = std::make_unique<TRRTransformCommand>(*moved);
    moved->Translate({0, 0, 300}, tsWorld);
    command->CaptureAfter();
    History.Add(std::move(command));
    TTestEntity* const bAfter = grouped ? b : nullptr;  // b stays behind unless it is grouped

    // The second round begins with the state a redo left, so the checks at the top cover first the
    // original move and then the redone one.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(below(0, 300), a);
      EXPECT_EQ(below(40, 300), bAfter);
      EXPECT_EQ(below(0, 0), nullptr);
      // The entities reach 5 beyond their centre, so a move to z = 300 puts the far edge at 305,
      // and the undo brings it back to 5.
      EXPECT_NEAR(farEnd(), 305, 1e-3f);

      History.Undo();
      EXPECT_EQ(below(0, 0), a);
      EXPECT_EQ(below(40, 0), b);
      EXPECT_EQ(below(0, 300), nullptr);
      EXPECT_NEAR(farEnd(), 5, 1e-3f);  // the layout's box shrinks back
      History.Redo();
    }
    History.Clear();
    delete moved;
    if (!grouped) delete b;
  }
}

TEST_F(RRHistory, TransformOfAVanishedEntityIsSkipped) {
  TTestEntity* a = Add("TRRModel", 0, 0);
  TTestEntity* b = Add("TRRModel", 100, 0);
  Manager->Select(a, false);
  Manager->Select(b, true);
  auto command = std::make_unique<TRRTransformCommand>(*Manager->Selection);
  Manager->Selection->Translate({0, 0, 30}, tsWorld);
  command->CaptureAfter();
  History.Add(std::move(command));
  // Deleted directly, so the history knows nothing of it and still holds a sub-command for a. That
  // part must find no entity and do nothing, while b is still moved back and forth.
  delete a;
  History.Undo();
  ExpectNear(b->WorldPosition, {100, 0, 0});
  History.Redo();
  ExpectNear(b->WorldPosition, {100, 0, 30});
}

// --- group and ungroup

TEST_F(RRHistory, GroupingAndUngroupingGoBackAndForth) {
  TTestEntity* a = Add("TRRModel", 0, 0);
  TTestEntity* b = Add("TRRModel", 100, 0);
  Manager->Select(a, false);
  Manager->Select(b, true);
  // With 0 the group gets a new ID and the grouping is recorded; with an ID given, nothing would
  // be recorded.
  Manager->GroupSelection(0);
  ASSERT_EQ(History.Count(), 1);
  const int32_t groupID = Manager->Selection->ID;
  const int32_t nextID = Manager->NextID();

  // a and b can be compared by pointer throughout, because grouping and ungrouping only give them
  // another parent. The group itself is looked up by its ID, since it is removed and made again.
  auto expectGrouped = [&](const char* name) {
    SCOPED_TRACE(name);
    auto* group = dynamic_cast<TRRStaticGroup*>(Manager->EntityByID(groupID));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(Manager->Selection, group);
    EXPECT_EQ(a->Parent, group);
    EXPECT_EQ(b->Parent, group);
    ExpectNear(WorldPositionOf(groupID), {50, 0, 0});
  };
  auto expectLoose = [&](const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Manager->EntityByID(groupID), nullptr);
    // The former members are selected together, where they were.
    ASSERT_NE(SelectionGroup(), nullptr);
    EXPECT_EQ(a->Parent, SelectionGroup());
    EXPECT_EQ(b->Parent, SelectionGroup());
    ExpectNear(WorldPositionOf(a->ID), {0, 0, 0});
    ExpectNear(WorldPositionOf(b->ID), {100, 0, 0});
  };

  History.Undo();
  expectLoose("group undone");
  History.Redo();
  expectGrouped("group redone");
  EXPECT_EQ(Manager->EntityByID(groupID)->Name, "Gruppe");

  // Renamed after the grouping was recorded, so only the ungroup command can know this name.
  // Undoing the ungrouping must bring back "Bahnhof" and not the default "Gruppe".
  Manager->EntityByID(groupID)->Name = "Bahnhof";
  Manager->Ungroup(true);
  ASSERT_EQ(History.Count(), 2);
  expectLoose("ungrouped");
  History.Undo();
  expectGrouped("ungroup undone");
  EXPECT_EQ(Manager->EntityByID(groupID)->Name, "Bahnhof");
  History.Redo();
  expectLoose("ungroup redone");
  EXPECT_EQ(Manager->NextID(), nextID);  // the group came back under its own ID each time

  // With one member gone (unrecorded) there is nothing left to group.
  delete b;
  // Takes back the ungrouping, but of the two members only a can still be found. No group is made
  // for a single entity; a ends as the plain selection.
  History.Undo();
  EXPECT_EQ(Manager->EntityByID(groupID), nullptr);
  EXPECT_EQ(Manager->Selection, a);
}

// --- catenary

TEST_F(RRHistory, CatenaryLinksGoBackAndForth) {
  auto* m1 = new TMast(Root, Manager.get());
  auto* m2 = new TMast(Root, Manager.get());
  auto* m3 = new TMast(Root, Manager.get());
  m1->Link = m2->ID;

  // Linking by clicking: one command in a plain one.
  auto link = std::make_unique<TRRCatenaryCommand>(*m1);
  m1->LinkTo(m3);
  // Called after the link has changed: the constructor kept the old target m2 and this keeps the
  // new one, m3.
  link->CaptureAfter();
  EXPECT_EQ(link->LinkBefore, m2->ID);
  EXPECT_EQ(link->LinkAfter, m3->ID);
  auto plain = std::make_unique<TRRCommand>();
  plain->AddSubCommand(std::move(link));
  History.Add(std::move(plain));
  History.Undo();
  EXPECT_EQ(m1->Link, m2->ID);
  History.Redo();
  EXPECT_EQ(m1->Link, m3->ID);

  // Unlinking m3 by its button: m3 itself and every mast linked to it, LinkAfter left 0.
  auto unlink = std::make_unique<TRRCommand>();
  for (TMast* mast : {m3, m1}) {
    // Each command is made before its mast is unlinked, so it holds the old link: none for m3, m3
    // for m1. CaptureAfter is not called, and the LinkAfter of 0 that this leaves is just what the
    // redo needs.
    unlink->AddSubCommand(std::make_unique<TRRCatenaryCommand>(*mast));
    mast->LinkTo(nullptr);
  }
  History.Add(std::move(unlink));
  History.Undo();
  EXPECT_EQ(m1->Link, m3->ID);
  EXPECT_EQ(m3->Link, 0);
  History.Redo();
  EXPECT_EQ(m1->Link, 0);

  // A target that is gone unlinks; a mast that is gone is skipped.
  History.Undo();
  // The first undo takes back the unlinking, the second the linking, so m1 points to m2 as at the
  // start.
  History.Undo();
  EXPECT_EQ(m1->Link, m2->ID);
  delete m3;
  // Redo looks up m3 by its ID and finds nothing. It stores no link instead of an ID without a
  // mast.
  History.Redo();
  EXPECT_EQ(m1->Link, 0);
  delete m1;
  // Now the mast the command belongs to is gone, so both directions have nothing to change. m2 was
  // only a target and must stay as it was.
  History.Undo();
  History.Redo();
  EXPECT_EQ(m2->Link, 0);
}

// --- default (base plates)

TEST_F(RRHistory, DefaultCommandSwapsTheWholeEntityUnderItsID) {
  for (bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selected" : "not selected");
    TRREntity* plate = AddTarget(10, 0);
    plate->Name = "Platte";
    const int32_t id = plate->ID;
    TTestEntity* bystander = Add("TRRModel", 200, 0);
    // In the second case another entity holds the selection, to show that swapping the plate
    // neither takes the selection over nor clears it.
    Manager->Select(selected ? plate : bystander, false);
    const int32_t nextID = Manager->NextID();

    auto command = std::make_unique<TRRDefaultCommand>(*plate);
    plate->Name = "Geändert";
    plate->SetPosition({20, 0, 5});
    // Takes the second of the two states, after both the name and the position have changed. Undo
    // and redo then put back one or the other as a whole.
    command->CaptureAfter();
    History.Add(std::move(command));

    for (int cycle = 0; cycle < 2; ++cycle) {
      SCOPED_TRACE(cycle);
      History.Undo();
      ASSERT_NE(Manager->EntityByID(id), nullptr);
      // Looked up by ID each time, because the swap replaces the object and the pointer from the
      // start no longer serves. The selection must follow to the new object in the same way.
      EXPECT_EQ(Manager->EntityByID(id)->Name, "Platte");
      ExpectNear(WorldPositionOf(id), {10, 0, 0});
      EXPECT_EQ(Manager->Selection, selected ? Manager->EntityByID(id) : bystander);
      History.Redo();
      ASSERT_NE(Manager->EntityByID(id), nullptr);
      EXPECT_EQ(Manager->EntityByID(id)->Name, "Geändert");
      ExpectNear(WorldPositionOf(id), {20, 0, 5});
      EXPECT_EQ(Manager->Selection, selected ? Manager->EntityByID(id) : bystander);
    }
    EXPECT_EQ(Manager->NextID(), nextID);
    // The last selection reported to the host must be the current one; otherwise it would still
    // hold the object that was swapped out.
    EXPECT_EQ(Host.Reports.back(), Manager->Selection);
    History.Clear();
    Manager->Select(nullptr, false);
    delete Manager->EntityByID(id);
    delete bystander;
  }

  // Never captured: Redo leaves the entity alone.
  TRREntity* plate = AddTarget(10, 0);
  const int32_t id = plate->ID;
  auto command = std::make_unique<TRRDefaultCommand>(*plate);
  plate->Name = "Neu";
  History.Add(std::move(command));
  // The state before the change was taken by the constructor, so undo works without a capture
  // afterwards and brings back the empty name.
  History.Undo();
  TRREntity* restored = Manager->EntityByID(id);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->Name, "");
  History.Redo();
  // The same pointer shows that Redo replaced nothing: with no later state captured, the entity
  // stays as the undo left it, and "Neu" does not return.
  EXPECT_EQ(Manager->EntityByID(id), restored);
  EXPECT_EQ(restored->Name, "");
}
