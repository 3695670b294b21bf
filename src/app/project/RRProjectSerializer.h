// Project files: header, the track filter, one object block with every top-level entity, then the
// events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXSerializer.h"

class TKXFileSystem;
class TKXNode;
class TKXStream;
class TRREntityDescription;
class TRREntityIDProcessor;
class TRREvent;
class TRREventManager;
class TRRTrackParameters;

class TRRProjectSerializer : public TKXSerializer {
 public:
  static const TGUID FormatGUID;  // {C6E7B3C7-D72C-4451-8C41-032323E8F90D}
  static constexpr int32_t Version = 8;

  TRRProjectSerializer(TKXStream& file, const TKXFileSystem* fileSystem);

  // The whole file: header, the three filter lists, the entities below root (its children that
  // are entities, in child order), the event count and records.
  void WriteProject(const TRRTrackParameters& filter, const TKXNode& root,
                    const TRREventManager& events, const std::string& fileName);
  // The same file from descriptions (top-level, in order) instead of live entities.
  void WriteProject(const TRRTrackParameters& filter,
                    const std::vector<TRREntityDescription*>& descriptions,
                    const TRREventManager& events, const std::string& fileName);
  // Header, the filter into filter, the object block into list; the stream is left at the event
  // count. Damaged data raises ESerializerHeader or EKXException.
  void ReadProject(TRRTrackParameters& filter, const std::string& fileName,
                   std::vector<std::unique_ptr<TRREntityDescription>>& list);
  // Header and the filter into filter, then the object block for a reader that makes each
  // entity while the next description is read (TRREntitySerializer::ReadEach), with the events
  // read before the first description: planned gets the record count, the records' IDs and the
  // events, and must plan the renumbering in ids before it returns.
  using TPlanned = std::function<void(int32_t count, std::vector<int32_t> oldIDs,
                                      std::vector<std::unique_ptr<TRREvent>> events)>;
  void ReadProjectEach(TRRTrackParameters& filter, const std::string& fileName,
                       TRREntityIDProcessor& ids, const TPlanned& planned,
                       const std::function<void(std::unique_ptr<TRREntityDescription>)>& take);
  // The event count and records, added to events. An unknown condition or action class, or data
  // that ends early, raises EKXException; events read before the failure stay in events.
  void ReadEvents(TRREventManager& events);
  // The same into a list; on failure the events read are lost with it.
  std::vector<std::unique_ptr<TRREvent>> ReadEventList();

 private:
  void ReadFilter(TRRTrackParameters& filter);

  TKXStream& FFile;
  const TKXFileSystem* FFileSystem;
};
