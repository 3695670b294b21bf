// Project files: header, the track filter lists, the object block and the events, as opening a
// layout reads them; then the IDs renumbered as opening does, events included.
#include "FuzzSupport.h"
#include "core/RREntityDescription.h"
#include "core/RREntityIDProcessor.h"
#include "operation/RREvents.h"
#include "project/RRProjectSerializer.h"
#include "track/RRTrackParameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz::TGameFiles game;
  TKXMemoryStream source(Fuzz::Bytes(data, size));
  TRRTrackParameters filter;
  std::vector<std::unique_ptr<TRREntityDescription>> list;
  TRREventManager events(nullptr, 1);
  try {
    TRRProjectSerializer reader(source, &game.Files);
    reader.ReadProject(filter, "Game:\\Anlagen\\Fuzz.trp", list);
    reader.ReadEvents(events);
  } catch (const std::exception&) {
  }
  std::vector<TRREntityDescription*> roots;
  for (auto& description : list) roots.push_back(description.get());
  TRREntityIDProcessor ids;
  ids.CollectAll(roots);
  events.RemapEntityIDs(ids.Assign(2));
  return 0;
}
