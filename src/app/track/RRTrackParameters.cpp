// Track filter.
#include "track/RRTrackParameters.h"

#include <algorithm>

#include "core/RRDatabase.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// An empty name is ignored, which lets the Select methods treat it as a plain reset of their
// level.
void AddUnique(std::vector<std::string>& list, const std::string& name) {
  if (!name.empty() && !Contains(list, name)) list.push_back(name);
}

// Exact match; a name that is not in the list leaves it unchanged.
void Remove(std::vector<std::string>& list, const std::string& name) {
  std::erase(list, name);
}

// An index outside the list, negative ones included, empties it and leaves name as it was.
bool Next(std::vector<std::string>& list, int index, std::string& name) {
  if (index >= 0 && index < static_cast<int>(list.size())) {
    name = list[index];
    return true;
  }
  list.clear();
  return false;
}

}  // namespace

// Exclusive selection and the empty name both reset this level and the two below it, since widths
// and systems were chosen under the old manufacturers. Adding a further manufacturer only widens
// the choice, so nothing below has to go.
void TRRTrackParameters::SelectManufacturer(const std::string& name, bool exclusive) {
  if (exclusive || name.empty()) {
    SelectedManufacturers.clear();
    SelectedTrackWidths.clear();
    SelectedTrackSystems.clear();
  }
  AddUnique(SelectedManufacturers, name);
}

void TRRTrackParameters::SelectTrackWidth(const std::string& name, bool exclusive) {
  if (exclusive || name.empty()) {
    SelectedTrackWidths.clear();
    SelectedTrackSystems.clear();
  }
  AddUnique(SelectedTrackWidths, name);
}

void TRRTrackParameters::SelectTrackSystem(const std::string& name, bool exclusive) {
  if (exclusive || name.empty()) SelectedTrackSystems.clear();
  AddUnique(SelectedTrackSystems, name);
}

// With no manufacturer left the lower levels are cleared outright: an empty selection means no
// restriction, so a rebuild would offer every width and prune nothing. Otherwise widths are pruned
// before systems, because the available systems depend on the widths still selected.
void TRRTrackParameters::DeselectManufacturer(const std::string& name) {
  Remove(SelectedManufacturers, name);
  if (SelectedManufacturers.empty()) {
    SelectedTrackWidths.clear();
    SelectedTrackSystems.clear();
    return;
  }
  BuildAvailableTrackWidths();
  // Loops over a copy because DeselectTrackWidth erases from SelectedTrackWidths. That call
  // rebuilds only the list of systems, so AvailableTrackWidths stays valid for the whole loop.
  for (const std::string& width : std::vector<std::string>(SelectedTrackWidths))
    if (!Contains(AvailableTrackWidths, width)) DeselectTrackWidth(width);
  // The list served only as scratch here; an enumeration of widths under way ends at its next call
  // unless it restarts at 0.
  AvailableTrackWidths.clear();
  BuildAvailableTrackSystems();
  for (const std::string& system : std::vector<std::string>(SelectedTrackSystems))
    if (!Contains(AvailableTrackSystems, system)) DeselectTrackSystem(system);
  AvailableTrackSystems.clear();
}

// Works like DeselectManufacturer one level down: the last width takes all systems with it,
// otherwise only those no remaining width offers.
void TRRTrackParameters::DeselectTrackWidth(const std::string& name) {
  Remove(SelectedTrackWidths, name);
  if (SelectedTrackWidths.empty()) {
    SelectedTrackSystems.clear();
    return;
  }
  BuildAvailableTrackSystems();
  for (const std::string& system : std::vector<std::string>(SelectedTrackSystems))
    if (!Contains(AvailableTrackSystems, system)) DeselectTrackSystem(system);
  AvailableTrackSystems.clear();
}

void TRRTrackParameters::DeselectTrackSystem(const std::string& name) {
  Remove(SelectedTrackSystems, name);
}

bool TRRTrackParameters::IsManufacturerSelected(const std::string& name) const {
  return Contains(SelectedManufacturers, name);
}
bool TRRTrackParameters::IsTrackWidthSelected(const std::string& name) const {
  return Contains(SelectedTrackWidths, name);
}
bool TRRTrackParameters::IsTrackSystemSelected(const std::string& name) const {
  return Contains(SelectedTrackSystems, name);
}

void TRRTrackParameters::BuildAvailableManufacturers() {
  AvailableManufacturers.clear();
  if (!FTrackCatalog) return;
  for (int32_t i = 0; i < FTrackCatalog->ChildCount(); ++i)
    AvailableManufacturers.push_back(FTrackCatalog->Child(i)->Name);
}

// Merges the widths of the selected manufacturers, or of all when none is selected. A width found
// under two manufacturers is listed once, in catalog order.
void TRRTrackParameters::BuildAvailableTrackWidths() {
  AvailableTrackWidths.clear();
  if (!FTrackCatalog) return;
  for (int32_t i = 0; i < FTrackCatalog->ChildCount(); ++i) {
    const TRRDatabaseNode* manufacturer = FTrackCatalog->Child(i);
    if (!SelectedManufacturers.empty() && !IsManufacturerSelected(manufacturer->Name)) continue;
    for (int32_t k = 0; k < manufacturer->ChildCount(); ++k)
      AddUnique(AvailableTrackWidths, manufacturer->Child(k)->Name);
  }
}

// Both upper levels restrict the result, and each counts as open while its selection is empty.
void TRRTrackParameters::BuildAvailableTrackSystems() {
  AvailableTrackSystems.clear();
  if (!FTrackCatalog) return;
  for (int32_t i = 0; i < FTrackCatalog->ChildCount(); ++i) {
    const TRRDatabaseNode* manufacturer = FTrackCatalog->Child(i);
    if (!SelectedManufacturers.empty() && !IsManufacturerSelected(manufacturer->Name)) continue;
    for (int32_t k = 0; k < manufacturer->ChildCount(); ++k) {
      const TRRDatabaseNode* width = manufacturer->Child(k);
      if (!SelectedTrackWidths.empty() && !IsTrackWidthSelected(width->Name)) continue;
      for (int32_t s = 0; s < width->ChildCount(); ++s)
        AddUnique(AvailableTrackSystems, width->Child(s)->Name);
    }
  }
}

// An enumeration has to start at index 0, or it walks whatever the list still holds from before.
bool TRRTrackParameters::NextAvailableManufacturer(int index, std::string& name) {
  if (index == 0) BuildAvailableManufacturers();
  return Next(AvailableManufacturers, index, name);
}

bool TRRTrackParameters::NextAvailableTrackWidth(int index, std::string& name) {
  if (index == 0) BuildAvailableTrackWidths();
  return Next(AvailableTrackWidths, index, name);
}

bool TRRTrackParameters::NextAvailableTrackSystem(int index, std::string& name) {
  if (index == 0) BuildAvailableTrackSystems();
  return Next(AvailableTrackSystems, index, name);
}

// A node is tested only on the levels down to its own depth: a width folder has a path of two
// entries, so manufacturer and width are checked and the system selection is not. The catalog
// folder itself has an empty path and passes.
bool TRRTrackParameters::PassesTrackFilter(const TRRDatabaseNode& node) const {
  if (!FTrackCatalog) return true;
  // The path from the track catalog down to the node: level 1 manufacturer, 2 width, 3 system.
  std::vector<const TRRDatabaseNode*> path;
  const TRRDatabaseNode* walk = &node;
  while (walk && walk != FTrackCatalog) {
    path.push_back(walk);
    walk = walk->Parent;
  }
  if (!walk) return true;  // not below the track catalog
  // The walk collected the node first and its manufacturer last; reversed, path[0] is the
  // manufacturer.
  std::reverse(path.begin(), path.end());
  if (!path.empty() && !SelectedManufacturers.empty() && !IsManufacturerSelected(path[0]->Name))
    return false;
  if (path.size() > 1 && !SelectedTrackWidths.empty() && !IsTrackWidthSelected(path[1]->Name))
    return false;
  if (path.size() > 2 && !SelectedTrackSystems.empty() && !IsTrackSystemSelected(path[2]->Name))
    return false;
  return true;
}

// Empty selections restrict nothing, so afterwards every node passes. The catalog pointer stays.
void TRRTrackParameters::Clear() {
  SelectedManufacturers.clear();
  SelectedTrackWidths.clear();
  SelectedTrackSystems.clear();
  AvailableManufacturers.clear();
  AvailableTrackWidths.clear();
  AvailableTrackSystems.clear();
}
