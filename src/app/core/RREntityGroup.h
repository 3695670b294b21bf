// Groups: entities whose members are their child nodes. The selection group holds a multiple
// selection while it lasts; a static group ("Gruppe") lasts and is saved with the project.
#pragma once

#include "core/RREntity.h"

class TRREntityGroup : public TRREntity {
 public:
  using TRREntity::TRREntity;

  // Adopts the entity as a member; its world pose does not change.
  void AddMember(TRREntity* entity, bool recompute = true);
  // Hands the member back to the group's parent with its world pose unchanged.
  void ReleaseMember(TKXNode* member);
  // Releases every member.
  void Dissolve();
  // Moves the group's origin to the centre of its members' box (identity rotation, unit scale)
  // without moving any member in the world.
  void Recompute();

  bool RemoveChild(TKXNode* node) override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  // True when the group's box and at least one member lie in the volume.
  bool IntersectsVolume(const TKXFrustum& volume) override;

  // Above 0 while the group is being dissolved: releasing members then recomputes nothing.
  int32_t DissolveDepth = 0;
};

class TRRStaticGroup : public TRREntityGroup {
 public:
  TRRStaticGroup(TKXNode* parent, int32_t id, TRREntityManager* manager,
                 const TRREntityDescription* description);
};

class TRRSelectionGroup : public TRREntityGroup {
 public:
  // Always registers under ID 1, whatever id says.
  TRRSelectionGroup(TKXNode* parent, int32_t id, TRREntityManager* manager,
                    const TRREntityDescription* description);
  ~TRRSelectionGroup() override;

  // The group shows no marks of its own; its members show theirs.
  void AddSelectionMarks() override {}
  void ShowSelection() override;
  void HideSelection() override;

  // From the manager's counter: lets the history recognise a selection group.
  int32_t Serial;
  // Set when destruction begins, so the manager does not dissolve the group a second time.
  bool Destroying = false;
};
