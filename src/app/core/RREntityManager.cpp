// Entity manager: IDs, kind lists, selection rules, input routing and the per-frame update.
#include "core/RREntityManager.h"

#include <algorithm>

#include "KXEngine.h"
#include "KXException.h"
#include "KXNode.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntityGroup.h"
#include "core/RREntityIDProcessor.h"
#include "core/RRPropertyPages.h"

namespace {

namespace N = RREntityClassName;

// Compares the registered class name, not the C++ type; an entity without an entity class matches
// no name.
bool IsClass(const TRREntity& entity, std::string_view name) {
  return entity.EntityClass() && entity.EntityClass()->Name == name;
}

// Decides what Register puts into Tracks, and so which entities get their drawing marks refreshed
// in Update().
bool IsTrackClass(const TRREntity& entity) {
  for (std::string_view name :
       {N::LinearTrack, N::CurveTrack, N::FlexibleTrack, N::SwitchTrack, N::ThreeWaySwitchTrack,
        N::CrossTrack, N::CrossSwitchTrack, N::StopTrack, N::TurntableTrack})
    if (IsClass(entity, name)) return true;
  return false;
}

}  // namespace

TRREntityManager::TRREntityManager(IRREntityManagerHost& host, TKXSceneNode& root,
                                   IRRRenderView* renderWindow)
    : RenderWindow(renderWindow), FHost(&host), FRoot(&root) {
  Entities.Add(nullptr);  // the first new ID is 2; slot 0 belongs to the selection group
}

TRREntityManager::~TRREntityManager() {
  // Entities normally go with the scene before the manager; any still alive must not call back.
  for (TRREntity* entity : Entities)
    if (entity) entity->Manager = nullptr;
}

// Builds the entity and then, by recursion, its nested descriptions below it. The nested calls
// pass renumber as false because Collect and Assign have already numbered the whole tree: if
// NextID() gives 12, a description with two children gets 12, and the children 13 and 14.
TRREntity* TRREntityManager::CreateEntity(TKXNode* parent, TRREntityDescription& description,
                                          bool renumber) {
  if (renumber) {
    TRREntityIDProcessor processor;
    processor.Collect(description);
    processor.Assign(NextID());
  }
  const TRREntityIDProperty* idProperty = description.FindIDProperty();
  if (!idProperty || idProperty->Value() == 0) throw EKXException("Objektbeschreibung ohne ID");
  const int32_t id = idProperty->Value();
  const TRREntityClass* entityClass = description.EntityClass();
  // A selection group always takes ID 1, also when renumbering gave its description another:
  // the current one must be dissolved first, and the new one is the selection.
  const bool selectionGroup =
      id == 1 || (entityClass && entityClass->Name == RREntityClassName::SelectionGroup);
  if (selectionGroup) Select(nullptr, false);

  // A description without a usable class becomes a placeholder that is handed the description
  // itself; the function returns here, so it creates no entities for the nested descriptions.
  if (!entityClass || !entityClass->Construct)
    return new TRRPlaceholderEntity(parent, id, this, description);

  TRREntity* entity = entityClass->Construct(parent, id, this, &description);
  try {
    for (int32_t i = 0; i < description.ChildCount(); ++i)
      CreateEntity(entity, *description.Child(i), false);
  } catch (...) {
    // No half-built entity stays in the scene.
    delete entity;
    // Each level of the recursion deletes its own entity and passes the exception on, up to the
    // first caller.
    throw;
  }
  // Selected only after the members have been created, so that the host is told of a complete
  // group.
  if (selectionGroup) Select(entity, false);
  return entity;
}

// An entity with ID n sits in slot n - 1. A repeated ID takes the slot over from the earlier
// entity, and a further light replaces the one noted in Light.
void TRREntityManager::Register(TRREntity& entity) {
  if (entity.ID > 0) {
    // IDs may arrive in any order: with one slot in use, ID 5 grows the list to five, slots 1 to 3
    // stay null and the entity goes into slot 4.
    ReserveIDs(entity.ID);
    Entities.Items[entity.ID - 1] = &entity;
  }
  if (IsClass(entity, N::Camera))
    Cameras.Add(&entity);
  else if (IsClass(entity, N::Light))
    Light = &entity;
  else if (IsClass(entity, N::Panel))
    Panels.Add(&entity);
  else if (IsTrackClass(entity))
    Tracks.Add(&entity);
  else if (IsClass(entity, N::TrackVehicle))
    Vehicles.Add(&entity);
}

void TRREntityManager::Unregister(TRREntity& entity) {
  // A selection group under destruction has set Destroying, so Select only lets go of it and
  // neither dissolves nor deletes it again. A member of a selection group is not the Selection
  // itself and just loses its marks.
  if (Selection == &entity)
    Select(nullptr, false);
  else if (entity.Selected)
    entity.HideSelection();
  // Only its own slot: a damaged file may have given another entity the same ID since.
  if (entity.ID > 0 && entity.ID <= Entities.Count && Entities.Items[entity.ID - 1] == &entity)
    Entities.Items[entity.ID - 1] = nullptr;
  // Searched from the back: a closing scene frees its entities from the last one backwards, and a
  // search from the front made closing a large layout quadratic. The order of the rest is kept.
  const auto remove = [&entity](TKXArray<TRREntity>& list) {
    for (int32_t i = list.Count - 1; i >= 0; --i)
      if (list.Items[i] == &entity) {
        list.Delete(i);
        return;
      }
  };
  // Tried on every list without asking for the class; a list that does not hold the entity stays
  // as it is.
  remove(Cameras);
  remove(Panels);
  remove(Tracks);
  remove(Vehicles);
  if (Light == &entity) Light = nullptr;
  // Nothing may keep pointing at an entity that is gone.
  if (ActiveCamera == &entity) SetActiveCamera(nullptr);
  if (HoveredEntity == &entity || HoveredInnerEntity == &entity || ReportedHover == &entity ||
      (PickObject && PickObject->Node == &entity)) {
    if (ReportedHover == &entity) ReportedHover = nullptr;
    HoveredEntity = HoveredInnerEntity = nullptr;
    PickObject = nullptr;
    // Pick() returns early when the frame count has not changed; the reset lets it search again
    // within the same frame instead of leaving the hover empty until the next one.
    PickCount = -1;
  }
}

void TRREntityManager::ReserveIDs(int32_t highestID) {
  while (Entities.Count < highestID) Entities.Add(nullptr);
}

// Null stands both for an ID outside the list and for a slot that is free.
TRREntity* TRREntityManager::EntityByID(int32_t id) const {
  if (id <= 0 || id > Entities.Count) return nullptr;
  return Entities.Items[id - 1];
}

// With add, the call toggles. Starting from A selected, adding B makes a selection group of A and
// B, adding C extends it, adding B again releases B, and adding C again leaves only A, which
// becomes a plain selection while the group is deleted. Without add, or with a null entity, the
// old selection is replaced.
void TRREntityManager::Select(TRREntity* entity, bool add) {
  if (!add || !Selection || !entity) {
    // Selecting the current selection again does nothing and reports nothing.
    if (entity == Selection) return;
    TRREntity* old = Selection;
    if (old) {
      old->HideSelection();
      old->OnDeselected();
      auto* group = dynamic_cast<TRRSelectionGroup*>(old);
      if (group && !group->Destroying) {
        // Cleared before the group is dissolved and deleted, so that an Unregister of the group
        // does not find it as Selection and enter Select again.
        Selection = nullptr;
        group->Dissolve();
        delete group;
      }
    }
    Selection = entity;
    if (entity) entity->OnSelected();
  } else if (entity == Selection) {
    Select(nullptr, false);
    return;
  } else if (auto* group = dynamic_cast<TRRSelectionGroup*>(Selection);
             group && entity->Selected && entity->Parent == group) {
    group->ReleaseMember(entity);
    if (group->ChildCount() < 2) {
      TRREntity* remaining = nullptr;
      for (int32_t i = 0; i < group->ChildCount() && !remaining; ++i)
        remaining = dynamic_cast<TRREntity*>(group->Child(i));
      // A group of one is not kept: the nested call dissolves it, which hands the last member back
      // to the group's parent, and then selects that member. It also does the reporting, hence the
      // return.
      if (remaining) {
        Select(remaining, false);
        return;
      }
      if (Selection == group) {
        Select(nullptr, false);
        return;
      }
    }
  } else if (group) {
    group->AddMember(entity);
  } else {
    TRREntity* old = Selection;
    // Both entities join before the group becomes the Selection, so OnSelected and the report see
    // it complete. AddMember has already hidden the marks of the old selection, which leaves only
    // its OnDeselected to call.
    auto* newGroup = new TRRSelectionGroup(FRoot, 1, this, nullptr);
    newGroup->AddMember(old);
    newGroup->AddMember(entity);
    old->OnDeselected();
    Selection = newGroup;
    newGroup->OnSelected();
  }
  // While an update is open the report is held back; EndUpdate makes a single one for all changes.
  if (UpdateLock == 0) ReportSelection();
}

void TRREntityManager::ReportSelection() {
  FHost->SelectionChanged(Selection);
}

// Only the outermost call acts: at a lock of 2 the first call lowers it to 1 and returns, the
// second recomputes the selection group and reports. A call without an open update is ignored.
void TRREntityManager::EndUpdate() {
  if (UpdateLock <= 0) return;
  if (--UpdateLock > 0) return;
  if (auto* group = dynamic_cast<TRRSelectionGroup*>(Selection)) group->Recompute();
  ReportSelection();
}

// One refusal anywhere among the nested entities refuses the whole deletion, and the search stops
// there with that entity's message.
bool TRREntityManager::CanDelete(TRREntity& entity, std::string& message) {
  if (!entity.CanDelete(message)) return false;
  for (int32_t i = 0; i < entity.ChildCount(); ++i)
    if (auto* child = dynamic_cast<TRREntity*>(entity.Child(i)))
      if (!CanDelete(*child, message)) return false;
  return true;
}

void TRREntityManager::DeleteEntity(TRREntity& entity) {
  std::string message;
  if (!CanDelete(entity, message)) {
    FHost->ShowMessage("Löschen", message);
    return;
  }
  // Recorded while the entity still exists. After the delete the caller's reference is dangling
  // and must not be used.
  FHost->RecordDelete(entity);
  delete &entity;
}

// An id of 0 means a new group: it takes the next free ID and is recorded. Any other id is used as
// given and nothing is recorded. With fewer than two members that are not system entities, the
// selection stays as it was.
void TRREntityManager::GroupSelection(int32_t id) {
  auto* selectionGroup = dynamic_cast<TRRSelectionGroup*>(Selection);
  if (!selectionGroup) return;
  std::vector<TRREntity*> members;
  for (int32_t i = 0; i < selectionGroup->ChildCount(); ++i)
    if (auto* member = dynamic_cast<TRREntity*>(selectionGroup->Child(i)))
      if (!member->IsSystemEntity()) members.push_back(member);
  if (members.size() < 2) return;
  // The members must be back under the group's parent before the group is deleted by Select; the
  // pointers collected above stay valid because dissolving only changes parents.
  selectionGroup->Dissolve();
  Select(nullptr, false);
  auto* group = new TRRStaticGroup(FRoot, id != 0 ? id : NextID(), this, nullptr);
  group->Name = "Gruppe";
  for (TRREntity* member : members) group->AddMember(member);
  Select(group, false);
  if (id == 0) FHost->RecordGroup(*group);
}

void TRREntityManager::Ungroup(bool record) {
  auto* group = dynamic_cast<TRRStaticGroup*>(Selection);
  if (!group) return;
  // Recorded first, while the group still has its members.
  if (record) FHost->RecordUngroup(*group);
  BeginUpdate();
  // Only deselects: Select deletes selection groups, not static ones, so group stays valid until
  // it is deleted below.
  Select(nullptr, false);
  std::vector<TKXNode*> members;
  for (int32_t i = 0; i < group->ChildCount(); ++i) members.push_back(group->Child(i));
  group->Dissolve();
  delete group;
  // The first member becomes the selection, the second turns it into a selection group and the
  // rest join that. The open update keeps this to one report.
  for (TKXNode* member : members)
    if (auto* entity = dynamic_cast<TRREntity*>(member)) Select(entity, true);
  EndUpdate();
}

void TRREntityManager::SetActiveCamera(TRREntity* camera) {
  ActiveCamera = camera;
  if (FOverlay) FOverlay->SetCamera(camera);
}

void TRREntityManager::SetDrawingMode(bool on) {
  FDrawingMode = on;
  if (FOverlay) FOverlay->SetDrawingMode(on);
  // A base plate's tools depend on the mode: select it anew so they are rebuilt.
  if (Selection && IsClass(*Selection, N::Panel)) {
    TRREntity* plate = Selection;
    BeginUpdate();
    // Without this step the next Select would return at once, as the plate is already selected.
    Select(nullptr, false);
    Select(plate, false);
    EndUpdate();
  }
}

void TRREntityManager::SetOverlay(std::unique_ptr<IRROverlay> overlay) {
  FOverlay = std::move(overlay);
  if (FOverlay) {
    // An overlay hears only of changes made while it is set, so a new one is given the current
    // state.
    FOverlay->SetCamera(ActiveCamera);
    FOverlay->SetDrawingMode(FDrawingMode);
  }
}

void TRREntityManager::Pick() {
  const int64_t count = FHost->FrameCount();
  if (count == PickCount) return;
  PickCount = count;
  // Cleared before the early returns, so that a failed search means nothing is hovered. PickPoint
  // keeps its last value in that case.
  HoveredEntity = nullptr;
  HoveredInnerEntity = nullptr;
  PickObject = nullptr;
  TVector3 origin, direction;
  if (!RenderWindow || !RenderWindow->GetPickRay(origin, direction)) return;
  PickOrigin = origin;
  PickDirection = direction;
  TKXScene* scene = FRoot->Scene;
  if (!scene) return;
  TVector3 normal, point;
  TKXSceneObject* object = nullptr;
  if (!scene->Pick(origin, direction, normal, point, object) || !object) return;
  PickObject = object;
  PickPoint = point;
  // Walking up from the object: the last entity met is the outermost, the one met before it
  // lies directly below it on this path.
  for (TKXNode* node = object->Node; node; node = node->Parent)
    if (auto* entity = dynamic_cast<TRREntity*>(node)) {
      // For an entity T in a static group S within a selection group G, the walk ends with G as
      // HoveredEntity and S as HoveredInnerEntity. An entity with no entity above it leaves the
      // inner one null.
      HoveredInnerEntity = HoveredEntity;
      HoveredEntity = entity;
    }
}

// Needs a selection; HandleInput calls it only when there is one. The copy is taken before
// deselecting, since that would dissolve a selection group.
void TRREntityManager::Duplicate() {
  FHost->CopyToClipboard(*Selection);
  Select(nullptr, false);
  std::unique_ptr<TRREntityDescription> description = FHost->ClipboardCopy();
  if (!description) return;  // the light and the predefined cameras are not copied
  TRREntity* copy = CreateEntity(FRoot, *description, true);
  // Brings the world values of the new entities up to date before the move starts.
  FRoot->Update(false);
  Select(copy, false);
  FHost->StartMoving(*copy, TVector3{0, 1, 0}, PickPoint);
}

// Offers the message to the selection first, then for a mouse press to the hovered entity, then to
// the active camera's controller and last to the overlay. The first to return true ends the
// search.
bool TRREntityManager::HandleInput(IRRRenderView* context, const TRRInputMessage& message) {
  Pick();
  if (Selection && Selection->HandleMessage(context, message)) return true;

  TRREntityModifier* controller = ActiveCamera ? ActiveCamera->CameraController() : nullptr;
  if (RRMessage::IsKeyboard(message.Message)) {
    if (Selection) {
      if (Selection->HandleKey(context, message)) return true;
      // Only the press deletes: the release must not repeat a refusal.
      if (message.Message == RRMessage::KeyDown && message.Keys == RRKey::Delete) {
        // The message counts as handled even if the deletion is refused. Selection may be gone
        // afterwards.
        DeleteEntity(*Selection);
        return true;
      }
    }
    if (controller && controller->HandleKey(context, message)) return true;
    return FOverlay && FOverlay->HandleKey(context, message);
  }
  if (!RRMessage::IsMouse(message.Message)) return false;

  // In a mouse message Keys holds modifier bits, while the keyboard branch above compares it with
  // a key code.
  const bool ctrl = (message.Keys & RRShift::Ctrl) != 0;
  const bool press = message.Message == RRMessage::LButtonDown;
  if (Selection) {
    bool handled = false;
    // A plain press on the selection itself is left unhandled here; it reaches the hovered entity
    // below, with true as the last argument.
    if (!press || Selection != HoveredEntity) {
      handled = Selection->HandleMouse(context, message, false);
    } else if (ctrl) {
      TRREntity* toggle = Selection;
      // The hovered entity is the group as a whole, so Ctrl has to toggle the member under the
      // pointer instead.
      if (dynamic_cast<TRRSelectionGroup*>(Selection) && HoveredInnerEntity)
        toggle = HoveredInnerEntity;
      Select(toggle, true);
      handled = true;
    } else if (message.Keys & RRShift::Alt) {
      Duplicate();
      handled = true;
    }
    if (handled) return true;
  }

  if (press || message.Message == RRMessage::LButtonDblClk) {
    bool selected = false;
    bool handled = false;
    if (TRREntity* hovered = HoveredEntity) {
      // Locked entities and base plates ignore a plain press for selection; they need Ctrl or a
      // double click.
      const bool plainSelectable = !hovered->IsLocked() && !IsClass(*hovered, N::Panel);
      if ((press && (plainSelectable || ctrl)) || message.Message == RRMessage::LButtonDblClk) {
        Select(hovered, ctrl);
        selected = handled = true;
      }
      // Select may delete entities, and Unregister clears HoveredEntity when its entity goes. The
      // comparison comes before the call so that a deleted one is not used.
      if (!ctrl && HoveredEntity == hovered && hovered->HandleMouse(context, message, true))
        handled = true;
    }
    if (handled) return true;
    // A press that nothing took clears the selection and still goes on to the camera controller
    // and the overlay.
    if (!selected) Select(nullptr, false);
  }

  if (controller && controller->HandleMouse(context, message, false)) return true;
  return FOverlay && FOverlay->HandleMouse(context, message);
}

// Drawing mode is passed to all entities before the first one animates, and the overlay comes
// last, so it sees the results of this frame.
void TRREntityManager::Update() {
  Pick();
  if (HoveredEntity != ReportedHover) {
    ReportedHover = HoveredEntity;
    FHost->HoverChanged(HoveredEntity);
  }
  if (Selection) Selection->UpdateModifiers();
  if (ActiveCamera)
    if (TRREntityModifier* controller = ActiveCamera->CameraController()) controller->Update();

  const int64_t now = FHost->FrameCount();
  // Limits the refresh of the track marks: at a FrameFrequency of 1000 the next one is due 200
  // counts later.
  if (FDrawingMode && now >= NextDrawingRefresh) {
    for (int32_t i = 0; i < Tracks.Count; ++i) Tracks[i]->RefreshDrawingMarks();
    NextDrawingRefresh =
        now + static_cast<int64_t>(static_cast<double>(FHost->FrameFrequency()) * 0.2);
  }
  // Index-based: an entity's update may add or remove entities.
  for (int32_t i = 0; i < Entities.Count; ++i)
    if (TRREntity* entity = Entities.Items[i]) entity->UpdateDrawingMode(FDrawingMode);
  const bool animations = FHost->AnimationsOn();
  const float seconds = FHost->FrameSeconds();
  for (int32_t i = 0; i < Entities.Count; ++i)
    if (TRREntity* entity = Entities.Items[i]) entity->Animate(animations, seconds);

  if (FOverlay && FOverlay->Visible()) FOverlay->Update();
}

// Resources set on the manager take precedence over the engine's. The result is null when there is
// neither, so callers must check it.
TKXResourceManager* TRREntityManager::ContentResources() const {
  if (Resources) return Resources;
  return TKXEngine::Instance() ? &TKXEngine::Instance()->ResourceManager() : nullptr;
}

// Without Pages the message is dropped.
void TRREntityManager::NotifyPages(uint32_t message) {
  if (Pages) Pages->Broadcast(message, nullptr);
}
