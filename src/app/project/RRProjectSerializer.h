// Project files: header, the track filter, one object block with every top-level entity, then the
// events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KXSerializer.h"

class TKXFileSystem;
class TKXNode;
class TKXStream;
class TRREntityDescription;
class TRREntityIDProcessor;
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
  // The same, each top-level description collected into ids for renumbering as it is read
  // (TRREntitySerializer::ReadAll).
  void ReadProject(TRRTrackParameters& filter, const std::string& fileName,
                   std::vector<std::unique_ptr<TRREntityDescription>>& list,
                   TRREntityIDProcessor& ids);
  // The event count and records, added to events. An unknown condition or action class, or data
  // that ends early, raises EKXException; events read before the failure stay in events.
  void ReadEvents(TRREventManager& events);

 private:
  void ReadProject(TRRTrackParameters& filter, const std::string& fileName,
                   std::vector<std::unique_ptr<TRREntityDescription>>& list,
                   TRREntityIDProcessor* ids);

  TKXStream& FFile;
  const TKXFileSystem* FFileSystem;
};
