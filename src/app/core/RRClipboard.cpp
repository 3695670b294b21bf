// The application clipboard.
#include "core/RRClipboard.h"

#include "KXNode.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "core/RRHistory.h"

TRRClipboard::TRRClipboard() = default;

// Defined here because the header only forward-declares the description class, and the unique_ptr
// needs the complete type to delete it.
TRRClipboard::~TRRClipboard() = default;

void TRRClipboard::Bind(IRRAction* pasteAction) {
  FPasteAction = pasteAction;
  UpdateAction();
}

void TRRClipboard::Copy(const TRREntity& entity) {
  FDescription.reset();
  if (!entity.IsSystemEntity()) {
    FDescription = entity.CreateDescription();
    FDescription->RemoveSystemEntities();
  }
  UpdateAction();
}

void TRRClipboard::Clear() {
  FDescription.reset();
  UpdateAction();
}

std::unique_ptr<TRREntityDescription> TRRClipboard::CopyDescription() const {
  return FDescription ? FDescription->Clone() : nullptr;
}

TRREntity* TRRClipboard::Paste(TRREntityManager& manager) const {
  // Creation renumbers what it is given, so it gets a clone. The held description stays unchanged,
  // and a second paste is again offset by 5, not 10.
  std::unique_ptr<TRREntityDescription> copy = CopyDescription();
  if (!copy) return nullptr;
  TKXSceneNode& root = manager.Root();
  TRREntity* entity = manager.CreateEntity(&root, *copy, true);
  // World-space offsets need the parent's world values of now.
  TKXNode* top = &root;
  while (top->Parent) top = top->Parent;
  top->Update(false);
  entity->Translate(TVector3{5, 0, -5}, tsWorld);
  // World values date from the last update, so this one brings in the move before the entity is
  // selected.
  top->Update(false);
  manager.Select(entity, false);
  return entity;
}

void TRRClipboard::UpdateAction() {
  // The action is null until Bind, which calls this to catch up with an earlier Copy.
  if (FPasteAction) FPasteAction->SetEnabled(FDescription != nullptr);
}
