// Object blocks and project files: exact bytes, round trips, renumbering on reopening, file paths,
// damaged files and saves that fail.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXNode.h"
#include "KXStream.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityIDProcessor.h"
#include "core/RREntitySerializer.h"
#include "operation/RREvents.h"
#include "project/RRProjectSerializer.h"
#include "track/RRTrackParameters.h"

namespace fs = std::filesystem;

namespace {

// The ID goes in first because numbering takes the first ID-typed property of a description as its
// identity. Callers may append further properties, which follow these three in the written record.
std::unique_ptr<TRREntityDescription> Model(int32_t id, const std::string& name) {
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass("TRRModel"));
  d->Add<TRREntityIDProperty>("ID", id);
  d->Add<TRREntityStringProperty>("Name", name);
  d->Add<TRREntityVector3Property>("Position", 1.5f, 0.0f, -2.0f);
  return d;
}

// Writes an object block into memory. The count is announced by BeginWrite before the first
// record, and FinishWrite must come before the bytes are taken. The pointers are borrowed but not
// const, since writing a description may rewrite its filename properties in place.
std::vector<uint8_t> WriteBlock(const std::vector<TRREntityDescription*>& list) {
  TKXMemoryStream stream;
  TRREntitySerializer writer(stream, "/tmp/x.tro", nullptr);
  writer.BeginWrite(static_cast<int32_t>(list.size()));
  for (TRREntityDescription* d : list) writer.WriteDescription(*d);
  writer.FinishWrite();
  return stream.TakeData();
}

// Reads all records at once and leaves their IDs as stored; a caller that wants new numbers runs a
// TRREntityIDProcessor over the result.
std::vector<std::unique_ptr<TRREntityDescription>> ReadBlock(const std::vector<uint8_t>& bytes) {
  TKXMemoryStream stream(bytes);
  return TRREntitySerializer(stream, "/tmp/x.tro", nullptr).ReadAll();
}

// As opening reads a block: planned from the IDs walked first, then each description numbered
// as it is read. planned counts the plans made.
std::vector<std::unique_ptr<TRREntityDescription>> ReadBlockEach(const std::vector<uint8_t>& bytes,
                                                                 int32_t firstID,
                                                                 TRREntityIDProcessor& ids,
                                                                 int* planned = nullptr) {
  TKXMemoryStream stream(bytes);
  std::vector<std::unique_ptr<TRREntityDescription>> list;
  // ReadEach calls the first function with the old IDs before it hands out any description. The
  // plan has to be made inside that call, because the descriptions that follow are numbered from
  // it.
  TRREntitySerializer(stream, "/tmp/x.tro", nullptr)
      .ReadEach(
          ids,
          [&](int32_t, std::vector<int32_t> oldIDs) {
            if (planned) ++*planned;
            ids.Plan(std::move(oldIDs), firstID);
          },
          [&](std::unique_ptr<TRREntityDescription> d) { list.push_back(std::move(d)); });
  return list;
}

// The serialized form stands in for an equality test: two descriptions with the same bytes agree
// in class, properties, their order and children, without comparing them one by one.
std::vector<uint8_t> RecordBytes(const TRREntityDescription& description) {
  TKXMemoryStream stream;
  description.WriteTo(stream);
  return stream.TakeData();
}

// Holds the parts of a project file, both as the source for WriteProject and as the target for
// ReadProject. Each instance starts with the same manager arguments, so two projects differ only
// in what was added or read.
struct TProject {
  TRRTrackParameters Filter;
  std::vector<std::unique_ptr<TRREntityDescription>> Descriptions;
  TRREventManager Events{nullptr, 7};
};

// The list only borrows the descriptions, which stay owned by the project. The path is passed as
// the place the project would have, while the bytes themselves go to memory.
std::vector<uint8_t> WriteProject(TProject& project) {
  TKXMemoryStream stream;
  std::vector<TRREntityDescription*> list;
  for (auto& d : project.Descriptions) list.push_back(d.get());
  TRRProjectSerializer(stream, nullptr)
      .WriteProject(project.Filter, list, project.Events, "/tmp/p.trp");
  return stream.TakeData();
}

// One reader serves both calls, and the order is fixed: ReadProject takes the filter and the
// entities, then ReadEvents carries on with the events from the same stream.
void ReadProject(const std::vector<uint8_t>& bytes, TProject& project) {
  TKXMemoryStream stream(bytes);
  TRRProjectSerializer reader(stream, nullptr);
  reader.ReadProject(project.Filter, "/tmp/p.trp", project.Descriptions);
  reader.ReadEvents(project.Events);
}

// Builds an event holding both kinds of reference. The condition and the first action name
// entities and must follow renumbering, whereas the second action names another event by 12345,
// which has to stay as it is. The manager takes ownership, so the returned pointer is valid only
// as long as the manager keeps the event.
TRREvent* AddSwitchEvent(TRREventManager& events, int32_t trackID, int32_t targetID) {
  auto event = std::make_unique<TRREvent>();
  event->Name = "Einfahrt";
  auto condition = std::make_unique<TRRSwitchCondition>();
  condition->TrackID = trackID;
  condition->RouteIndex = 1;
  event->SetCondition(std::move(condition));
  auto action = std::make_unique<TRRSwitchTrackRouteAction>();
  action->TrackID = targetID;
  event->AddAction(std::move(action));
  auto enable = std::make_unique<TRREnableEventAction>();
  enable->EventID = 12345;
  enable->Mode = 2;
  event->AddAction(std::move(enable));
  return events.AddEvent(std::move(event));
}

}  // namespace

// An empty project has fixed offsets: 22 header bytes, then 12 zero bytes for the empty filter
// lists up to offset 34, then the 22 header bytes of the object block up to 56. Both headers end
// in a four-byte version with the low byte first, 8 for the project and 0x00010000 for the block.
TEST(RRProjectSerializer, BeginsWithTheHeaderAndTheFilterLists) {
  TProject project;
  const std::vector<uint8_t> bytes = WriteProject(project);
  const std::vector<uint8_t> header = {0x05, 0x23, 0xc7, 0xb3, 0xe7, 0xc6, 0x2c, 0xd7,
                                       0x51, 0x44, 0x8c, 0x41, 0x03, 0x23, 0x23, 0xe8,
                                       0xf9, 0x0d, 0x08, 0x00, 0x00, 0x00};
  // An assertion rather than an expectation, because the iterator ranges below would run past the
  // end of a shorter result.
  ASSERT_GE(bytes.size(), 34u + 22u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 22), header);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 22, bytes.begin() + 34),
            std::vector<uint8_t>(12, 0));
  // Then the object block with its own header.
  const std::vector<uint8_t> block = {0x05, 0x23, 0x42, 0x68, 0x26, 0x6e, 0x40, 0xa9,
                                      0x5c, 0x45, 0xbe, 0xcb, 0x6d, 0xf0, 0x7e, 0x2d,
                                      0x3b, 0x8c, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 34, bytes.begin() + 56), block);
}

// Compares bytes instead of single values, so anything lost or reordered in reading shows up in
// the second writing. The project mixes a flat entity, a nested one, a larger memory property, an
// unknown class and an event. No IDs are reassigned on this way.
TEST(RRProjectSerializer, WritingWhatWasReadGivesTheSameBytes) {
  TProject project;
  project.Filter.SelectedManufacturers = {"Märklin", "Roco"};
  project.Filter.SelectedTrackSystems = {"C-Gleis"};
  project.Descriptions.push_back(Model(2, "Haus"));
  auto group = std::make_unique<TRREntityDescription>(FindEntityClass("TRRStaticGroup"));
  group->Add<TRREntityIDProperty>("ID", 3);
  group->AddChild(Model(4, "Baum"));
  group->Child(0)->Add<TRREntityMemoryProperty>("Daten", std::vector<uint8_t>(5000, 7));
  project.Descriptions.push_back(std::move(group));
  // Without a class object the description is known only by its hash. It must survive reading and
  // writing, so that an entity this program cannot interpret is not dropped from the file.
  project.Descriptions.push_back(std::make_unique<TRREntityDescription>(nullptr, 0xABCDEF01));
  project.Descriptions.back()->Add<TRREntityIDProperty>("ID", 5);
  AddSwitchEvent(project.Events, 2, 4);
  const std::vector<uint8_t> first = WriteProject(project);

  TProject again;
  ReadProject(first, again);
  EXPECT_EQ(again.Filter.SelectedManufacturers, project.Filter.SelectedManufacturers);
  ASSERT_EQ(again.Descriptions.size(), 3u);
  EXPECT_EQ(again.Descriptions[2]->ClassHash(), 0xABCDEF01u);
  ASSERT_EQ(again.Events.Count(), 1);
  EXPECT_EQ(WriteProject(again), first);

  // Object blocks alone, too.
  std::vector<TRREntityDescription*> list;
  for (auto& d : again.Descriptions) list.push_back(d.get());
  const std::vector<uint8_t> block = WriteBlock(list);
  auto back = ReadBlock(block);
  // The list still points at the descriptions of the second project; it is emptied so that the
  // last comparison writes only what came back from the block.
  list.clear();
  for (auto& d : back) list.push_back(d.get());
  EXPECT_EQ(WriteBlock(list), block);
}

TEST(RRProjectSerializer, ReopeningRenumbersEntitiesAndEventReferencesTogether) {
  // 45 entities with old IDs 100.. except the last, whose old ID is 40. Numbered from 2, the
  // 39th entity gets the new ID 40; an event naming old ID 40 must end at the last entity's new
  // ID, not at the entity that now carries 40.
  TProject project;
  for (int i = 0; i < 44; ++i)
    project.Descriptions.push_back(Model(100 + i, "M" + std::to_string(i)));
  project.Descriptions.push_back(Model(40, "Weiche"));
  // A reference inside an entity to the same old ID that the first event names. It crosses the
  // whole list, from the first entity to the last, so it can be resolved only when all IDs are
  // known.
  project.Descriptions[0]->Add<TRREntityIDRefProperty>("LinkID", 40);
  AddSwitchEvent(project.Events, 40, 101);
  // 46 is also the new ID of the last entity (2 + 44). A lookup that mixed old and new numbers
  // would wrongly find it, but as an old ID it does not exist.
  AddSwitchEvent(project.Events, 46, 999);  // IDs the file does not hold
  const std::vector<uint8_t> bytes = WriteProject(project);
  // Numbered after reading, or planned from the walk over the IDs and numbered as read, as
  // opening does: the same numbers.
  for (const char* way : {"after reading", "planned"}) {
    SCOPED_TRACE(way);
    // Both ways start from the same bytes with an empty project and a fresh processor, so nothing
    // numbered in the first pass can carry over into the second.
    TProject loaded;
    TRREntityIDProcessor processor;
    if (way[0] == 'p') {
      TKXMemoryStream stream(bytes);
      TRRProjectSerializer reader(stream, nullptr);
      int32_t count = 0;
      reader.ReadProjectEach(
          loaded.Filter, "/tmp/p.trp", processor,
          [&](int32_t records, std::vector<int32_t> oldIDs,
              std::vector<std::unique_ptr<TRREvent>> events) {
            count = records;
            processor.Plan(std::move(oldIDs), 2);
            // The events arrive together with the old IDs, before any description, and still carry
            // old references. They are stored unchanged here and remapped after the call, once for
            // all.
            for (auto& event : events) loaded.Events.AddEvent(std::move(event));
          },
          [&](std::unique_ptr<TRREntityDescription> d) {
            loaded.Descriptions.push_back(std::move(d));
          });
      EXPECT_EQ(count, 45);
      // The events are outside the descriptions that the reader numbers, so they need this extra
      // step with the table of the same plan.
      loaded.Events.RemapEntityIDs(processor.PlannedTable());
    } else {
      ReadProject(bytes, loaded);
      std::vector<TRREntityDescription*> list;
      for (auto& d : loaded.Descriptions) list.push_back(d.get());
      // Every ID must be collected before Assign, because references can point forward. Assign
      // numbers the entities from 2 and returns the table of old to new IDs that the events then
      // use.
      processor.CollectAll(list);
      loaded.Events.RemapEntityIDs(processor.Assign(2));
    }
    ASSERT_EQ(loaded.Descriptions.size(), 45u);

    // Index 38 gets 2 + 38 = 40 and index 44 gets 2 + 44 = 46. Old ID 40 therefore becomes 46, and
    // a second pass through the table, or a replacement in place, would go wrong just here.
    EXPECT_EQ(loaded.Descriptions[38]->FindIDProperty()->Value(), 40);
    EXPECT_EQ(loaded.Descriptions[44]->FindIDProperty()->Value(), 46);
    EXPECT_EQ(loaded.Descriptions[0]->Find<TRREntityIDRefProperty>("LinkID")->Value(), 46);
    auto* first = loaded.Events.Event(0);
    EXPECT_EQ(static_cast<TRRSwitchCondition*>(first->Condition())->TrackID, 46);
    // Old ID 101 belongs to index 1, hence 2 + 1 = 3.
    EXPECT_EQ(static_cast<TRRSwitchTrackRouteAction*>(first->Action(0))->TrackID, 3);
    EXPECT_EQ(static_cast<TRREnableEventAction*>(first->Action(1))->EventID, 12345);
    auto* second = loaded.Events.Event(1);
    // References to IDs that the file does not hold become 0 instead of keeping a number that may
    // now belong to another entity.
    EXPECT_EQ(static_cast<TRRSwitchCondition*>(second->Condition())->TrackID, 0);
    EXPECT_EQ(static_cast<TRRSwitchTrackRouteAction*>(second->Action(0))->TrackID, 0);
  }
}

TEST(RREntitySerializer, FilePathsAreStoredRelativeToContentOrFile) {
  // The process ID keeps test programs running at the same time out of each other's folders; the
  // removal below clears what an earlier run with the same ID may have left.
  const fs::path root = fs::temp_directory_path() / ("rrpaths-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Ressourcen/Texturen");
  fs::create_directories(root / "Anlagen/alt");
  TKXFileSystem fileSystem;
  // Maps the device name Game to the content folder. Paths below it are stored with the device
  // name, so they do not depend on where the project file lies.
  fileSystem.SetDevice("Game", (root / "Ressourcen").string());

  TRREntityDescription d(FindEntityClass("TRRModel"));
  auto* content =
      d.Add<TRREntityFilenameProperty>("Textur", (root / "Ressourcen/Texturen/Gras.png").string());
  auto* beside = d.Add<TRREntityFilenameProperty>("Bild", (root / "Anlagen/alt/Foto.png").string());
  auto* above = d.Add<TRREntityFilenameProperty>("Oben", (root / "Anlagen/Plan.png").string());
  auto* plain = d.Add<TRREntityStringProperty>("Notiz", (root / "Anlagen/alt/x.png").string());
  // The same paths again, in a child and in a second description: each is rewritten alike.
  TRREntityDescription again(FindEntityClass("TRRModel"));
  TRREntityDescription* inner = again.CreateChild(FindEntityClass("TRRModel"));
  inner->Add<TRREntityFilenameProperty>("Textur", (root / "Ressourcen/Texturen/Gras.png").string());
  inner->Add<TRREntityFilenameProperty>("Bild", (root / "Anlagen/alt/Foto.png").string());
  again.Add<TRREntityFilenameProperty>("Textur", (root / "Ressourcen/Texturen/Gras.png").string());
  // An empty filename must stay empty; joined with a folder when read, it would turn into the path
  // of that folder.
  again.Add<TRREntityFilenameProperty>("Leer", "");
  const std::string project = (root / "Anlagen/alt/Anlage.trp").string();
  TKXMemoryStream stream;
  TRREntitySerializer writer(stream, project, &fileSystem);
  writer.BeginWrite(2);
  writer.WriteDescription(d);
  writer.WriteDescription(again);
  writer.FinishWrite();
  // Writing changes the descriptions in memory, not just the bytes, which is why the pointers kept
  // from Add show the stored form. Content wins over the project folder, and other paths are given
  // relative to the project file, with backslashes and with .. for the parent.
  EXPECT_EQ(content->Value(), "Game:\\Texturen\\Gras.png");
  EXPECT_EQ(beside->Value(), "Foto.png");
  EXPECT_EQ(above->Value(), "..\\Plan.png");
  EXPECT_EQ(plain->Value(), (root / "Anlagen/alt/x.png").string());  // plain strings stay

  // Both files moved together to another folder: the picture is found beside the project again.
  stream.SetPosition(0);
  auto read =
      TRREntitySerializer(stream, (root / "Neu/Anlage.trp").string(), &fileSystem).ReadAll();
  ASSERT_EQ(read.size(), 2u);
  const std::string texture = (root / "Ressourcen/Texturen/Gras.png").string();
  // Foto.png was stored without a folder and is joined with that of the path given for reading.
  // The folder Neu is never created, so the result comes from the path text and not from a search
  // on disk.
  const std::string picture = (root / "Neu/Foto.png").string();
  EXPECT_EQ(read[0]->Find<TRREntityFilenameProperty>("Textur")->Value(), texture);
  EXPECT_EQ(read[0]->Find<TRREntityFilenameProperty>("Bild")->Value(), picture);
  EXPECT_EQ(read[1]->Find<TRREntityFilenameProperty>("Textur")->Value(), texture);
  EXPECT_EQ(read[1]->Find<TRREntityFilenameProperty>("Leer")->Value(), "");
  ASSERT_EQ(read[1]->ChildCount(), 1);
  EXPECT_EQ(read[1]->Child(0)->Find<TRREntityFilenameProperty>("Textur")->Value(), texture);
  EXPECT_EQ(read[1]->Child(0)->Find<TRREntityFilenameProperty>("Bild")->Value(), picture);
  fs::remove_all(root);
}

TEST(RREntitySerializer, DamagedFilesAreRefusedWithoutCrashOrHugeAllocation) {
  auto model = Model(2, "Lok");
  const std::vector<uint8_t> good = WriteBlock({model.get()});
  TKXMemoryStream hugeCount;
  {
    TRREntitySerializer writer(hugeCount, "/tmp/x.tro", nullptr);
    // Announces 2147483647 records although one follows. Reading must end in an exception when the
    // data runs out, not reserve memory for the announced number.
    writer.BeginWrite(0x7FFFFFFF);
    writer.WriteDescription(*model);
    writer.FinishWrite();
  }
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Header;  // ESerializerHeader rather than a general EKXException
  };
  std::vector<TCase> cases = {
      {"empty", {}, true},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10), true},
      {"truncated zlib stream", std::vector<uint8_t>(good.begin(), good.end() - 9), false},
      {"count beyond the records", hugeCount.TakeData(), false},
  };
  std::vector<uint8_t> wrongGuid = good;
  // Changes one bit among the sixteen bytes at offsets 2 to 17, leaving the length and the version
  // of the header as they were.
  wrongGuid[5] ^= 1;
  cases.push_back({"wrong GUID", wrongGuid, true});
  std::vector<uint8_t> wrongVersion = good;
  // Offset 18 is the lowest byte of the version, so 0x00010000 becomes 0x00010002, the value
  // checked at the end of this test.
  wrongVersion[18] = 2;
  cases.push_back({"wrong version", wrongVersion, true});
  std::vector<uint8_t> corrupt = good;
  // Offsets 30 to 39 lie behind the 22 header bytes: the header is still accepted, and the failure
  // has to come from unpacking the data.
  for (size_t i = 30; i < 40; ++i) corrupt[i] ^= 0x55;
  cases.push_back({"corrupt deflate data", corrupt, false});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Header)
      EXPECT_THROW(ReadBlock(c.Bytes), ESerializerHeader);
    else
      EXPECT_THROW(ReadBlock(c.Bytes), EKXException);
    // Read as opening reads it, the block fails alike before any description is planned.
    TRREntityIDProcessor ids;
    // Stays 0 only if the walk over the IDs meets the damage first. A plan made from part of a
    // block would let the caller begin to build a project that cannot be completed.
    int planned = 0;
    if (c.Header)
      EXPECT_THROW(ReadBlockEach(c.Bytes, 1, ids, &planned), ESerializerHeader);
    else
      EXPECT_THROW(ReadBlockEach(c.Bytes, 1, ids, &planned), EKXException);
    EXPECT_EQ(planned, 0);
  }
  // EXPECT_THROW does not give access to the exception, so the block is read once more to look at
  // its fields. The loop above has already required that these bytes throw ESerializerHeader.
  try {
    ReadBlock(wrongVersion);
  } catch (const ESerializerHeader& error) {
    EXPECT_EQ(error.Found.FormatVersion, 0x00010002);
    EXPECT_EQ(error.Expected.FormatVersion, 65536);
  }
}

// Opening numbers each description as it is read, from a plan made by a walk over the records'
// IDs: every description and the table must come out as numbering after reading them all does.
TEST(RREntitySerializer, DescriptionsNumberedAsReadMatchThoseNumberedAfterReading) {
  const TRREntityClass* model = FindEntityClass("TRRModel");
  // Builds a description from ID-typed properties in the given order, named F0, F1 and so on. The
  // order matters, since the first of them counts as the ID. An empty list leaves only the name,
  // and so a description without an ID.
  const auto make = [&](std::initializer_list<std::pair<bool, int32_t>> ids) {
    // true: a reference; false: an ID
    auto d = std::make_unique<TRREntityDescription>(model);
    int k = 0;
    for (const auto& [reference, value] : ids) {
      const std::string name = "F" + std::to_string(k++);
      if (reference)
        d->Add<TRREntityIDRefProperty>(name, value);
      else
        d->Add<TRREntityIDProperty>(name, value);
    }
    d->Add<TRREntityStringProperty>("Name", "Ding");
    return d;
  };
  struct TCase {
    const char* Name;
    std::vector<std::unique_ptr<TRREntityDescription>> List;
  };
  std::vector<TCase> cases;
  {
    TCase c{"references forward, backward, outside; nested; no ID", {}};
    // 41 is the nested child added below and 43 the third description, so both references point
    // forward to entities not yet read. The child refers back to 40, and 99 belongs to nothing in
    // the block.
    c.List.push_back(make({{false, 40}, {true, 41}, {true, 43}}));
    TRREntityDescription* child = c.List.back()->CreateChild(model);
    child->Add<TRREntityIDProperty>("ID", 41);
    child->Add<TRREntityIDRefProperty>("LinkID", 40);
    child->CreateChild(model)->Add<TRREntityIDRefProperty>("Fremd", 99);
    c.List.push_back(make({}));
    c.List.push_back(make({{false, 43}, {true, 41}, {true, 0}}));
    cases.push_back(std::move(c));
  }
  // A small, a negative and a very large base, since old IDs come from the file and need be
  // neither dense nor positive. The largest still leaves room for base + 3 in 32 bits.
  for (const int32_t base : {5, -7, 2000000000}) {
    TCase c{"repeated IDs: the last holder wins", {}};
    c.List.push_back(make({{false, base}}));
    // Numbered from 7, the four descriptions get 7 to 10. The ID base is held by the first and the
    // third, so with the last holder winning a reference to it becomes 9. With base 5, base + 3 is
    // 8, which no description holds as an old ID although this one receives it as its new number.
    c.List.push_back(make({{false, 6}, {true, base}, {true, 1000}, {true, base + 3}}));
    c.List.push_back(make({{false, base}}));
    c.List.push_back(make({{false, 1000}}));
    cases.push_back(std::move(c));
  }
  {
    TCase c{"a reference first is the ID; a second ID stays", {}};
    // The reference property comes first and is taken as the identity, so the real ID property
    // with 9 is a further one. The next description repeats 4 in both of its properties, as
    // identity and as reference.
    c.List.push_back(make({{true, 4}, {false, 9}, {true, 9}}));
    c.List.push_back(make({{true, 4}, {true, 4}}));
    cases.push_back(std::move(c));
  }
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TRREntityDescription*> list;
    for (auto& d : c.List) list.push_back(d.get());
    const std::vector<uint8_t> bytes = WriteBlock(list);
    // Numbering changes the descriptions in place, so each way reads its own copy from the same
    // bytes.
    std::vector<std::unique_ptr<TRREntityDescription>> after = ReadBlock(bytes);
    std::vector<TRREntityDescription*> roots;
    for (auto& d : after) roots.push_back(d.get());
    TRREntityIDProcessor all;
    all.CollectAll(roots);
    const auto table = all.Assign(7);
    TRREntityIDProcessor planned;
    const std::vector<std::unique_ptr<TRREntityDescription>> each =
        ReadBlockEach(bytes, 7, planned);
    // The tables are compared as well as the records, because events are remapped from the table
    // alone and would not show up in the descriptions.
    EXPECT_EQ(planned.PlannedTable(), table);
    ASSERT_EQ(each.size(), after.size());
    for (size_t i = 0; i < each.size(); ++i)
      EXPECT_EQ(RecordBytes(*each[i]), RecordBytes(*after[i])) << "description " << i;
  }
}

TEST(RRProjectSerializer, UnknownEventClassesAndShortEventsAreRefused) {
  TProject project;
  project.Descriptions.push_back(Model(2, "Weiche"));
  AddSwitchEvent(project.Events, 2, 2);
  std::vector<uint8_t> bytes = WriteProject(project);
  const std::string known = "TRRSwitchCondition";
  // The class name of a condition stands in the project file as plain text, so it can be found and
  // altered directly in the bytes.
  auto at = std::search(bytes.begin(), bytes.end(), known.begin(), known.end());
  ASSERT_NE(at, bytes.end());
  std::vector<uint8_t> unknown = bytes;
  // Replaces one letter by another, so the length of the name and everything after it stay valid
  // and only the lookup of the class can fail.
  unknown[at - bytes.begin() + 3] = 'X';  // "TRRXwitchCondition"
  TProject a;
  EXPECT_THROW(ReadProject(unknown, a), EKXException);
  TProject b;
  // The events come last in the file, so dropping three bytes cuts them short while the entities
  // before them remain complete.
  EXPECT_THROW(ReadProject(std::vector<uint8_t>(bytes.begin(), bytes.end() - 3), b), EKXException);
}

// Saving goes through a temporary file: a failure midway leaves the previous file as it was.
TEST(RRProjectSerializer, AFailedSaveLeavesThePreviousFileUntouched) {
  const fs::path folder = fs::temp_directory_path() / ("rrsave-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string target = (folder / "Anlage.trp").string();
  const std::vector<uint8_t> previous(3000, 0x42);
  {
    TKXFileStream file(target, TKXFileMode::Create);
    file.WriteBuffer(previous.data(), static_cast<int64_t>(previous.size()));
  }
  // Opens the file anew on each call, so it sees what now stands under the target's name, also
  // after a save has replaced the file.
  auto readTarget = [&] {
    TKXFileStream file(target, TKXFileMode::OpenRead);
    return ReadBytes(file, file.Size());
  };

  // A disk that fills up: the process may not write files beyond 64 KiB.
  TProject big;
  // A fixed seed gives the same noise in every run. 50 blocks of 4096 bytes make 204800, well
  // above the limit of 65536 even after compression.
  std::mt19937 random(3);
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> noise(4096);  // incompressible: the file outgrows the limit
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    big.Descriptions.push_back(Model(2 + i, "M"));
    big.Descriptions.back()->Add<TRREntityMemoryProperty>("Rauschen", std::move(noise));
  }
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default the signal SIGXFSZ ends the process when a write passes the limit. Ignored, it lets
  // the write fail with an error that the stream can turn into an exception.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards without special rights.
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  bool failed = false;
  try {
    // The stream lives inside the try block and is destroyed before the handler runs, without
    // Commit having succeeded. The target must then be unchanged and the temporary file gone.
    TKXSaveFileStream file(target);
    std::vector<TRREntityDescription*> list;
    for (auto& d : big.Descriptions) list.push_back(d.get());
    TRRProjectSerializer(file, nullptr).WriteProject(big.Filter, list, big.Events, target);
    file.Commit();
  } catch (const EStreamError&) {
    failed = true;
  }
  // Limit and signal handler belong to the whole process and are restored before the first check,
  // so that neither the rest of this test nor later ones run under them.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(failed);
  EXPECT_EQ(readTarget(), previous);

  // A folder that cannot take a new file.
  EXPECT_THROW(TKXSaveFileStream((folder / "fehlt/Anlage.trp").string()), EFCreateError);
  // Only the target remains: no temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A save that succeeds replaces the file.
  {
    // Three bytes take the place of 3000. Had the old file been written over in place, its
    // remaining bytes would still follow them.
    TKXSaveFileStream file(target);
    file.WriteBuffer("neu", 3);
    file.Commit();
  }
  EXPECT_EQ(readTarget(), (std::vector<uint8_t>{'n', 'e', 'u'}));
  fs::remove_all(folder);
}
