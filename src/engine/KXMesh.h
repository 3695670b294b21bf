// Meshes: vertex layouts, CPU-side vertex and index buffers, the .kxmesh file and the mesh
// resource.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "KXMath.h"
#include "KXResource.h"

class IKXMaterial;
class TKXStream;

// ---- vertex layouts -----------------------------------------------------------------------------

// Declaration types, with the numbers the files store.
enum TKXDeclType : uint8_t {
  dtFloat1 = 0,
  dtFloat2 = 1,
  dtFloat3 = 2,
  dtFloat4 = 3,
  dtD3DColor = 4,
  dtUByte4 = 5,
  dtShort2 = 6,
  dtShort4 = 7,
  dtUByte4N = 8,
  dtShort2N = 9,
  dtShort4N = 10,
  dtUShort2N = 11,
  dtUShort4N = 12,
  dtUDec3 = 13,
  dtDec3N = 14,
  dtFloat16_2 = 15,
  dtFloat16_4 = 16,
  dtUnused = 17,
};

// Declaration usages, with the numbers the files store.
enum TKXDeclUsage : uint8_t {
  duPosition = 0,
  duBlendWeight = 1,
  duBlendIndices = 2,
  duNormal = 3,
  duPSize = 4,
  duTexCoord = 5,
  duTangent = 6,
  duBinormal = 7,
  duTessFactor = 8,
  duPositionT = 9,
  duColor = 10,
  duFog = 11,
  duDepth = 12,
  duSample = 13,
};

// One vertex attribute, exactly as the files store it (8 bytes).
struct TKXVertexElement {
  uint16_t Stream = 0;
  uint16_t Offset = 0;  // bytes from the start of the vertex in its stream
  uint8_t Type = dtFloat3;
  uint8_t Method = 0;
  uint8_t Usage = duPosition;
  uint8_t UsageIndex = 0;

  friend bool operator==(const TKXVertexElement&, const TKXVertexElement&) = default;
};
static_assert(sizeof(TKXVertexElement) == 8);

// The stream number that ends a declaration in the files' device form; never a real stream.
constexpr uint16_t KXEndOfDeclStream = 255;
// No graphics interface takes longer declarations.
constexpr int32_t KXMaxVertexElements = 64;

// Bytes of one attribute of that type; 0 for unknown types.
uint32_t DeclTypeSize(uint8_t type);

// A vertex declaration kept in canonical order: by stream, then by a fixed rank of the usage,
// then by usage index. Equal declarations therefore compare and hash equal however they were built.
class TKXVertexLayoutDecl {
 public:
  // Inserts in canonical order, before elements with the same keys; the given offset and method
  // are ignored (method becomes 0) and every offset is recomputed, so the elements of each stream
  // lie back to back from offset 0. Stream 255 raises EInvalidArgument.
  void AddElement(const TKXVertexElement& element);
  void AddElement(uint16_t stream, uint8_t type, uint8_t usage, uint8_t usageIndex = 0);
  // The first element with those values (its stream and offset filled in), if any.
  std::optional<TKXVertexElement> FindElement(uint8_t type, uint8_t usage,
                                              uint8_t usageIndex) const;
  // StringHash over the raw elements; computed again only after a change.
  uint32_t GetHash() const;
  // Bytes per vertex that the elements of a stream take.
  uint32_t GetStreamSize(uint16_t stream) const;

  const std::vector<TKXVertexElement>& Elements() const { return FElements; }

 private:
  std::vector<TKXVertexElement> FElements;
  mutable uint32_t FHash = 0;
  mutable bool FHashDirty = true;
};

// A shared vertex layout. Only CPU data: the renderer builds its vertex arrays from the elements
// when it first draws with the layout.
class TKXVertexLayout {
 public:
  explicit TKXVertexLayout(const TKXVertexLayoutDecl& decl)
      : Hash(decl.GetHash()), Elements(decl.Elements()) {}

  const uint32_t Hash;
  const std::vector<TKXVertexElement> Elements;  // canonical order, without end marker
};

// Keeps every layout made and hands out one per distinct declaration, so that equal geometry can
// be recognised by its layout. Safe to use from several loading threads.
class TKXVertexLayoutFactory {
 public:
  // The layout of the declaration. A declaration the renderer could not set up (an unknown type
  // or usage, or an element of type "unused") raises EKXException.
  std::shared_ptr<TKXVertexLayout> GetLayout(const TKXVertexLayoutDecl& decl);
  int32_t Count() const;

  // A checked layout outside any factory, for meshes made without one.
  static std::shared_ptr<TKXVertexLayout> CreateLayout(const TKXVertexLayoutDecl& decl);

 private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<TKXVertexLayout>> FLayouts;
};

// ---- buffers and geometry -----------------------------------------------------------------------

// Buffer usage and pool numbers as the program has always passed them; the renderer maps them to
// its own buffer kinds.
constexpr int32_t KXUsageWriteOnly = 8;
constexpr int32_t KXPoolDefault = 0;
constexpr int32_t KXPoolManaged = 1;
constexpr int32_t KXPoolSystemMem = 2;

// Vertex or index data. The bytes stay here; the renderer creates the graphics buffer on first
// use and uploads again whenever Version has moved past the version it uploaded. Buffers may be
// shared by several meshes.
struct TKXBuffer {
  TKXBuffer() = default;
  TKXBuffer(std::vector<uint8_t> data, int32_t usage, int32_t pool)
      : Data(std::move(data)), Usage(usage), Pool(pool) {}

  ~TKXBuffer() {
    if (Handle != 0 && ReleaseHandle) ReleaseHandle(Handle);
  }
  TKXBuffer(const TKXBuffer&) = delete;
  TKXBuffer& operator=(const TKXBuffer&) = delete;

  // Call after changing Data.
  void Changed() { ++Version; }

  // Set by the renderer: frees a buffer object when its buffer goes.
  inline static void (*ReleaseHandle)(uint32_t handle) = nullptr;

  std::vector<uint8_t> Data;
  int32_t Usage = KXUsageWriteOnly;
  int32_t Pool = KXPoolManaged;
  uint32_t Version = 0;
  // Kept by the renderer: its buffer object (0 = not created yet) and the Version it holds.
  uint32_t Handle = 0;
  uint32_t HandleVersion = 0;
};

// The vertices of a mesh, shared by its sub-meshes.
struct TKXVertexGeometry {
  int32_t StartVertex = 0;
  int32_t VertexCount = 0;
  std::shared_ptr<TKXVertexLayout> Layout;
  std::vector<std::shared_ptr<TKXBuffer>> VertexBuffers;  // buffer i feeds stream i
  std::vector<uint32_t> Strides;                          // bytes per vertex of each buffer
};

// The index range of one sub-mesh.
struct TKXIndexGeometry {
  int32_t StartIndex = 0;
  int32_t IndexCount = 0;
  std::shared_ptr<TKXBuffer> IndexBuffer;
  int32_t IndexSize = 2;  // bytes per index: 2 or 4
};

// A part of a mesh drawn with one material; bounds in the mesh's own space.
struct TKXSubMesh {
  std::shared_ptr<IKXMaterial> Material;  // may be null
  TKXIndexGeometry Indices;
  TVector3 BoundsMin;
  TVector3 BoundsMax;
  // The triangles for picking, into the mesh's CpuPositions (three per triangle).
  std::vector<uint32_t> CpuIndices;
};

// ---- meshes -------------------------------------------------------------------------------------

// Meshes are shared resources held as std::shared_ptr<IKXMesh>. The pointers handed out stay
// valid as long as the mesh lives and its sub-mesh list is not changed.
class IKXMesh : public virtual IKXResource {
 public:
  virtual int32_t GetUsage() const = 0;
  virtual int32_t GetPool() const = 0;
  // Usage and pool of the buffers made when loading; stored only while the mesh is not loaded
  // (nor loading). Returns true when the value was refused for that reason.
  virtual bool SetUsage(int32_t value) = 0;
  virtual bool SetPool(int32_t value) = 0;

  virtual TKXVertexGeometry* GetGeometry() = 0;
  virtual int32_t GetSubMeshCount() const = 0;
  // Not range-checked: 0 ≤ index < GetSubMeshCount().
  virtual TKXSubMesh* GetSubMesh(int32_t index) = 0;
  virtual TVector3 GetBoundsMin() const = 0;
  virtual TVector3 GetBoundsMax() const = 0;

  // Adds the other mesh's vertices after this mesh's and its sub-meshes (indices shifted) after
  // this mesh's. The layouts must be equal (else EKXException); a mesh without vertices takes
  // the other's layout.
  virtual void Append(IKXMesh& mesh) = 0;
  // Merges the listed sub-meshes into the first one listed and removes the others (the remaining
  // sub-meshes keep their order). Indexes out of range or listed twice raise EInvalidArgument.
  virtual void MergeSubMeshes(const std::vector<int32_t>& indexes) = 0;
  // A new manual mesh of the same name outside the factory's cache, with copies of every buffer
  // made with the given usage and pool. The CPU copies for picking are not taken over.
  virtual std::shared_ptr<IKXMesh> Clone(int32_t usage, int32_t pool) = 0;
  // A free place in the interface for a later operation; always null.
  virtual void* Reserved() { return nullptr; }
  // Merges every sub-mesh with the later ones that have the same material.
  virtual void MergeByMaterial() = 0;
  // Ray against every triangle, in the mesh's own space; the nearest hit wins (the first on ties)
  // and gives the hit point and the triangle's unit normal. With cull set, triangles facing away
  // are skipped. Works on the CPU copies: a mesh without them never hits.
  virtual bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                       TVector3& point, bool cull) const = 0;
  // Appends a new empty sub-mesh.
  virtual TKXSubMesh* AddSubMesh() = 0;
  // Removes and frees the sub-mesh; the last one takes its place. False when it is not one of
  // this mesh's.
  virtual bool RemoveSubMesh(TKXSubMesh* subMesh) = 0;
};

class TKXMeshFactory;

// The .kxmesh file after the common header (format version 3): start vertex, vertex count, the
// vertex elements, each vertex buffer (byte size, stride, bytes), then each sub-mesh (start
// index, index count, byte size, 16-bit indices, bounds minimum and maximum).
class TKXMesh : public TKXResource, public IKXMesh {
 public:
  static constexpr int32_t FileVersion = 3;

  TKXMesh(TKXResourceFactory* factory, const TKXHashString& name, bool manual);
  ~TKXMesh() override;

  int32_t GetUsage() const override { return FUsage; }
  int32_t GetPool() const override { return FPool; }
  bool SetUsage(int32_t value) override;
  bool SetPool(int32_t value) override;
  TKXVertexGeometry* GetGeometry() override { return &FGeometry; }
  int32_t GetSubMeshCount() const override { return static_cast<int32_t>(FSubMeshes.size()); }
  TKXSubMesh* GetSubMesh(int32_t index) override { return FSubMeshes[index].get(); }
  TVector3 GetBoundsMin() const override { return FBoundsMin; }
  TVector3 GetBoundsMax() const override { return FBoundsMax; }
  void Append(IKXMesh& mesh) override;
  void MergeSubMeshes(const std::vector<int32_t>& indexes) override;
  std::shared_ptr<IKXMesh> Clone(int32_t usage, int32_t pool) override;
  void MergeByMaterial() override;
  bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal, TVector3& point,
               bool cull) const override;
  TKXSubMesh* AddSubMesh() override;
  bool RemoveSubMesh(TKXSubMesh* subMesh) override;

  // Writes the file. 32-bit indices are written as 16-bit ones when they fit; otherwise
  // EKXException before anything is written.
  void SaveToStream(TKXStream& stream) override;

  // The positions of all vertices, for picking (filled when loading; owners of manual meshes may
  // fill it themselves).
  std::vector<TVector3>& CpuPositions() { return FCpuPositions; }
  const std::vector<TVector3>& CpuPositions() const { return FCpuPositions; }
  // Mesh bounds = union of the sub-meshes' bounds (zero without sub-meshes).
  void UpdateBounds();
  // The layout of a declaration, shared through the factory's layouts when there is a factory.
  std::shared_ptr<TKXVertexLayout> GetLayout(const TKXVertexLayoutDecl& decl) const;

 protected:
  // Reads the file of the mesh's name (nothing for a manual mesh).
  void LoadData() override;

 private:
  void ReadMesh(TKXStream& stream);
  [[noreturn]] void Damaged(const std::string& what) const;

  int32_t FUsage = KXUsageWriteOnly;
  int32_t FPool = KXPoolManaged;
  TKXVertexGeometry FGeometry;
  std::vector<std::unique_ptr<TKXSubMesh>> FSubMeshes;
  TVector3 FBoundsMin;
  TVector3 FBoundsMax;
  std::vector<TVector3> FCpuPositions;
};

// Makes TKXMesh objects for the mesh resource type; they share the factory's vertex layouts.
class TKXMeshFactory : public TKXResourceFactory {
 public:
  // Without a layout factory of its own the mesh factory keeps one.
  explicit TKXMeshFactory(TKXResourceManager* manager, TKXVertexLayoutFactory* layouts = nullptr);

  TGUID GetTypeId() const override;
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override;

  TKXVertexLayoutFactory& Layouts() { return *FLayouts; }

 private:
  std::unique_ptr<TKXVertexLayoutFactory> FOwnLayouts;
  TKXVertexLayoutFactory* FLayouts;
};
