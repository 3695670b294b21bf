// Undoable edits: what each command records and how it takes its change back and forth.
#include "core/RRCommand.h"

#include <cmath>

#include "KXNode.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntityGroup.h"
#include "core/RREntityManager.h"

namespace {

// World values are those of the last update; bring the whole tree up to date before reading
// them or before setting world values (which are derived from the parent's).
void UpdateTree(TKXNode& node) {
  TKXNode* top = &node;
  while (top->Parent) top = top->Parent;
  top->Update(false);
}

// Whether every ID the description tree names is free, so that creating it cannot register two
// entities under one ID. ID 1 is left out: creating a selection group frees the current one.
bool IDsFree(const TRREntityManager& manager, const TRREntityDescription& description) {
  if (const TRREntityIDProperty* id = description.FindIDProperty())
    if (id->Value() != 1 && manager.EntityByID(id->Value())) return false;
  for (int32_t i = 0; i < description.ChildCount(); ++i)
    if (!IDsFree(manager, *description.Child(i))) return false;
  return true;
}

template <class TKind, class TValue>
void SetProperty(TRREntityDescription& description, const char* name, const TValue& value) {
  if (auto* property = description.Find<TKind>(name))
    property->SetValue(value);
  else
    description.Add<TKind>(name, value);
}

// The entity's description for re-creating it under command.ParentNode(); see the create
// command for why members of a selection group are described in world space.
std::unique_ptr<TRREntityDescription> DescribeForRestore(TRRCommand& command, TRREntity& entity) {
  std::unique_ptr<TRREntityDescription> description = entity.CreateDescription();
  if (dynamic_cast<const TRRSelectionGroup*>(entity.Parent)) {
    UpdateTree(entity);
    SetProperty<TRREntityVector3Property>(*description, "Position", entity.WorldPosition);
    SetProperty<TRREntityQuaternionProperty>(*description, "Rotation", entity.WorldOrientation);
    SetProperty<TRREntityVector3Property>(*description, "Scale", entity.WorldScale);
    command.ParentID = 0;
  }
  return description;
}

// Holds the manager's selection reports back for its lifetime, also when creation throws.
class TUpdateScope {
 public:
  explicit TUpdateScope(TRREntityManager& manager) : FManager(manager) { FManager.BeginUpdate(); }
  ~TUpdateScope() { FManager.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TRREntityManager& FManager;
};

// --- shared by the create and delete commands

void RecordEntity(TRRCommand& command, TRREntity& entity,
                  std::unique_ptr<TRREntityDescription>& description, bool& isSelection,
                  int32_t& selectionSerial, std::vector<int32_t>& memberIDs) {
  description = DescribeForRestore(command, entity);
  const auto* group = dynamic_cast<const TRRSelectionGroup*>(&entity);
  if (!group) return;
  isSelection = true;
  selectionSerial = group->Serial;
  for (int32_t i = 0; i < group->ChildCount(); ++i) {
    const auto* member = dynamic_cast<const TRREntity*>(group->Child(i));
    memberIDs.push_back(member ? member->ID : 0);
  }
}

void RemoveEntity(TRRCommand& command, bool isSelection, int32_t selectionSerial,
                  const std::vector<int32_t>& memberIDs) {
  TRREntityManager* manager = command.Manager;
  if (!manager) return;
  if (isSelection) {
    // The same group still holds the selection: it goes with its members. Otherwise the
    // members went back to the root or into another group and are freed where they are now.
    auto* group = dynamic_cast<TRRSelectionGroup*>(manager->EntityByID(command.EntityID));
    if (group && group->Serial == selectionSerial) {
      delete group;
    } else {
      for (int32_t id : memberIDs)
        if (TRREntity* member = manager->EntityByID(id)) delete member;
    }
  } else {
    delete manager->EntityByID(command.EntityID);
  }
  command.RepairSelection();
}

void RestoreEntity(TRRCommand& command, const TRREntityDescription* description, bool isSelection) {
  TRREntityManager* manager = command.Manager;
  if (!manager || !description) return;
  if (isSelection) manager->Select(nullptr, false);
  if (!IDsFree(*manager, *description)) return;
  // Creation may change the description it is given; the stored one must serve every later
  // redo and undo as it is.
  std::unique_ptr<TRREntityDescription> copy = description->Clone();
  TRREntity* entity = manager->CreateEntity(command.ParentNode(), *copy, false);
  if (dynamic_cast<TRRSelectionGroup*>(entity)) manager->Select(entity, false);
}

// --- shared by the group and ungroup commands

void RecordGroup(TRREntity& group, std::vector<int32_t>& memberIDs, std::string& groupName) {
  for (int32_t i = 0; i < group.ChildCount(); ++i) {
    const auto* member = dynamic_cast<const TRREntity*>(group.Child(i));
    memberIDs.push_back(member ? member->ID : 0);
  }
  groupName = group.Name;
}

void DissolveGroup(TRRCommand& command) {
  TRREntityManager* manager = command.Manager;
  if (!manager) return;
  auto* group = dynamic_cast<TRRStaticGroup*>(manager->EntityByID(command.EntityID));
  if (!group) return;
  manager->Select(group, false);
  manager->Ungroup(false);
}

void FormGroup(TRRCommand& command, const std::vector<int32_t>& memberIDs,
               const std::string& groupName) {
  TRREntityManager* manager = command.Manager;
  if (!manager || manager->EntityByID(command.EntityID)) return;
  TUpdateScope scope(*manager);
  manager->Select(nullptr, false);
  for (int32_t id : memberIDs)
    if (TRREntity* member = manager->EntityByID(id)) manager->Select(member, true);
  // With a given ID the manager records nothing.
  manager->GroupSelection(command.EntityID);
  if (TRREntity* group = manager->EntityByID(command.EntityID)) group->Name = groupName;
}

}  // namespace

// --- transform state

TRRTransformState TRRTransformState::Of(TRREntity& entity) {
  UpdateTree(entity);
  return {entity.WorldPosition, entity.WorldOrientation, entity.WorldScale};
}

void TRRTransformState::ApplyTo(TRREntity& entity) const {
  UpdateTree(entity);
  entity.SetWorldPosition(Position);
  entity.SetWorldOrientation(Rotation);
  entity.SetWorldScale(Scale);
  // A group keeps its origin at the centre of its members.
  if (auto* group = dynamic_cast<TRREntityGroup*>(entity.Parent))
    group->Recompute();
  else
    UpdateTree(entity);
}

bool TRRTransformState::MovedFrom(const TRRTransformState& start) const {
  const float positions[][2] = {{Position.x, start.Position.x},
                                {Position.y, start.Position.y},
                                {Position.z, start.Position.z}};
  for (const auto& p : positions)
    if (std::fabs(p[0] - p[1]) > 0.01f) return true;
  const float rotations[][2] = {{Rotation.x, start.Rotation.x},
                                {Rotation.y, start.Rotation.y},
                                {Rotation.z, start.Rotation.z},
                                {Rotation.w, start.Rotation.w}};
  for (const auto& r : rotations)
    if (std::fabs(r[0] - r[1]) > 0.001f) return true;
  return false;
}

// --- base and composite

TRRCommand::TRRCommand(TRREntity& entity) : EntityID(entity.ID), Manager(entity.Manager) {
  if (const auto* parent = dynamic_cast<const TRREntity*>(entity.Parent)) ParentID = parent->ID;
}

TRRCommand::~TRRCommand() = default;

void TRRCommand::Undo() {
  for (const auto& command : SubCommands) command->Undo();
}

void TRRCommand::Redo() {
  for (const auto& command : SubCommands) command->Redo();
}

void TRRCommand::AddSubCommand(std::unique_ptr<TRRCommand> command) {
  if (command) SubCommands.push_back(std::move(command));
}

TKXNode* TRRCommand::ParentNode() const {
  if (!Manager) return nullptr;
  if (ParentID != 0)
    if (TRREntity* parent = Manager->EntityByID(ParentID)) return parent;
  return &Manager->Root();
}

void TRRCommand::RepairSelection() {
  if (!Manager) return;
  auto* group = dynamic_cast<TRRSelectionGroup*>(Manager->Selection);
  if (!group) return;
  TRREntity* onlyMember = nullptr;
  int32_t entityMembers = 0;
  for (int32_t i = 0; i < group->ChildCount(); ++i)
    if (auto* member = dynamic_cast<TRREntity*>(group->Child(i))) {
      onlyMember = member;
      ++entityMembers;
    }
  if (entityMembers == 1)
    Manager->Select(onlyMember, false);  // dissolves the group
  else if (group->ChildCount() > 0)
    group->Recompute();
  else
    delete group;
}

// --- create and delete

TRRCreateCommand::TRRCreateCommand(TRREntity& entity) : TRRCommand(entity) {
  RecordEntity(*this, entity, Description, IsSelection, SelectionSerial, MemberIDs);
}

TRRCreateCommand::~TRRCreateCommand() = default;

void TRRCreateCommand::Undo() {
  RemoveEntity(*this, IsSelection, SelectionSerial, MemberIDs);
}

void TRRCreateCommand::Redo() {
  RestoreEntity(*this, Description.get(), IsSelection);
}

TRRDeleteCommand::TRRDeleteCommand(TRREntity& entity) : TRRCommand(entity) {
  RecordEntity(*this, entity, Description, IsSelection, SelectionSerial, MemberIDs);
}

TRRDeleteCommand::~TRRDeleteCommand() = default;

void TRRDeleteCommand::Undo() {
  RestoreEntity(*this, Description.get(), IsSelection);
}

void TRRDeleteCommand::Redo() {
  RemoveEntity(*this, IsSelection, SelectionSerial, MemberIDs);
}

// --- transform

TRRTransformCommand::TRRTransformCommand(TRREntity& entity) : TRRCommand(entity) {
  if (dynamic_cast<TRRSelectionGroup*>(&entity)) {
    FMembersOnly = true;
    for (int32_t i = 0; i < entity.ChildCount(); ++i)
      if (auto* member = dynamic_cast<TRREntity*>(entity.Child(i)))
        AddSubCommand(std::make_unique<TRRTransformCommand>(*member));
  } else {
    Before = TRRTransformState::Of(entity);
  }
}

void TRRTransformCommand::CaptureAfter() {
  if (FMembersOnly) {
    for (const auto& command : SubCommands)
      if (auto* member = dynamic_cast<TRRTransformCommand*>(command.get())) member->CaptureAfter();
    // Only the members are restored later, never the group itself.
    EntityID = 0;
    return;
  }
  if (!Manager) return;
  if (TRREntity* entity = Manager->EntityByID(EntityID)) {
    After = TRRTransformState::Of(*entity);
    FAfterCaptured = true;
  }
}

void TRRTransformCommand::Undo() {
  TRRCommand::Undo();
  if (FMembersOnly || !Manager) return;
  if (TRREntity* entity = Manager->EntityByID(EntityID)) Before.ApplyTo(*entity);
}

void TRRTransformCommand::Redo() {
  TRRCommand::Redo();
  if (FMembersOnly || !FAfterCaptured || !Manager) return;
  if (TRREntity* entity = Manager->EntityByID(EntityID)) After.ApplyTo(*entity);
}

bool TRRTransformCommand::MovedEnough() const {
  if (FMembersOnly) {
    for (const auto& command : SubCommands)
      if (auto* member = dynamic_cast<const TRRTransformCommand*>(command.get()))
        if (member->MovedEnough()) return true;
    return false;
  }
  return FAfterCaptured && After.MovedFrom(Before);
}

// --- group and ungroup

TRRGroupCommand::TRRGroupCommand(TRREntity& group) : TRRCommand(group) {
  RecordGroup(group, MemberIDs, GroupName);
}

void TRRGroupCommand::Undo() {
  DissolveGroup(*this);
}

void TRRGroupCommand::Redo() {
  FormGroup(*this, MemberIDs, GroupName);
}

TRRUngroupCommand::TRRUngroupCommand(TRREntity& group) : TRRCommand(group) {
  RecordGroup(group, MemberIDs, GroupName);
}

void TRRUngroupCommand::Undo() {
  FormGroup(*this, MemberIDs, GroupName);
}

void TRRUngroupCommand::Redo() {
  DissolveGroup(*this);
}

// --- catenary

namespace {

void SetLink(const TRRCommand& command, int32_t targetID) {
  if (!command.Manager) return;
  auto* mast = dynamic_cast<IRRCatenaryLink*>(command.Manager->EntityByID(command.EntityID));
  if (!mast) return;
  TRREntity* target = command.Manager->EntityByID(targetID);
  // A target that is gone, or no longer a mast, cannot be linked to: the mast stays unlinked.
  mast->LinkTo(dynamic_cast<IRRCatenaryLink*>(target) ? target : nullptr);
}

}  // namespace

TRRCatenaryCommand::TRRCatenaryCommand(TRREntity& mast) : TRRCommand(mast) {
  if (const auto* link = dynamic_cast<const IRRCatenaryLink*>(&mast)) LinkBefore = link->LinkedID();
}

void TRRCatenaryCommand::CaptureAfter() {
  if (!Manager) return;
  if (const auto* link = dynamic_cast<const IRRCatenaryLink*>(Manager->EntityByID(EntityID)))
    LinkAfter = link->LinkedID();
}

void TRRCatenaryCommand::Undo() {
  SetLink(*this, LinkBefore);
}

void TRRCatenaryCommand::Redo() {
  SetLink(*this, LinkAfter);
}

// --- default

TRRDefaultCommand::TRRDefaultCommand(TRREntity& entity) : TRRCommand(entity) {
  Description = DescribeForRestore(*this, entity);
}

TRRDefaultCommand::~TRRDefaultCommand() = default;

void TRRDefaultCommand::CaptureAfter() {
  AfterDescription.reset();
  if (!Manager) return;
  if (TRREntity* entity = Manager->EntityByID(EntityID))
    AfterDescription = DescribeForRestore(*this, *entity);
}

void TRRDefaultCommand::Undo() {
  if (Description) Restore(*Description);
}

void TRRDefaultCommand::Redo() {
  if (AfterDescription) Restore(*AfterDescription);
}

void TRRDefaultCommand::Restore(const TRREntityDescription& description) {
  if (!Manager) return;
  TRREntity* old = Manager->EntityByID(EntityID);
  const bool wasSelection = old && Manager->Selection == old;
  // One selection report for the swap, not one for losing the selection and one for regaining
  // it.
  TUpdateScope scope(*Manager);
  delete old;
  if (!IDsFree(*Manager, description)) return;
  std::unique_ptr<TRREntityDescription> copy = description.Clone();
  TRREntity* entity = Manager->CreateEntity(ParentNode(), *copy, false);
  if (wasSelection) Manager->Select(entity, false);
}
