// Property kinds, their records, and descriptions with their records.
#include "core/RREntityDescription.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "KXCodePage.h"
#include "KXHashString.h"
#include "KXStream.h"
#include "core/RREntityClass.h"

namespace {

// In the order of TRRPropertyKindIndex.
const std::vector<TRRPropertyKind>& Kinds() {
  static const std::vector<TRRPropertyKind> kinds = [] {
    const std::pair<const char*, int32_t> table[] = {
        {"TRREntityBooleanProperty", 1},   {"TRREntityIntegerProperty", 4},
        {"TRREntitySingleProperty", 4},    {"TRREntityStringProperty", -1},
        {"TRREntityFilenameProperty", -1}, {"TRREntityVector2Property", 8},
        {"TRREntityVector3Property", 12},  {"TRREntityQuaternionProperty", 16},
        {"TRREntityIDProperty", 4},        {"TRREntityIDRefProperty", 4},
        {"TRREntityMemoryProperty", -1},
    };
    std::vector<TRRPropertyKind> result;
    for (const auto& [name, size] : table) result.push_back({name, StringHash(name), size});
    return result;
  }();
  return kinds;
}

uint32_t KindHashOf(TRRPropertyKindIndex index) {
  return Kinds()[index].Hash;
}

// The kinds by stored hash, for the readers: one table look-up a property instead of a walk
// over the registry. Six bits of the hash, from the lowest shift that keeps the kinds apart, pick
// the entry.
struct TKindTable {
  static constexpr int Size = 64;
  int Shift = -1;  // -1: no shift keeps them apart; the registry is walked
  int8_t Index[Size];
  uint32_t Hash[Size];
  int32_t FixedSize[Size];

  TKindTable() {
    const std::vector<TRRPropertyKind>& kinds = Kinds();
    for (int shift = 0; shift <= 26 && Shift < 0; ++shift) {
      std::fill(std::begin(Index), std::end(Index), int8_t{-1});
      bool apart = true;
      for (size_t kind = 0; kind < kinds.size() && apart; ++kind) {
        const uint32_t at = (kinds[kind].Hash >> shift) % Size;
        apart = Index[at] < 0;
        Index[at] = static_cast<int8_t>(kind);
        Hash[at] = kinds[kind].Hash;
        FixedSize[at] = kinds[kind].FixedSize;
      }
      if (apart) Shift = shift;
    }
  }
  // The kind index of a stored kind hash, -1 for none; fixedSize set for a kind.
  int Find(uint32_t kindHash, int32_t& fixedSize) const {
    if (Shift < 0) [[unlikely]] {
      const std::vector<TRRPropertyKind>& kinds = Kinds();
      for (size_t kind = 0; kind < kinds.size(); ++kind)
        if (kinds[kind].Hash == kindHash) {
          fixedSize = kinds[kind].FixedSize;
          return static_cast<int>(kind);
        }
      return -1;
    }
    const uint32_t at = (kindHash >> Shift) % Size;
    if (Index[at] < 0 || Hash[at] != kindHash) return -1;
    fixedSize = FixedSize[at];
    return Index[at];
  }
};

int FindKind(uint32_t kindHash, int32_t& fixedSize) {
  static const TKindTable table;
  return table.Find(kindHash, fixedSize);
}

// Plain ASCII, the same in Windows-1252 and UTF-8: most stored names and texts. Eight bytes a
// step.
bool IsAscii(std::string_view text) {
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<uint8_t>(text[i]);
  return (high & 0x8080808080808080ull) == 0;
}

template <class TKind>
TRREntityProperty* MakeAt(void* slot, TRRUnfilled unfilled) {
  // Every kind but the opaque one fits the slot a description keeps for it.
  static_assert(sizeof(TKind) == sizeof(TRREntityProperty) &&
                alignof(TKind) == alignof(TRREntityProperty));
  return slot ? new (slot) TKind(unfilled) : new TKind(unfilled);
}

// A property of the kind at index with its name and no value, filled by the reader: in slot, or
// on its own when slot is null.
TRREntityProperty* MakeKind(int index, void* slot, std::string_view name) {
  const TRRUnfilled unfilled{name};
  switch (index) {
    case pkBoolean:
      return MakeAt<TRREntityBooleanProperty>(slot, unfilled);
    case pkInteger:
      return MakeAt<TRREntityIntegerProperty>(slot, unfilled);
    case pkSingle:
      return MakeAt<TRREntitySingleProperty>(slot, unfilled);
    case pkString:
      return MakeAt<TRREntityStringProperty>(slot, unfilled);
    case pkFilename:
      return MakeAt<TRREntityFilenameProperty>(slot, unfilled);
    case pkVector2:
      return MakeAt<TRREntityVector2Property>(slot, unfilled);
    case pkVector3:
      return MakeAt<TRREntityVector3Property>(slot, unfilled);
    case pkQuaternion:
      return MakeAt<TRREntityQuaternionProperty>(slot, unfilled);
    case pkID:
      return MakeAt<TRREntityIDProperty>(slot, unfilled);
    case pkIDRef:
      return MakeAt<TRREntityIDRefProperty>(slot, unfilled);
    default:
      return MakeAt<TRREntityMemoryProperty>(slot, unfilled);
  }
}

}  // namespace

const std::vector<TRRPropertyKind>& PropertyKinds() {
  return Kinds();
}

std::string PropertyKindName(uint32_t kindHash) {
  for (const TRRPropertyKind& kind : Kinds())
    if (kind.Hash == kindHash) return kind.ClassName;
  return {};
}

// --- properties

TRREntityProperty::TRREntityProperty(std::string name, int32_t size) : FName(std::move(name)) {
  FData.resize(size > 0 ? static_cast<size_t>(size) : 0);
}

void TRREntityProperty::WriteTo(TKXStream& stream) const {
  stream.WriteValue<uint32_t>(KindHash());
  WriteString(stream, FName);
  stream.WriteValue<int32_t>(Size());
  stream.WriteBuffer(FData.data(), Size());
}

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void EndOfData() {
  throw EReadError("Unerwartetes Ende der Daten");
}

[[noreturn, gnu::noinline, gnu::cold]] void ShortRecord() {
  throw EReadError("Daten reichen über das Ende hinaus");
}

// Bounds-checked reads over bytes in memory, failing through Fail. The failure is out of line,
// so that a walk over many records stays a few instructions a field.
template <void (*Fail)()>
struct TByteCursor {
  const uint8_t* At;
  const uint8_t* End;

  const uint8_t* Take(size_t count) {
    if (count > static_cast<size_t>(End - At)) [[unlikely]]
      Fail();
    const uint8_t* taken = At;
    At += count;
    return taken;
  }
  template <class T>
  T Value() {
    T value;
    std::memcpy(&value, Take(sizeof(T)), sizeof(T));
    return value;
  }
};

// The fields of one property record at at, taken by hand with one bounds check each (the walks
// over records in memory pass every property of a layout or of the catalog); at is left behind
// the record. A negative stored size reads as an empty value; running short fails through Fail.
struct TPropertyFields {
  uint32_t KindHash;
  std::string_view Name;  // the stored bytes (Windows-1252)
  int32_t Size;           // as stored
  const uint8_t* Value;
  size_t ValueSize;
};
template <void (*Fail)()>
inline TPropertyFields TakePropertyFields(const uint8_t*& at, const uint8_t* end) {
  if (end - at < 8) Fail();
  TPropertyFields fields;
  int32_t nameLength = 0;
  std::memcpy(&fields.KindHash, at, 4);
  std::memcpy(&nameLength, at + 4, 4);
  at += 8;
  const size_t nameSize = nameLength > 0 ? static_cast<size_t>(nameLength) : 0;
  if (static_cast<size_t>(end - at) < nameSize + 4) Fail();
  fields.Name = std::string_view(reinterpret_cast<const char*>(at), nameSize);
  at += nameSize;
  std::memcpy(&fields.Size, at, 4);
  at += 4;
  fields.ValueSize = fields.Size > 0 ? static_cast<size_t>(fields.Size) : 0;
  if (static_cast<size_t>(end - at) < fields.ValueSize) Fail();
  fields.Value = at;
  at += fields.ValueSize;
  return fields;
}

// The fields of records from a stream.
struct TStreamSource {
  TKXStream& Stream;

  template <class T>
  T Value() {
    return Stream.ReadValue<T>();
  }
  void Read(TRRPropertyBytes& to, int32_t count) {
    to.resize(static_cast<size_t>(count));
    Stream.ReadBuffer(to.data(), count);
  }
  std::string String() { return ReadString(Stream); }
  // How many property slots a description read from here sets aside at most.
  size_t MostRecords() const { return 64; }
  // Grows with the data read: a damaged size cannot allocate more than the stream holds.
  std::vector<uint8_t> Bytes(int32_t count) { return ReadBytes(Stream, count); }
};

// The fields of records from an inflated block: one bounds check a field instead of a stream
// call, which is most of the cost of reading a large layout. It fails where a stream over the
// same bytes fails, with the stream's message.
struct TMemorySource : TByteCursor<EndOfData> {
  // Each record takes at least its kind, name length and size: a damaged count sets aside no
  // more slots than the data can fill. (Property records themselves are taken whole by
  // TRREntityProperty::ReadRecord.)
  size_t MostRecords() const { return static_cast<size_t>(End - At) / 12; }
};

}  // namespace

std::unique_ptr<TRREntityProperty> TRREntityProperty::ReadFrom(TKXStream& stream) {
  TStreamSource source{stream};
  return ReadFromSource(source);
}

template <class TSource>
std::unique_ptr<TRREntityProperty> TRREntityProperty::ReadFromSource(TSource& source) {
  return std::unique_ptr<TRREntityProperty>(ReadRecord(source, nullptr));
}

template <class TSource>
TRREntityProperty* TRREntityProperty::ReadRecord(TSource& source, void* slot) {
  if constexpr (std::is_same_v<TSource, TMemorySource>) {
    // In memory every field is at hand: the record is checked whole against the data, then the
    // property is made with its name and filled in place, with no field passing through a
    // temporary. It gives what the general path gives: a negative size reads as empty, a known
    // kind of the wrong size as an opaque record.
    const TPropertyFields fields = TakePropertyFields<EndOfData>(source.At, source.End);
    const uint32_t kindHash = fields.KindHash;
    const std::string_view name = fields.Name;
    const int32_t size = fields.Size;
    const uint8_t* const value = fields.Value;
    const size_t valueSize = fields.ValueSize;
    int32_t fixedSize = 0;
    const int kind = FindKind(kindHash, fixedSize);
    const bool known = kind >= 0 && (fixedSize < 0 || size == fixedSize);
    std::string converted;
    if (!IsAscii(name)) [[unlikely]]
      converted = Cp1252ToUtf8(name);
    const std::string_view utf8 = converted.empty() ? name : std::string_view(converted);
    TRREntityProperty* property =
        known ? MakeKind(kind, slot, utf8)
              : new TRREntityUnknownProperty(std::string(utf8), kindHash, {});
    try {
      property->FData.assign(value, valueSize);
    } catch (...) {
      if (known && slot)
        property->~TRREntityProperty();
      else
        delete property;
      throw;
    }
    return property;
  } else {
    const auto kindHash = source.template Value<uint32_t>();
    std::string name = source.String();
    const auto size = source.template Value<int32_t>();
    int32_t fixedSize = 0;
    const int kind = FindKind(kindHash, fixedSize);
    // A value of a known kind goes straight into the property made for it: most properties are
    // such values. A short text of a damaged size cannot allocate much; longer values grow with
    // the data read.
    constexpr int32_t Short = 4096;
    TRRPropertyBytes value;
    if (kind >= 0 && (fixedSize > 0 ? size == fixedSize : size >= 0 && size <= Short)) {
      source.Read(value, size);
    } else {
      std::vector<uint8_t> bytes = source.Bytes(size);
      if (kind < 0 || (fixedSize >= 0 && static_cast<int32_t>(bytes.size()) != fixedSize)) {
        return new TRREntityUnknownProperty(std::move(name), kindHash, std::move(bytes));
      }
      value = std::move(bytes);
    }
    // Made only once every field is read: a short record leaves nothing behind.
    TRREntityProperty* property = MakeKind(kind, slot, {});
    property->FName = std::move(name);
    property->FData = std::move(value);
    return property;
  }
}

#define RR_PROPERTY_KIND(Class, Index)                      \
  uint32_t Class::KindHash() const {                        \
    return KindHashOf(Index);                               \
  }                                                         \
  std::unique_ptr<TRREntityProperty> Class::Clone() const { \
    return std::make_unique<Class>(*this);                  \
  }

RR_PROPERTY_KIND(TRREntityBooleanProperty, pkBoolean)
RR_PROPERTY_KIND(TRREntityIntegerProperty, pkInteger)
RR_PROPERTY_KIND(TRREntitySingleProperty, pkSingle)
RR_PROPERTY_KIND(TRREntityStringProperty, pkString)
RR_PROPERTY_KIND(TRREntityFilenameProperty, pkFilename)
RR_PROPERTY_KIND(TRREntityVector2Property, pkVector2)
RR_PROPERTY_KIND(TRREntityVector3Property, pkVector3)
RR_PROPERTY_KIND(TRREntityQuaternionProperty, pkQuaternion)
RR_PROPERTY_KIND(TRREntityIDProperty, pkID)
RR_PROPERTY_KIND(TRREntityIDRefProperty, pkIDRef)
RR_PROPERTY_KIND(TRREntityMemoryProperty, pkMemory)
#undef RR_PROPERTY_KIND

TRREntityBooleanProperty::TRREntityBooleanProperty(std::string name, bool value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkBoolean;
  SetValue(value);
}

TRREntityIntegerProperty::TRREntityIntegerProperty(std::string name, int32_t value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkInteger;
  SetValue(value);
}

TRREntitySingleProperty::TRREntitySingleProperty(std::string name, float value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkSingle;
  SetValue(value);
}

TRREntityStringProperty::TRREntityStringProperty(std::string name, const std::string& value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkString;
  SetValue(value);
}

std::string TRREntityStringProperty::Value() const {
  // Converted straight from the block: entities read their texts by the ten thousand on opening.
  const void* zero = FData.empty() ? nullptr : std::memchr(FData.data(), 0, FData.size());
  const size_t length =
      zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - FData.data()) : FData.size();
  return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(FData.data()), length));
}

void TRREntityStringProperty::SetValue(const std::string& value) {
  const std::string stored = Utf8ToCp1252(value);
  FData.assign(stored.size() + 1, 0);
  std::copy(stored.begin(), stored.end(), FData.begin());
}

TRREntityFilenameProperty::TRREntityFilenameProperty(std::string name, const std::string& value)
    : TRREntityStringProperty(std::move(name), value) {
  FKindIndex = pkFilename;
}

TRREntityVector2Property::TRREntityVector2Property(std::string name, const TVector2& value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkVector2;
  SetValue(value);
}

TRREntityVector3Property::TRREntityVector3Property(std::string name, const TVector3& value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkVector3;
  SetValue(value);
}

TRREntityVector3Property::TRREntityVector3Property(std::string name, float x, float y, float z)
    : TRREntityVector3Property(std::move(name), TVector3{x, y, z}) {}

TRREntityQuaternionProperty::TRREntityQuaternionProperty(std::string name, const TQuaternion& value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkQuaternion;
  SetValue(value);
}

TRREntityIDProperty::TRREntityIDProperty(std::string name, int32_t value)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkID;
  SetValue(value);
}

TRREntityIDRefProperty::TRREntityIDRefProperty(std::string name, int32_t value)
    : TRREntityIDProperty(std::move(name), value) {
  FKindIndex = pkIDRef;
}

TRREntityMemoryProperty::TRREntityMemoryProperty(std::string name, std::vector<uint8_t> bytes)
    : TRREntityProperty(std::move(name), 0) {
  FKindIndex = pkMemory;
  FData = std::move(bytes);
}

TRREntityUnknownProperty::TRREntityUnknownProperty(std::string name, uint32_t kindHash,
                                                   std::vector<uint8_t> bytes)
    : TRREntityProperty(std::move(name), 0), FKindHash(kindHash) {
  FKindIndex = pkUnknown;
  FData = std::move(bytes);
}

std::unique_ptr<TRREntityProperty> TRREntityUnknownProperty::Clone() const {
  return std::make_unique<TRREntityUnknownProperty>(*this);
}

// --- descriptions

TRREntityDescription::TRREntityDescription(const TRREntityClass* entityClass, uint32_t classHash)
    : FEntityClass(entityClass), FClassHash(entityClass ? entityClass->Hash : classHash) {}

TRREntityDescription::~TRREntityDescription() {
  for (TRREntityProperty* property : FProperties) DeleteProperty(property);
}

void TRREntityDescription::DeleteProperty(TRREntityProperty* property) noexcept {
  const std::less<const void*> before;
  if (FSlotCount > 0 && !before(property, FSlots.get()) &&
      before(property, FSlots.get() + FSlotCount))
    property->~TRREntityProperty();
  else
    delete property;
}

TRREntityProperty* TRREntityDescription::AddProperty(std::unique_ptr<TRREntityProperty> property) {
  FProperties.push_back(property.get());
  return property.release();
}

bool TRREntityDescription::RemoveProperty(const TRREntityProperty* property) {
  const auto it = std::find(FProperties.begin(), FProperties.end(), property);
  if (it == FProperties.end()) return false;
  TRREntityProperty* removed = *it;
  FProperties.erase(it);
  DeleteProperty(removed);
  return true;
}

TRREntityProperty* TRREntityDescription::FindProperty(std::string_view name) const {
  for (TRREntityProperty* property : FProperties)
    if (property->Name() == name) return property;
  return nullptr;
}

TRREntityIDProperty* TRREntityDescription::FindIDProperty() const {
  // By the mark the ID kinds set: a cast, or even a type comparison (which compares names), per
  // property is costly on large layouts.
  for (TRREntityProperty* property : FProperties)
    if (property->IsIDKind()) return static_cast<TRREntityIDProperty*>(property);
  return nullptr;
}

TRREntityDescription* TRREntityDescription::AddChild(std::unique_ptr<TRREntityDescription> child) {
  if (child->FParent) child->FParent->RemoveChild(child.get()).release();
  child->FParent = this;
  FChildren.push_back(std::move(child));
  return FChildren.back().get();
}

TRREntityDescription* TRREntityDescription::AddChild(TRREntityDescription* childOfAnother) {
  TRREntityDescription* oldParent = childOfAnother->FParent;
  if (!oldParent) return nullptr;  // an unowned description must come as a unique_ptr
  return AddChild(oldParent->RemoveChild(childOfAnother));
}

TRREntityDescription* TRREntityDescription::CreateChild(const TRREntityClass* entityClass) {
  return AddChild(std::make_unique<TRREntityDescription>(entityClass));
}

std::unique_ptr<TRREntityDescription> TRREntityDescription::RemoveChild(
    TRREntityDescription* child) {
  const auto it = std::find_if(FChildren.begin(), FChildren.end(),
                               [&](const auto& c) { return c.get() == child; });
  if (it == FChildren.end()) return nullptr;
  std::unique_ptr<TRREntityDescription> removed = std::move(*it);
  FChildren.erase(it);
  removed->FParent = nullptr;
  return removed;
}

bool TRREntityDescription::IsSystemEntity() const {
  if (!FEntityClass) return false;
  if (FEntityClass->Name == RREntityClassName::Light) return true;
  if (FEntityClass->Name != RREntityClassName::Camera) return false;
  const auto* type = Find<TRREntityIntegerProperty>("CameraType");
  return type && type->Value() != 0;
}

void TRREntityDescription::RemoveSystemEntities() {
  std::erase_if(FChildren, [](const auto& child) { return child->IsSystemEntity(); });
  for (const auto& child : FChildren) child->RemoveSystemEntities();
}

std::unique_ptr<TRREntityDescription> TRREntityDescription::Clone() const {
  auto copy = std::make_unique<TRREntityDescription>(FEntityClass, FClassHash);
  for (const auto& property : FProperties) copy->AddProperty(property->Clone());
  for (const auto& child : FChildren) copy->AddChild(child->Clone());
  return copy;
}

void TRREntityDescription::WriteTo(TKXStream& stream) const {
  stream.WriteValue<uint32_t>(FClassHash);
  stream.WriteValue<int32_t>(PropertyCount());
  for (const auto& property : FProperties) property->WriteTo(stream);
  stream.WriteValue<int32_t>(ChildCount());
  for (const auto& child : FChildren) child->WriteTo(stream);
}

std::unique_ptr<TRREntityDescription> TRREntityDescription::ReadFrom(TKXStream& stream) {
  TStreamSource source{stream};
  return ReadLevel(source, 0);
}

std::unique_ptr<TRREntityDescription> TRREntityDescription::ReadFrom(const uint8_t* data,
                                                                     size_t size, size_t& offset) {
  TMemorySource source{{data + std::min(offset, size), data + size}};
  std::unique_ptr<TRREntityDescription> description = ReadLevel(source, 0);
  offset = static_cast<size_t>(source.At - data);
  return description;
}

template <class TSource>
std::unique_ptr<TRREntityDescription> TRREntityDescription::ReadLevel(TSource& source, int depth) {
  if (depth > MaxDepth) throw EReadError("Objektbeschreibung zu tief verschachtelt");
  const auto classHash = source.template Value<uint32_t>();
  auto description = std::make_unique<TRREntityDescription>(FindEntityClass(classHash), classHash);
  const auto propertyCount = source.template Value<int32_t>();
  // Slots for the record's properties, as many as the data can hold and at most a generous
  // description's worth: a damaged count must not allocate much, and properties past the slots
  // are made on their own as the data lasts.
  constexpr size_t MostSlots = 256;
  const size_t slots =
      std::min({static_cast<size_t>(std::max(propertyCount, 0)), source.MostRecords(), MostSlots});
  if (slots > 0) {
    description->FSlots = std::make_unique_for_overwrite<TPropertySlot[]>(slots);
    description->FSlotCount = slots;
    // One more for the "ID" the renumbering adds to a description that has none (a catalog
    // entry's), which would otherwise move the whole list.
    description->FProperties.reserve(slots + 1);
  }
  for (int32_t i = 0; i < propertyCount; ++i) {
    TRREntityProperty* property = TRREntityProperty::ReadRecord(
        source, static_cast<size_t>(i) < slots ? &description->FSlots[i] : nullptr);
    try {
      description->FProperties.push_back(property);
    } catch (...) {
      description->DeleteProperty(property);
      throw;
    }
  }
  const auto childCount = source.template Value<int32_t>();
  for (int32_t i = 0; i < childCount; ++i) description->AddChild(ReadLevel(source, depth + 1));
  return description;
}

namespace {

// A cursor over a record's bytes that fails the way a short stream does.
struct TRecordCursor : TByteCursor<ShortRecord> {
  // Skips a length-prefixed string and hands back its stored bytes.
  std::string_view String() {
    const auto length = Value<int32_t>();
    if (length <= 0) return {};
    return {reinterpret_cast<const char*>(Take(static_cast<size_t>(length))),
            static_cast<size_t>(length)};
  }
};

void SkipLevel(TRecordCursor& cursor, int depth) {
  if (depth > TRREntityDescription::MaxDepth)
    throw EReadError("Objektbeschreibung zu tief verschachtelt");
  cursor.Value<uint32_t>();
  const auto propertyCount = cursor.Value<int32_t>();
  for (int32_t i = 0; i < propertyCount; ++i) {
    cursor.Value<uint32_t>();
    cursor.String();
    const auto size = cursor.Value<int32_t>();
    cursor.Take(size > 0 ? static_cast<size_t>(size) : 0);
  }
  const auto childCount = cursor.Value<int32_t>();
  for (int32_t i = 0; i < childCount; ++i) SkipLevel(cursor, depth + 1);
}

}  // namespace

TRREntityDescription::TRecordSummary TRREntityDescription::ScanRecord(const uint8_t* data,
                                                                      size_t size) {
  TRecordCursor cursor{{data, data + size}};
  TRecordSummary summary;
  cursor.Value<uint32_t>();
  const auto propertyCount = cursor.Value<int32_t>();
  bool seenPath = false, seenName = false, seenDisabled = false;
  static const uint32_t stringHash = KindHashOf(pkString), filenameHash = KindHashOf(pkFilename),
                        booleanHash = KindHashOf(pkBoolean);
  // It fails exactly where the cursor would.
  const uint8_t* at = cursor.At;
  const uint8_t* const end = cursor.End;
  for (int32_t i = 0; i < propertyCount; ++i) {
    const TPropertyFields fields = TakePropertyFields<ShortRecord>(at, end);
    // Stored names are Windows-1252; the three looked for are ASCII, the same in both.
    const std::string_view name = fields.Name;
    const uint32_t kindHash = fields.KindHash;
    const uint8_t* const value = fields.Value;
    const size_t valueSize = fields.ValueSize;
    // Only names of four or eight letters are looked for: most properties pass at once.
    if (name.size() != 4 && name.size() != 8) continue;
    const auto text = [&] {
      const void* zero = valueSize > 0 ? std::memchr(value, 0, valueSize) : nullptr;
      return std::string_view(
          reinterpret_cast<const char*>(value),
          zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - value) : valueSize);
    };
    const bool isString = kindHash == stringHash || kindHash == filenameHash;
    if (name == "Path" && !std::exchange(seenPath, true)) {
      if (isString) summary.Path = text();
      summary.Rewritten |= kindHash == filenameHash;
    } else if (name == "Name" && !std::exchange(seenName, true)) {
      if (isString) summary.Name = text();
      summary.Rewritten |= kindHash == filenameHash;
    } else if (name == "Disabled" && !std::exchange(seenDisabled, true)) {
      if (kindHash == booleanHash && valueSize == 1) summary.Disabled = value[0];
    }
  }
  cursor.At = at;
  const auto childCount = cursor.Value<int32_t>();
  for (int32_t i = 0; i < childCount; ++i) SkipLevel(cursor, 1);
  summary.Size = static_cast<size_t>(cursor.At - data);
  return summary;
}
