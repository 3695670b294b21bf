// Properties and descriptions: kinds, lookups, child moves, system entities, records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KXHashString.h"
#include "KXStream.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"

namespace {

// The lookup is exact, case included, and a name the registry lacks gives null instead of a
// failure here, so a misspelt name in a test shows up only later.
const TRREntityClass* Class(std::string_view name) {
  return FindEntityClass(name);
}

// The written bytes cover kind, name, size and value at once, so the tests compare two properties
// by comparing their records.
std::vector<uint8_t> Record(const TRREntityProperty& property) {
  TKXMemoryStream stream;
  property.WriteTo(stream);
  return stream.Data();
}

// As above for a whole description. The record includes the children, so equal bytes mean equal
// trees down to the last level.
std::vector<uint8_t> Record(const TRREntityDescription& description) {
  TKXMemoryStream stream;
  description.WriteTo(stream);
  return stream.Data();
}

// Reads the record through a stream and straight from memory: both readers must agree on the
// result, on where the record ends and on failing.
std::unique_ptr<TRREntityDescription> Read(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<TRREntityDescription> fromMemory;
  // Goes in as the place to start reading and comes back as the first byte behind the record.
  size_t end = 0;
  bool memoryFailed = false;
  // A failure is only noted here, not passed on, so that the stream reader still gets the same
  // bytes and the two outcomes can be compared.
  try {
    fromMemory = TRREntityDescription::ReadFrom(bytes.data(), bytes.size(), end);
  } catch (const EReadError&) {
    memoryFailed = true;
  }
  TKXMemoryStream stream(bytes);
  std::unique_ptr<TRREntityDescription> fromStream;
  try {
    fromStream = TRREntityDescription::ReadFrom(stream);
  } catch (const EReadError&) {
    // Reached when the stream reader failed. The memory reader must have failed too, and the error
    // then goes on to the caller, because the truncation and nesting tests expect EReadError from
    // this helper.
    EXPECT_TRUE(memoryFailed) << "only the stream reader failed";
    throw;
  }
  EXPECT_FALSE(memoryFailed) << "only the memory reader failed";
  // The expectation above does not stop the function, so after a failure of the memory reader
  // alone this pointer is null and must not be followed.
  if (fromMemory) {
    EXPECT_EQ(Record(*fromMemory), Record(*fromStream));
    EXPECT_EQ(static_cast<int64_t>(end), stream.Position());
  }
  return fromStream;
}

// The type decides whether the camera counts as a system entity: the tests below take 1 and 3 as
// system cameras and 0 as a user camera.
std::unique_ptr<TRREntityDescription> Camera(int32_t type) {
  auto camera = std::make_unique<TRREntityDescription>(Class("TRRCamera"));
  camera->Add<TRREntityIntegerProperty>("CameraType", type);
  return camera;
}

}  // namespace

// Records store these hashes in place of the names, so the expected values are written out as
// literals. Comparing StringHash only with itself would not notice a changed hash function, and
// records already written would lose their kinds.
TEST(RREntityProperty, KindHashesAndRegistryOrder) {
  EXPECT_EQ(StringHash("TRREntityBooleanProperty"), 0x60C9DFCAu);
  EXPECT_EQ(StringHash("TRRLinearTrack"), 0xC0109970u);
  EXPECT_EQ(TRREntityBooleanProperty("b", true).KindHash(), 0x60C9DFCAu);
  const char* order[] = {
      "TRREntityBooleanProperty", "TRREntityIntegerProperty",    "TRREntitySingleProperty",
      "TRREntityStringProperty",  "TRREntityFilenameProperty",   "TRREntityVector2Property",
      "TRREntityVector3Property", "TRREntityQuaternionProperty", "TRREntityIDProperty",
      "TRREntityIDRefProperty",   "TRREntityMemoryProperty"};
  // Has to stop the test on a mismatch, since the loop below indexes both lists up to 10.
  ASSERT_EQ(PropertyKinds().size(), 11u);
  for (size_t i = 0; i < 11; ++i) EXPECT_STREQ(PropertyKinds()[i].ClassName, order[i]);
}

TEST(RREntityProperty, ValuesAndTheirRecords) {
  // One property and the exact bytes its value must take in a record, without the header in front
  // of them.
  struct TCase {
    const char* Name;
    std::unique_ptr<TRREntityProperty> Property;
    std::vector<uint8_t> Value;
  };
  // Filled by push_back because the cases own their property through a unique_ptr, and an
  // initializer list could only copy them.
  std::vector<TCase> cases;
  cases.push_back({"bool", std::make_unique<TRREntityBooleanProperty>("B", true), {1}});
  // Numbers are stored low byte first: -2 is 0xFFFFFFFE, so FE leads. In the same way 1.0f, which
  // is 0x3F800000, becomes 00 00 80 3F.
  cases.push_back(
      {"int", std::make_unique<TRREntityIntegerProperty>("I", -2), {0xFE, 0xFF, 0xFF, 0xFF}});
  cases.push_back(
      {"single", std::make_unique<TRREntitySingleProperty>("S", 1.0f), {0, 0, 0x80, 0x3F}});
  // A text is stored with its closing zero, so even the empty one takes one byte.
  cases.push_back({"empty string", std::make_unique<TRREntityStringProperty>("T", ""), {0}});
  // The ö is two bytes in the UTF-8 source but a single F6 in the record: texts are converted to a
  // one-byte encoding when stored.
  cases.push_back({"string", std::make_unique<TRREntityStringProperty>("T", "Bö"), {'B', 0xF6, 0}});
  cases.push_back(
      {"file", std::make_unique<TRREntityFilenameProperty>("F", "a\\b"), {'a', '\\', 'b', 0}});
  cases.push_back({"vector3",
                   std::make_unique<TRREntityVector3Property>("V", 1.0f, 0.0f, -2.0f),
                   {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0}});
  cases.push_back({"ref", std::make_unique<TRREntityIDRefProperty>("R", 7), {7, 0, 0, 0}});
  // Raw memory gets no closing zero; its length comes from the size field alone.
  cases.push_back({"memory",
                   std::make_unique<TRREntityMemoryProperty>("M", std::vector<uint8_t>{9, 8}),
                   {9, 8}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> record = Record(*c.Property);
    // kind hash, int32 name length, the one-letter name, int32 size, value
    ASSERT_EQ(record.size(), 4 + 4 + 1 + 4 + c.Value.size());
    // The value stands last in the record, so it is compared by counting back from the end. For
    // the int case that is the last 4 of 17 bytes.
    EXPECT_EQ(std::vector<uint8_t>(record.end() - c.Value.size(), record.end()), c.Value);
    TKXMemoryStream stream(record);
    // The reader picks the class from the stored kind hash. Writing the result again and comparing
    // all the bytes also covers the name and the size.
    auto back = TRREntityProperty::ReadFrom(stream);
    EXPECT_EQ(back->KindHash(), c.Property->KindHash());
    EXPECT_EQ(Record(*back), record);
  }
  TRREntityStringProperty text("Name", "Lok 1");
  // Emptying a text must leave the closing zero in place, hence a size of 1 and not 0.
  text.SetValue("");
  EXPECT_EQ(text.Size(), 1);
  EXPECT_EQ(text.Value(), "");
}

TEST(RREntityProperty, TextsEndAtTheirFirstZero) {
  // Every length of block and every place of the zero (or none), with a stored byte that is not
  // ASCII before the zero or only behind it.
  TRREntityStringProperty text("T", "");
  // When zero equals size the block has no zero at all, and the text must then end with the block.
  for (int32_t size = 0; size <= 20; ++size)
    for (int32_t zero = 0; zero <= size; ++zero)
      for (const bool umlaut : {false, true}) {
        text.Resize(size);
        // Letters fill the part before the zero and FF the part behind it, so a reader that runs
        // too far returns bytes that cannot match. Each byte is written anew, so nothing carries
        // over from the previous round.
        for (int32_t i = 0; i < size; ++i) text.Data()[i] = i < zero ? 'a' + i : 0xFF;
        if (zero < size) text.Data()[zero] = 0;
        // With the zero at the very start there is no text byte to replace, so that case stays as
        // it is.
        if (umlaut && zero > 0) text.Data()[zero - 1] = 0xE4;
        std::string expected;
        for (int32_t i = 0; i < zero; ++i) expected += static_cast<char>('a' + i);
        // One stored byte becomes two in the UTF-8 result. With size 5 and zero 2 the block starts
        // 'a', E4, 0 and the value is "aä", which is 3 bytes long.
        if (umlaut && zero > 0) expected.replace(expected.size() - 1, 1, "ä");
        ASSERT_EQ(text.Value(), expected) << size << " " << zero << " " << umlaut;
      }
}

TEST(RREntityProperty, OddRecordsAreKeptOpaqueAndNeverOverread) {
  // A record whose kind is unknown, or whose size does not fit the kind its hash names.
  struct TCase {
    const char* Name;
    uint32_t KindHash;
    std::vector<uint8_t> Value;
  } cases[] = {
      {"unknown kind", 0x12345678, {1, 2, 3}},
      {"vector3 of 2 bytes", StringHash("TRREntityVector3Property"), {1, 2}},
      {"boolean of 4 bytes", StringHash("TRREntityBooleanProperty"), {1, 0, 0, 0}},
      {"id of 0 bytes", StringHash("TRREntityIDProperty"), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The record is put together by hand, field by field, so that the size can contradict the
    // kind.
    TKXMemoryStream stream;
    stream.WriteValue(c.KindHash);
    WriteString(stream, "Position");
    stream.WriteValue(static_cast<int32_t>(c.Value.size()));
    stream.WriteBuffer(c.Value.data(), static_cast<int64_t>(c.Value.size()));
    stream.WriteValue<int32_t>(0x0BADF00D);  // the next record must stay untouched
    const std::vector<uint8_t> bytes = stream.Data();
    stream.SetPosition(0);
    // Only a holder for the property, so that the finders can be asked for it.
    TRREntityDescription description(nullptr, 1);
    description.AddProperty(TRREntityProperty::ReadFrom(stream));
    // Reading the marker intact proves that the reader took exactly the stated size. For the
    // vector3 case that is 2 bytes, not the 12 a full vector would need.
    EXPECT_EQ(stream.ReadValue<int32_t>(), 0x0BADF00D);
    // The name matches in each case, so these nulls come from the kind check: a record of the
    // wrong size must not be handed out as the typed class its hash names, whose Value would read
    // past the data.
    EXPECT_EQ(description.Find<TRREntityVector3Property>("Position"), nullptr);
    EXPECT_EQ(description.Find<TRREntityBooleanProperty>("Position"), nullptr);
    EXPECT_EQ(description.FindIDProperty(), nullptr);
    // What could not be understood is written back byte for byte. The 4 bytes cut off are the
    // marker, which is not part of the record.
    EXPECT_EQ(Record(*description.Property(0)),
              std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
  }
}

TEST(RREntityProperty, DamagedSizesRaiseReadErrors) {
  // The first size is merely larger than the 3 bytes that follow. The second is the largest int32,
  // where adding it to a position in 32 bits would overflow and could slip past a bounds check.
  for (int32_t size : {1000, 0x7FFFFFFF}) {
    TKXMemoryStream stream;
    stream.WriteValue(StringHash("TRREntityMemoryProperty"));
    WriteString(stream, "M");
    stream.WriteValue(size);
    stream.WriteBuffer("abc", 3);
    stream.SetPosition(0);
    EXPECT_THROW(TRREntityProperty::ReadFrom(stream), EReadError) << size;
  }
}

TEST(RREntityDescription, LookupsAreExactAndKindChecked) {
  // The order matters: the reference stands before the ID and the file name before the plain text
  // of the same name, so each finder has a wrong candidate to choose.
  TRREntityDescription d(Class("TRRModel"));
  d.Add<TRREntityIDRefProperty>("LinkID", 9);
  d.Add<TRREntityIDProperty>("ID", 4);
  d.Add<TRREntityFilenameProperty>("Name", "x.kxmodel");
  d.Add<TRREntityStringProperty>("Name", "second");
  // Built, read back from its record and cloned: the finders see the same kinds in each.
  const std::vector<uint8_t> bytes = Record(d);
  size_t offset = 0;
  const std::unique_ptr<TRREntityDescription> read =
      TRREntityDescription::ReadFrom(bytes.data(), bytes.size(), offset);
  const std::unique_ptr<TRREntityDescription> clone = d.Clone();
  for (const TRREntityDescription* e : {&d, read.get(), clone.get()}) {
    EXPECT_EQ(e->FindProperty("name"), nullptr);
    ASSERT_NE(e->Find<TRREntityStringProperty>("Name"), nullptr);  // a filename is a string
    EXPECT_EQ(e->Find<TRREntityStringProperty>("Name")->Value(), "x.kxmodel");
    EXPECT_NE(e->Find<TRREntityFilenameProperty>("Name"), nullptr);
    // The name is there but belongs to a reference, so the kind check turns it into null.
    EXPECT_EQ(e->Find<TRREntityFilenameProperty>("LinkID"), nullptr);
    EXPECT_NE(e->Find<TRREntityIDProperty>("LinkID"), nullptr);  // a reference is an ID
    EXPECT_EQ(e->Find<TRREntityIDRefProperty>("ID"), nullptr);
    EXPECT_NE(e->Find<TRREntityProperty>("ID"), nullptr);
    EXPECT_EQ(e->Find<TRREntityIntegerProperty>("ID"), nullptr);
    // This finder goes by kind and not by name, so it returns the 9 of LinkID and not the 4 of ID.
    EXPECT_EQ(e->FindIDProperty()->Value(), 9);  // a reference that comes first counts
  }

  TRREntityBooleanProperty flag("Disabled", true);
  // Any byte but 0 reads as true, while RawValue keeps the stored byte. The catalog depends on the
  // difference: it drops an entry for a stored 1 but not for a 2.
  flag.Data()[0] = 2;
  EXPECT_TRUE(flag.Value());
  EXPECT_EQ(flag.RawValue(), 2);
}

TEST(RREntityDescription, LookupsFindTheFirstOfANameWhateverHappenedToTheList) {
  // Names of every length up to past two words, some alike in their last eight bytes or their
  // first eight, enough of them for the description to keep an index, and repeated names.
  const std::vector<std::string> names = {"",
                                          "P",
                                          "ID",
                                          "Pos",
                                          "Name",
                                          "Scale",
                                          "Locked",
                                          "Display",
                                          "Position",
                                          "Position2",
                                          "Route0:L1",
                                          "Route0:L2",
                                          "Rotation",
                                          "Route0:Rotation",
                                          "Route1:Rotation",
                                          "TextureName0",
                                          "TextureScale0",
                                          "Beschreibung der Anlage",
                                          "Beschreibung des Gleises"};
  TRREntityDescription built(Class("TRRModel"));
  // Each value is the property's place in the list, so a wrong hit shows which property was found
  // instead.
  for (size_t i = 0; i < names.size(); ++i)
    built.Add<TRREntityIntegerProperty>(names[i], static_cast<int32_t>(i));
  built.Add<TRREntityIntegerProperty>("Route0:L2", -1);  // a second of the name: never found
  const std::vector<uint8_t> bytes = Record(built);
  size_t offset = 0;
  std::unique_ptr<TRREntityDescription> read =
      TRREntityDescription::ReadFrom(bytes.data(), bytes.size(), offset);
  std::unique_ptr<TRREntityDescription> clone = built.Clone();
  std::unique_ptr<TRREntityDescription> streamed = Read(bytes);
  const auto valueOf = [](const TRREntityDescription& d, std::string_view name) {
    const auto* p = d.Find<TRREntityIntegerProperty>(name);
    // -100 stands for "not found" and differs from each stored value, including the -1 of the
    // repeated name.
    return p ? p->Value() : -100;
  };
  // The same changes are made to all four, since a built, a read, a cloned and a streamed
  // description may hold their properties differently but must answer alike.
  for (TRREntityDescription* d : {&built, read.get(), clone.get(), streamed.get()}) {
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(valueOf(*d, names[i]), static_cast<int32_t>(i)) << '"' << names[i] << '"';
    // Near misses: a changed digit, a name cut short, another case, one letter too many and a
    // different last letter.
    for (const char* absent : {"Route2:L1", "Route0:L", "position", "Beschreibung der Anlage!",
                               "Beschreibung des Gleisen", "IDs"})
      EXPECT_EQ(d->FindProperty(absent), nullptr) << absent;

    // Removed: the next of the name is found, and those behind it still.
    ASSERT_TRUE(d->RemoveProperty(d->FindProperty("Route0:L2")));
    EXPECT_EQ(valueOf(*d, "Route0:L2"), -1);
    EXPECT_EQ(valueOf(*d, "Beschreibung des Gleises"), 18);
    // Renamed: the new name is found where it stands, the old one no longer.
    d->FindProperty("Scale")->SetName("Route1:Rotation");
    // The renamed property stands at place 5, before the one that had this name from the start at
    // place 14, so it now counts as the first.
    EXPECT_EQ(valueOf(*d, "Route1:Rotation"), 5);
    EXPECT_EQ(d->FindProperty("Scale"), nullptr);
    // Added past the room a read description keeps: found, and the first of a name stays first.
    for (int i = 0; i < 40; ++i) d->Add<TRREntityIntegerProperty>("Neu" + std::to_string(i), i);
    d->Add<TRREntityIntegerProperty>("Position", 99);
    EXPECT_EQ(valueOf(*d, "Neu39"), 39);
    // The 99 was appended behind the first Position at place 8, which still wins.
    EXPECT_EQ(valueOf(*d, "Position"), 8);
    EXPECT_EQ(valueOf(*d, "Rotation"), 12);
  }
}

TEST(RREntityDescription, ChildrenMoveBetweenParents) {
  TRREntityDescription a(Class("TRRStaticGroup"));
  TRREntityDescription b(Class("TRRStaticGroup"));
  TRREntityDescription* child = a.CreateChild(Class("TRRModel"));
  a.CreateChild(Class("TRRModel"));
  EXPECT_EQ(child->Parent(), &a);
  // Given a pointer to a child that already has a parent, AddChild takes it out of the old list
  // and returns the same object; nothing is copied.
  EXPECT_EQ(b.AddChild(child), child);
  EXPECT_EQ(child->Parent(), &b);
  EXPECT_EQ(a.ChildCount(), 1);
  // The second child has moved up to index 0, so indexes taken before a move no longer hold.
  EXPECT_NE(a.Child(0), child);
  EXPECT_EQ(b.ChildCount(), 1);
  // Removal hands ownership to the caller, and free keeps the child alive for the checks that
  // follow.
  std::unique_ptr<TRREntityDescription> free = b.RemoveChild(child);
  EXPECT_EQ(free->Parent(), nullptr);
  EXPECT_EQ(b.ChildCount(), 0);
  // Removing something that is no longer a child gives null and changes nothing.
  EXPECT_EQ(b.RemoveChild(child), nullptr);
}

TEST(RREntityDescription, SystemEntitiesAreRemovedAtEveryLevel) {
  TRREntityDescription selection(Class("TRRSelectionGroup"));
  selection.AddChild(std::make_unique<TRREntityDescription>(Class("TRRLight")));
  selection.CreateChild(Class("TRRModel"))->Add<TRREntityStringProperty>("Name", "Haus");
  // This pointer is used again after the removal below, which works because the group itself is
  // not a system entity and stays in place.
  TRREntityDescription* group = selection.CreateChild(Class("TRRStaticGroup"));
  group->AddChild(Camera(1));
  group->AddChild(Camera(0));  // a user camera stays
  group->CreateChild(Class("TRRModel"));
  auto untyped = std::make_unique<TRREntityDescription>(Class("TRRCamera"));
  untyped->Add<TRREntitySingleProperty>("CameraType", 2.0f);  // not an integer: not a system camera
  selection.AddChild(std::move(untyped));

  EXPECT_TRUE(TRREntityDescription(Class("TRRLight")).IsSystemEntity());
  EXPECT_TRUE(Camera(3)->IsSystemEntity());
  EXPECT_FALSE(Camera(0)->IsSystemEntity());
  selection.RemoveSystemEntities();
  // Of the four children only the light goes. The group, the model and the camera with the
  // non-integer type remain.
  ASSERT_EQ(selection.ChildCount(), 3);
  EXPECT_EQ(selection.Child(0)->EntityClass()->Name, "TRRModel");
  // One level down the camera of type 1 is gone, and the user camera has moved up to index 0.
  EXPECT_EQ(group->ChildCount(), 2);
  EXPECT_EQ(group->Child(0)->Find<TRREntityIntegerProperty>("CameraType")->Value(), 0);
}

TEST(RREntityDescription, RecordsRoundTripAndUnknownClassesSurvive) {
  TRREntityDescription root(nullptr, 0xDEADBEEF);  // a class this build does not know
  root.Add<TRREntityIDProperty>("ID", 2);
  root.Add<TRREntityQuaternionProperty>("Rotation", TQuaternion{0, 0, 0, 1});
  TRREntityDescription* child = root.CreateChild(Class("TRRLinearTrack"));
  child->Add<TRREntityIDProperty>("ID", 3);
  child->CreateChild(Class("TRRPrimitive"));
  const std::vector<uint8_t> bytes = Record(root);
  // The class hash opens the record, low byte first. The top byte is widened to unsigned before
  // the shift, as DE shifted by 24 would not fit a signed int.
  EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24,
            0xDEADBEEFu);

  auto back = Read(bytes);
  EXPECT_EQ(back->EntityClass(), nullptr);
  EXPECT_EQ(back->ClassHash(), 0xDEADBEEFu);
  ASSERT_EQ(back->ChildCount(), 1);
  // Comparing pointers is enough, because a class is looked up as the registry's own entry.
  EXPECT_EQ(back->Child(0)->EntityClass(), Class("TRRLinearTrack"));
  EXPECT_EQ(back->Child(0)->Parent(), back.get());
  EXPECT_EQ(Record(*back), bytes);
  EXPECT_EQ(Record(*back->Clone()), bytes);

  // Every truncation is a read error, never a crash or a half-built result.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    EXPECT_THROW(Read(part), EReadError) << cut;
  }
}

TEST(RREntityDescription, RecordsInABlockAreReadOneAfterAnother) {
  // Odd records of every sort, a name that is not ASCII and a long text, back to back in one block.
  TRREntityDescription first(Class("TRRModel"));
  first.Add<TRREntityStringProperty>("Größe", "Straße");
  first.Add<TRREntityStringProperty>("Text", std::string(5000, 'x'));
  first.Add<TRREntityMemoryProperty>("Blob", std::vector<uint8_t>{1, 2, 3});
  first.AddProperty(
      std::make_unique<TRREntityUnknownProperty>("Fremd", 0x12345678, std::vector<uint8_t>{9}));
  first.CreateChild(Class("TRRPrimitive"))->Add<TRREntityIntegerProperty>("Value", -7);
  TRREntityDescription second(nullptr, 0xDEADBEEF);
  second.Add<TRREntityVector3Property>("Position", 1, 2, 3);
  std::vector<uint8_t> block = Record(first);
  // Taken before the second record is appended, as it marks where the first one has to end.
  const size_t firstSize = block.size();
  const std::vector<uint8_t> tail = Record(second);
  block.insert(block.end(), tail.begin(), tail.end());

  // One offset is carried through all the reads: each call starts where the last one stopped.
  size_t offset = 0;
  const auto a = TRREntityDescription::ReadFrom(block.data(), block.size(), offset);
  EXPECT_EQ(offset, firstSize);
  const auto b = TRREntityDescription::ReadFrom(block.data(), block.size(), offset);
  EXPECT_EQ(offset, block.size());
  EXPECT_EQ(Record(*a), Record(first));
  EXPECT_EQ(Record(*b), tail);
  EXPECT_EQ(a->Find<TRREntityStringProperty>("Größe")->Value(), "Straße");
  // With the offset at the end of the block there is nothing left, which is an error and not an
  // empty description.
  EXPECT_THROW(TRREntityDescription::ReadFrom(block.data(), block.size(), offset), EReadError);
  // The long text makes the record over 5000 bytes, so steps of 97 give some fifty cuts, most of
  // them inside that text.
  for (size_t cut = 0; cut < firstSize; cut += 97) {
    std::vector<uint8_t> part(block.begin(), block.begin() + static_cast<long>(cut));
    EXPECT_THROW(Read(part), EReadError) << cut;
  }
}

TEST(RREntityDescription, PropertiesReadFromABlockBehaveAsAddedOnes) {
  // More properties than a read description keeps side by side, an opaque one among them.
  TRREntityDescription source(Class("TRRModel"));
  for (int i = 0; i < 300; ++i) source.Add<TRREntityIntegerProperty>("P" + std::to_string(i), i);
  source.AddProperty(
      std::make_unique<TRREntityUnknownProperty>("Fremd", 0x12345678, std::vector<uint8_t>(40, 9)));
  source.Add<TRREntityStringProperty>("Text", "kurz");
  const std::vector<uint8_t> bytes = Record(source);
  size_t offset = 0;
  std::unique_ptr<TRREntityDescription> read =
      TRREntityDescription::ReadFrom(bytes.data(), bytes.size(), offset);
  // 300 numbers, the opaque property and the text.
  ASSERT_EQ(read->PropertyCount(), 302);
  EXPECT_EQ(Record(*read), bytes);
  EXPECT_EQ(read->Find<TRREntityIntegerProperty>(std::string("P299"))->Value(), 299);

  // Changed, removed (from the shared room and from past it) and added: the description and a
  // clone of it, which must not depend on the original, write what the changes say.
  read->Find<TRREntityStringProperty>("Text")->SetValue(std::string(100, 'y'));
  EXPECT_TRUE(read->RemoveProperty(read->Property(0)));
  EXPECT_TRUE(read->RemoveProperty(read->Find<TRREntityIntegerProperty>("P290")));
  // Removal goes by identity and not by name: read has a P1 as well, but this one belongs to
  // source.
  EXPECT_FALSE(read->RemoveProperty(source.Property(1)));
  read->Add<TRREntityBooleanProperty>("Neu", true);
  // The source gets the same changes, so its record is the expected result for the clone.
  source.RemoveProperty(source.Property(0));
  source.RemoveProperty(source.Find<TRREntityIntegerProperty>("P290"));
  source.Find<TRREntityStringProperty>("Text")->SetValue(std::string(100, 'y'));
  source.Add<TRREntityBooleanProperty>("Neu", true);
  std::unique_ptr<TRREntityDescription> copy = read->Clone();
  std::unique_ptr<TRREntityProperty> alone = read->Find<TRREntityProperty>("Fremd")->Clone();
  // Destroyed before the comparisons, so that a clone still pointing into its storage would be
  // caught.
  read.reset();
  EXPECT_EQ(Record(*copy), Record(source));
  EXPECT_EQ(copy->Find<TRREntityStringProperty>("Text")->Value(), std::string(100, 'y'));
  EXPECT_EQ(Record(*alone), Record(*source.FindProperty("Fremd")));

  // A count far beyond the data fails as a short record, whichever reader.
  std::vector<uint8_t> damaged = Record(source);
  const int32_t huge = 0x7FFFFFF0;
  // Bytes 4 to 7 hold the property count, right behind the class hash. The data holds 301
  // properties, so a reader that reserved room by the count alone would ask for over two billion.
  std::memcpy(damaged.data() + 4, &huge, 4);
  EXPECT_THROW(Read(damaged), EReadError);
}

TEST(RREntityDescription, DeepNestingIsRefusedNotRecursedInto) {
  TKXMemoryStream stream;
  // Each round writes a class hash, no properties and one child, so every record opens inside the
  // one before it. That is 12 bytes a level, and a reader recursing without a limit would run out
  // of stack long before the data ends.
  for (int i = 0; i < 100000; ++i) {
    stream.WriteValue<uint32_t>(1);
    stream.WriteValue<int32_t>(0);
    stream.WriteValue<int32_t>(1);
  }
  EXPECT_THROW(Read(stream.Data()), EReadError);
}

TEST(RREntityClass, RegistryHoldsTheStoredClassNamesInOrder) {
  const char* names[] = {"TRRLight",
                         "TRRCamera",
                         "TRRCameraTarget",
                         "TRRStaticGroup",
                         "TRRSelectionGroup",
                         "TRRPanel",
                         "TRRModel",
                         "TRRTrackVehicle",
                         "TRRVegetation",
                         "TRRCatenary",
                         "TRRBarrier",
                         "TRRVehicleBuilding",
                         "TRRLinearTrack",
                         "TRRCurveTrack",
                         "TRRFlexibleTrack",
                         "TRRSwitchTrack",
                         "TRRThreeWaySwitchTrack",
                         "TRRCrossTrack",
                         "TRRCrossSwitchTrack",
                         "TRRStopTrack",
                         "TRRTurntableTrack",
                         "TRRSignal",
                         "TRRPrimitive"};
  ASSERT_EQ(EntityClasses().size(), 23u);
  for (size_t i = 0; i < 23; ++i) {
    // Has to be a reference: the lookups below are compared with the address of the registry's own
    // entry, not of a copy.
    const TRREntityClass& entityClass = EntityClasses()[i];
    EXPECT_EQ(entityClass.Name, names[i]);
    EXPECT_EQ(entityClass.Hash, StringHash(names[i]));
    EXPECT_EQ(FindEntityClass(entityClass.Hash), &entityClass);
    EXPECT_EQ(FindEntityClass(names[i]), &entityClass);
  }
  EXPECT_EQ(FindEntityClass("TRRLinearTrack")->Hash, 0xC0109970u);
  // Unknown hashes and names give null. A description of such a class keeps the bare hash, which
  // is how it can be written back unchanged.
  EXPECT_EQ(FindEntityClass(0x12345678u), nullptr);
  EXPECT_EQ(FindEntityClass("trrlight"), nullptr);
  // Checks these three alone; the test says nothing about Construct for the other twenty classes.
  for (const char* built : {"TRRCameraTarget", "TRRStaticGroup", "TRRSelectionGroup"})
    EXPECT_NE(FindEntityClass(built)->Construct, nullptr) << built;
}
