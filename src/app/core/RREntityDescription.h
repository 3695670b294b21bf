// Entity properties and descriptions: the neutral form of an entity outside the scene, used by the
// catalog, the files, the clipboard and undo.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXMath.h"

class TKXStream;
struct TRREntityClass;

// The value bytes of a property: up to 16 bytes, which covers every fixed-size kind, live inside
// the property, so the tens of thousands of small values of a catalog cost no allocation of
// their own; longer values (texts, memory blocks) live on the heap.
class TRRPropertyBytes {
 public:
  static constexpr size_t Inline = 16;

  TRRPropertyBytes() = default;
  TRRPropertyBytes(const TRRPropertyBytes&) = default;
  TRRPropertyBytes& operator=(const TRRPropertyBytes&) = default;
  // A moved-from value is empty, whichever storage it used.
  TRRPropertyBytes(TRRPropertyBytes&& other) noexcept { *this = std::move(other); }
  TRRPropertyBytes& operator=(TRRPropertyBytes&& other) noexcept {
    FSize = other.FSize;
    std::memcpy(FInline, other.FInline, Inline);
    FHeap = std::move(other.FHeap);
    other.FSize = 0;
    other.FHeap = {};
    return *this;
  }
  TRRPropertyBytes(const std::vector<uint8_t>& bytes) { assign(bytes.data(), bytes.size()); }
  TRRPropertyBytes& operator=(const std::vector<uint8_t>& bytes) {
    assign(bytes.data(), bytes.size());
    return *this;
  }
  // Takes a long value's heap block over instead of copying it.
  TRRPropertyBytes& operator=(std::vector<uint8_t>&& bytes) {
    if (bytes.size() <= Inline) return *this = static_cast<const std::vector<uint8_t>&>(bytes);
    FSize = bytes.size();
    FHeap = std::move(bytes);
    return *this;
  }
  operator std::vector<uint8_t>() const { return {begin(), end()}; }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  uint8_t* data() { return FSize > Inline ? FHeap.data() : FInline; }
  const uint8_t* data() const { return FSize > Inline ? FHeap.data() : FInline; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + FSize; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + FSize; }

  // count bytes of value.
  void assign(size_t count, uint8_t value) {
    resize(0);
    resize(count);
    std::memset(data(), value, count);
  }
  void assign(const uint8_t* bytes, size_t count) {
    // Straight into the storage the size needs: the readers fill every property this way.
    if (count <= Inline) {
      if (count > 0) std::memmove(FInline, bytes, count);
      if (FSize > Inline) FHeap = {};
    } else if (FSize > Inline && bytes >= FHeap.data() && bytes < FHeap.data() + FSize) {
      std::vector<uint8_t> copy(bytes, bytes + count);
      FHeap = std::move(copy);
    } else {
      FHeap.assign(bytes, bytes + count);
    }
    FSize = count;
  }
  // Keeps the bytes that remain; new bytes are zero.
  void resize(size_t count) {
    if (count > Inline) {
      if (FSize <= Inline) FHeap.assign(FInline, FInline + FSize);
      FHeap.resize(count, 0);
    } else {
      if (FSize > Inline)
        std::memcpy(FInline, FHeap.data(), count);
      else if (count > FSize)
        std::memset(FInline + FSize, 0, count - FSize);
      FHeap = {};
    }
    FSize = count;
  }

 private:
  size_t FSize = 0;
  uint8_t FInline[Inline] = {};
  std::vector<uint8_t> FHeap;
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
  explicit TRREntityProperty(TRRUnfilled unfilled) : FName(unfilled.Name) {}
  virtual ~TRREntityProperty() = default;

  // StringHash of the kind's class name, as files store it.
  virtual uint32_t KindHash() const = 0;
  virtual std::unique_ptr<TRREntityProperty> Clone() const = 0;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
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
  // One record, made in slot when one is given (room for every kind but the opaque one) and the
  // record is of a known kind, else on its own.
  template <class TSource>
  static TRREntityProperty* ReadRecord(TSource& source, void* slot);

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

  std::string FName;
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
    return static_cast<TKind*>(AddProperty(std::make_unique<TKind>(std::forward<TArgs>(args)...)));
  }
  int32_t PropertyCount() const { return static_cast<int32_t>(FProperties.size()); }
  TRREntityProperty* Property(int32_t index) const { return FProperties[index]; }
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

 private:
  template <class TSource>
  static std::unique_ptr<TRREntityDescription> ReadLevel(TSource& source, int depth);
  // Frees a property, whether it lives in the slots or on its own.
  void DeleteProperty(TRREntityProperty* property) noexcept;

  // Room for the properties of a record, side by side: reading a description then costs one
  // allocation for all its properties instead of one each, and freeing it one more. Properties
  // added later, and those of unknown kinds, live on their own.
  struct alignas(TRREntityProperty) TPropertySlot {
    unsigned char Bytes[sizeof(TRREntityProperty)];
  };

  TRREntityDescription* FParent = nullptr;
  const TRREntityClass* FEntityClass;
  uint32_t FClassHash;
  std::unique_ptr<TPropertySlot[]> FSlots;
  size_t FSlotCount = 0;
  // Owned: each freed through DeleteProperty.
  std::vector<TRREntityProperty*> FProperties;
  std::vector<std::unique_ptr<TRREntityDescription>> FChildren;
};
