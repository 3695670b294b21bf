// Project file reading and writing.
#include "project/RRProjectSerializer.h"

#include "KXNode.h"
#include "KXStream.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntitySerializer.h"
#include "operation/RREvents.h"
#include "track/RRTrackParameters.h"

// Writes and reads a project as one sequential stream: header, three string lists, the entity
// block, then the events. The stream position is all that links the steps, so reading must follow
// the order of writing exactly. Both WriteProject overloads end in the one taking descriptions,
// and both readers start with ReadFilter and leave the block to TRREntitySerializer. After
// ReadProject the caller goes on with ReadEvents or ReadEventList, while ReadProjectEach fetches
// the events itself from inside the block's callback.
const TGUID TRRProjectSerializer::FormatGUID = ParseGUID("{C6E7B3C7-D72C-4451-8C41-032323E8F90D}");

namespace {

void WriteList(TKXStream& stream, const std::vector<std::string>& list) {
  // The count goes first because the list has no end mark; an empty list is just a zero.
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
  // Owns the descriptions until the write is done, as the other overload takes bare pointers.
  // Growing this vector moves the unique_ptrs, not the objects, so the pointers already collected
  // stay valid.
  std::vector<std::unique_ptr<TRREntityDescription>> owned;
  std::vector<TRREntityDescription*> descriptions;
  // Only direct children are looked at. One that fails the cast is skipped and does not count
  // towards the block's size.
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
  // The record count is announced before the records, so it must match the number of
  // WriteDescription calls below.
  block.BeginWrite(static_cast<int32_t>(descriptions.size()));
  for (TRREntityDescription* description : descriptions) block.WriteDescription(*description);
  block.FinishWrite();
  // There is no cast here: the type Count returns sets the width in the file, and ReadEventRecords
  // expects an int32_t.
  FFile.WriteValue(events.Count());
  for (int32_t i = 0; i < events.Count(); ++i) events.Event(i)->Write(FFile);
}

void TRRProjectSerializer::ReadProject(TRRTrackParameters& filter, const std::string& fileName,
                                       std::vector<std::unique_ptr<TRREntityDescription>>& list) {
  ReadFilter(filter);
  TRREntitySerializer block(FFile, fileName, FFileSystem);
  // Appends, so entries already in list stay. ReadAll ends before the first move: if it fails,
  // list is untouched, but filter has already been replaced.
  for (auto& description : block.ReadAll()) list.push_back(std::move(description));
}

void TRRProjectSerializer::ReadProjectEach(
    TRRTrackParameters& filter, const std::string& fileName, TRREntityIDProcessor& ids,
    const TPlanned& planned,
    const std::function<void(std::unique_ptr<TRREntityDescription>)>& take) {
  ReadFilter(filter);
  TRREntitySerializer block(FFile, fileName, FFileSystem);
  // The events follow the block in the file: they are read once it is inflated, before its
  // descriptions become entities, as when the whole block was read first.
  block.ReadEach(
      ids,
      [&](int32_t count, std::vector<int32_t> oldIDs) {
        // ReadEventList runs as an argument, so it ends before planned is entered: if the events
        // are damaged, planned is not called.
        planned(count, std::move(oldIDs), ReadEventList());
      },
      take);
}

void TRRProjectSerializer::ReadFilter(TRRTrackParameters& filter) {
  // Stands outside the try, so a header error reaches the caller with its own type.
  ReadHeader(FFile);
  try {
    // Each list is replaced only once it is read whole. If the data ends in the second, the first
    // is new and the other two keep their old values.
    filter.SelectedManufacturers = ReadList(FFile);
    filter.SelectedTrackWidths = ReadList(FFile);
    filter.SelectedTrackSystems = ReadList(FFile);
  } catch (const EStreamError& error) {
    throw EKXException(std::string("Projektdatei unvollständig (") + error.what() + ")");
  }
}

namespace {

// The event count and records, each handed to add as it is read.
template <class TAdd>
void ReadEventRecords(TKXStream& file, const TAdd& add) {
  // Only a stream error is reworded; other exceptions from Read pass through unchanged.
  try {
    const auto count = file.ReadValue<int32_t>();
    for (int32_t i = 0; i < count; ++i) {
      auto event = std::make_unique<TRREvent>();
      event->Read(file);
      // An event is handed on only after its Read has succeeded. With a count of 3 and data ending
      // inside the third, add has run twice and the partial event is freed.
      add(std::move(event));
    }
  } catch (const EStreamError& error) {
    throw EKXException(std::string("Ereignisse unvollständig (") + error.what() + ")");
  }
}

}  // namespace

void TRRProjectSerializer::ReadEvents(TRREventManager& events) {
  ReadEventRecords(FFile,
                   [&](std::unique_ptr<TRREvent> event) { events.AddEvent(std::move(event)); });
}

std::vector<std::unique_ptr<TRREvent>> TRRProjectSerializer::ReadEventList() {
  std::vector<std::unique_ptr<TRREvent>> list;
  ReadEventRecords(FFile,
                   [&](std::unique_ptr<TRREvent> event) { list.push_back(std::move(event)); });
  return list;
}
