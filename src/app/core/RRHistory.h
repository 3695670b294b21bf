// The project's undo history: a bounded list of commands with a cursor, and the Undo and Redo
// actions it keeps up to date.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/RRCommand.h"

class IRRPropertyPages;

// A user-interface action the model switches on and off and labels (the main window's Undo,
// Redo and Paste actions implement it).
class IRRAction {
 public:
  virtual ~IRRAction() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
};

namespace RRHistoryText {
inline constexpr std::string_view Undo = "Rückgängig";
inline constexpr std::string_view Redo = "Wiederherstellen";
}  // namespace RRHistoryText

class TRRHistory {
 public:
  static constexpr int32_t HistoryDepth = 100;

  // The actions may be null. pages (may be null) hear RRPageMessage::Refresh after every Undo and
  // Redo, so the open property pages show the restored values.
  TRRHistory(IRRAction* undoAction, IRRAction* redoAction, IRRPropertyPages* pages = nullptr);
  ~TRRHistory();
  TRRHistory(const TRRHistory&) = delete;
  TRRHistory& operator=(const TRRHistory&) = delete;

  // Takes a command whose change is already made (its Redo is not called). The undone commands
  // after the cursor are freed; beyond HistoryDepth the oldest goes.
  void Add(std::unique_ptr<TRRCommand> command);
  bool CanUndo() const { return FCurrent >= 0; }
  bool CanRedo() const { return FCurrent < Count() - 1; }
  // Both do nothing when there is nothing to undo or redo.
  void Undo();
  void Redo();
  void Clear();
  // Enables the actions by CanUndo and CanRedo and sets their captions.
  void UpdateActions();

  int32_t Count() const { return static_cast<int32_t>(FCommands.size()); }
  TRRCommand* Command(int32_t index) const { return FCommands[index].get(); }
  // Index of the last command in effect; -1 when none is.
  int32_t Current() const { return FCurrent; }

  IRRAction* UndoAction;
  IRRAction* RedoAction;
  IRRPropertyPages* Pages;

 private:
  std::vector<std::unique_ptr<TRRCommand>> FCommands;
  int32_t FCurrent = -1;
};
