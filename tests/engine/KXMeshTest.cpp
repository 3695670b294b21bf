// Vertex layouts, .kxmesh loading and saving (also of damaged files), and the mesh operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXHashString.h"
#include "KXMesh.h"
#include "KXSerializer.h"
#include "KXStream.h"
#include "PackageFixture.h"

namespace {

// The fourth field, the method, is fixed at 0, so callers name just the fields that vary:
// Element(0, 12, dtFloat3, duNormal) is a three-float normal at byte 12 of stream 0.
TKXVertexElement Element(uint16_t stream, uint16_t offset, uint8_t type, uint8_t usage,
                         uint8_t usageIndex = 0) {
  return {stream, offset, type, 0, usage, usageIndex};
}

// Copies the raw memory of the values, so T must be trivially copyable and the bytes are in the
// machine's own order.
template <class T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Any size other than 4 gives 16-bit indices, and the narrowing is silent: 65536 would become 0.
// The caller has to pick 4 as soon as one index is above 65535.
std::vector<uint8_t> EncodeIndices(const std::vector<uint32_t>& indices, int32_t size) {
  if (size == 4) return BytesOf(indices);
  return BytesOf(std::vector<uint16_t>(indices.begin(), indices.end()));
}

// Decodes the whole buffer and ignores StartIndex and IndexCount, so a test sees the undrawn
// indices too. It needs an index buffer and an IndexSize of 2 or 4; with 0 the loop would not
// advance.
std::vector<uint32_t> DecodeIndices(const TKXIndexGeometry& geometry) {
  std::vector<uint32_t> indices;
  const std::vector<uint8_t>& data = geometry.IndexBuffer->Data;
  for (size_t at = 0; at + geometry.IndexSize <= data.size(); at += geometry.IndexSize) {
    // A 16-bit index fills just the first two bytes of the value, so the other two must be zero
    // beforehand. On a little-endian machine these are the high bytes, and the number comes out
    // right.
    uint32_t value = 0;
    std::memcpy(&value, data.data() + at, geometry.IndexSize);
    indices.push_back(value);
  }
  return indices;
}

// Compares with a tolerance because ray hits are computed in floating point. The label names the
// table case in the failure message, since the line number is the same for all cases.
void ExpectNear(const TVector3& actual, const TVector3& expected, const std::string& label = "") {
  EXPECT_NEAR(actual.x, expected.x, 1e-4f) << label;
  EXPECT_NEAR(actual.y, expected.y, 1e-4f) << label;
  EXPECT_NEAR(actual.z, expected.z, 1e-4f) << label;
}

// Distinct material handles without material objects: only their addresses are compared.
std::shared_ptr<IKXMaterial> FakeMaterial() {
  // The aliasing constructor of shared_ptr shares ownership of the int but hands out its address
  // as a material pointer. Releasing the last handle deletes the int, and no material destructor
  // runs. The handle must not be dereferenced. Two handles alive together have different
  // addresses, so they compare as different materials.
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<IKXMaterial>(owner, reinterpret_cast<IKXMaterial*>(owner.get()));
}

// ---- mesh files built field by field --------------------------------------------------------

struct TFileBuffer {
  // Size is the number written to the file and is independent of Data.size(), so a test can
  // announce more or fewer bytes than really follow.
  int32_t Size;
  int32_t Stride;
  std::vector<uint8_t> Data;
};

struct TFileSubMesh {
  // Start and Count are the drawn range in indices, while Size is in bytes: three 16-bit indices
  // give Count 3 and Size 6. As in TFileBuffer, nothing ties these numbers to Data.
  int32_t Start;
  int32_t Count;
  int32_t Size;
  std::vector<uint8_t> Data;
  TVector3 Min, Max;
};

// Takes the size from the data, so the result is consistent until a test changes it. The stride is
// in bytes, not floats: eight floats per vertex mean a stride of 32.
TFileBuffer FileBuffer(int32_t stride, const std::vector<float>& values) {
  std::vector<uint8_t> data = BytesOf(values);
  return {static_cast<int32_t>(data.size()), stride, data};
}

// Files store 16-bit indices, hence the fixed index size of 2. The bounds are taken as given and
// not checked against the vertices.
TFileSubMesh FileSubMesh(const std::vector<uint32_t>& indices, TVector3 min, TVector3 max) {
  std::vector<uint8_t> data = EncodeIndices(indices, 2);
  return {0,  static_cast<int32_t>(indices.size()), static_cast<int32_t>(data.size()), data, min,
          max};
}

// Every field of a .kxmesh file, so that a test can damage any one of them; unset counts are
// the lengths of the lists.
struct TMeshFile {
  TKXSerializerHeader Header{TKXSerializer::HeaderMagic, KXResourceType::Mesh, 3};
  int32_t StartVertex = 0;
  int32_t VertexCount = 0;
  // A set count replaces the number in the file but not the list behind it. With BufferCount = -1
  // and one buffer, the file says -1 and the buffer still follows.
  std::optional<int32_t> ElementCount;
  std::vector<TKXVertexElement> Elements;
  std::optional<int32_t> BufferCount;
  std::vector<TFileBuffer> Buffers;
  std::optional<int32_t> SubMeshCount;
  std::vector<TFileSubMesh> SubMeshes;

  // Writes the fields in exactly the order in which the loader expects them; the byte-for-byte
  // comparison after saving rests on this order. No field is validated, so damaged values reach
  // the file unchanged.
  std::vector<uint8_t> Bytes() const {
    TKXMemoryStream s;
    s.WriteValue(Header.HeaderMagic);
    WriteGUID(s, Header.FormatId);
    s.WriteValue(Header.FormatVersion);
    s.WriteValue(StartVertex);
    s.WriteValue(VertexCount);
    s.WriteValue(ElementCount.value_or(static_cast<int32_t>(Elements.size())));
    for (const TKXVertexElement& e : Elements) s.WriteValue(e);
    s.WriteValue(BufferCount.value_or(static_cast<int32_t>(Buffers.size())));
    for (const TFileBuffer& b : Buffers) {
      s.WriteValue(b.Size);
      s.WriteValue(b.Stride);
      // Writes all of Data whatever Size says. A Size larger than the data therefore makes the
      // reader run into the following fields or the end of the file.
      s.WriteBuffer(b.Data.data(), static_cast<int64_t>(b.Data.size()));
    }
    s.WriteValue(SubMeshCount.value_or(static_cast<int32_t>(SubMeshes.size())));
    for (const TFileSubMesh& m : SubMeshes) {
      s.WriteValue(m.Start);
      s.WriteValue(m.Count);
      s.WriteValue(m.Size);
      s.WriteBuffer(m.Data.data(), static_cast<int64_t>(m.Data.size()));
      s.WriteValue(m.Min);
      s.WriteValue(m.Max);
    }
    return s.TakeData();
  }
};

// The winding decides the facing, as the cross product of the edges from the first vertex.
// Sub-mesh 0 has (4,0,0) x (0,4,0) = (0,0,16), sub-mesh 1 has (0,2,0) x (2,0,2) = (4,0,-4).
// Swapping two vertices of a triangle would turn it round and change the culling cases of the ray
// test.
const TVector3 TrianglePositions[] = {
    {0, 0, 10}, {4, 0, 10}, {0, 4, 10},  // sub-mesh 0: z = 10, facing +z
    {0, 0, 5},  {0, 2, 5},  {2, 0, 7},   // sub-mesh 1: the plane z = 5 + x, facing (1, 0, -1)
};

// Two triangles in one stream of position, normal and texture coordinate, one per sub-mesh, the
// nearer one (seen from below) in the second sub-mesh.
TMeshFile TwoTriangles() {
  TMeshFile file;
  file.VertexCount = 6;
  file.Elements = {Element(0, 0, dtFloat3, duPosition), Element(0, 12, dtFloat3, duNormal),
                   Element(0, 24, dtFloat2, duTexCoord)};
  std::vector<float> vertices;
  for (int v = 0; v < 6; ++v) {
    const TVector3& p = TrianglePositions[v];
    // Every vertex gets the stored normal (0, 0, 1), even those of the slanted triangle. A ray hit
    // there expects another normal, which shows that picking derives it from the positions and not
    // from the vertex data.
    vertices.insert(vertices.end(), {p.x, p.y, p.z, 0, 0, 1, 0.5f * v, 0.25f});
  }
  // The stride is 12 + 12 + 8 = 32 bytes, and six vertices make 192 bytes. Several damage cases
  // depend on these two numbers.
  file.Buffers = {FileBuffer(32, vertices)};
  // Both sub-meshes index the same vertex buffer, so the second one counts on from 3 instead of
  // starting at 0 again.
  file.SubMeshes = {FileSubMesh({0, 1, 2}, {0, 0, 10}, {4, 4, 10}),
                    FileSubMesh({3, 4, 5}, {0, 0, 5}, {2, 2, 7})};
  return file;
}

// A temporary Game folder behind a file system, with a mesh factory on a resource manager.
class KXMeshFile : public ::testing::Test {
 protected:
  // Maps the virtual device to the temporary folder, so that the virtual Name and the disk path of
  // FilePath() mean the same file. Create() relies on this.
  void SetUp() override { FileSystem.SetDevice("Game", Folder.Path().string()); }

  // Writes the file first and then asks the manager for the mesh, which is created but not yet
  // loaded. All tests use the same path, so those that go through several contents pass unique to
  // get a new mesh for each one.
  std::shared_ptr<IKXMesh> Create(const std::vector<uint8_t>& bytes, bool unique = false) {
    WriteDisk(FilePath(), bytes);
    return Manager.Get<IKXMesh>(KXResourceType::Mesh, Name, unique);
  }
  std::shared_ptr<IKXMesh> Load(const std::vector<uint8_t>& bytes) {
    std::shared_ptr<IKXMesh> mesh = Create(bytes, true);
    mesh->Load();
    return mesh;
  }
  std::filesystem::path FilePath() const { return Folder / "Modelle" / "Test.kxmesh"; }

  const std::string Name = "Game:\\Modelle\\Test.kxmesh";
  // The order of these members matters. The manager gets a pointer to the file system and the
  // factory one to the manager, so each must be constructed after what it points to and is
  // destroyed before it.
  TTempFolder Folder;
  TKXFileSystem FileSystem;
  TKXResourceManager Manager{&FileSystem};
  TKXMeshFactory Factory{&Manager};
};

// ---- meshes built in code ---------------------------------------------------------------------

// Vertex v lies at Corner(v): every aligned triple of vertices is a unit right triangle at height
// v / 3, facing +z.
TVector3 Corner(uint32_t v) {
  // Example: vertices 6, 7 and 8 are (0,0,2), (1,0,2) and (0,1,2). The edges (1,0,0) and (0,1,0)
  // have the cross product (0,0,1). A triple that does not start at a multiple of 3 mixes two
  // heights.
  return {v % 3 == 1 ? 1.0f : 0.0f, v % 3 == 2 ? 1.0f : 0.0f, static_cast<float>(v / 3)};
}

// A manual mesh with positions only, one sub-mesh per index list (16-bit indices where they
// fit), CPU copies and bounds filled.
std::shared_ptr<TKXMesh> MakeMesh(int32_t vertexCount,
                                  const std::vector<std::vector<uint32_t>>& subMeshes) {
  // There is no resource manager behind this mesh, and it is marked manual, so it needs no file
  // under its name.
  auto mesh = std::make_shared<TKXMesh>(nullptr, TKXHashString("Game:\\Gebaut.kxmesh"), true);
  TKXVertexLayoutDecl decl;
  decl.AddElement(0, dtFloat3, duPosition);
  TKXVertexGeometry& geometry = *mesh->GetGeometry();
  geometry.VertexCount = vertexCount;
  // The layout comes from the mesh itself, so two meshes made here have layouts that are equal in
  // content but separate objects. The append tests make use of that.
  geometry.Layout = mesh->GetLayout(decl);
  // The CPU positions have to be complete before the vertex buffer is made, since its bytes are
  // copied from them.
  for (int32_t v = 0; v < vertexCount; ++v) mesh->CpuPositions().push_back(Corner(v));
  geometry.VertexBuffers = {
      std::make_shared<TKXBuffer>(BytesOf(mesh->CpuPositions()), KXUsageWriteOnly, KXPoolManaged)};
  geometry.Strides = {decl.GetStreamSize(0)};
  for (const std::vector<uint32_t>& indices : subMeshes) {
    TKXSubMesh* sub = mesh->AddSubMesh();
    // The list must not be empty, because the largest element is dereferenced. 65535 still fits
    // into 16 bits, 65536 needs 32: the list {69996, 69997, 69998} gets an index size of 4.
    const int32_t indexSize = *std::max_element(indices.begin(), indices.end()) > 0xFFFF ? 4 : 2;
    sub->Indices.IndexCount = static_cast<int32_t>(indices.size());
    sub->Indices.IndexSize = indexSize;
    sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(EncodeIndices(indices, indexSize),
                                                           KXUsageWriteOnly, KXPoolManaged);
    sub->CpuIndices = indices;
    // Starting from the first corner keeps the box tight. Starting from zero would pull the origin
    // into the box of a sub-mesh that lies elsewhere.
    sub->BoundsMin = sub->BoundsMax = Corner(indices[0]);
    for (uint32_t index : indices) {
      sub->BoundsMin = D3DXVec3Minimize(sub->BoundsMin, Corner(index));
      sub->BoundsMax = D3DXVec3Maximize(sub->BoundsMax, Corner(index));
    }
  }
  // Has to follow the loop, as the bounds of the mesh are made from those of its sub-meshes.
  mesh->UpdateBounds();
  return mesh;
}

// Re-encodes a sub-mesh's index buffer with 32-bit indices.
void Widen(TKXSubMesh& sub) {
  // The old indices are decoded while IndexSize still has its old value. If it were set to 4
  // first, the six bytes of the 16-bit list {6, 7, 8} would be read as a single index, 0x00070006.
  // CpuIndices stay as they are, since the values do not change.
  sub.Indices.IndexBuffer =
      std::make_shared<TKXBuffer>(EncodeIndices(DecodeIndices(sub.Indices), 4), 8, 1);
  sub.Indices.IndexSize = 4;
}

// A default result stands for a miss, so the table of ray cases writes {} where nothing should be
// hit.
struct TRayResult {
  bool Hit = false;
  TVector3 Normal, Point;
};

TRayResult Ray(const IKXMesh& mesh, TVector3 origin, TVector3 direction, bool cull = false) {
  TRayResult result;
  result.Hit = mesh.RayTest(origin, direction, result.Normal, result.Point, cull);
  return result;
}

}  // namespace

// ---- vertex layouts
// -------------------------------------------------------------------------------

TEST(KXVertexLayout, ElementsAreKeptInCanonicalOrderWithOffsetsRecomputed) {
  // The elements are added in the reverse of their final order, so each insertion has to move the
  // ones already there. The offsets are running sums of the sizes: 0, then 12, then 12 + 12 = 24,
  // and the texture coordinate ends at 32. A stream without elements has size 0.
  TKXVertexLayoutDecl decl;
  decl.AddElement({0, 99, dtFloat2, 5, duTexCoord, 0});  // offset and method are not taken
  decl.AddElement(0, dtFloat3, duNormal);
  decl.AddElement(0, dtFloat3, duPosition);
  const std::vector<TKXVertexElement> expected = {Element(0, 0, dtFloat3, duPosition),
                                                  Element(0, 12, dtFloat3, duNormal),
                                                  Element(0, 24, dtFloat2, duTexCoord)};
  EXPECT_EQ(decl.Elements(), expected);
  EXPECT_EQ(decl.GetStreamSize(0), 32u);
  EXPECT_EQ(decl.GetStreamSize(1), 0u);
}

TEST(KXVertexLayout, OrderAndHashDoNotDependOnTheOrderOfAdding) {
  // Every usage once, ranked POSITION, BLENDINDICES, NORMAL, PSIZE, TEXCOORD, BINORMAL,
  // TESSFACTOR, POSITIONT, COLOR, BLENDWEIGHT, TANGENT, FOG, DEPTH, SAMPLE within a stream, and
  // two texture coordinates ordered by usage index.
  const std::vector<TKXVertexElement> expected = {
      Element(0, 0, dtFloat3, duPosition),      Element(0, 12, dtUByte4, duBlendIndices),
      Element(0, 16, dtFloat3, duNormal),       Element(0, 28, dtFloat2, duTexCoord, 0),
      Element(0, 36, dtShort2, duTexCoord, 1),  Element(0, 40, dtFloat3, duBinormal),
      Element(0, 52, dtD3DColor, duColor),      Element(0, 56, dtFloat1, duBlendWeight),
      Element(0, 60, dtShort4N, duTangent),     Element(1, 0, dtFloat1, duPSize),
      Element(1, 4, dtFloat16_2, duTessFactor), Element(1, 8, dtFloat4, duPositionT),
      Element(1, 24, dtUShort4N, duFog),        Element(1, 32, dtDec3N, duDepth),
      Element(1, 36, dtFloat16_4, duSample),
  };
  // One factory serves all rounds. If the hash or the order depended on the order of adding, some
  // round would get a second layout, and both the pointer comparison and the final count would
  // show it.
  TKXVertexLayoutFactory layouts;
  std::vector<TKXVertexElement> order = expected;
  // A fixed seed makes the same library produce the same shuffles on every run, so a failing round
  // can be repeated.
  std::mt19937 random(7);
  std::shared_ptr<TKXVertexLayout> first;
  for (int round = 0; round < 20; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    TKXVertexLayoutDecl decl;
    for (TKXVertexElement e : order) {
      // A meaningless offset in the input shows that the declaration computes offsets itself. The
      // expected ones start again at 0 in stream 1.
      e.Offset = 1234;
      decl.AddElement(e);
    }
    ASSERT_EQ(decl.Elements(), expected) << "round " << round;
    std::shared_ptr<TKXVertexLayout> layout = layouts.GetLayout(decl);
    if (!first) first = layout;
    EXPECT_EQ(layout, first);
  }
  EXPECT_EQ(layouts.Count(), 1);
}

TEST(KXVertexLayout, TypeSizesFollowTheComponents) {
  // 4 bytes: FLOAT1, D3DCOLOR, UBYTE4, SHORT2, UBYTE4N, SHORT2N, USHORT2N, UDEC3, DEC3N,
  // FLOAT16_2; 8: FLOAT2, SHORT4, SHORT4N, USHORT4N, FLOAT16_4; 12: FLOAT3; 16: FLOAT4.
  const uint32_t sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0, 0, 0};
  for (size_t type = 0; type < std::size(sizes); ++type)
    EXPECT_EQ(DeclTypeSize(static_cast<uint8_t>(type)), sizes[type]) << type;
}

TEST(KXVertexLayout, AnEqualElementGoesBeforeTheOneThere) {
  TKXVertexLayoutDecl decl;
  // Both elements have the same stream, usage and usage index, and the type does not take part in
  // the ranking. The later FLOAT4 goes to offset 0 and pushes the FLOAT3 to 16. For such
  // duplicates, unlike for distinct elements, the order of adding does matter.
  decl.AddElement(0, dtFloat3, duPosition);
  decl.AddElement(0, dtFloat4, duPosition);
  const std::vector<TKXVertexElement> expected = {Element(0, 0, dtFloat4, duPosition),
                                                  Element(0, 16, dtFloat3, duPosition)};
  EXPECT_EQ(decl.Elements(), expected);
  const auto found = decl.FindElement(dtFloat3, duPosition, 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Offset, 16);
}

TEST(KXVertexLayout, FindsElementsByTypeUsageAndIndex) {
  TKXVertexLayoutDecl decl;
  decl.AddElement(1, dtFloat2, duTexCoord, 1);
  decl.AddElement(1, dtFloat2, duTexCoord, 0);
  decl.AddElement(0, dtFloat3, duPosition);
  // Index 1 was added first but ranks behind index 0, whose FLOAT2 takes bytes 0 to 7, so it is
  // found at offset 8. The result carries the recomputed offset, not a position in the list.
  const auto second = decl.FindElement(dtFloat2, duTexCoord, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Stream, 1);
  EXPECT_EQ(second->Offset, 8);
  EXPECT_FALSE(decl.FindElement(dtFloat3, duTexCoord, 0));  // type must match too
  EXPECT_FALSE(decl.FindElement(dtFloat2, duTexCoord, 2));
}

TEST(KXVertexLayout, TheEndMarkerStreamIsRefused) {
  TKXVertexLayoutDecl decl;
  decl.AddElement(0, dtFloat3, duPosition);
  // Kept to show that the refusal comes before any change: afterwards neither the list nor the
  // hash may differ.
  const uint32_t hash = decl.GetHash();
  EXPECT_THROW(decl.AddElement(KXEndOfDeclStream, dtFloat3, duNormal), EInvalidArgument);
  EXPECT_EQ(decl.Elements().size(), 1u);
  EXPECT_EQ(decl.GetHash(), hash);
}

TEST(KXVertexLayout, HashCoversTheRawElementsAndFollowsChanges) {
  TKXVertexLayoutDecl decl;
  EXPECT_EQ(decl.GetHash(), StringHash(""));
  decl.AddElement(0, dtFloat3, duPosition);
  // Stream 0, offset 0, FLOAT3 (2), method 0, POSITION (0), usage index 0, little-endian.
  EXPECT_EQ(decl.GetHash(), StringHash(std::string("\0\0\0\0\2\0\0\0", 8)));
  decl.AddElement(0, dtFloat3, duNormal);  // the cached hash must be dropped
  // The explicit length is needed because a string made from the literal alone would end at its
  // first zero byte. The second element reads: stream 0, offset 12 (0x0C), type 2, method 0, usage
  // 3 (NORMAL), usage index 0.
  EXPECT_EQ(decl.GetHash(), StringHash(std::string("\0\0\0\0\2\0\0\0"
                                                   "\0\0\x0C\0\2\0\3\0",
                                                   16)));
}

TEST(KXVertexLayout, FactorySharesLayoutsAndRefusesWhatCannotBeDrawn) {
  TKXVertexLayoutFactory layouts;
  TKXVertexLayoutDecl a;
  a.AddElement(0, dtFloat3, duPosition);
  // The declaration is copied by value, so adding to b leaves a as it was and the two must get
  // different layouts.
  TKXVertexLayoutDecl b = a;
  b.AddElement(0, dtFloat2, duTexCoord);
  const auto layoutA = layouts.GetLayout(a);
  EXPECT_EQ(layoutA->Hash, a.GetHash());
  EXPECT_EQ(layoutA->Elements, a.Elements());
  EXPECT_NE(layouts.GetLayout(b), layoutA);
  EXPECT_EQ(layouts.GetLayout(a), layoutA);
  EXPECT_EQ(layouts.Count(), 2);

  // One element has the unused type, one an unknown type and one a usage just above the last known
  // code, 13. AddElement accepts all three; the check comes when a layout is made, with or without
  // the cache.
  for (TKXVertexElement bad : {Element(0, 0, dtUnused, duPosition), Element(0, 0, 40, duNormal),
                               Element(0, 0, dtFloat3, 14)}) {
    TKXVertexLayoutDecl decl;
    decl.AddElement(bad);
    EXPECT_THROW(layouts.GetLayout(decl), EKXException);
    EXPECT_THROW(TKXVertexLayoutFactory::CreateLayout(decl), EKXException);
  }
  // The count is still 2, so a refused declaration leaves no entry in the cache.
  EXPECT_EQ(layouts.Count(), 2);
}

// ---- loading and saving
// ---------------------------------------------------------------------------

TEST_F(KXMeshFile, LoadsAFileAndSavesItBackByteForByte) {
  const std::vector<uint8_t> bytes = TwoTriangles().Bytes();
  std::shared_ptr<IKXMesh> mesh = Create(bytes);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetSubMeshCount(), 0);  // created, not loaded
  mesh->Load();
  ASSERT_TRUE(mesh->IsLoaded());

  const TKXVertexGeometry& geometry = *mesh->GetGeometry();
  EXPECT_EQ(geometry.VertexCount, 6);
  ASSERT_TRUE(geometry.Layout);
  EXPECT_EQ(geometry.Layout->Elements, TwoTriangles().Elements);
  TKXVertexLayoutDecl decl;
  for (const TKXVertexElement& e : TwoTriangles().Elements) decl.AddElement(e);
  EXPECT_EQ(geometry.Layout, Factory.Layouts().GetLayout(decl));  // shared through the factory
  ASSERT_EQ(geometry.VertexBuffers.size(), 1u);
  EXPECT_EQ(geometry.VertexBuffers[0]->Data, TwoTriangles().Buffers[0].Data);
  EXPECT_EQ(geometry.VertexBuffers[0]->Usage, KXUsageWriteOnly);
  EXPECT_EQ(geometry.VertexBuffers[0]->Pool, KXPoolManaged);
  EXPECT_EQ(geometry.VertexBuffers[0]->Handle, 0u);  // made by the renderer, not by loading
  EXPECT_EQ(geometry.Strides, std::vector<uint32_t>{32});
  EXPECT_EQ(dynamic_cast<TKXMesh&>(*mesh).CpuPositions(),
            std::vector<TVector3>(std::begin(TrianglePositions), std::end(TrianglePositions)));

  ASSERT_EQ(mesh->GetSubMeshCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TKXSubMesh& sub = *mesh->GetSubMesh(i);
    // Sub-mesh i draws the vertices 3i to 3i + 2, so the second one has 3, 4 and 5. The buffer and
    // the CPU copy must both hold these values.
    const std::vector<uint32_t> indices = {3u * i, 3u * i + 1, 3u * i + 2};
    EXPECT_EQ(sub.Material, nullptr);
    EXPECT_EQ(sub.Indices.StartIndex, 0);
    EXPECT_EQ(sub.Indices.IndexCount, 3);
    EXPECT_EQ(sub.Indices.IndexSize, 2);
    EXPECT_EQ(DecodeIndices(sub.Indices), indices);
    EXPECT_EQ(sub.CpuIndices, indices);
    EXPECT_EQ(sub.BoundsMin, TwoTriangles().SubMeshes[i].Min);
  }
  // The mesh box is the union of the two sub-mesh boxes: z = 5 comes from the second and x = y = 4
  // and z = 10 from the first.
  EXPECT_EQ(mesh->GetBoundsMin(), (TVector3{0, 0, 5}));
  EXPECT_EQ(mesh->GetBoundsMax(), (TVector3{4, 4, 10}));

  TKXMemoryStream saved;
  mesh->SaveToStream(saved);
  EXPECT_EQ(saved.Data(), bytes);
  // With the old file gone, the bytes read back below can only be those written by Save().
  std::filesystem::remove(FilePath());
  mesh->Save();  // to its own virtual path
  EXPECT_EQ(ReadDisk(FilePath()), bytes);
}

TEST_F(KXMeshFile, CpuPositionsComeFromTheStreamOfThePositionElement) {
  TMeshFile file;
  file.VertexCount = 3;
  // The position is neither in the first stream nor the first element of the declaration. Stream 1
  // has a stride of 12 + 8 = 20 bytes, so the loader must take 12 bytes and skip 8 for each
  // vertex. The 9, 8 and 7 in stream 0 would show up if it read the wrong stream.
  file.Elements = {Element(0, 0, dtFloat3, duNormal), Element(1, 0, dtFloat3, duPosition),
                   Element(1, 12, dtFloat2, duTexCoord)};
  file.Buffers = {FileBuffer(12, {9, 9, 9, 8, 8, 8, 7, 7, 7}),
                  FileBuffer(20, {1, 2, 3, 0.5f, 0.5f, 4, 5, 6, 0.5f, 0.5f, 7, 8, 9, 0.5f, 0.5f})};
  std::shared_ptr<IKXMesh> mesh = Load(file.Bytes());
  const std::vector<TVector3> expected = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  EXPECT_EQ(dynamic_cast<TKXMesh&>(*mesh).CpuPositions(), expected);
  EXPECT_EQ(mesh->GetGeometry()->Strides, (std::vector<uint32_t>{12, 20}));
  EXPECT_EQ(mesh->GetBoundsMin(), TVector3{});  // no sub-meshes
}

TEST_F(KXMeshFile, UsageAndPoolCanBeChosenOnlyBeforeLoading) {
  std::shared_ptr<IKXMesh> mesh = Create(TwoTriangles().Bytes(), true);
  EXPECT_EQ(mesh->GetUsage(), KXUsageWriteOnly);
  EXPECT_EQ(mesh->GetPool(), KXPoolManaged);
  // The return value does not report success. It is false here although the new value is taken,
  // and true after loading, when the call changes nothing. The getters below confirm both.
  EXPECT_FALSE(mesh->SetUsage(0));
  EXPECT_FALSE(mesh->SetPool(KXPoolSystemMem));
  mesh->Load();
  EXPECT_TRUE(mesh->SetUsage(KXUsageWriteOnly));
  EXPECT_TRUE(mesh->SetPool(KXPoolManaged));
  EXPECT_EQ(mesh->GetUsage(), 0);
  EXPECT_EQ(mesh->GetPool(), KXPoolSystemMem);
  // The choice must reach the vertex buffers as well as the index buffers.
  for (const TKXBuffer* buffer : {mesh->GetGeometry()->VertexBuffers[0].get(),
                                  mesh->GetSubMesh(1)->Indices.IndexBuffer.get()}) {
    EXPECT_EQ(buffer->Usage, 0);
    EXPECT_EQ(buffer->Pool, KXPoolSystemMem);
  }
}

TEST_F(KXMeshFile, AWrongHeaderReportsWhatWasFoundAndExpected) {
  TMeshFile version2 = TwoTriangles();
  version2.Header.FormatVersion = 2;
  TMeshFile material = TwoTriangles();
  material.Header.FormatId = KXResourceType::Material;
  std::vector<uint8_t> zip = Bytes("PK\3\4 kein Mesh, ein Paket");
  // Found shows how far the header was read: fields after the first mismatch keep their defaults.
  // The material file does contain version 3, but 0 is reported because the format id already
  // differs. The zip file starts with 'P' (0x50) and 'K' (0x4B), which read as a little-endian
  // 16-bit number give 0x4B50.
  struct TCase {
    const char* Label;
    std::vector<uint8_t> File;
    TKXSerializerHeader Found;
  } cases[] = {
      {"version 2", version2.Bytes(), {0x2305, KXResourceType::Mesh, 2}},
      {"other bytes", zip, {0x4B50, {}, 0}},
      {"material file", material.Bytes(), {0x2305, KXResourceType::Material, 0}},
      {"empty file", {}, {}},
  };
  const TKXSerializerHeader expected{0x2305, KXResourceType::Mesh, 3};
  for (const TCase& c : cases) {
    std::shared_ptr<IKXMesh> mesh = Create(c.File, true);
    try {
      mesh->Load();
      ADD_FAILURE() << c.Label << ": loaded";
    } catch (const ESerializerHeader& e) {
      EXPECT_EQ(e.Found, c.Found) << c.Label;
      EXPECT_EQ(e.Expected, expected) << c.Label;
    }
  }
}

TEST_F(KXMeshFile, DamagedFilesRaiseReadableErrors) {
  // Damaged stands for EKXException, raised when a value contradicts the format, and ShortData for
  // EReadError, raised when the file ends too early. The sizes are chosen to reach the intended
  // check: 192 is no multiple of 28, but it is one of 8, so stride 8 fails on the 12-byte
  // position. 0x7FFFFFE0 is a multiple of 32 and fails only when the data is read.
  enum TKind { Damaged, ShortData };
  struct TCase {
    const char* Label;
    std::function<void(TMeshFile&)> Damage;
    TKind Kind;
  } cases[] = {
      {"negative vertex count", [](TMeshFile& f) { f.VertexCount = -6; }, Damaged},
      {"negative element count", [](TMeshFile& f) { f.ElementCount = -1; }, Damaged},
      {"too many elements", [](TMeshFile& f) { f.ElementCount = 1000; }, Damaged},
      {"element in stream 255", [](TMeshFile& f) { f.Elements[2].Stream = 255; }, Damaged},
      {"unknown element type", [](TMeshFile& f) { f.Elements[1].Type = 40; }, Damaged},
      {"unknown usage", [](TMeshFile& f) { f.Elements[1].Usage = 20; }, Damaged},
      {"negative buffer count", [](TMeshFile& f) { f.BufferCount = -1; }, Damaged},
      {"size not a multiple of the stride", [](TMeshFile& f) { f.Buffers[0].Stride = 28; },
       Damaged},
      {"stride 0", [](TMeshFile& f) { f.Buffers[0].Stride = 0; }, Damaged},
      {"negative buffer size", [](TMeshFile& f) { f.Buffers[0].Size = -32; }, Damaged},
      {"position beyond the stride", [](TMeshFile& f) { f.Buffers[0].Stride = 8; }, Damaged},
      {"buffer larger than the file", [](TMeshFile& f) { f.Buffers[0].Size = 0x7FFFFFE0; },
       ShortData},
      {"negative sub-mesh count", [](TMeshFile& f) { f.SubMeshCount = -2; }, Damaged},
      {"more sub-meshes than stored", [](TMeshFile& f) { f.SubMeshCount = 1 << 30; }, ShortData},
      {"odd index data size", [](TMeshFile& f) { f.SubMeshes[0].Size = 5; }, Damaged},
      {"index range beyond the data", [](TMeshFile& f) { f.SubMeshes[1].Count = 4; }, Damaged},
      {"negative start index", [](TMeshFile& f) { f.SubMeshes[1].Start = -3; }, Damaged},
      {"index data larger than the file", [](TMeshFile& f) { f.SubMeshes[0].Size = 0x7FFFFFFE; },
       ShortData},
  };
  for (const TCase& c : cases) {
    // Each case starts from an intact file, so the damages do not add up.
    TMeshFile file = TwoTriangles();
    c.Damage(file);
    std::shared_ptr<IKXMesh> mesh = Create(file.Bytes(), true);
    try {
      mesh->Load();
      ADD_FAILURE() << c.Label << ": loaded";
    } catch (const ESerializerHeader&) {
      ADD_FAILURE() << c.Label << ": header error";
    } catch (const EKXException& e) {
      EXPECT_EQ(c.Kind, Damaged) << c.Label << ": " << e.what();
      // The message has to contain the virtual path, so that a user can tell which file is
      // affected.
      EXPECT_NE(std::string(e.what()).find(Name), std::string::npos) << e.what();
    } catch (const EReadError& e) {
      EXPECT_EQ(c.Kind, ShortData) << c.Label << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(Name), std::string::npos) << e.what();
    }
    // A failed load leaves the mesh in the loading state, so it does not count as loaded.
    EXPECT_EQ(mesh->GetLoadState(), lsLoading) << c.Label;
  }
}

TEST_F(KXMeshFile, EveryTruncationIsAReadError) {
  const std::vector<uint8_t> bytes = TwoTriangles().Bytes();
  // The header has 2 bytes of magic, 16 of format id and 4 of version. At length 22 it is
  // complete, and the first missing field is the start vertex.
  constexpr size_t HeaderSize = 22;
  // Covers each proper prefix of the file. Even a cut exactly between the two sub-meshes must
  // fail, because the stored count promises a second one.
  for (size_t length = 0; length < bytes.size(); ++length) {
    std::shared_ptr<IKXMesh> mesh =
        Create(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), true);
    if (length < HeaderSize)
      EXPECT_THROW(mesh->Load(), ESerializerHeader) << length;
    else
      EXPECT_THROW(mesh->Load(), EReadError) << length;
  }
}

TEST(KXMesh, ManualMeshesLoadNothing) {
  // Neither a manager nor a file exists here. Loading a manual mesh just marks it as loaded.
  auto mesh = std::make_shared<TKXMesh>(nullptr, TKXHashString("Game:\\fehlt.kxmesh"), true);
  mesh->Load();
  EXPECT_TRUE(mesh->IsLoaded());
  EXPECT_EQ(mesh->GetSubMeshCount(), 0);
}

// ---- picking ----------------------------------------------------------------------------------

TEST_F(KXMeshFile, RayTestFindsTheNearestTriangleOfAllSubMeshes) {
  std::shared_ptr<IKXMesh> mesh = Load(TwoTriangles().Bytes());
  const float h = 0.70710678f;
  // The slanted triangle covers x + y <= 2 at z = 5 + x, the flat one x + y <= 4 at z = 10. At
  // (0.5, 0.5) the slanted one is hit at 5.5; at (1.5, 1.5) the sum is 3 and the flat one remains.
  // Culling drops triangles whose normal points along the ray. The direction (0, 0, 2) shows that
  // the length of the direction does not affect the hit point.
  struct TCase {
    const char* Label;
    TVector3 Origin, Direction;
    bool Cull;
    TRayResult Expected;
  } cases[] = {
      {"from below: the slanted one",
       {0.5f, 0.5f, -10},
       {0, 0, 1},
       false,
       {true, {h, 0, -h}, {0.5f, 0.5f, 5.5f}}},
      {"from below, culling: it faces the ray",
       {0.5f, 0.5f, -10},
       {0, 0, 2},
       true,
       {true, {h, 0, -h}, {0.5f, 0.5f, 5.5f}}},
      {"from above: the flat one",
       {0.5f, 0.5f, 20},
       {0, 0, -1},
       false,
       {true, {0, 0, 1}, {0.5f, 0.5f, 10}}},
      {"between: the flat one is behind",
       {0.5f, 0.5f, 8},
       {0, 0, -1},
       false,
       {true, {h, 0, -h}, {0.5f, 0.5f, 5.5f}}},
      {"between, culling: seen from its back", {0.5f, 0.5f, 8}, {0, 0, -1}, true, {}},
      {"outside the slanted one",
       {1.5f, 1.5f, -10},
       {0, 0, 1},
       false,
       {true, {0, 0, 1}, {1.5f, 1.5f, 10}}},
      {"outside the slanted one, culling", {1.5f, 1.5f, -10}, {0, 0, 1}, true, {}},
      {"beside both", {5, 5, -10}, {0, 0, 1}, false, {}},
  };
  for (const TCase& c : cases) {
    const TRayResult result = Ray(*mesh, c.Origin, c.Direction, c.Cull);
    ASSERT_EQ(result.Hit, c.Expected.Hit) << c.Label;
    // After a miss there is no normal or point to compare.
    if (!result.Hit) continue;
    ExpectNear(result.Normal, c.Expected.Normal, c.Label);
    ExpectNear(result.Point, c.Expected.Point, c.Label);
  }
}

TEST_F(KXMeshFile, RayTestNeedsSubMeshesAndCpuPositions) {
  const TVector3 origin{0.5f, 0.5f, -10}, up{0, 0, 1};
  std::shared_ptr<IKXMesh> withoutPositions = Load(TwoTriangles().Bytes());
  dynamic_cast<TKXMesh&>(*withoutPositions).CpuPositions().clear();
  EXPECT_FALSE(Ray(*withoutPositions, origin, up).Hit);

  std::shared_ptr<IKXMesh> withoutSubMeshes = Load(TwoTriangles().Bytes());
  // Always removes the first entry, since each removal shrinks the list and may reorder it.
  while (withoutSubMeshes->GetSubMeshCount() > 0)
    withoutSubMeshes->RemoveSubMesh(withoutSubMeshes->GetSubMesh(0));
  EXPECT_FALSE(Ray(*withoutSubMeshes, origin, up).Hit);

  // Indices beyond the positions are skipped, not read.
  std::shared_ptr<IKXMesh> badIndices = Load(TwoTriangles().Bytes());
  // Only six positions exist, so index 600 rules out the slanted triangle. The ray that would have
  // met it at 5.5 goes on to the flat one at 10.
  badIndices->GetSubMesh(1)->CpuIndices = {3, 4, 600};
  EXPECT_EQ(Ray(*badIndices, origin, up).Point.z, 10);
}

// ---- sub-mesh list ------------------------------------------------------------------------------

TEST(KXMesh, RemovingASubMeshMovesTheLastIntoItsPlace) {
  auto mesh = MakeMesh(9, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
  // The pointer is used again after the removal and the adding: sub-meshes keep their address
  // while their place in the list changes from 2 to 0. Indices held by a caller do not survive a
  // removal.
  TKXSubMesh* last = mesh->GetSubMesh(2);
  EXPECT_TRUE(mesh->RemoveSubMesh(mesh->GetSubMesh(0)));
  EXPECT_EQ(mesh->GetSubMeshCount(), 2);
  EXPECT_EQ(mesh->GetSubMesh(0), last);
  // A sub-mesh that is not in the list is reported with false and leaves the list alone.
  TKXSubMesh stranger;
  EXPECT_FALSE(mesh->RemoveSubMesh(&stranger));
  TKXSubMesh* added = mesh->AddSubMesh();
  EXPECT_EQ(mesh->GetSubMesh(2), added);
  EXPECT_EQ(added->Indices.IndexCount, 0);
  EXPECT_EQ(mesh->GetSubMesh(0), last);  // adding does not move the others
}

// ---- append -------------------------------------------------------------------------------------

TEST(KXMesh, AppendingManyVerticesSwitchesToWideIndicesWhereNeeded) {
  auto small = MakeMesh(1000, {{0, 1, 2}});
  // The middle triangle lies at height 69996 / 3 = 23332 and needs 32-bit indices. The other two
  // stay small, so the index size can be checked for each sub-mesh separately.
  auto big = MakeMesh(70000, {{0, 1, 2}, {69996, 69997, 69998}, {3, 4, 5}});
  Widen(*big->GetSubMesh(2));  // the source may have either size, whatever its values
  const auto material = FakeMaterial();
  big->GetSubMesh(1)->Material = material;
  // False means accepted, as the mesh was not loaded before. The buffers made by Append() have to
  // take on these settings, although the existing one was made with others.
  ASSERT_FALSE(small->SetUsage(0));
  ASSERT_FALSE(small->SetPool(KXPoolSystemMem));
  // Holds on to the old buffer and a copy of its bytes, because after appending the mesh refers to
  // a new one.
  const std::shared_ptr<TKXBuffer> ownBuffer = small->GetGeometry()->VertexBuffers[0];
  const std::vector<uint8_t> ownBytes = ownBuffer->Data;

  small->Append(*big);

  const TKXVertexGeometry& geometry = *small->GetGeometry();
  EXPECT_EQ(geometry.VertexCount, 71000);
  ASSERT_EQ(geometry.VertexBuffers.size(), 1u);
  const TKXBuffer& joined = *geometry.VertexBuffers[0];
  EXPECT_EQ(ownBuffer->Data, ownBytes);  // buffers may be shared: never changed in place
  std::vector<uint8_t> expectedBytes = ownBytes;
  const std::vector<uint8_t>& bigBytes = big->GetGeometry()->VertexBuffers[0]->Data;
  expectedBytes.insert(expectedBytes.end(), bigBytes.begin(), bigBytes.end());
  EXPECT_EQ(joined.Data, expectedBytes);
  EXPECT_EQ(joined.Usage, 0);
  EXPECT_EQ(joined.Pool, KXPoolSystemMem);

  // The appended indices are shifted by the 1000 vertices already there: 69998 becomes 70998 and
  // needs 4 bytes, 5 becomes 1005 and fits into 2, even though its source was widened.
  struct TExpected {
    int32_t IndexSize;
    std::vector<uint32_t> Indices;
  } expected[] = {
      {2, {0, 1, 2}}, {2, {1000, 1001, 1002}}, {4, {70996, 70997, 70998}}, {2, {1003, 1004, 1005}}};
  ASSERT_EQ(small->GetSubMeshCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    const TKXSubMesh& sub = *small->GetSubMesh(i);
    EXPECT_EQ(sub.Indices.IndexSize, expected[i].IndexSize) << i;
    EXPECT_EQ(DecodeIndices(sub.Indices), expected[i].Indices) << i;
    EXPECT_EQ(sub.CpuIndices, expected[i].Indices) << i;
    EXPECT_EQ(sub.Indices.IndexCount, 3) << i;
  }
  EXPECT_EQ(small->GetSubMesh(2)->Material, material);
  EXPECT_EQ(small->GetSubMesh(2)->Indices.IndexBuffer->Usage, 0);
  EXPECT_EQ(small->GetBoundsMax(), (TVector3{1, 1, 23332}));

  // Picking reaches the appended triangle through indices beyond 16 bits.
  const TRayResult hit = Ray(*small, {0.25f, 0.25f, 23331.5f}, {0, 0, 1});
  ASSERT_TRUE(hit.Hit);
  ExpectNear(hit.Point, {0.25f, 0.25f, 23332});
  ExpectNear(hit.Normal, {0, 0, 1});

  // The file holds 16-bit indices only: refused before anything is written.
  TKXMemoryStream out;
  EXPECT_THROW(small->SaveToStream(out), EKXException);
  EXPECT_EQ(out.Size(), 0);
}

TEST(KXMesh, AppendingToAnEmptyMeshSharesTheBuffers) {
  auto a = MakeMesh(3, {{0, 1, 2}});
  auto b = MakeMesh(6, {{3, 4, 5}});
  // With no vertices of its own, the mesh takes over layout, strides and buffers of the first one
  // appended. The second append must then build a new buffer of 36 + 72 = 108 bytes, or it would
  // change mesh a as well.
  auto joined = std::make_shared<TKXMesh>(nullptr, TKXHashString("Game:\\Summe"), true);
  joined->Append(*a);
  EXPECT_EQ(joined->GetGeometry()->Layout, a->GetGeometry()->Layout);
  EXPECT_EQ(joined->GetGeometry()->VertexBuffers, a->GetGeometry()->VertexBuffers);
  EXPECT_EQ(joined->GetGeometry()->Strides, a->GetGeometry()->Strides);

  joined->Append(*b);  // b's layout is an equal one made separately
  EXPECT_EQ(joined->GetGeometry()->VertexCount, 9);
  EXPECT_NE(joined->GetGeometry()->VertexBuffers[0], a->GetGeometry()->VertexBuffers[0]);
  EXPECT_EQ(a->GetGeometry()->VertexBuffers[0]->Data.size(), 36u);
  EXPECT_EQ(joined->GetGeometry()->VertexBuffers[0]->Data.size(), 108u);
  EXPECT_EQ(joined->GetSubMesh(1)->CpuIndices, (std::vector<uint32_t>{6, 7, 8}));
  EXPECT_EQ(joined->CpuPositions().size(), 9u);
  EXPECT_EQ(Ray(*joined, {0.25f, 0.25f, 0.5f}, {0, 0, 1}).Point.z, 1);  // b's triangle
}

TEST(KXMesh, AppendingAMeshToItselfDoublesIt) {
  auto mesh = MakeMesh(3, {{0, 1, 2}});
  // Source and target are the same object, so the counts and the sub-mesh list must be taken as
  // they were before the call. Otherwise the shift by 3 would be wrong or the loop would also copy
  // the sub-meshes it has just added.
  mesh->Append(*mesh);
  EXPECT_EQ(mesh->GetGeometry()->VertexCount, 6);
  EXPECT_EQ(mesh->GetGeometry()->VertexBuffers[0]->Data.size(), 72u);
  ASSERT_EQ(mesh->GetSubMeshCount(), 2);
  EXPECT_EQ(DecodeIndices(mesh->GetSubMesh(1)->Indices), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(mesh->CpuPositions().size(), 6u);
}

TEST(KXMesh, AppendingADifferentLayoutChangesNothing) {
  auto mesh = MakeMesh(3, {{0, 1, 2}});
  auto other = MakeMesh(3, {{0, 1, 2}});
  TKXVertexLayoutDecl decl;
  decl.AddElement(0, dtFloat3, duPosition);
  decl.AddElement(0, dtFloat3, duNormal);
  // Only the layout is replaced; the buffer and stride still match, so the refusal must come from
  // comparing layouts. A missing layout is refused too, and both checks must come before anything
  // is joined.
  other->GetGeometry()->Layout = other->GetLayout(decl);
  EXPECT_THROW(mesh->Append(*other), EKXException);
  other->GetGeometry()->Layout = nullptr;
  EXPECT_THROW(mesh->Append(*other), EKXException);
  EXPECT_EQ(mesh->GetGeometry()->VertexCount, 3);
  EXPECT_EQ(mesh->GetSubMeshCount(), 1);
  EXPECT_EQ(mesh->GetGeometry()->VertexBuffers[0]->Data.size(), 36u);
}

// ---- merging ----------------------------------------------------------------------------------

TEST_F(KXMeshFile, MergeSubMeshesJoinsTheDrawnRangesIntoTheFirstListed) {
  auto mesh = MakeMesh(9, {{0, 1, 2, 3, 4, 5}, {6, 7, 8}, {0, 1, 2}});
  mesh->GetSubMesh(0)->Indices.StartIndex = 3;  // draws only its second triangle
  mesh->GetSubMesh(0)->Indices.IndexCount = 3;
  Widen(*mesh->GetSubMesh(1));
  TKXSubMesh* target = mesh->GetSubMesh(1);
  TKXSubMesh* untouched = mesh->GetSubMesh(2);

  // The lists contain a repeated index, one past the end, a negative one and a repetition that is
  // not adjacent. All are refused before the mesh is changed, so the same mesh can serve for each.
  for (const std::vector<int32_t>& bad :
       std::vector<std::vector<int32_t>>{{0, 0}, {0, 3}, {-1, 1}, {1, 0, 1}}) {
    EXPECT_THROW(mesh->MergeSubMeshes(bad), EInvalidArgument);
    EXPECT_EQ(mesh->GetSubMeshCount(), 3);
  }

  // The first listed sub-mesh is the target, and the ranges are joined in the listed order: 6, 7,
  // 8 and then 3, 4, 5. Sub-mesh 0 is removed, so the target moves from place 1 to 0.
  mesh->MergeSubMeshes({1, 0});
  ASSERT_EQ(mesh->GetSubMeshCount(), 2);
  EXPECT_EQ(mesh->GetSubMesh(0), target);  // the others keep their order
  EXPECT_EQ(mesh->GetSubMesh(1), untouched);
  EXPECT_EQ(target->Indices.StartIndex, 0);
  EXPECT_EQ(target->Indices.IndexCount, 6);
  EXPECT_EQ(target->Indices.IndexSize, 2);  // chosen by the largest index, not by the sources
  EXPECT_EQ(DecodeIndices(target->Indices), (std::vector<uint32_t>{6, 7, 8, 3, 4, 5}));
  // Picking keeps every triangle it had.
  EXPECT_EQ(target->CpuIndices, (std::vector<uint32_t>{6, 7, 8, 0, 1, 2, 3, 4, 5}));
  // The lower bound is z = 0 although the lowest drawn triangle lies at 1. The box still includes
  // the undrawn triangle 0, 1, 2, which picking can hit.
  EXPECT_EQ(target->BoundsMin, (TVector3{0, 0, 0}));
  EXPECT_EQ(target->BoundsMax, (TVector3{1, 1, 2}));

  // Wide indices that fit are saved as 16-bit ones.
  Widen(*untouched);
  TKXMemoryStream saved;
  mesh->SaveToStream(saved);
  std::shared_ptr<IKXMesh> reloaded = Load(saved.TakeData());
  ASSERT_EQ(reloaded->GetSubMeshCount(), 2);
  EXPECT_EQ(reloaded->GetSubMesh(1)->Indices.IndexSize, 2);
  EXPECT_EQ(DecodeIndices(reloaded->GetSubMesh(1)->Indices), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(DecodeIndices(reloaded->GetSubMesh(0)->Indices),
            (std::vector<uint32_t>{6, 7, 8, 3, 4, 5}));
}

TEST(KXMesh, MergeByMaterialLeavesOneSubMeshPerMaterialAndPicksAsBefore) {
  auto mesh = MakeMesh(15, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}});
  const auto a = FakeMaterial();
  const auto b = FakeMaterial();
  const std::shared_ptr<IKXMaterial> materials[] = {a, b, a, nullptr, nullptr};
  for (int32_t i = 0; i < 5; ++i) mesh->GetSubMesh(i)->Material = materials[i];
  std::vector<TRayResult> before;
  // Each ray starts half a unit below its level, so the nearest triangle above is the one at that
  // height. The results must not depend on how the triangles are spread over sub-meshes.
  for (int level = 0; level < 5; ++level)
    before.push_back(Ray(*mesh, {0.25f, 0.25f, level - 0.5f}, {0, 0, 1}));

  mesh->MergeByMaterial();

  // The groups follow the first appearance of each material, and within a group the old order is
  // kept. Having no material counts as a material of its own, so the last two triangles are joined
  // as well.
  struct TExpected {
    std::shared_ptr<IKXMaterial> Material;
    std::vector<uint32_t> Indices;
    TVector3 Min, Max;
  } expected[] = {
      {a, {0, 1, 2, 6, 7, 8}, {0, 0, 0}, {1, 1, 2}},
      {b, {3, 4, 5}, {0, 0, 1}, {1, 1, 1}},
      {nullptr, {9, 10, 11, 12, 13, 14}, {0, 0, 3}, {1, 1, 4}},
  };
  ASSERT_EQ(mesh->GetSubMeshCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    const TKXSubMesh& sub = *mesh->GetSubMesh(i);
    EXPECT_EQ(sub.Material, expected[i].Material) << i;
    EXPECT_EQ(DecodeIndices(sub.Indices), expected[i].Indices) << i;
    EXPECT_EQ(sub.Indices.IndexCount, static_cast<int32_t>(expected[i].Indices.size())) << i;
    EXPECT_EQ(sub.CpuIndices, expected[i].Indices) << i;
    EXPECT_EQ(sub.BoundsMin, expected[i].Min) << i;
    EXPECT_EQ(sub.BoundsMax, expected[i].Max) << i;
  }
  for (int level = 0; level < 5; ++level) {
    const TRayResult after = Ray(*mesh, {0.25f, 0.25f, level - 0.5f}, {0, 0, 1});
    EXPECT_EQ(after.Hit, before[level].Hit) << level;
    EXPECT_EQ(after.Point, before[level].Point) << level;
  }
}

// ---- clone --------------------------------------------------------------------------------------

TEST_F(KXMeshFile, CloneCopiesEveryBufferAndStaysOutOfTheCache) {
  // Not unique this time, so the manager knows the mesh by its name. The clone bears the same
  // name, yet the lookup below must still return the original.
  std::shared_ptr<IKXMesh> mesh = Create(TwoTriangles().Bytes());
  mesh->Load();
  const auto material = FakeMaterial();
  mesh->GetSubMesh(1)->Material = material;

  std::shared_ptr<IKXMesh> clone = mesh->Clone(0, KXPoolSystemMem);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetName().Text(), Name);
  EXPECT_TRUE(clone->IsManual());
  EXPECT_EQ(clone->GetUsage(), 0);
  EXPECT_EQ(clone->GetPool(), KXPoolSystemMem);
  EXPECT_EQ(Manager.FindResource(KXResourceType::Mesh, Name), mesh);

  const TKXVertexGeometry& original = *mesh->GetGeometry();
  const TKXVertexGeometry& copied = *clone->GetGeometry();
  EXPECT_EQ(copied.VertexCount, original.VertexCount);
  EXPECT_EQ(copied.Layout, original.Layout);
  EXPECT_EQ(copied.Strides, original.Strides);
  ASSERT_EQ(copied.VertexBuffers.size(), 1u);
  // Buffers are copied, while the layout above stays shared between the two meshes.
  EXPECT_NE(copied.VertexBuffers[0], original.VertexBuffers[0]);
  EXPECT_EQ(copied.VertexBuffers[0]->Data, original.VertexBuffers[0]->Data);
  EXPECT_EQ(copied.VertexBuffers[0]->Usage, 0);
  EXPECT_EQ(copied.VertexBuffers[0]->Pool, KXPoolSystemMem);
  ASSERT_EQ(clone->GetSubMeshCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TKXSubMesh& a = *mesh->GetSubMesh(i);
    const TKXSubMesh& b = *clone->GetSubMesh(i);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(b.Material, a.Material);
    EXPECT_NE(b.Indices.IndexBuffer, a.Indices.IndexBuffer);
    EXPECT_EQ(b.Indices.IndexBuffer->Data, a.Indices.IndexBuffer->Data);
    EXPECT_EQ(b.Indices.IndexBuffer->Pool, KXPoolSystemMem);
    EXPECT_EQ(b.Indices.IndexCount, a.Indices.IndexCount);
    EXPECT_EQ(b.BoundsMax, a.BoundsMax);
  }
  EXPECT_EQ(clone->GetBoundsMin(), mesh->GetBoundsMin());
  EXPECT_FALSE(Ray(*clone, {0.5f, 0.5f, -10}, {0, 0, 1}).Hit);  // no CPU copies

  // Flipping all bits changes the byte whatever its value. If clone and original shared a buffer
  // or a sub-mesh list, the two checks on the original would fail.
  clone->GetGeometry()->VertexBuffers[0]->Data[0] ^= 0xFF;
  clone->RemoveSubMesh(clone->GetSubMesh(0));
  EXPECT_EQ(mesh->GetGeometry()->VertexBuffers[0]->Data, TwoTriangles().Buffers[0].Data);
  EXPECT_EQ(mesh->GetSubMeshCount(), 2);
}
