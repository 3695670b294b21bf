// Project files: header, the track filter lists, the object block and the events, as opening a
// layout reads them; then the IDs renumbered as opening does, events included. The same bytes
// are also read the way opening reads them (each description numbered as it is read, from a plan
// made by walking the records' IDs first): both ways must agree on success and on every byte.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/RREntityDescription.h"
#include "core/RREntityIDProcessor.h"
#include "operation/RREvents.h"
#include "project/RRProjectSerializer.h"
#include "track/RRTrackParameters.h"

namespace {

std::vector<uint8_t> RecordBytes(const TRREntityDescription& description) {
  TKXMemoryStream stream;
  description.WriteTo(stream);
  return stream.TakeData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz::TGameFiles game;
  constexpr const char* path = "Game:\\Anlagen\\Fuzz.trp";
  TRRTrackParameters filter;
  std::vector<std::unique_ptr<TRREntityDescription>> list;
  TRREventManager events(nullptr, 1);
  bool whole = false;
  {
    TKXMemoryStream source(Fuzz::Bytes(data, size));
    try {
      TRRProjectSerializer reader(source, &game.Files);
      reader.ReadProject(filter, path, list);
      reader.ReadEvents(events);
      whole = true;
    } catch (const std::exception&) {
    }
  }
  std::vector<TRREntityDescription*> roots;
  for (auto& description : list) roots.push_back(description.get());
  TRREntityIDProcessor ids;
  ids.CollectAll(roots);
  const auto table = ids.Assign(2);
  events.RemapEntityIDs(table);

  TRRTrackParameters eachFilter;
  std::vector<std::unique_ptr<TRREntityDescription>> each;
  TRREntityIDProcessor planned;
  bool eachRead = false;
  {
    TKXMemoryStream source(Fuzz::Bytes(data, size));
    try {
      TRRProjectSerializer reader(source, &game.Files);
      reader.ReadProjectEach(
          eachFilter, path, planned,
          [&](int32_t, std::vector<int32_t> oldIDs, std::vector<std::unique_ptr<TRREvent>>) {
            planned.Plan(std::move(oldIDs), 2);
          },
          [&](std::unique_ptr<TRREntityDescription> d) { each.push_back(std::move(d)); });
      eachRead = true;
    } catch (const std::exception&) {
    }
  }
  if (whole != eachRead) std::abort();
  if (whole) {
    if (planned.PlannedTable() != table || each.size() != list.size()) std::abort();
    for (size_t i = 0; i < list.size(); ++i)
      if (RecordBytes(*each[i]) != RecordBytes(*list[i])) std::abort();
  }
  return 0;
}
