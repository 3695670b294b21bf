// ID renumbering.
#include "core/RREntityIDProcessor.h"

#include <unordered_map>

#include "core/RREntityDescription.h"

void TRREntityIDProcessor::Collect(TRREntityDescription& description) {
  FRoots.push_back(&description);
  Visit(description);
}

void TRREntityIDProcessor::CollectAll(const std::vector<TRREntityDescription*>& list) {
  for (TRREntityDescription* description : list) Collect(*description);
}

void TRREntityIDProcessor::Visit(TRREntityDescription& description) {
  TRRIDDesc item{&description, 0, description.FindIDProperty(), {}, {}};
  if (item.IDProperty)
    item.OldID = item.IDProperty->Value();
  else
    item.IDProperty = description.Add<TRREntityIDProperty>("ID", 0);
  item.IDProperty->SetValue(0);
  for (int32_t i = 0; i < description.PropertyCount(); ++i) {
    // By the kind's mark (the reference kind has no subclasses): a cast, or a type comparison
    // (which compares names), per property is costly on large layouts.
    TRREntityProperty* property = description.Property(i);
    if (property->KindIndex() != pkIDRef) continue;
    auto* reference = static_cast<TRREntityIDRefProperty*>(property);
    item.OldRefs.push_back(reference->Value());
    item.RefProperties.push_back(reference);
    reference->SetValue(0);
  }
  FItems.push_back(std::move(item));
  for (int32_t i = 0; i < description.ChildCount(); ++i) Visit(*description.Child(i));
}

std::vector<std::pair<int32_t, int32_t>> TRREntityIDProcessor::Assign(int32_t firstID) {
  // When a damaged file repeats an ID, the last description with it wins, as a pass over all
  // records per description would leave it.
  std::unordered_map<int32_t, int32_t> newIDs;
  std::vector<std::pair<int32_t, int32_t>> table;
  int32_t counter = firstID;
  for (TRRIDDesc& item : FItems) {
    item.IDProperty->SetValue(counter);
    if (item.OldID != 0) {
      newIDs[item.OldID] = counter;
      table.emplace_back(item.OldID, counter);
    }
    ++counter;
  }
  for (TRRIDDesc& item : FItems)
    for (size_t k = 0; k < item.RefProperties.size(); ++k) {
      const auto found = newIDs.find(item.OldRefs[k]);
      if (item.OldRefs[k] != 0 && found != newIDs.end())
        item.RefProperties[k]->SetValue(found->second);
    }
  return table;
}
