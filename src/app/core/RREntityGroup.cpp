// Group behaviour: members keep their world poses as they come and go.
#include "core/RREntityGroup.h"

#include <vector>

#include "core/RREntityManager.h"

namespace {

// World values are those of the last update; bring the tree up to date first so that "world
// pose" means the current one even when something moved since the last frame.
void UpdateTree(TKXNode& node) {
  TKXNode* top = &node;
  while (top->Parent) top = top->Parent;
  top->Update(false);
}

}  // namespace

void TRREntityGroup::AddMember(TRREntity* entity, bool recompute) {
  UpdateTree(*this);
  // Keep the member where it is in the world while it changes parent.
  const TVector3 position = entity->WorldPosition;
  const TQuaternion orientation = entity->WorldOrientation;
  const TVector3 scale = entity->WorldScale;
  AddChild(entity);
  entity->SetWorldPosition(position);
  entity->SetWorldOrientation(orientation);
  entity->SetWorldScale(scale);
  entity->HideSelection();
  if (Selected) entity->ShowSelection();
  if (recompute) Recompute();
}

void TRREntityGroup::ReleaseMember(TKXNode* member) {
  UpdateTree(*this);
  TKXNode* target = Parent;
  if (!target) return;
  const TVector3 position = member->WorldPosition;
  const TQuaternion orientation = member->WorldOrientation;
  const TVector3 scale = member->WorldScale;
  // The parent adopts the member; RemoveChild recomputes the group unless it is dissolving.
  target->AddChild(member);
  member->SetWorldPosition(position);
  member->SetWorldOrientation(orientation);
  member->SetWorldScale(scale);
  if (auto* entity = dynamic_cast<TRREntity*>(member)) entity->HideSelection();
}

void TRREntityGroup::Dissolve() {
  ++DissolveDepth;
  try {
    while (ChildCount() > 0) ReleaseMember(Child(0));
  } catch (...) {
    --DissolveDepth;
    throw;
  }
  --DissolveDepth;
}

void TRREntityGroup::Recompute() {
  UpdateTree(*this);
  for (int32_t i = 0; i < ChildCount(); ++i) {
    TKXNode* child = Child(i);
    child->SetPosition(child->WorldPosition);
    child->SetOrientation(child->WorldOrientation);
    child->SetScale(child->WorldScale);
  }
  ResetPosition();
  ResetOrientation();
  ResetScale();
  Update(false);
  if (WorldBounds.Empty) return;
  const TVector3 centre = WorldBounds.Center;
  SetPosition(centre);
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->Translate(-centre, tsParent);
  Update(false);
}

bool TRREntityGroup::RemoveChild(TKXNode* node) {
  if (!TRREntity::RemoveChild(node)) return false;
  if (DissolveDepth == 0) Recompute();
  return true;
}

bool TRREntityGroup::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::EntityGroup;
    return true;
  }
  return TRREntity::GetMenuClass(index - 1, menuClass);
}

bool TRREntityGroup::IntersectsVolume(const TKXFrustum& volume) {
  if (!TRREntity::IntersectsVolume(volume)) return false;
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (auto* member = dynamic_cast<TRREntity*>(Child(i)))
      if (member->IntersectsVolume(volume)) return true;
  return false;
}

// --- static group

TRRStaticGroup::TRRStaticGroup(TKXNode* parent, int32_t id, TRREntityManager* manager,
                               const TRREntityDescription* description)
    : TRREntityGroup(FindEntityClass(RREntityClassName::StaticGroup), parent, id, manager,
                     description) {}

// --- selection group

TRRSelectionGroup::TRRSelectionGroup(TKXNode* parent, int32_t, TRREntityManager* manager,
                                     const TRREntityDescription* description)
    : TRREntityGroup(FindEntityClass(RREntityClassName::SelectionGroup), parent, 1, manager,
                     description),
      Serial(manager ? manager->NextSelectionSerial++ : 0) {}

TRRSelectionGroup::~TRRSelectionGroup() {
  Destroying = true;
  // Members go with the group; their marks go with them.
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (auto* member = dynamic_cast<TRREntity*>(Child(i))) member->HideSelection();
}

void TRRSelectionGroup::ShowSelection() {
  TRREntity::ShowSelection();
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (auto* member = dynamic_cast<TRREntity*>(Child(i))) member->ShowSelection();
}

void TRRSelectionGroup::HideSelection() {
  TRREntity::HideSelection();
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (auto* member = dynamic_cast<TRREntity*>(Child(i))) member->HideSelection();
}
