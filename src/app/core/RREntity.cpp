// Entity base behaviour, modifier stacks and the placeholder entity.
#include "core/RREntity.h"

#include <algorithm>

#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "core/RRPropertyPages.h"
#include "core/RRSelectionBox.h"

namespace {

template <class TKind>
const TKind* As(const TRREntityProperty* property) {
  return property ? property->As<TKind>() : nullptr;
}

}  // namespace

TRREntityModifier::~TRREntityModifier() {
  if (Entity) Entity->RemoveModifier(this);
}

TRREntity::TRREntity(const TRREntityClass* entityClass, TKXNode* parent, int32_t id,
                     TRREntityManager* manager, const TRREntityDescription* description)
    : TKXSceneNode("", parent), Manager(manager), ID(id), FEntityClass(entityClass) {
  if (Manager) Manager->Register(*this);
  if (!description) return;
  // The common properties in one walk, which ends once all are found (they come first in the
  // files): the first of each name counts, as a search by name finds it, and reads as absent when
  // it is of another kind.
  // Names are told apart by their length first: a description without some of these (a
  // catalog entry's) is walked to its end, and most of its names have none of these lengths.
  enum { cName, cDescription, cLocked, cPivot, cPosition, cRotation, cScale, cCount };
  const TRREntityProperty* common[cCount] = {};
  int32_t missing = cCount;
  for (int32_t i = 0; missing > 0 && i < description->PropertyCount(); ++i) {
    const TRREntityProperty* property = description->Property(i);
    const std::string_view name = property->Name();
    int32_t slot = -1;
    switch (name.size()) {
      case 4:
        if (name == "Name") slot = cName;
        break;
      case 5:
        if (name == "Pivot")
          slot = cPivot;
        else if (name == "Scale")
          slot = cScale;
        break;
      case 6:
        if (name == "Locked") slot = cLocked;
        break;
      case 8:
        if (name == "Position")
          slot = cPosition;
        else if (name == "Rotation")
          slot = cRotation;
        break;
      case 11:
        if (name == "Description") slot = cDescription;
        break;
      default:
        break;
    }
    if (slot >= 0 && !common[slot]) {
      common[slot] = property;
      --missing;
    }
  }
  if (const auto* p = As<TRREntityStringProperty>(common[cName])) Name = p->Value();
  if (const auto* p = As<TRREntityStringProperty>(common[cDescription]))
    DescriptionText = p->Value();
  if (const auto* p = As<TRREntityBooleanProperty>(common[cLocked])) FLocked = p->Value();
  if (const auto* p = As<TRREntityVector3Property>(common[cPivot])) Pivot = p->Value();
  if (const auto* p = As<TRREntityVector3Property>(common[cPosition])) SetPosition(p->Value());
  if (const auto* p = As<TRREntityQuaternionProperty>(common[cRotation]))
    SetOrientation(p->Value());
  if (const auto* p = As<TRREntityVector3Property>(common[cScale])) SetScale(p->Value());
}

TRREntity::~TRREntity() {
  RemoveAllModifiers();
  if (Manager) Manager->Unregister(*this);
  for (TKXSceneObject* mark : SelectionMarks) delete mark;
  SelectionMarks.clear();
}

bool TRREntity::OfferToModifiers(const std::function<bool(TRREntityModifier&)>& offer) {
  // Index-based from the top: a handler may change the stack.
  for (int32_t i = ModifierCount() - 1; i >= 0; --i) {
    if (i >= ModifierCount()) continue;
    TRREntityModifier* modifier = FModifiers[i];
    const bool exclusive = modifier->IsExclusive();
    if (offer(*modifier)) return true;
    if (exclusive) break;
  }
  return false;
}

bool TRREntity::HandleMessage(IRRRenderView* context, const TRRInputMessage& message) {
  return OfferToModifiers([&](TRREntityModifier& m) { return m.HandleMessage(context, message); });
}

bool TRREntity::HandleKey(IRRRenderView* context, const TRRInputMessage& message) {
  return OfferToModifiers([&](TRREntityModifier& m) { return m.HandleKey(context, message); });
}

bool TRREntity::HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) {
  return OfferToModifiers(
      [&](TRREntityModifier& m) { return m.HandleMouse(context, message, hit); });
}

bool TRREntity::CanDelete(std::string& message) {
  message.clear();
  return true;
}

void TRREntity::WriteCommonProperties(TRREntityDescription& description) const {
  description.Add<TRREntityIDProperty>("ID", ID);
  description.Add<TRREntityStringProperty>("Name", Name);
  description.Add<TRREntityStringProperty>("Description", DescriptionText);
  description.Add<TRREntityBooleanProperty>("Locked", FLocked);
  description.Add<TRREntityVector3Property>("Pivot", Pivot);
  description.Add<TRREntityVector3Property>("Position", Position);
  description.Add<TRREntityQuaternionProperty>("Rotation", Orientation);
  description.Add<TRREntityVector3Property>("Scale", Scale);
}

void TRREntity::WriteChildDescriptions(TRREntityDescription& description) const {
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (const auto* child = dynamic_cast<const TRREntity*>(Child(i)))
      description.AddChild(child->CreateDescription());
}

std::unique_ptr<TRREntityDescription> TRREntity::CreateDescription() const {
  auto description = std::make_unique<TRREntityDescription>(FEntityClass);
  WriteCommonProperties(*description);
  WriteChildDescriptions(*description);
  return description;
}

bool TRREntity::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index != 0) return false;
  menuClass = RRMenuClass::Transformation;
  return true;
}

bool TRREntity::FindSnap(bool& found, TVector3&, TQuaternion&) {
  found = false;
  return false;
}

void TRREntity::TransformFinished() {
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (auto* child = dynamic_cast<TRREntity*>(Child(i))) child->TransformFinished();
}

void TRREntity::AddSelectionMarks() {
  SelectionMarks.push_back(new TRRSelectionBox(this));
}

void TRREntity::OnSelected() {
  if (Manager)
    if (TRREntityModifier* tool = Manager->Host().CreateTransformationModifier(*this))
      PushModifier(tool);
  ShowSelection();
}

void TRREntity::OnDeselected() {
  RemoveAllModifiers();
}

bool TRREntity::IntersectsVolume(const TKXFrustum& volume) {
  if (!Visible) return false;
  return FrustumIntersectsBox(volume, WorldBounds);
}

void TRREntity::ShowSelection() {
  Selected = true;
  AddSelectionMarks();
}

void TRREntity::HideSelection() {
  for (TKXSceneObject* mark : SelectionMarks) delete mark;
  SelectionMarks.clear();
  Selected = false;
}

void TRREntity::PushModifier(TRREntityModifier* modifier) {
  if (modifier->IsExclusive())
    for (TRREntityModifier* below : FModifiers)
      if (below->Active) {
        below->Active = false;
        below->Deactivate();
      }
  FModifiers.push_back(modifier);
  modifier->Entity = this;
  modifier->Active = true;
  modifier->Activate();
}

void TRREntity::RemoveModifier(TRREntityModifier* modifier) {
  const auto it = std::find(FModifiers.begin(), FModifiers.end(), modifier);
  if (it != FModifiers.end()) {
    FModifiers.erase(it);
    const bool wasActive = modifier->Active;
    modifier->Active = false;
    if (wasActive) modifier->Deactivate();
    modifier->Entity = nullptr;
  }
  // Modifiers that an exclusive one kept down come back when it leaves.
  bool active = true;
  for (auto i = FModifiers.rbegin(); i != FModifiers.rend(); ++i) {
    TRREntityModifier* m = *i;
    if (m->Active != active) {
      m->Active = active;
      if (active)
        m->Activate();
      else
        m->Deactivate();
    }
    if (m->IsExclusive()) active = false;
  }
}

void TRREntity::RemoveAllModifiers() {
  std::vector<TRREntityModifier*> stack;
  stack.swap(FModifiers);
  for (TRREntityModifier* m : stack) {
    if (m->Active) {
      m->Active = false;
      m->Deactivate();
    }
    m->Entity = nullptr;
    delete m;
  }
}

void TRREntity::UpdateModifiers() {
  for (int32_t i = 0; i < ModifierCount(); ++i) FModifiers[i]->Update();
}

TRREntity* TRREntity::OutermostEntity() {
  TRREntity* outermost = this;
  for (TKXNode* node = Parent; node; node = node->Parent)
    if (auto* entity = dynamic_cast<TRREntity*>(node)) outermost = entity;
  return outermost;
}

// --- placeholder

TRRPlaceholderEntity::TRRPlaceholderEntity(TKXNode* parent, int32_t id, TRREntityManager* manager,
                                           const TRREntityDescription& description)
    : TRREntity(nullptr, parent, id, manager, &description), FDescription(description.Clone()) {
  if (Manager) Manager->ReserveIDs(HighestStoredID());
}

std::unique_ptr<TRREntityDescription> TRRPlaceholderEntity::CreateDescription() const {
  auto description = FDescription->Clone();
  if (TRREntityIDProperty* id = description->FindIDProperty()) id->SetValue(ID);
  // The placeholder may have been moved with a group or renamed: the common values it holds are
  // brought up to date, nothing is added, so an untouched placeholder writes its bytes unchanged.
  if (auto* p = description->Find<TRREntityStringProperty>("Name")) p->SetValue(Name);
  if (auto* p = description->Find<TRREntityStringProperty>("Description"))
    p->SetValue(DescriptionText);
  if (auto* p = description->Find<TRREntityBooleanProperty>("Locked");
      p && p->Value() != IsLocked())
    p->SetValue(IsLocked());
  if (auto* p = description->Find<TRREntityVector3Property>("Position")) p->SetValue(Position);
  if (auto* p = description->Find<TRREntityQuaternionProperty>("Rotation"))
    p->SetValue(Orientation);
  if (auto* p = description->Find<TRREntityVector3Property>("Scale")) p->SetValue(Scale);
  return description;
}

namespace {

int32_t HighestID(const TRREntityDescription& description) {
  int32_t highest = 0;
  if (const TRREntityIDProperty* id = description.FindIDProperty()) highest = id->Value();
  for (int32_t i = 0; i < description.ChildCount(); ++i)
    highest = std::max(highest, HighestID(*description.Child(i)));
  return highest;
}

}  // namespace

int32_t TRRPlaceholderEntity::HighestStoredID() const {
  return HighestID(*FDescription);
}

void TRREntity::SetLocked(bool flag) {
  if (flag == FLocked) return;
  FLocked = flag;
  if (Manager) Manager->NotifyPages(RRPageMessage::Refresh);
}

void TRREntity::SetName(const std::string& name) {
  if (name == Name) return;
  Name = name;
  if (Manager) Manager->NotifyPages(RRPageMessage::Refresh);
}
