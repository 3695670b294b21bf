// The undo history: recording, walking the cursor and keeping the actions up to date.
#include "core/RRHistory.h"

#include "core/RRPropertyPages.h"

// Keeps undoable changes as a list in which everything up to the cursor is in effect and
// everything after it is undone. Undo and Redo move the cursor by one and then refresh actions and
// pages; Add drops the undone tail first. Each change of list or cursor must end in UpdateActions,
// or the enabled states go stale.
TRRHistory::TRRHistory(IRRAction* undoAction, IRRAction* redoAction, IRRPropertyPages* pages)
    : UndoAction(undoAction), RedoAction(redoAction), Pages(pages) {
  // One extra slot, because Add appends before it drops the oldest command.
  FCommands.reserve(HistoryDepth + 1);
  UpdateActions();
}

TRRHistory::~TRRHistory() = default;

void TRRHistory::Add(std::unique_ptr<TRRCommand> command) {
  if (!command) return;
  FCommands.resize(FCurrent + 1);  // the redo tail can never come back
  FCommands.push_back(std::move(command));
  if (Count() > HistoryDepth) FCommands.erase(FCommands.begin());
  // From 100 commands, an Add briefly makes 101, erases the first and leaves the cursor at 99.
  FCurrent = Count() - 1;
  UpdateActions();
}

void TRRHistory::Undo() {
  if (!CanUndo()) return;
  FCommands[FCurrent]->Undo();
  --FCurrent;
  UpdateActions();
  if (Pages) Pages->Broadcast(RRPageMessage::Refresh, nullptr);
}

void TRRHistory::Redo() {
  if (!CanRedo()) return;
  ++FCurrent;
  FCommands[FCurrent]->Redo();
  UpdateActions();
  if (Pages) Pages->Broadcast(RRPageMessage::Refresh, nullptr);
}

void TRRHistory::Clear() {
  FCommands.clear();
  FCurrent = -1;
  UpdateActions();
}

void TRRHistory::UpdateActions() {
  if (UndoAction) {
    UndoAction->SetEnabled(CanUndo());
    UndoAction->SetCaption(std::string(RRHistoryText::Undo));
  }
  if (RedoAction) {
    RedoAction->SetEnabled(CanRedo());
    RedoAction->SetCaption(std::string(RRHistoryText::Redo));
  }
}
