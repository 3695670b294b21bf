// ID renumbering.
#include "core/RREntityIDProcessor.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "KXException.h"
#include "core/RREntityDescription.h"

void TRREntityIDProcessor::Collect(TRREntityDescription& description) {
  Visit(description);
}

void TRREntityIDProcessor::CollectAll(const std::vector<TRREntityDescription*>& list) {
  FItems.reserve(FItems.size() + list.size());
  for (TRREntityDescription* description : list) Collect(*description);
}

void TRREntityIDProcessor::Visit(TRREntityDescription& description) {
  // One walk over the properties, by the kinds' marks (a cast, or a type comparison, which
  // compares names, per property is costly on large layouts): the first of an ID kind is the
  // description's ID (a reference that comes first counts, and then reads as a reference to
  // none), and every reference is noted.
  TRRIDDesc item{&description, 0, nullptr, {}, {}};
  for (int32_t i = 0; i < description.PropertyCount(); ++i) {
    TRREntityProperty* property = description.Property(i);
    const TRRPropertyKindIndex kind = property->KindIndex();
    if (kind != pkID && kind != pkIDRef) continue;
    auto* id = static_cast<TRREntityIDProperty*>(property);
    if (!item.IDProperty) {
      item.IDProperty = id;
      item.OldID = id->Value();
      id->SetValue(0);
    }
    if (kind == pkIDRef) {
      item.OldRefs.push_back(id->Value());
      item.RefProperties.push_back(id);
      id->SetValue(0);
    }
  }
  if (!item.IDProperty) {
    item.IDProperty = description.Add<TRREntityIDProperty>(TRRUnfilled{"ID"});
    item.IDProperty->SetValue(0);
  }
  FItems.push_back(std::move(item));
  for (int32_t i = 0; i < description.ChildCount(); ++i) Visit(*description.Child(i));
}

std::vector<std::pair<int32_t, int32_t>> TRREntityIDProcessor::Assign(int32_t firstID) {
  // The collected descriptions, numbered in visiting order, are a plan made after the fact.
  std::vector<int32_t> oldIDs;
  oldIDs.reserve(FItems.size());
  for (const TRRIDDesc& item : FItems) oldIDs.push_back(item.OldID);
  Plan(std::move(oldIDs), firstID);
  int32_t counter = firstID;
  for (TRRIDDesc& item : FItems) {
    item.IDProperty->SetValue(counter++);
    for (size_t k = 0; k < item.RefProperties.size(); ++k)
      if (item.OldRefs[k] != 0) item.RefProperties[k]->SetValue(PlannedNewID(item.OldRefs[k]));
  }
  return PlannedTable();
}

void TRREntityIDProcessor::Plan(std::vector<int32_t> oldIDs, int32_t firstID) {
  FPlanned = std::move(oldIDs);
  FFirstID = firstID;
  FNextPlanned = 0;
  FPlannedSorted.clear();
  for (size_t i = 0; i < FPlanned.size(); ++i)
    if (FPlanned[i] != 0) FPlannedSorted.emplace_back(FPlanned[i], static_cast<int32_t>(i));
  // When a damaged file repeats an ID, the last description with it wins, as a pass over all
  // records per description would leave it: the stable sort keeps the repeats in order, and
  // PlannedNewID takes the last of them.
  std::stable_sort(FPlannedSorted.begin(), FPlannedSorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void TRREntityIDProcessor::Number(TRREntityDescription& description) {
  NumberLevel(description);
}

void TRREntityIDProcessor::NumberLevel(TRREntityDescription& description) {
  if (FNextPlanned >= FPlanned.size()) throw EKXException("Objektbeschreibung nicht erwartet");
  const int32_t position = static_cast<int32_t>(FNextPlanned++);
  const int32_t newID = FFirstID + position;
  // The walk of Visit: the first property of an ID kind is the description's ID; every later
  // reference points at the new ID of what it named, or at none.
  TRREntityIDProperty* own = nullptr;
  for (int32_t i = 0; i < description.PropertyCount(); ++i) {
    TRREntityProperty* property = description.Property(i);
    const TRRPropertyKindIndex kind = property->KindIndex();
    if (kind != pkID && kind != pkIDRef) continue;
    auto* id = static_cast<TRREntityIDProperty*>(property);
    if (!own) {
      own = id;
      if (id->Value() != FPlanned[position])
        throw EKXException("Objektbeschreibung nicht wie geplant (ID " +
                           std::to_string(id->Value()) + ")");
      id->SetValue(newID);
    } else if (kind == pkIDRef) {
      const int32_t oldID = id->Value();
      id->SetValue(oldID != 0 ? PlannedNewID(oldID) : 0);
    }
  }
  if (!own) {
    if (FPlanned[position] != 0) throw EKXException("Objektbeschreibung nicht wie geplant");
    description.Add<TRREntityIDProperty>(TRRUnfilled{"ID"})->SetValue(newID);
  }
  for (int32_t i = 0; i < description.ChildCount(); ++i) NumberLevel(*description.Child(i));
}

int32_t TRREntityIDProcessor::PlannedNewID(int32_t oldID) const {
  const auto after = std::upper_bound(FPlannedSorted.begin(), FPlannedSorted.end(), oldID,
                                      [](int32_t id, const auto& pair) { return id < pair.first; });
  if (after == FPlannedSorted.begin() || std::prev(after)->first != oldID) return 0;
  return FFirstID + std::prev(after)->second;
}

std::vector<std::pair<int32_t, int32_t>> TRREntityIDProcessor::PlannedTable() const {
  std::vector<std::pair<int32_t, int32_t>> table;
  for (size_t i = 0; i < FPlanned.size(); ++i)
    if (FPlanned[i] != 0) table.emplace_back(FPlanned[i], FFirstID + static_cast<int32_t>(i));
  return table;
}
