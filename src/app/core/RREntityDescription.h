// Entity properties and descriptions: the neutral form of an entity outside the scene, used by the
// catalog, the files, the clipboard and undo.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KXMath.h"

class TKXStream;
struct TRREntityClass;

// The value bytes of a property: up to 16 bytes, which covers every fixed-size kind, live inside
// the property, so the tens of thousands of small values of a catalog cost no allocation of
// their own; longer values (texts, memory blocks) live on the heap, or, for a description read
// from a block, in the room the description keeps for its properties until they are changed.
class TRRPropertyBytes {
 public:
  static constexpr size_t Inline = 16;

  TRRPropertyBytes() = default;
  TRRPropertyBytes(const TRRPropertyBytes& other) { assign(other.data(), other.size()); }
  TRRPropertyBytes& operator=(const TRRPropertyBytes& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  // A moved-from value is empty, whichever storage it used. Borrowed bytes are copied: the
  // description that holds them may die before the value.
  TRRPropertyBytes(TRRPropertyBytes&& other) { *this = std::move(other); }
  TRRPropertyBytes& operator=(TRRPropertyBytes&& other) {
    if (this == &other) return *this;
    if (other.FMode == Borrowed) {
      assign(other.data(), other.size());
    } else {
      Release();
      FSize = other.FSize;
      FMode = other.FMode;
      std::memcpy(FInline, other.FInline, Inline);
    }
    other.FSize = 0;
    other.FMode = InPlace;
    return *this;
  }
  ~TRRPropertyBytes() { Release(); }
  TRRPropertyBytes(const std::vector<uint8_t>& bytes) { assign(bytes.data(), bytes.size()); }
  TRRPropertyBytes& operator=(const std::vector<uint8_t>& bytes) {
    assign(bytes.data(), bytes.size());
    return *this;
  }
  operator std::vector<uint8_t>() const { return {begin(), end()}; }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  uint8_t* data() { return FMode == InPlace ? FInline : FHeap; }
  const uint8_t* data() const { return FMode == InPlace ? FInline : FHeap; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + FSize; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + FSize; }

  // count bytes of value.
  void assign(size_t count, uint8_t value) {
    uint8_t* to = Fresh(count);
    if (count > 0) std::memset(to, value, count);
  }
  // bytes may lie inside this value.
  void assign(const uint8_t* bytes, size_t count) {
    if (count <= Inline && FMode == InPlace) {
      if (count > 0) std::memmove(FInline, bytes, count);
      FSize = static_cast<uint32_t>(count);
      return;
    }
    TRRPropertyBytes copy;
    std::memcpy(copy.Fresh(count), bytes, count);
    *this = std::move(copy);
  }
  // Keeps the bytes that remain; new bytes are zero.
  void resize(size_t count) {
    if (count <= Inline && FMode == InPlace) {
      if (count > FSize) std::memset(FInline + FSize, 0, count - FSize);
      FSize = static_cast<uint32_t>(count);
      return;
    }
    if (count == FSize) return;
    TRRPropertyBytes copy;
    uint8_t* to = copy.Fresh(count);
    const size_t kept = count < FSize ? count : FSize;
    if (kept > 0) std::memcpy(to, data(), kept);
    if (count > kept) std::memset(to + kept, 0, count - kept);
    *this = std::move(copy);
  }

 private:
  friend class TRREntityProperty;
  friend class TRREntityDescription;
  enum TMode : uint8_t { InPlace, Owned, Borrowed };

  void Release() noexcept {
    if (FMode == Owned) delete[] FHeap;
    FMode = InPlace;
  }
  // Room for count bytes of new value, their contents undefined; the old value is gone.
  uint8_t* Fresh(size_t count) {
    if (count > UINT32_MAX) throw std::length_error("Eigenschaftswert zu groß");
    if (count <= Inline) {
      Release();
      FSize = static_cast<uint32_t>(count);
      return FInline;
    }
    uint8_t* heap = new uint8_t[count];
    Release();
    FHeap = heap;
    FMode = Owned;
    FSize = static_cast<uint32_t>(count);
    return heap;
  }
  // Points the value at bytes that its owner keeps for as long as the value lives.
  void Borrow(uint8_t* bytes, size_t count) noexcept {
    Release();
    FHeap = bytes;
    FMode = Borrowed;
    FSize = static_cast<uint32_t>(count);
  }

  uint32_t FSize = 0;
  TMode FMode = InPlace;
  union {
    uint8_t FInline[Inline] = {};
    uint8_t* FHeap;
  };
};

// A property's kind by its place in the kind registry, then the opaque kind: typed finders test
// it instead of casting, which costs a walk over the type's bases on every lookup.
enum TRRPropertyKindIndex : uint8_t {
  pkBoolean,
  pkInteger,
  pkSingle,
  pkString,
  pkFilename,
  pkVector2,
  pkVector3,
  pkQuaternion,
  pkID,
  pkIDRef,
  pkMemory,
  pkUnknown,
  pkNone  // a kind made elsewhere: only a cast tells what it is
};

// Made by the reader: a property of a kind with no value yet, which the reader fills; the name
// is taken at once.
struct TRRUnfilled {
  std::string_view Name;
};

// A named block of value bytes. The kind is the class; typed readers look a property up by name
// and then test its kind, so a property of another kind counts as absent.
class TRREntityProperty {
 public:
  TRREntityProperty(std::string name, int32_t size);
  explicit TRREntityProperty(TRRUnfilled unfilled)
      : FName(unfilled.Name), FNameKey(NameKey(unfilled.Name)) {}
  virtual ~TRREntityProperty() = default;

  // StringHash of the kind's class name, as files store it.
  virtual uint32_t KindHash() const = 0;
  virtual std::unique_ptr<TRREntityProperty> Clone() const = 0;

  const std::string& Name() const { return FName; }
  void SetName(std::string name);
  // Whether the property is called exactly name.
  bool HasName(std::string_view name) const { return HasName(name, NameKey(name)); }
  int32_t Size() const { return static_cast<int32_t>(FData.size()); }
  const uint8_t* Data() const { return FData.data(); }
  uint8_t* Data() { return FData.data(); }
  // Reallocates the block (new bytes are zero).
  void Resize(int32_t size) { FData.assign(size > 0 ? size : 0, 0); }
  // The ID kind or the reference kind derived from it.
  bool IsIDKind() const { return FKindIndex == pkID || FKindIndex == pkIDRef; }
  // Exactly the file-name kind, whose paths the file readers and writers rewrite.
  bool IsFilenameKind() const { return FKindIndex == pkFilename; }
  TRRPropertyKindIndex KindIndex() const { return FKindIndex; }
  // This property as the kind TKind (or a kind derived from it), or null: told by the kind's
  // mark, a cast only for a kind that has none.
  template <class TKind>
  TKind* As() {
    if constexpr (requires { TKind::KindMask; })
      if (FKindIndex != pkNone)
        return (TKind::KindMask >> FKindIndex) & 1 ? static_cast<TKind*>(this) : nullptr;
    return dynamic_cast<TKind*>(this);
  }
  template <class TKind>
  const TKind* As() const {
    return const_cast<TRREntityProperty*>(this)->As<TKind>();
  }

  // Record: kind hash, name (length-prefixed), size, value bytes.
  void WriteTo(TKXStream& stream) const;
  // Reads one record. A kind hash no kind has, or a size that does not fit the kind, gives an
  // opaque property (TRREntityUnknownProperty) that no typed reader accepts and that writes back
  // unchanged. A short stream raises the stream's read error.
  static std::unique_ptr<TRREntityProperty> ReadFrom(TKXStream& stream);
  // The same record from a source of fields (a stream, or a block in memory).
  template <class TSource>
  static std::unique_ptr<TRREntityProperty> ReadFromSource(TSource& source);

 private:
  friend class TRREntityDescription;
  // One record: made in slot when one is given, else on its own.
  template <class TSource>
  static TRREntityProperty* ReadRecord(TSource& source, void* slot);

  // Up to the last eight bytes of a name: names that differ mostly differ there ("Route0:L1",
  // "Route0:L2"), so a lookup compares one word per property and the names only when it matches.
  static uint64_t NameKey(std::string_view name) {
    const char* const at = name.data();
    const size_t size = name.size();
    if (size >= 8) {
      uint64_t key;
      std::memcpy(&key, at + size - 8, 8);
      return key;
    }
    if (size >= 4) {
      // The first and the last four bytes, overlapping: the name's bytes in order.
      uint32_t low, high;
      std::memcpy(&low, at, 4);
      std::memcpy(&high, at + size - 4, 4);
      return low | static_cast<uint64_t>(high) << (8 * (size - 4));
    }
    if (size == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned char>(at[0])) |
           static_cast<uint64_t>(static_cast<unsigned char>(at[size / 2])) << (8 * (size / 2)) |
           static_cast<uint64_t>(static_cast<unsigned char>(at[size - 1])) << (8 * (size - 1));
  }
  // The key holds the whole of a name of up to eight bytes; one more word the rest of one of up
  // to sixteen.
  bool HasName(std::string_view name, uint64_t key) const {
    const size_t size = name.size();
    if (FNameKey != key || FName.size() != size) return false;
    if (size <= 8) return true;
    if (size <= 16) {
      uint64_t mine, theirs;
      std::memcpy(&mine, FName.data(), 8);
      std::memcpy(&theirs, name.data(), 8);
      return mine == theirs;
    }
    return std::memcmp(FName.data(), name.data(), size - 8) == 0;
  }

  std::string FName;
  uint64_t FNameKey = 0;

 protected:
  template <class T>
  T Get() const {
    T value{};
    if (FData.size() >= sizeof(T)) std::memcpy(&value, FData.data(), sizeof(T));
    return value;
  }
  template <class T>
  void Set(const T& value) {
    FData.resize(sizeof(T));
    std::memcpy(FData.data(), &value, sizeof(T));
  }

  TRRPropertyBytes FData;
  TRRPropertyKindIndex FKindIndex = pkNone;
};

// The eleven kinds, in the order of the kind registry.
class TRREntityBooleanProperty : public TRREntityProperty {
 public:
  // The kinds a typed finder of this kind accepts: it and those derived from it.
  static constexpr uint32_t KindMask = 1u << pkBoolean;
  explicit TRREntityBooleanProperty(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkBoolean;
  }
  TRREntityBooleanProperty(std::string name, bool value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  bool Value() const { return RawValue() != 0; }
  // The stored byte; most readers test it for non-zero, some for exactly 1.
  uint8_t RawValue() const { return Get<uint8_t>(); }
  void SetValue(bool value) { Set<uint8_t>(value ? 1 : 0); }
};

class TRREntityIntegerProperty : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkInteger;
  explicit TRREntityIntegerProperty(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkInteger;
  }
  TRREntityIntegerProperty(std::string name, int32_t value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  int32_t Value() const { return Get<int32_t>(); }
  void SetValue(int32_t value) { Set(value); }
};

class TRREntitySingleProperty : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkSingle;
  explicit TRREntitySingleProperty(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkSingle;
  }
  TRREntitySingleProperty(std::string name, float value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  float Value() const { return Get<float>(); }
  void SetValue(float value) { Set(value); }
};

// Windows-1252 text with one terminating zero byte in the block; the accessors speak UTF-8.
class TRREntityStringProperty : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = (1u << pkString) | (1u << pkFilename);
  explicit TRREntityStringProperty(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkString;
  }
  TRREntityStringProperty(std::string name, const std::string& value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  // The text up to the first zero byte.
  std::string Value() const;
  void SetValue(const std::string& value);
};

// A file path that the file readers and writers rewrite.
class TRREntityFilenameProperty : public TRREntityStringProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkFilename;
  explicit TRREntityFilenameProperty(TRRUnfilled unfilled) : TRREntityStringProperty(unfilled) {
    FKindIndex = pkFilename;
  }
  TRREntityFilenameProperty(std::string name, const std::string& value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
};

class TRREntityVector2Property : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkVector2;
  explicit TRREntityVector2Property(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkVector2;
  }
  TRREntityVector2Property(std::string name, const TVector2& value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  TVector2 Value() const { return Get<TVector2>(); }
  void SetValue(const TVector2& value) { Set(value); }
};

class TRREntityVector3Property : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkVector3;
  explicit TRREntityVector3Property(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkVector3;
  }
  TRREntityVector3Property(std::string name, const TVector3& value);
  TRREntityVector3Property(std::string name, float x, float y, float z);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  TVector3 Value() const { return Get<TVector3>(); }
  void SetValue(const TVector3& value) { Set(value); }
};

class TRREntityQuaternionProperty : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkQuaternion;
  explicit TRREntityQuaternionProperty(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkQuaternion;
  }
  TRREntityQuaternionProperty(std::string name, const TQuaternion& value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  TQuaternion Value() const { return Get<TQuaternion>(); }
  void SetValue(const TQuaternion& value) { Set(value); }
};

// The ID of the described entity.
class TRREntityIDProperty : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = (1u << pkID) | (1u << pkIDRef);
  explicit TRREntityIDProperty(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkID;
  }
  TRREntityIDProperty(std::string name, int32_t value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  int32_t Value() const { return Get<int32_t>(); }
  void SetValue(int32_t value) { Set(value); }
};

// The ID of another entity this one refers to; 0 = none.
class TRREntityIDRefProperty : public TRREntityIDProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkIDRef;
  explicit TRREntityIDRefProperty(TRRUnfilled unfilled) : TRREntityIDProperty(unfilled) {
    FKindIndex = pkIDRef;
  }
  TRREntityIDRefProperty(std::string name, int32_t value);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
};

// Opaque bytes whose layout the owning entity kind defines.
class TRREntityMemoryProperty : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkMemory;
  explicit TRREntityMemoryProperty(TRRUnfilled unfilled) : TRREntityProperty(unfilled) {
    FKindIndex = pkMemory;
  }
  TRREntityMemoryProperty(std::string name, std::vector<uint8_t> bytes);
  uint32_t KindHash() const override;
  std::unique_ptr<TRREntityProperty> Clone() const override;
  std::vector<uint8_t> Value() const { return FData; }
  void SetValue(const std::vector<uint8_t>& bytes) { FData = bytes; }
};

// A record that no reader understands: an unknown kind, or a known kind of the wrong size. It is
// kept only so that it is written back as it was read.
class TRREntityUnknownProperty : public TRREntityProperty {
 public:
  static constexpr uint32_t KindMask = 1u << pkUnknown;
  TRREntityUnknownProperty(std::string name, uint32_t kindHash, std::vector<uint8_t> bytes);
  TRREntityUnknownProperty(TRRUnfilled unfilled, uint32_t kindHash)
      : TRREntityProperty(unfilled), FKindHash(kindHash) {
    FKindIndex = pkUnknown;
  }
  uint32_t KindHash() const override { return FKindHash; }
  std::unique_ptr<TRREntityProperty> Clone() const override;

 private:
  uint32_t FKindHash;
};

// The kind registry, in its fixed order.
struct TRRPropertyKind {
  const char* ClassName;
  uint32_t Hash;
  int32_t FixedSize;  // -1: any size
};
const std::vector<TRRPropertyKind>& PropertyKinds();
// The kind's class name, or "" for an unknown hash.
std::string PropertyKindName(uint32_t kindHash);

// An entity outside the scene: a class, named typed properties in insertion order (names need
// not be unique; lookups find the first) and owned child descriptions.
class TRREntityDescription {
 public:
  // entityClass null: the class is unknown; classHash keeps what the file named.
  explicit TRREntityDescription(const TRREntityClass* entityClass, uint32_t classHash = 0);
  ~TRREntityDescription();
  TRREntityDescription(const TRREntityDescription&) = delete;
  TRREntityDescription& operator=(const TRREntityDescription&) = delete;

  const TRREntityClass* EntityClass() const { return FEntityClass; }
  uint32_t ClassHash() const { return FClassHash; }
  TRREntityDescription* Parent() const { return FParent; }

  TRREntityProperty* AddProperty(std::unique_ptr<TRREntityProperty> property);
  template <class TKind, class... TArgs>
  TKind* Add(TArgs&&... args) {
    // In the room a read description keeps free (for the "ID" that renumbering adds), else on
    // its own.
    if constexpr (sizeof(TKind) <= sizeof(TPropertySlot) &&
                  alignof(TKind) <= alignof(TPropertySlot)) {
      if (FSlotsUsed < FSlotCount) {
        TKind* property = ::new (&FSlots[FSlotsUsed]) TKind(std::forward<TArgs>(args)...);
        ++FSlotsUsed;
        Append(property);
        return property;
      }
    }
    return static_cast<TKind*>(AddProperty(std::make_unique<TKind>(std::forward<TArgs>(args)...)));
  }
  int32_t PropertyCount() const { return static_cast<int32_t>(FCount); }
  TRREntityProperty* Property(int32_t index) const { return FItems[index]; }
  // Removes and frees the property; false when it is not one of this description's.
  bool RemoveProperty(const TRREntityProperty* property);

  // The first property called exactly name, whatever its kind. A view, so that looking up a
  // literal builds no string.
  TRREntityProperty* FindProperty(std::string_view name) const;
  // The first property called name when it has the kind TKind (or a kind derived from it).
  template <class TKind>
  TKind* Find(std::string_view name) const {
    TRREntityProperty* property = FindProperty(name);
    return property ? property->As<TKind>() : nullptr;
  }
  // The first property of the ID kind or derived from it (a reference that comes first counts).
  TRREntityIDProperty* FindIDProperty() const;

  // Appends the child; a child held by another description is moved from there.
  TRREntityDescription* AddChild(std::unique_ptr<TRREntityDescription> child);
  TRREntityDescription* AddChild(TRREntityDescription* childOfAnother);
  // A new, empty child of the given class as the last child.
  TRREntityDescription* CreateChild(const TRREntityClass* entityClass);
  // Hands the child to the caller; null when it is not a child of this description.
  std::unique_ptr<TRREntityDescription> RemoveChild(TRREntityDescription* child);
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  TRREntityDescription* Child(int32_t index) const { return FChildren[index].get(); }

  // The light, and cameras whose "CameraType" is an integer other than 0.
  bool IsSystemEntity() const;
  // Frees every system-entity child, then does the same in each remaining child.
  void RemoveSystemEntities();

  std::unique_ptr<TRREntityDescription> Clone() const;

  // Record: class hash, property count, properties, child count, children.
  void WriteTo(TKXStream& stream) const;
  // On any error nothing is kept and the error passes on. Nesting deeper than MaxDepth raises
  // EReadError instead of exhausting the stack.
  static std::unique_ptr<TRREntityDescription> ReadFrom(TKXStream& stream);
  // The record at data + offset of a block in memory, read as ReadFrom reads it from a stream over
  // the same bytes (the same errors included); offset moves past it.
  static std::unique_ptr<TRREntityDescription> ReadFrom(const uint8_t* data, size_t size,
                                                        size_t& offset);
  // The same, appending every property of the file-name kind it read, at any level, to
  // filenames (in reading order), so that their paths can be rewritten without a walk.
  static std::unique_ptr<TRREntityDescription> ReadFrom(
      const uint8_t* data, size_t size, size_t& offset,
      std::vector<TRREntityFilenameProperty*>& filenames);
  static constexpr int MaxDepth = 200;

  // What the catalog needs of a record before it reads it whole: where it lies, and its "Path",
  // "Name" and "Disabled" values as the typed finders would see them (the first property of the
  // name, when it has the kind). The texts are the stored Windows-1252 bytes up to the first zero,
  // inside the scanned data.
  struct TRecordSummary {
    size_t Offset = 0, Size = 0;
    std::string_view Path, Name;
    uint8_t Disabled = 0;
    // "Path" or "Name" is of the file-name kind, whose value readers rewrite: only the whole
    // description tells the value then.
    bool Rewritten = false;
  };
  // Walks the record at the start of data without building it. Raises EReadError wherever
  // ReadFrom would fail on the same bytes, so a record that scans reads.
  static TRecordSummary ScanRecord(const uint8_t* data, size_t size);
  // Walks the record at the start of data as ScanRecord does and appends to ids, for it and for
  // every record nested in it (parents first), the ID that renumbering takes as the record's own:
  // the value of its first property of an ID kind, 0 for none. Hands back the record's size.
  static size_t ScanRecordIDs(const uint8_t* data, size_t size, std::vector<int32_t>& ids);

 private:
  struct TPropertySlot;
  // A description with room for slots properties side by side (and as many in its list), its
  // index and extra bytes behind them, the room in one allocation; extra points at those bytes.
  static std::unique_ptr<TRREntityDescription> Make(const TRREntityClass* entityClass,
                                                    uint32_t classHash, size_t slots,
                                                    size_t extraBytes, uint8_t*& extra);
  template <class TSource>
  static std::unique_ptr<TRREntityDescription> ReadLevel(TSource& source, int depth);
  // Appends an owned property to the list; frees it when the list cannot grow.
  void Append(TRREntityProperty* property);
  // Frees a property, whether it lives in the slots or on its own.
  void DeleteProperty(TRREntityProperty* property) noexcept;

  // Room for the properties of a record, side by side: reading a description then costs one
  // allocation for its properties, their list and their longer values instead of one each.
  // Properties added later live on their own, but for the one slot a read description keeps free.
  struct alignas(TRREntityProperty) TPropertySlot {
    unsigned char Bytes[sizeof(TRREntityUnknownProperty) > sizeof(TRREntityProperty)
                            ? sizeof(TRREntityUnknownProperty)
                            : sizeof(TRREntityProperty)];
  };

  TRREntityDescription* FParent = nullptr;
  const TRREntityClass* FEntityClass;
  uint32_t FClassHash;
  uint32_t FSlotCount = 0, FSlotsUsed = 0;
  TPropertySlot* FSlots = nullptr;  // the start of the room, owned
  // The properties in order, each owned and freed through DeleteProperty. The list starts in the
  // room when there is one and moves to the heap when it grows past it.
  TRREntityProperty** FItems = nullptr;
  uint32_t FCount = 0, FCapacity = 0;
  bool FItemsOnHeap = false;
  // The first property of each name by a hash of its name (position + 1, 0 for none), kept from
  // MinIndexed properties on, so that a lookup, present or absent, tests about one property
  // instead of all. Renaming a property anywhere leaves every index stale (a lookup then walks
  // the list) until the description changes next.
  static constexpr uint32_t MinIndexed = 8;
  bool FIndexOnHeap = false;
  uint16_t* FIndex = nullptr;
  uint32_t FIndexMask = 0;
  uint32_t FIndexRenames = 0;
  // Puts the property at position into the index.
  void Index(uint32_t position) noexcept;
  // Fills the index anew from the list, in the table it has.
  void Refill() noexcept;
  // A new table of size slots (a power of two, at least twice the count), filled; without the
  // memory for it, no index.
  void Reindex(uint32_t size) noexcept;
  void DropIndex() noexcept;
  std::vector<std::unique_ptr<TRREntityDescription>> FChildren;
};
