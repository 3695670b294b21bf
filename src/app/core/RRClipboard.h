// The application clipboard: one entity description for Copy, Cut, Paste and the Alt-drag
// duplicate, and the paste action that follows it.
#pragma once

#include <memory>

class IRRAction;
class TRREntity;
class TRREntityDescription;
class TRREntityManager;

class TRRClipboard {
 public:
  TRRClipboard();
  ~TRRClipboard();
  TRRClipboard(const TRRClipboard&) = delete;
  TRRClipboard& operator=(const TRRClipboard&) = delete;

  // Takes the paste action (may be null) and brings it up to date.
  void Bind(IRRAction* pasteAction);
  // Replaces the content with the entity's description without system entities. Copying a
  // system entity (the light, a predefined camera) leaves the clipboard empty.
  void Copy(const TRREntity& entity);
  void Clear();
  // The held description, or null. It keeps the copied entity's IDs; use CopyDescription for
  // anything that creates entities (creation renumbers what it is given).
  const TRREntityDescription* Description() const { return FDescription.get(); }
  // A fresh copy of the held description, or null when empty.
  std::unique_ptr<TRREntityDescription> CopyDescription() const;
  // A new entity from the content under the manager's root node, with fresh IDs, moved
  // 5 cm along +x and 5 cm along -z in the world and selected; null when empty. Not recorded in
  // the history.
  TRREntity* Paste(TRREntityManager& manager) const;
  // The paste action is enabled exactly when a description is held.
  void UpdateAction();

 private:
  std::unique_ptr<TRREntityDescription> FDescription;
  IRRAction* FPasteAction = nullptr;
};
