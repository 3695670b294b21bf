// The project's track filter: the manufacturers, track widths and track systems the user chose,
// and which catalog pieces that lets through.
#pragma once

#include <string>
#include <vector>

class TRRDatabaseNode;

class TRRTrackParameters {
 public:
  // trackCatalog: the catalog's track folder ("Bahn\Gleise"), whose three levels below are
  // manufacturer, track width and track system; may be null.
  explicit TRRTrackParameters(const TRRDatabaseNode* trackCatalog = nullptr)
      : FTrackCatalog(trackCatalog) {}

  void SelectManufacturer(const std::string& name, bool exclusive);
  void SelectTrackWidth(const std::string& name, bool exclusive);
  void SelectTrackSystem(const std::string& name, bool exclusive);
  // Deselecting a level also drops the selections below it that are no longer available.
  void DeselectManufacturer(const std::string& name);
  void DeselectTrackWidth(const std::string& name);
  void DeselectTrackSystem(const std::string& name);
  bool IsManufacturerSelected(const std::string& name) const;
  bool IsTrackWidthSelected(const std::string& name) const;
  bool IsTrackSystemSelected(const std::string& name) const;

  // Enumerators: index 0 rebuilds the list, each call gives the name at index, the first index
  // past the end returns false and discards the list.
  bool NextAvailableManufacturer(int index, std::string& name);
  bool NextAvailableTrackWidth(int index, std::string& name);
  bool NextAvailableTrackSystem(int index, std::string& name);

  // Whether the catalog node is shown; nodes outside the track catalog always pass.
  bool PassesTrackFilter(const TRRDatabaseNode& node) const;

  void Clear();

  std::vector<std::string> SelectedManufacturers;
  std::vector<std::string> SelectedTrackWidths;
  std::vector<std::string> SelectedTrackSystems;
  std::vector<std::string> AvailableManufacturers;
  std::vector<std::string> AvailableTrackWidths;
  std::vector<std::string> AvailableTrackSystems;

 private:
  void BuildAvailableManufacturers();
  void BuildAvailableTrackWidths();
  void BuildAvailableTrackSystems();

  const TRRDatabaseNode* FTrackCatalog;
};
