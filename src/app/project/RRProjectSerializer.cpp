// Project file reading and writing.
#include "project/RRProjectSerializer.h"

#include "KXNode.h"
#include "KXStream.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntitySerializer.h"
#include "operation/RREvents.h"
#include "track/RRTrackParameters.h"

const TGUID TRRProjectSerializer::FormatGUID = ParseGUID("{C6E7B3C7-D72C-4451-8C41-032323E8F90D}");

namespace {

void WriteList(TKXStream& stream, const std::vector<std::string>& list) {
  stream.WriteValue(static_cast<int32_t>(list.size()));
  for (const std::string& item : list) WriteString(stream, item);
}

std::vector<std::string> ReadList(TKXStream& stream) {
  std::vector<std::string> list;
  const auto count = stream.ReadValue<int32_t>();
  for (int32_t i = 0; i < count; ++i) list.push_back(ReadString(stream));
  return list;
}

}  // namespace

TRRProjectSerializer::TRRProjectSerializer(TKXStream& file, const TKXFileSystem* fileSystem)
    : TKXSerializer(FormatGUID, Version), FFile(file), FFileSystem(fileSystem) {}

void TRRProjectSerializer::WriteProject(const TRRTrackParameters& filter, const TKXNode& root,
                                        const TRREventManager& events,
                                        const std::string& fileName) {
  std::vector<std::unique_ptr<TRREntityDescription>> owned;
  std::vector<TRREntityDescription*> descriptions;
  for (int32_t i = 0; i < root.ChildCount(); ++i)
    if (const auto* entity = dynamic_cast<const TRREntity*>(root.Child(i))) {
      owned.push_back(entity->CreateDescription());
      descriptions.push_back(owned.back().get());
    }
  WriteProject(filter, descriptions, events, fileName);
}

void TRRProjectSerializer::WriteProject(const TRRTrackParameters& filter,
                                        const std::vector<TRREntityDescription*>& descriptions,
                                        const TRREventManager& events,
                                        const std::string& fileName) {
  WriteHeader(FFile);
  WriteList(FFile, filter.SelectedManufacturers);
  WriteList(FFile, filter.SelectedTrackWidths);
  WriteList(FFile, filter.SelectedTrackSystems);
  TRREntitySerializer block(FFile, fileName, FFileSystem);
  block.BeginWrite(static_cast<int32_t>(descriptions.size()));
  for (TRREntityDescription* description : descriptions) block.WriteDescription(*description);
  block.FinishWrite();
  FFile.WriteValue(events.Count());
  for (int32_t i = 0; i < events.Count(); ++i) events.Event(i)->Write(FFile);
}

void TRRProjectSerializer::ReadProject(TRRTrackParameters& filter, const std::string& fileName,
                                       std::vector<std::unique_ptr<TRREntityDescription>>& list) {
  ReadProject(filter, fileName, list, nullptr);
}

void TRRProjectSerializer::ReadProject(TRRTrackParameters& filter, const std::string& fileName,
                                       std::vector<std::unique_ptr<TRREntityDescription>>& list,
                                       TRREntityIDProcessor& ids) {
  ReadProject(filter, fileName, list, &ids);
}

void TRRProjectSerializer::ReadProject(TRRTrackParameters& filter, const std::string& fileName,
                                       std::vector<std::unique_ptr<TRREntityDescription>>& list,
                                       TRREntityIDProcessor* ids) {
  ReadHeader(FFile);
  try {
    filter.SelectedManufacturers = ReadList(FFile);
    filter.SelectedTrackWidths = ReadList(FFile);
    filter.SelectedTrackSystems = ReadList(FFile);
  } catch (const EStreamError& error) {
    throw EKXException(std::string("Projektdatei unvollständig (") + error.what() + ")");
  }
  TRREntitySerializer block(FFile, fileName, FFileSystem);
  for (auto& description : ids ? block.ReadAll(*ids) : block.ReadAll())
    list.push_back(std::move(description));
}

void TRRProjectSerializer::ReadEvents(TRREventManager& events) {
  try {
    const auto count = FFile.ReadValue<int32_t>();
    for (int32_t i = 0; i < count; ++i) {
      auto event = std::make_unique<TRREvent>();
      event->Read(FFile);
      events.AddEvent(std::move(event));
    }
  } catch (const EStreamError& error) {
    throw EKXException(std::string("Ereignisse unvollständig (") + error.what() + ")");
  }
}
