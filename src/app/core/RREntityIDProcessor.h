// ID renumbering of descriptions before they become entities: every description gets a fresh ID
// and references between them follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class TRREntityDescription;
class TRREntityIDProperty;

struct TRRIDDesc {
  TRREntityDescription* Description;
  int32_t OldID;  // 0: the description had no ID
  TRREntityIDProperty* IDProperty;
  std::vector<int32_t> OldRefs;
  std::vector<TRREntityIDProperty*> RefProperties;  // parallel to OldRefs
};

class TRREntityIDProcessor {
 public:
  // Adds a top-level description and every nested one (parents before children). Each gets an
  // "ID" property if it had none; its ID and references are set to 0 until Assign.
  void Collect(TRREntityDescription& description);
  void CollectAll(const std::vector<TRREntityDescription*>& list);

  // Numbers the collected descriptions from firstID in visiting order and points each reference
  // at the new ID of the description it named; references to anything outside stay 0.
  // Returns the pairs (old ID, new ID) for the descriptions that had an ID, in visiting order, so
  // that other references (events) can be repaired with the same table.
  std::vector<std::pair<int32_t, int32_t>> Assign(int32_t firstID);

  // The same renumbering planned before the descriptions exist, for a reader that makes each
  // entity while the next description is still being read. oldIDs: the ID of every description
  // to come, nested ones included, in visiting order (TRREntityDescription::ScanRecordIDs).
  // Assign makes its own plan: a processor either collects or plans.
  void Plan(std::vector<int32_t> oldIDs, int32_t firstID);
  // Numbers the next top-level description of the plan with its nested ones and points their
  // references at the new IDs: each comes out as Collect and Assign over the whole list leave
  // it. A description that is not the one planned next raises EKXException.
  void Number(TRREntityDescription& description);
  // What Assign returns, for the planned descriptions.
  std::vector<std::pair<int32_t, int32_t>> PlannedTable() const;

 private:
  void Visit(TRREntityDescription& description);
  void NumberLevel(TRREntityDescription& description);
  // The planned new ID of the description that had oldID; 0 for none.
  int32_t PlannedNewID(int32_t oldID) const;

  std::vector<TRRIDDesc> FItems;
  // The plan: old IDs in visiting order, the pairs (old ID, position) sorted by old ID, the
  // first new ID and the position of the next description to number.
  std::vector<int32_t> FPlanned;
  std::vector<std::pair<int32_t, int32_t>> FPlannedSorted;
  int32_t FFirstID = 1;
  size_t FNextPlanned = 0;
};
