// Property kinds, their records, and descriptions with their records.
#include "core/RREntityDescription.h"

#include <algorithm>
#include <atomic>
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

// StringHash, as the compiler can work it out: the kinds' hashes are constants of the readers.
constexpr uint32_t ConstantHash(std::string_view bytes) {
  uint32_t h = 0;
  for (const char byte : bytes) {
    uint32_t c = (h ^ static_cast<unsigned char>(byte)) & 255;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    h = c ^ (h >> 8);
  }
  return h;
}

struct TKindEntry {
  const char* ClassName;
  uint32_t Hash;
  int32_t FixedSize;  // -1: any size
};

// In the order of TRRPropertyKindIndex.
constexpr TKindEntry KindEntries[] = {
    {"TRREntityBooleanProperty", ConstantHash("TRREntityBooleanProperty"), 1},
    {"TRREntityIntegerProperty", ConstantHash("TRREntityIntegerProperty"), 4},
    {"TRREntitySingleProperty", ConstantHash("TRREntitySingleProperty"), 4},
    {"TRREntityStringProperty", ConstantHash("TRREntityStringProperty"), -1},
    {"TRREntityFilenameProperty", ConstantHash("TRREntityFilenameProperty"), -1},
    {"TRREntityVector2Property", ConstantHash("TRREntityVector2Property"), 8},
    {"TRREntityVector3Property", ConstantHash("TRREntityVector3Property"), 12},
    {"TRREntityQuaternionProperty", ConstantHash("TRREntityQuaternionProperty"), 16},
    {"TRREntityIDProperty", ConstantHash("TRREntityIDProperty"), 4},
    {"TRREntityIDRefProperty", ConstantHash("TRREntityIDRefProperty"), 4},
    {"TRREntityMemoryProperty", ConstantHash("TRREntityMemoryProperty"), -1},
};
constexpr int KindCount = static_cast<int>(std::size(KindEntries));
static_assert(KindCount == pkUnknown);

const std::vector<TRRPropertyKind>& Kinds() {
  static const std::vector<TRRPropertyKind> kinds = [] {
    std::vector<TRRPropertyKind> result;
    for (const TKindEntry& kind : KindEntries)
      result.push_back({kind.ClassName, kind.Hash, kind.FixedSize});
    return result;
  }();
  return kinds;
}

constexpr uint32_t KindHashOf(TRRPropertyKindIndex index) {
  return KindEntries[index].Hash;
}

// The kinds by stored hash, for the readers: six bits of the hash, from the lowest shift that
// keeps the kinds apart, pick the one entry to compare. An empty entry holds a hash that cannot
// land on it, so one comparison tells a kind from none.
struct TKindTable {
  static constexpr int Size = 64;
  struct TEntry {
    uint32_t Hash;
    int32_t FixedSize;
    int32_t Index;
  };
  int Shift = -1;
  TEntry Entries[Size] = {};

  constexpr TKindTable() {
    for (int shift = 0; shift <= 26 && Shift < 0; ++shift) {
      bool used[Size] = {};
      bool apart = true;
      for (const TKindEntry& kind : KindEntries) {
        const uint32_t at = (kind.Hash >> shift) % Size;
        apart = apart && !used[at];
        used[at] = true;
      }
      if (!apart) continue;
      Shift = shift;
      for (int at = 0; at < Size; ++at)
        Entries[at] = {static_cast<uint32_t>((at + 1) % Size) << shift, 0, -1};
      for (int kind = 0; kind < KindCount; ++kind) {
        const uint32_t at = (KindEntries[kind].Hash >> shift) % Size;
        Entries[at] = {KindEntries[kind].Hash, KindEntries[kind].FixedSize, kind};
      }
    }
  }
};
constexpr TKindTable KindTable;
static_assert(KindTable.Shift >= 0, "the kinds' hashes need another table");

// The kind index of a stored kind hash, -1 for none; fixedSize set for a kind.
inline int FindKind(uint32_t kindHash, int32_t& fixedSize) {
  const TKindTable::TEntry& entry =
      KindTable.Entries[(kindHash >> KindTable.Shift) % TKindTable::Size];
  if (entry.Hash != kindHash) return -1;
  fixedSize = entry.FixedSize;
  return entry.Index;
}

// Plain ASCII, the same in Windows-1252 and UTF-8: most stored names and texts. A word at a
// time, the last one overlapping the one before; short texts in two overlapping halves.
inline bool IsAscii(std::string_view text) {
  constexpr uint64_t HighBits = 0x8080808080808080u;
  const char* const at = text.data();
  const size_t size = text.size();
  if (size >= 8) {
    uint64_t high = 0, word;
    for (size_t i = 0; i + 8 < size; i += 8) {
      std::memcpy(&word, at + i, 8);
      high |= word;
    }
    std::memcpy(&word, at + size - 8, 8);
    return ((high | word) & HighBits) == 0;
  }
  if (size >= 4) {
    uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + size - 4, 4);
    return ((low | high) & 0x80808080u) == 0;
  }
  uint32_t high = 0;
  for (size_t i = 0; i < size; ++i) high |= static_cast<unsigned char>(at[i]);
  return (high & 0x80u) == 0;
}

template <class TKind, class... TArgs>
TRREntityProperty* MakeAt(void* slot, TArgs... args) {
  // Every kind fits the slot a description keeps for it (checked where the slots are made).
  static_assert(alignof(TKind) == alignof(TRREntityProperty));
  return slot ? ::new (slot) TKind(args...) : new TKind(args...);
}

// A property of the kind at index (the opaque kind of kindHash for any other index) with its
// name and no value, filled by the reader: in slot, or on its own when slot is null.
TRREntityProperty* MakeKind(int index, void* slot, std::string_view name, uint32_t kindHash) {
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
    case pkMemory:
      return MakeAt<TRREntityMemoryProperty>(slot, unfilled);
    default:
      return MakeAt<TRREntityUnknownProperty>(slot, unfilled, kindHash);
  }
}

// The same for a stored name that is not plain ASCII.
[[gnu::noinline]] TRREntityProperty* MakeConverted(int index, void* slot, std::string_view stored,
                                                   uint32_t kindHash) {
  return MakeKind(index, slot, Cp1252ToUtf8(stored), kindHash);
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

TRREntityProperty::TRREntityProperty(std::string name, int32_t size)
    : FName(std::move(name)), FNameKey(NameKey(FName)) {
  FData.resize(size > 0 ? static_cast<size_t>(size) : 0);
}

namespace {

// Renames of properties anywhere: an index made before one may be stale.
std::atomic<uint32_t> Renames{0};

uint32_t NameSlot(uint64_t key, size_t size) {
  return static_cast<uint32_t>(((key + size) * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

void TRREntityProperty::SetName(std::string name) {
  FName = std::move(name);
  FNameKey = NameKey(FName);
  Renames.fetch_add(1, std::memory_order_relaxed);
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

// Longer values kept in a description's room start on a word, as they would on the heap.
constexpr size_t Aligned(size_t size) {
  return (size + 7) & ~size_t{7};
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
  // Grows with the data read: a damaged size cannot allocate more than the stream holds.
  std::vector<uint8_t> Bytes(int32_t count) { return ReadBytes(Stream, count); }
};

// The fields of records from an inflated block: one bounds check a field instead of a stream
// call, which is most of the cost of reading a large layout. It fails where a stream over the
// same bytes fails, with the stream's message.
struct TMemorySource : TByteCursor<EndOfData> {
  // Where the longer values of the description being read go (its own room), or null.
  uint8_t* Extra = nullptr;
  // Collects the file-name properties read, when given.
  std::vector<TRREntityFilenameProperty*>* Filenames = nullptr;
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
    const uint8_t* const end = source.End;
    const TPropertyFields fields = TakePropertyFields<EndOfData>(source.At, end);
    int32_t fixedSize = 0;
    int kind = FindKind(fields.KindHash, fixedSize);
    if (fixedSize >= 0 && fields.Size != fixedSize) kind = pkUnknown;
    TRREntityProperty* property = IsAscii(fields.Name)
                                      ? MakeKind(kind, slot, fields.Name, fields.KindHash)
                                      : MakeConverted(kind, slot, fields.Name, fields.KindHash);
    TRRPropertyBytes& data = property->FData;
    const size_t size = fields.ValueSize;
    if (size <= TRRPropertyBytes::Inline) {
      // A whole word's copy where the data reaches that far; the bytes past the size are unused.
      if (static_cast<size_t>(end - fields.Value) >= TRRPropertyBytes::Inline)
        std::memcpy(data.FInline, fields.Value, TRRPropertyBytes::Inline);
      else if (size > 0)
        std::memcpy(data.FInline, fields.Value, size);
      data.FSize = static_cast<uint32_t>(size);
    } else if (source.Extra) {
      std::memcpy(source.Extra, fields.Value, size);
      data.Borrow(source.Extra, size);
      source.Extra += Aligned(size);
    } else {
      try {
        data.assign(fields.Value, size);
      } catch (...) {
        if (slot)
          property->~TRREntityProperty();
        else
          delete property;
        throw;
      }
    }
    return property;
  } else {
    const auto kindHash = source.template Value<uint32_t>();
    std::string name = source.String();
    const auto size = source.template Value<int32_t>();
    int32_t fixedSize = 0;
    int kind = FindKind(kindHash, fixedSize);
    // A value of a known kind goes straight into the property made for it: most properties are
    // such values. A short text of a damaged size cannot allocate much; longer values grow with
    // the data read.
    constexpr int32_t Short = 4096;
    TRRPropertyBytes value;
    if (kind >= 0 && (fixedSize > 0 ? size == fixedSize : size >= 0 && size <= Short)) {
      source.Read(value, size);
    } else {
      const std::vector<uint8_t> bytes = source.Bytes(size);
      if (kind < 0 || (fixedSize >= 0 && static_cast<int32_t>(bytes.size()) != fixedSize))
        kind = pkUnknown;
      value = bytes;
    }
    // Made only once every field is read: a short record leaves nothing behind.
    TRREntityProperty* property = MakeKind(kind, slot, {}, kindHash);
    property->FName = std::move(name);
    property->FNameKey = NameKey(property->FName);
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
  // The end of the text and whether it is plain ASCII (then the same in UTF-8) are found in one
  // pass, a word at a time; the last word overlaps the one before.
  constexpr uint64_t Ones = 0x0101010101010101u, HighBits = 0x8080808080808080u;
  const char* const text = reinterpret_cast<const char*>(FData.data());
  const size_t size = FData.size();
  // The first zero byte of a word is the lowest one marked (a borrow marks only bytes above it).
  const auto firstZero = [](uint64_t word) { return (word - Ones) & ~word & HighBits; };
  const auto before = [](uint64_t zero) {  // the bytes below the first zero
    return (uint64_t{1} << (__builtin_ctzll(zero) & ~7)) - 1;
  };
  size_t length = size;
  uint64_t high = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    if (const uint64_t zero = firstZero(word)) {
      length = i + static_cast<size_t>(__builtin_ctzll(zero) >> 3);
      high |= word & before(zero);
      i = size;
      break;
    }
    high |= word;
  }
  if (i < size) {
    if (size >= 8) {
      uint64_t word;
      std::memcpy(&word, text + size - 8, 8);
      if (const uint64_t zero = firstZero(word)) {
        length = size - 8 + static_cast<size_t>(__builtin_ctzll(zero) >> 3);
        high |= word & before(zero);
      } else {
        high |= word;
      }
    } else {
      for (; i < size && text[i] != 0; ++i) high |= static_cast<unsigned char>(text[i]);
      length = i;
    }
  }
  if ((high & HighBits) == 0) return std::string(text, length);
  return Cp1252ToUtf8(std::string_view(text, length));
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
  for (uint32_t i = 0; i < FCount; ++i) DeleteProperty(FItems[i]);
  if (FItemsOnHeap) delete[] FItems;
  DropIndex();
  ::operator delete(FSlots);  // the room of a read description, if it has one
}

std::unique_ptr<TRREntityDescription> TRREntityDescription::Make(const TRREntityClass* entityClass,
                                                                 uint32_t classHash, size_t slots,
                                                                 size_t extraBytes,
                                                                 uint8_t*& extra) {
  static_assert(sizeof(TPropertySlot) % alignof(TRREntityProperty*) == 0);
  static_assert(sizeof(TRREntityUnknownProperty) <= sizeof(TPropertySlot) &&
                sizeof(TRREntityProperty) == sizeof(TRREntityBooleanProperty) &&
                sizeof(TRREntityProperty) == sizeof(TRREntityFilenameProperty) &&
                sizeof(TRREntityProperty) == sizeof(TRREntityIDRefProperty) &&
                sizeof(TRREntityProperty) == sizeof(TRREntityMemoryProperty));
  if (slots > 0xFFFF) slots = 0xFFFF;  // more are made on their own
  uint32_t indexSize = 0;
  if (slots >= MinIndexed)
    for (indexSize = 2 * MinIndexed; indexSize < 2 * slots;) indexSize *= 2;
  // The room is an allocation of its own: freed with the description, it does not merge with its
  // neighbours into one large free block, which the allocator would hand back to the system
  // only to fault it in again for the next descriptions read.
  const size_t indexAt = slots * (sizeof(TPropertySlot) + sizeof(TRREntityProperty*));
  const size_t size = indexAt + indexSize * sizeof(uint16_t) + extraBytes;
  auto description = std::make_unique<TRREntityDescription>(entityClass, classHash);
  auto* bytes = static_cast<unsigned char*>(::operator new(size));
  description->FSlots = reinterpret_cast<TPropertySlot*>(bytes);
  description->FSlotCount = static_cast<uint32_t>(slots);
  description->FItems = reinterpret_cast<TRREntityProperty**>(description->FSlots + slots);
  description->FCapacity = static_cast<uint32_t>(slots);
  if (indexSize > 0) {
    description->FIndex = reinterpret_cast<uint16_t*>(bytes + indexAt);
    description->FIndexMask = indexSize - 1;
    description->FIndexRenames = Renames.load(std::memory_order_relaxed);
    std::fill_n(description->FIndex, indexSize, uint16_t{0});
  }
  extra = bytes + indexAt + indexSize * sizeof(uint16_t);
  return description;
}

inline void TRREntityDescription::Index(uint32_t position) noexcept {
  const TRREntityProperty& property = *FItems[position];
  uint32_t at = NameSlot(property.FNameKey, property.FName.size()) & FIndexMask;
  while (const uint16_t entry = FIndex[at]) {
    if (FItems[entry - 1]->HasName(property.FName, property.FNameKey))
      return;  // the first keeps it
    at = (at + 1) & FIndexMask;
  }
  FIndex[at] = static_cast<uint16_t>(position + 1);
}

void TRREntityDescription::Refill() noexcept {
  std::fill_n(FIndex, FIndexMask + 1, uint16_t{0});
  FIndexRenames = Renames.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < FCount; ++i) Index(i);
}

void TRREntityDescription::Reindex(uint32_t size) noexcept {
  uint16_t* table = new (std::nothrow) uint16_t[size];
  DropIndex();
  if (!table) return;  // lookups walk the list
  FIndex = table;
  FIndexOnHeap = true;
  FIndexMask = size - 1;
  Refill();
}

void TRREntityDescription::DropIndex() noexcept {
  if (FIndexOnHeap) delete[] FIndex;
  FIndex = nullptr;
  FIndexOnHeap = false;
  FIndexMask = 0;
}

void TRREntityDescription::DeleteProperty(TRREntityProperty* property) noexcept {
  const std::less<const void*> before;
  if (FSlotCount > 0 && !before(property, FSlots) && before(property, FSlots + FSlotCount))
    property->~TRREntityProperty();
  else
    delete property;
}

void TRREntityDescription::Append(TRREntityProperty* property) {
  if (FCount == FCapacity) [[unlikely]] {
    TRREntityProperty** grown = nullptr;
    const uint32_t capacity = FCapacity < 8 ? 8 : FCapacity * 2;
    try {
      if (FCapacity >= UINT32_MAX / 2) throw std::bad_alloc();
      grown = new TRREntityProperty*[capacity];
    } catch (...) {
      DeleteProperty(property);
      throw;
    }
    if (FCount > 0) std::memcpy(grown, FItems, FCount * sizeof(TRREntityProperty*));
    if (FItemsOnHeap) delete[] FItems;
    FItems = grown;
    FCapacity = capacity;
    FItemsOnHeap = true;
  }
  FItems[FCount++] = property;
  if (FCount > 0xFFFF) [[unlikely]] {
    DropIndex();  // positions past what an entry holds: lookups walk the list
  } else if (FIndex) {
    if (2 * FCount > FIndexMask + 1) [[unlikely]]
      Reindex(2 * (FIndexMask + 1));
    else if (FIndexRenames != Renames.load(std::memory_order_relaxed)) [[unlikely]]
      Refill();
    else
      Index(FCount - 1);
  } else if (FCount == MinIndexed) {
    Reindex(4 * MinIndexed);
  }
}

TRREntityProperty* TRREntityDescription::AddProperty(std::unique_ptr<TRREntityProperty> property) {
  TRREntityProperty* added = property.release();
  Append(added);
  return added;
}

bool TRREntityDescription::RemoveProperty(const TRREntityProperty* property) {
  TRREntityProperty** const end = FItems + FCount;
  TRREntityProperty** const it = std::find(FItems, end, property);
  if (it == end) return false;
  TRREntityProperty* removed = *it;
  std::copy(it + 1, end, it);
  --FCount;
  DeleteProperty(removed);
  if (FIndex) Refill();  // the positions behind it moved
  return true;
}

TRREntityProperty* TRREntityDescription::FindProperty(std::string_view name) const {
  // One word compared per property: entities look their properties up by the hundred thousand
  // on opening a layout, many of them absent.
  const uint64_t key = TRREntityProperty::NameKey(name);
  if (FIndex && FIndexRenames == Renames.load(std::memory_order_relaxed)) {
    for (uint32_t at = NameSlot(key, name.size()) & FIndexMask; const uint16_t entry = FIndex[at];
         at = (at + 1) & FIndexMask)
      if (TRREntityProperty* property = FItems[entry - 1]; property->HasName(name, key))
        return property;
    return nullptr;
  }
  for (uint32_t i = 0; i < FCount; ++i)
    if (FItems[i]->HasName(name, key)) return FItems[i];
  return nullptr;
}

TRREntityIDProperty* TRREntityDescription::FindIDProperty() const {
  // By the mark the ID kinds set: a cast, or even a type comparison (which compares names), per
  // property is costly on large layouts.
  for (uint32_t i = 0; i < FCount; ++i)
    if (FItems[i]->IsIDKind()) return static_cast<TRREntityIDProperty*>(FItems[i]);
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
  // With its properties in one room, as a read description has them: clones are what the
  // catalog places and what the history and the clipboard keep.
  size_t extraBytes = 0;
  for (uint32_t i = 0; i < FCount; ++i)
    if (FItems[i]->FData.size() > TRRPropertyBytes::Inline)
      extraBytes += Aligned(FItems[i]->FData.size());
  uint8_t* extra = nullptr;
  std::unique_ptr<TRREntityDescription> copy =
      Make(FEntityClass, FClassHash, static_cast<size_t>(FCount) + 1, extraBytes, extra);
  for (uint32_t i = 0; i < FCount; ++i) {
    const TRREntityProperty& property = *FItems[i];
    if (property.FKindIndex == pkNone) {
      // A kind made elsewhere copies itself.
      copy->AddProperty(property.Clone());
      continue;
    }
    const bool inSlot = copy->FSlotsUsed < copy->FSlotCount;
    TRREntityProperty* made =
        MakeKind(property.FKindIndex, inSlot ? &copy->FSlots[copy->FSlotsUsed] : nullptr,
                 property.FName, property.KindHash());
    if (inSlot) ++copy->FSlotsUsed;
    const size_t size = property.FData.size();
    if (size <= TRRPropertyBytes::Inline) {
      made->FData.assign(property.FData.data(), size);
    } else {
      std::memcpy(extra, property.FData.data(), size);
      made->FData.Borrow(extra, size);
      extra += Aligned(size);
    }
    copy->Append(made);
  }
  for (const auto& child : FChildren) copy->AddChild(child->Clone());
  return copy;
}

void TRREntityDescription::WriteTo(TKXStream& stream) const {
  stream.WriteValue<uint32_t>(FClassHash);
  stream.WriteValue<int32_t>(PropertyCount());
  for (uint32_t i = 0; i < FCount; ++i) FItems[i]->WriteTo(stream);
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

std::unique_ptr<TRREntityDescription> TRREntityDescription::ReadFrom(
    const uint8_t* data, size_t size, size_t& offset,
    std::vector<TRREntityFilenameProperty*>& filenames) {
  TMemorySource source{{data + std::min(offset, size), data + size}};
  source.Filenames = &filenames;
  const size_t known = filenames.size();
  try {
    std::unique_ptr<TRREntityDescription> description = ReadLevel(source, 0);
    offset = static_cast<size_t>(source.At - data);
    return description;
  } catch (...) {
    filenames.resize(known);  // those of the failed record are gone with it
    throw;
  }
}

template <class TSource>
std::unique_ptr<TRREntityDescription> TRREntityDescription::ReadLevel(TSource& source, int depth) {
  if (depth > MaxDepth) throw EReadError("Objektbeschreibung zu tief verschachtelt");
  const auto classHash = source.template Value<uint32_t>();
  const auto propertyCount = source.template Value<int32_t>();
  size_t count = static_cast<size_t>(std::max(propertyCount, 0));
  // Room for every property and one more, for the "ID" the renumbering adds to a description
  // that has none (a catalog entry's).
  size_t slots = count + 1, extraBytes = 0;
  if constexpr (std::is_same_v<TSource, TMemorySource>) {
    // The records are walked first: a damaged count or size fails here, before anything is
    // made, and the walk tells how much room the longer values need.
    const uint8_t* at = source.At;
    for (size_t i = 0; i < count; ++i) {
      const TPropertyFields fields = TakePropertyFields<EndOfData>(at, source.End);
      if (fields.ValueSize > TRRPropertyBytes::Inline) extraBytes += Aligned(fields.ValueSize);
    }
  } else {
    // A stream tells nothing ahead: a damaged count sets aside no more than a generous
    // description's worth, and properties past it are made on their own as the data lasts.
    slots = std::min<size_t>(count, 64) + 1;
  }
  uint8_t* extra = nullptr;
  std::unique_ptr<TRREntityDescription> description =
      Make(FindEntityClass(classHash), classHash, slots, extraBytes, extra);
  if constexpr (std::is_same_v<TSource, TMemorySource>) source.Extra = extra;
  if constexpr (std::is_same_v<TSource, TMemorySource>) {
    if (count < description->FSlotCount) {
      // Every property has its slot and its place in the list: the list and the index are
      // filled without a test each.
      TRREntityDescription& d = *description;
      for (size_t i = 0; i < count; ++i) {
        TRREntityProperty* property = TRREntityProperty::ReadRecord(source, &d.FSlots[i]);
        d.FItems[i] = property;
        d.FSlotsUsed = d.FCount = static_cast<uint32_t>(i + 1);
        if (property->FKindIndex == pkFilename && source.Filenames) [[unlikely]]
          source.Filenames->push_back(static_cast<TRREntityFilenameProperty*>(property));
      }
      if (d.FIndex) d.Refill();
      count = 0;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    void* slot = nullptr;
    if (description->FSlotsUsed < description->FSlotCount)
      slot = &description->FSlots[description->FSlotsUsed];
    TRREntityProperty* property = TRREntityProperty::ReadRecord(source, slot);
    if (slot) ++description->FSlotsUsed;
    description->Append(property);
    if constexpr (std::is_same_v<TSource, TMemorySource>)
      if (property->FKindIndex == pkFilename && source.Filenames)
        source.Filenames->push_back(static_cast<TRREntityFilenameProperty*>(property));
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

// Fails as reading the same bytes fails, with the same words.
using TIDCursor = TByteCursor<EndOfData>;

void ScanLevelIDs(TIDCursor& cursor, int depth, std::vector<int32_t>& ids) {
  if (depth > TRREntityDescription::MaxDepth)
    throw EReadError("Objektbeschreibung zu tief verschachtelt");
  constexpr uint32_t idHash = KindHashOf(pkID), refHash = KindHashOf(pkIDRef);
  cursor.Value<uint32_t>();
  const auto propertyCount = cursor.Value<int32_t>();
  int32_t id = 0;
  bool found = false;
  const uint8_t* at = cursor.At;
  for (int32_t i = 0; i < propertyCount; ++i) {
    const TPropertyFields fields = TakePropertyFields<EndOfData>(at, cursor.End);
    // An ID kind of another size reads as an opaque record, not as an ID.
    if (!found && (fields.KindHash == idHash || fields.KindHash == refHash) &&
        fields.Size == static_cast<int32_t>(sizeof id)) {
      std::memcpy(&id, fields.Value, sizeof id);
      found = true;
    }
  }
  cursor.At = at;
  ids.push_back(id);
  const auto childCount = cursor.Value<int32_t>();
  for (int32_t i = 0; i < childCount; ++i) ScanLevelIDs(cursor, depth + 1, ids);
}

}  // namespace

size_t TRREntityDescription::ScanRecordIDs(const uint8_t* data, size_t size,
                                           std::vector<int32_t>& ids) {
  TIDCursor cursor{data, data + size};
  ScanLevelIDs(cursor, 0, ids);
  return static_cast<size_t>(cursor.At - data);
}

TRREntityDescription::TRecordSummary TRREntityDescription::ScanRecord(const uint8_t* data,
                                                                      size_t size) {
  TRecordCursor cursor{{data, data + size}};
  TRecordSummary summary;
  cursor.Value<uint32_t>();
  const auto propertyCount = cursor.Value<int32_t>();
  bool seenPath = false, seenName = false, seenDisabled = false;
  constexpr uint32_t stringHash = KindHashOf(pkString), filenameHash = KindHashOf(pkFilename),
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
