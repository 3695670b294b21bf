// Undoable edits: commands that name entities by ID and keep descriptions to bring them back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXMath.h"

class TKXNode;
class TRREntity;
class TRREntityDescription;
class TRREntityManager;

// What the history needs of a catenary mast. The mast class implements it; commands find masts
// with dynamic_cast, so any entity that is not a mast simply does not answer.
class IRRCatenaryLink {
 public:
  virtual ~IRRCatenaryLink() = default;
  // The ID of the mast this one is linked to, 0 when none.
  virtual int32_t LinkedID() const = 0;
  // Links to mast; null unlinks.
  virtual void LinkTo(TRREntity* mast) = 0;
};

// An entity's absolute placement: ten floats, position, rotation, scale.
struct TRRTransformState {
  TVector3 Position{};
  TQuaternion Rotation = IdentityQuaternion();
  TVector3 Scale{1, 1, 1};

  // The entity's current world placement (the scene is brought up to date first).
  static TRRTransformState Of(TRREntity& entity);
  // Places the entity there in the world, whatever its parent is now; a group holding it is
  // re-centred on its members.
  void ApplyTo(TRREntity& entity) const;
  // Whether a drag from start to here is worth recording: more than 0.01 on some position axis
  // or more than 0.001 in some rotation component. Scale does not count (a drag never scales).
  bool MovedFrom(const TRRTransformState& start) const;
};
static_assert(sizeof(TRRTransformState) == 10 * sizeof(float));

// Base of all commands and itself a plain composite. A command is recorded after its change was
// made; Undo and Redo may run any number of times in turn. Every lookup of an ID may find
// nothing (an unrecorded change removed the entity): the part that needs it is skipped.
class TRRCommand {
 public:
  // An empty composite without entity.
  TRRCommand() = default;
  // Remembers the entity's ID, its manager and its parent entity's ID (0 when the parent is not
  // an entity).
  explicit TRRCommand(TRREntity& entity);
  virtual ~TRRCommand();
  TRRCommand(const TRRCommand&) = delete;
  TRRCommand& operator=(const TRRCommand&) = delete;

  // Both run the sub-commands from the first to the last, for undo as well.
  virtual void Undo();
  virtual void Redo();

  void AddSubCommand(std::unique_ptr<TRRCommand> command);
  TRRCommand* SubCommand(int32_t index) const { return SubCommands[index].get(); }
  int32_t SubCommandCount() const { return static_cast<int32_t>(SubCommands.size()); }

  // The entity ParentID names, or the project's root node when it is 0 or gone; null without a
  // manager.
  TKXNode* ParentNode() const;
  // After entities vanished from a selection group: one member left becomes the plain
  // selection, more are re-centred, none frees the group.
  void RepairSelection();

  std::vector<std::unique_ptr<TRRCommand>> SubCommands;
  int32_t ParentID = 0;
  int32_t EntityID = 0;
  TRREntityManager* Manager = nullptr;
};

// An entity (or the selection group) brought into being and taken away again. The create and
// delete commands record the same and swap the two directions. A member of a selection group is
// described at its world placement and re-created under the root node: the group is transient,
// so by the time the description is used it is gone or another one, and a placement relative to
// it would land the entity elsewhere.
class TRRCreateCommand : public TRRCommand {
 public:
  explicit TRRCreateCommand(TRREntity& entity);
  ~TRRCreateCommand() override;

  // Frees what was created, then repairs the selection.
  void Undo() override;
  // Creates it again from the description, with the recorded IDs.
  void Redo() override;

  std::unique_ptr<TRREntityDescription> Description;
  bool IsSelection = false;
  int32_t SelectionSerial = 0;
  std::vector<int32_t> MemberIDs;  // one per child of the selection group, 0 for non-entities
};

class TRRDeleteCommand : public TRRCommand {
 public:
  // Made before the entity is freed.
  explicit TRRDeleteCommand(TRREntity& entity);
  ~TRRDeleteCommand() override;

  void Undo() override;
  void Redo() override;

  std::unique_ptr<TRREntityDescription> Description;
  bool IsSelection = false;
  int32_t SelectionSerial = 0;
  std::vector<int32_t> MemberIDs;
};

// A move, turn or scale. Made from the selection group it records one sub-command per member
// and nothing of its own, so the members come back even after they were regrouped.
class TRRTransformCommand : public TRRCommand {
 public:
  // Made before the change.
  explicit TRRTransformCommand(TRREntity& entity);

  // Takes the placement after the change.
  void CaptureAfter();
  void Undo() override;
  // Does nothing of its own until CaptureAfter found the entity.
  void Redo() override;
  // Whether the change is big enough to keep (a drag that barely moved is dropped).
  bool MovedEnough() const;

  TRRTransformState Before;
  TRRTransformState After;

 private:
  bool FMembersOnly = false;
  bool FAfterCaptured = false;
};

// A static group formed (group) or dissolved (ungroup); the two swap directions.
class TRRGroupCommand : public TRRCommand {
 public:
  // Made from the group just formed.
  explicit TRRGroupCommand(TRREntity& group);

  // Dissolves the group; its members end up selected together.
  void Undo() override;
  // Groups the members that still exist under the recorded group ID, selected.
  void Redo() override;

  std::vector<int32_t> MemberIDs;
  // The group's name, given back to the group when it is formed again (the user may have
  // renamed it).
  std::string GroupName;
};

class TRRUngroupCommand : public TRRCommand {
 public:
  // Made from the group about to be dissolved.
  explicit TRRUngroupCommand(TRREntity& group);

  void Undo() override;
  void Redo() override;

  std::vector<int32_t> MemberIDs;
  std::string GroupName;
};

// A catenary mast's link before and after a change (IDs, 0 = not linked).
class TRRCatenaryCommand : public TRRCommand {
 public:
  // Made before the link changes.
  explicit TRRCatenaryCommand(TRREntity& mast);

  // Takes the new link, if the entity is still a mast.
  void CaptureAfter();
  void Undo() override;
  void Redo() override;

  int32_t LinkBefore = 0;
  int32_t LinkAfter = 0;
};

// An edit of an entity (a base plate) that is taken back by re-creating it whole from its
// description before or after the edit, under the same ID; it is selected again if it was the
// selection.
class TRRDefaultCommand : public TRRCommand {
 public:
  // Made before the edit.
  explicit TRRDefaultCommand(TRREntity& entity);
  ~TRRDefaultCommand() override;

  // Replaces any earlier after-description with the entity's current one (none when the
  // entity is gone).
  void CaptureAfter();
  void Undo() override;
  // Does nothing while no after-description was captured.
  void Redo() override;

  std::unique_ptr<TRREntityDescription> Description;
  std::unique_ptr<TRREntityDescription> AfterDescription;

 private:
  void Restore(const TRREntityDescription& description);
};
