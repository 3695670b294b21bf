// Vertex layouts, the mesh file reader and writer, and the mesh operations (append, merge, clone,
// picking).
#include "KXMesh.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXHashString.h"
#include "KXMathUtils.h"
#include "KXSerializer.h"
#include "KXStream.h"

namespace {

// Rank of each usage inside a stream; usages beyond the table sort after it.
constexpr uint8_t UsageRank[] = {0, 9, 1, 2, 3, 4, 10, 5, 6, 7, 8, 11, 12, 13};

// Entries of the table are distinct and run from 0 to 13, and a usage from 14 up returns its own
// number, so two different usages never get the same rank. A colour (usage 10) ranks 8 and so
// comes before blend weights (usage 1), which rank 9.
uint32_t RankOf(uint8_t usage) {
  return usage < std::size(UsageRank) ? UsageRank[usage] : usage;
}

// Type, offset and method are left out, so two elements that differ only in type have equal keys.
auto OrderKey(const TKXVertexElement& e) {
  return std::make_tuple(e.Stream, RankOf(e.Usage), e.UsageIndex);
}

// Both layout factory methods run this before they build a layout. It matters because DeclTypeSize
// gives 0 for an unknown type, which would place the next element at the same offset.
void CheckDecl(const TKXVertexLayoutDecl& decl) {
  for (const TKXVertexElement& e : decl.Elements()) {
    if (e.Type >= dtUnused)
      throw EKXException("Vertex-Layout mit unbekanntem Elementtyp " + std::to_string(e.Type));
    if (e.Usage > duSample)
      throw EKXException("Vertex-Layout mit unbekannter Verwendung " + std::to_string(e.Usage));
  }
}

bool SameLayout(const std::shared_ptr<TKXVertexLayout>& a,
                const std::shared_ptr<TKXVertexLayout>& b) {
  // Two missing layouts count as the same, one missing layout does not.
  if (!a || !b) return !a && !b;
  // The hash only rejects quickly and the element lists decide, so a hash collision cannot pass as
  // equality. Pointers are not compared, since layouts from different factories, or made without
  // one, are separate objects even when equal.
  return a->Hash == b->Hash && a->Elements == b->Elements;
}

// Every index of the buffer (not only the drawn range), whatever its index size.
std::vector<uint32_t> DecodeIndices(const TKXIndexGeometry& indices) {
  std::vector<uint32_t> result;
  if (!indices.IndexBuffer) return result;
  const std::vector<uint8_t>& data = indices.IndexBuffer->Data;
  if (indices.IndexSize == 2) {
    // The division rounds down, so a trailing partial index is dropped: 7 bytes give 3 indices.
    result.resize(data.size() / 2);
    for (size_t i = 0; i < result.size(); ++i) {
      uint16_t value;
      std::memcpy(&value, data.data() + 2 * i, 2);
      result[i] = value;
    }
  } else if (indices.IndexSize == 4) {
    result.resize(data.size() / 4);
    if (!result.empty()) std::memcpy(result.data(), data.data(), result.size() * 4);
  } else {
    throw EKXException("Ungültige Indexgröße " + std::to_string(indices.IndexSize));
  }
  return result;
}

// 16-bit data when every index fits, else 32-bit; returns the index size chosen.
int32_t EncodeIndices(const std::vector<uint32_t>& indices, bool allowWide,
                      std::vector<uint8_t>& data) {
  // One index above 65535 widens the whole buffer. With allowWide false the values are cut to 16
  // bits without a check, so such a caller has to test the range beforehand, as SaveToStream does.
  const bool wide = allowWide && std::any_of(indices.begin(), indices.end(),
                                             [](uint32_t i) { return i > 0xFFFF; });
  if (wide) {
    data.resize(indices.size() * 4);
    if (!indices.empty()) std::memcpy(data.data(), indices.data(), data.size());
    return 4;
  }
  data.resize(indices.size() * 2);
  for (size_t i = 0; i < indices.size(); ++i) {
    const auto value = static_cast<uint16_t>(indices[i]);
    std::memcpy(data.data() + 2 * i, &value, 2);
  }
  return 2;
}

// value + shift, or EKXException when the result leaves the 32-bit index range.
uint32_t Shifted(uint32_t value, int64_t shift) {
  // The sum is formed in 64 bits so that it can be compared before it is narrowed: 4294967290 + 10
  // gives 4294967300, which is above 4294967295 and raises, where 32-bit arithmetic would wrap to
  // 4.
  const int64_t result = int64_t{value} + shift;
  if (result > int64_t{std::numeric_limits<uint32_t>::max()})
    throw EKXException("Zu viele Eckpunkte für 32-Bit-Indizes");
  return static_cast<uint32_t>(result);
}

}  // namespace

// ---- vertex layouts -----------------------------------------------------------------------------

uint32_t DeclTypeSize(uint8_t type) {
  switch (type) {
    case dtFloat1:
    case dtD3DColor:
    case dtUByte4:
    case dtShort2:
    case dtUByte4N:
    case dtShort2N:
    case dtUShort2N:
    case dtUDec3:
    case dtDec3N:
    case dtFloat16_2:
      return 4;
    case dtFloat2:
    case dtShort4:
    case dtShort4N:
    case dtUShort4N:
    case dtFloat16_4:
      return 8;
    case dtFloat3:
      return 12;
    case dtFloat4:
      return 16;
    // An unknown type adds nothing to offsets or stream sizes. The declaration itself still
    // accepts it; CheckDecl rejects it when a layout is requested.
    default:
      return 0;
  }
}

void TKXVertexLayoutDecl::AddElement(const TKXVertexElement& element) {
  if (element.Stream == KXEndOfDeclStream)
    throw EInvalidArgument("Vertex-Element mit Stream 255 (Endmarke)");
  // Method takes part in both the comparison and the raw-byte hash, so it is cleared to keep it
  // from telling otherwise equal declarations apart.
  TKXVertexElement added = element;
  added.Method = 0;
  const auto key = OrderKey(added);
  const auto at = std::find_if(FElements.begin(), FElements.end(),
                               [&](const TKXVertexElement& e) { return OrderKey(e) >= key; });
  FElements.insert(at, added);
  // An insertion can move everything behind it, so all offsets are rebuilt. With a float3 position
  // at 0 and a float2 texture coordinate at 12, adding a float3 normal puts the normal at 12 and
  // moves the texture coordinate to 24.
  uint32_t offset = 0;
  for (size_t i = 0; i < FElements.size(); ++i) {
    // The list is sorted by stream, so the elements of a stream are neighbours and one comparison
    // with the predecessor finds where the next stream starts.
    if (i > 0 && FElements[i].Stream != FElements[i - 1].Stream) offset = 0;
    FElements[i].Offset = static_cast<uint16_t>(offset);
    offset += DeclTypeSize(FElements[i].Type);
  }
  FHashDirty = true;
}

void TKXVertexLayoutDecl::AddElement(uint16_t stream, uint8_t type, uint8_t usage,
                                     uint8_t usageIndex) {
  // The zeros for offset and method are placeholders that the other overload replaces or clears.
  AddElement(TKXVertexElement{stream, 0, type, 0, usage, usageIndex});
}

// Searches all streams. As the list is sorted by stream, the match in the lowest stream is the one
// returned.
std::optional<TKXVertexElement> TKXVertexLayoutDecl::FindElement(uint8_t type, uint8_t usage,
                                                                 uint8_t usageIndex) const {
  for (const TKXVertexElement& e : FElements)
    if (e.Type == type && e.Usage == usage && e.UsageIndex == usageIndex) return e;
  return std::nullopt;
}

uint32_t TKXVertexLayoutDecl::GetHash() const {
  if (FHashDirty) {
    // Hashing raw memory works because the element's members fill its 8 bytes exactly, leaving no
    // padding with undefined content. A new member that brought padding would break this.
    FHash = StringHash(std::string_view(reinterpret_cast<const char*>(FElements.data()),
                                        FElements.size() * sizeof(TKXVertexElement)));
    FHashDirty = false;
  }
  return FHash;
}

// Because offsets are packed, the sum is also the smallest stride that holds the stream's
// elements: float3 + float3 + float2 gives 12 + 12 + 8 = 32. A stream without elements gives 0.
uint32_t TKXVertexLayoutDecl::GetStreamSize(uint16_t stream) const {
  uint32_t size = 0;
  for (const TKXVertexElement& e : FElements)
    if (e.Stream == stream) size += DeclTypeSize(e.Type);
  return size;
}

std::shared_ptr<TKXVertexLayout> TKXVertexLayoutFactory::GetLayout(
    const TKXVertexLayoutDecl& decl) {
  CheckDecl(decl);
  const uint32_t hash = decl.GetHash();
  // One lock spans both the search and the insertion. If it were released between them, two
  // threads could each miss the same declaration and add it twice.
  std::lock_guard lock(FLock);
  for (const auto& layout : FLayouts)
    if (layout->Hash == hash && layout->Elements == decl.Elements()) return layout;
  // The list holds a shared pointer of its own, so a layout stays alive as long as the factory
  // even when no mesh uses it, and Count never goes down.
  FLayouts.push_back(std::make_shared<TKXVertexLayout>(decl));
  return FLayouts.back();
}

int32_t TKXVertexLayoutFactory::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FLayouts.size());
}

std::shared_ptr<TKXVertexLayout> TKXVertexLayoutFactory::CreateLayout(
    const TKXVertexLayoutDecl& decl) {
  // Each call makes a new object, so these layouts can be matched by content only, as SameLayout
  // does.
  CheckDecl(decl);
  return std::make_shared<TKXVertexLayout>(decl);
}

// ---- mesh ---------------------------------------------------------------------------------------

TKXMesh::TKXMesh(TKXResourceFactory* factory, const TKXHashString& name, bool manual)
    : TKXResource(factory, name, manual) {}

TKXMesh::~TKXMesh() = default;

bool TKXMesh::SetUsage(int32_t value) {
  // Loading stamps this value on every buffer it creates, so a later change would leave the mesh
  // and its buffers disagreeing. SetPool follows the same rule.
  if (!IsNotLoaded()) return true;
  FUsage = value;
  return false;
}

bool TKXMesh::SetPool(int32_t value) {
  if (!IsNotLoaded()) return true;
  FPool = value;
  return false;
}

std::shared_ptr<TKXVertexLayout> TKXMesh::GetLayout(const TKXVertexLayoutDecl& decl) const {
  // The cast gives null both for a mesh without a factory and for a factory of another kind;
  // either way the layout is made unshared.
  if (auto* factory = dynamic_cast<TKXMeshFactory*>(Factory()))
    return factory->Layouts().GetLayout(decl);
  return TKXVertexLayoutFactory::CreateLayout(decl);
}

void TKXMesh::UpdateBounds() {
  FBoundsMin = {};
  FBoundsMax = {};
  for (size_t i = 0; i < FSubMeshes.size(); ++i) {
    const TKXSubMesh& sub = *FSubMeshes[i];
    // The first sub-mesh replaces the zero box instead of being united with it. Otherwise a single
    // box from (5,5,5) to (6,6,6) would stretch to include the origin.
    FBoundsMin = i == 0 ? sub.BoundsMin : D3DXVec3Minimize(FBoundsMin, sub.BoundsMin);
    FBoundsMax = i == 0 ? sub.BoundsMax : D3DXVec3Maximize(FBoundsMax, sub.BoundsMax);
  }
}

void TKXMesh::Damaged(const std::string& what) const {
  const std::string& name = GetName().Text();
  throw EKXException("Beschädigte Mesh-Datei" + (name.empty() ? "" : " " + name) + ": " + what);
}

void TKXMesh::LoadData() {
  // Manual meshes, such as those Clone makes, get their content from their owner, so no file is
  // looked up.
  if (IsManual()) return;
  TKXFileSystem* fileSystem = FileSystem();
  if (!fileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
  const std::unique_ptr<TKXMemoryStream> file = fileSystem->LoadFile(GetName().Text());
  try {
    ReadMesh(*file);
  } catch (const EReadError& e) {
    // Keeps the exception type and adds the file name. Errors raised through Damaged carry the
    // name already.
    throw EReadError("Mesh-Datei " + GetName().Text() + ": " + e.what());
  }
}

// Every count and size is checked before it is used, and data is read with ReadBytes, so a
// damaged file cannot make the reader allocate more than the file holds or read outside a buffer.
void TKXMesh::ReadMesh(TKXStream& stream) {
  // The reader appends to the buffer, stride and sub-mesh lists and does not clear them, so it
  // expects a mesh that holds none yet. Fields are stored without markers, so they must be read in
  // exactly the order SaveToStream writes them.
  TKXSerializer(KXResourceType::Mesh, FileVersion).ReadHeader(stream);

  const auto startVertex = stream.ReadValue<int32_t>();
  const auto vertexCount = stream.ReadValue<int32_t>();
  if (startVertex < 0 || vertexCount < 0)
    Damaged("ungültiger Eckpunktbereich " + std::to_string(startVertex) + " + " +
            std::to_string(vertexCount));
  FGeometry.StartVertex = startVertex;
  FGeometry.VertexCount = vertexCount;

  const auto elementCount = stream.ReadValue<int32_t>();
  if (elementCount < 0 || elementCount > KXMaxVertexElements)
    Damaged("ungültige Anzahl Vertex-Elemente " + std::to_string(elementCount));
  TKXVertexLayoutDecl decl;
  for (int32_t i = 0; i < elementCount; ++i) {
    const auto element = stream.ReadValue<TKXVertexElement>();
    // Tested here so that the file is reported as damaged; AddElement would raise EInvalidArgument
    // instead.
    if (element.Stream == KXEndOfDeclStream) Damaged("Vertex-Element mit Stream 255");
    // The offset and method stored in the file are dropped. The position offset used below is
    // therefore the packed one that AddElement computes.
    decl.AddElement(element);
  }
  try {
    FGeometry.Layout = GetLayout(decl);
  } catch (const EKXException& e) {
    // An unknown type or usage is reported by the layout code without a file name, so it is raised
    // again as damage to this file.
    Damaged(e.what());
  }
  // Only a float3 position with usage index 0 feeds the picking copy. With any other position
  // format FCpuPositions stays empty and RayTest finds nothing.
  const std::optional<TKXVertexElement> position = decl.FindElement(dtFloat3, duPosition, 0);

  const auto bufferCount = stream.ReadValue<int32_t>();
  if (bufferCount < 0) Damaged("ungültige Anzahl Vertex-Puffer " + std::to_string(bufferCount));
  for (int32_t i = 0; i < bufferCount; ++i) {
    const auto size = stream.ReadValue<int32_t>();
    const auto stride = stream.ReadValue<int32_t>();
    // A size of 0 may come with stride 0, which is how SaveToStream stores a missing buffer.
    // Testing for stride 0 before the remainder avoids a division by zero. Stride 32 accepts 96
    // bytes (3 vertices) and rejects 100.
    if (size < 0 || stride < 0 || (size > 0 && (stride == 0 || size % stride != 0)))
      Damaged("Vertex-Puffer " + std::to_string(i) + ": Größe " + std::to_string(size) +
              " passt nicht zur Schrittweite " + std::to_string(stride));
    const bool hasPositions = position && position->Stream == i && size > 0;
    // The 12 bytes of the position must end inside the vertex, or the copy for the last vertex
    // would read past the data. Offset 12 fits stride 24, but offset 24 does not fit stride 32,
    // since 36 > 32.
    if (hasPositions && position->Offset + 12 > stride)
      Damaged("Position liegt außerhalb des Eckpunkts (Schrittweite " + std::to_string(stride) +
              ")");
    std::vector<uint8_t> data = ReadBytes(stream, size);
    if (hasPositions) {
      // The count comes from the bytes present, not from VertexCount, so the copy loop stays
      // inside the buffer. It has to run before data is moved into the buffer object below.
      FCpuPositions.resize(static_cast<size_t>(size / stride));
      for (size_t v = 0; v < FCpuPositions.size(); ++v)
        std::memcpy(&FCpuPositions[v], data.data() + v * stride + position->Offset, 12);
    }
    FGeometry.VertexBuffers.push_back(std::make_shared<TKXBuffer>(std::move(data), FUsage, FPool));
    FGeometry.Strides.push_back(static_cast<uint32_t>(stride));
  }

  const auto subMeshCount = stream.ReadValue<int32_t>();
  if (subMeshCount < 0) Damaged("ungültige Anzahl Teilnetze " + std::to_string(subMeshCount));
  for (int32_t i = 0; i < subMeshCount; ++i) {
    auto sub = std::make_unique<TKXSubMesh>();
    const auto startIndex = stream.ReadValue<int32_t>();
    const auto indexCount = stream.ReadValue<int32_t>();
    const auto size = stream.ReadValue<int32_t>();
    if (size < 0 || size % 2 != 0)
      Damaged("Teilnetz " + std::to_string(i) + ": ungültige Indexdatengröße " +
              std::to_string(size));
    // size / 2 is the number of indices held: with 12 bytes, start 3 and count 3 fit, start 4 and
    // count 3 do not. The 64-bit sum keeps two large values from overflowing into an acceptable
    // one.
    if (startIndex < 0 || indexCount < 0 || int64_t{startIndex} + indexCount > size / 2)
      Damaged("Teilnetz " + std::to_string(i) + ": Indexbereich " + std::to_string(startIndex) +
              " + " + std::to_string(indexCount) + " liegt außerhalb der Indexdaten");
    std::vector<uint8_t> data = ReadBytes(stream, size);
    sub->Indices.StartIndex = startIndex;
    sub->Indices.IndexCount = indexCount;
    sub->Indices.IndexSize = 2;
    sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(data), FUsage, FPool);
    // Picking uses the whole index buffer, not just the drawn range. The values are not compared
    // with the vertex count here; RayTest checks each one before use.
    sub->CpuIndices = DecodeIndices(sub->Indices);
    sub->BoundsMin = stream.ReadValue<TVector3>();
    sub->BoundsMax = stream.ReadValue<TVector3>();
    FSubMeshes.push_back(std::move(sub));
  }
  UpdateBounds();
}

void TKXMesh::SaveToStream(TKXStream& stream) {
  // Everything that can fail is checked before the first byte is written.
  std::vector<std::vector<uint8_t>> narrowed(FSubMeshes.size());
  for (size_t i = 0; i < FSubMeshes.size(); ++i) {
    const TKXIndexGeometry& indices = FSubMeshes[i]->Indices;
    // narrowed[i] stays empty for these sub-meshes; the write loop below uses it only for buffers
    // that are not 16-bit.
    if (!indices.IndexBuffer || indices.IndexSize == 2) continue;
    const std::vector<uint32_t> values = DecodeIndices(indices);
    if (std::any_of(values.begin(), values.end(), [](uint32_t v) { return v > 0xFFFF; }))
      throw EKXException("Mesh " + GetName().Text() +
                         " hat 32-Bit-Indizes und kann nicht gespeichert werden");
    // Cutting to 16 bits loses nothing, as the test above has just shown that every value fits.
    EncodeIndices(values, false, narrowed[i]);
  }
  // The file stores byte sizes as int32, so a larger buffer could not be described by its size
  // field.
  auto checkSize = [this](size_t size) {
    if (size > size_t{std::numeric_limits<int32_t>::max()})
      throw EKXException("Mesh " + GetName().Text() + " ist zu groß zum Speichern");
  };
  for (const auto& buffer : FGeometry.VertexBuffers)
    if (buffer) checkSize(buffer->Data.size());
  for (size_t i = 0; i < FSubMeshes.size(); ++i)
    if (FSubMeshes[i]->Indices.IndexBuffer)
      checkSize(FSubMeshes[i]->Indices.IndexBuffer->Data.size());

  TKXSerializer(KXResourceType::Mesh, FileVersion).WriteHeader(stream);
  stream.WriteValue(FGeometry.StartVertex);
  stream.WriteValue(FGeometry.VertexCount);
  static const std::vector<TKXVertexElement> NoElements;
  const std::vector<TKXVertexElement>& elements =
      FGeometry.Layout ? FGeometry.Layout->Elements : NoElements;
  stream.WriteValue(static_cast<int32_t>(elements.size()));
  for (const TKXVertexElement& e : elements) stream.WriteValue(e);

  stream.WriteValue(static_cast<int32_t>(FGeometry.VertexBuffers.size()));
  for (size_t i = 0; i < FGeometry.VertexBuffers.size(); ++i) {
    const TKXBuffer* buffer = FGeometry.VertexBuffers[i].get();
    // A missing buffer is written as an empty one rather than skipped, because a buffer's position
    // in the list is its stream number.
    const size_t size = buffer ? buffer->Data.size() : 0;
    stream.WriteValue(static_cast<int32_t>(size));
    stream.WriteValue(
        static_cast<int32_t>(i < FGeometry.Strides.size() ? FGeometry.Strides[i] : 0));
    if (size > 0) stream.WriteBuffer(buffer->Data.data(), static_cast<int64_t>(size));
  }

  stream.WriteValue(static_cast<int32_t>(FSubMeshes.size()));
  for (size_t i = 0; i < FSubMeshes.size(); ++i) {
    // Materials and picking copies are not part of the file. Loading rebuilds the picking data
    // from the buffers and leaves Material null.
    const TKXSubMesh& sub = *FSubMeshes[i];
    stream.WriteValue(sub.Indices.StartIndex);
    stream.WriteValue(sub.Indices.IndexCount);
    static const std::vector<uint8_t> NoData;
    const std::vector<uint8_t>& data = !sub.Indices.IndexBuffer     ? NoData
                                       : sub.Indices.IndexSize == 2 ? sub.Indices.IndexBuffer->Data
                                                                    : narrowed[i];
    stream.WriteValue(static_cast<int32_t>(data.size()));
    if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    stream.WriteValue(sub.BoundsMin);
    stream.WriteValue(sub.BoundsMax);
  }
}

// ---- mesh operations ----------------------------------------------------------------------------

void TKXMesh::Append(IKXMesh& mesh) {
  const TKXVertexGeometry& other = *mesh.GetGeometry();
  const bool empty =
      !FGeometry.Layout && FGeometry.VertexBuffers.empty() && FGeometry.VertexCount == 0;
  if (!empty && !SameLayout(FGeometry.Layout, other.Layout))
    throw EKXException("Meshes mit verschiedenen Vertex-Layouts können nicht verbunden werden");
  // Held in 64 bits so that the sum tested below cannot overflow.
  const int64_t base = FGeometry.VertexCount;
  if (base + other.VertexCount > std::numeric_limits<int32_t>::max())
    throw EKXException("Zu viele Eckpunkte beim Verbinden von Meshes");

  // Everything is built aside first, so that a failure changes nothing and a mesh can be
  // appended to itself.
  std::vector<std::unique_ptr<TKXSubMesh>> added;
  for (int32_t j = 0; j < mesh.GetSubMeshCount(); ++j) {
    const TKXSubMesh& source = *mesh.GetSubMesh(j);
    auto sub = std::make_unique<TKXSubMesh>();
    sub->Material = source.Material;
    sub->Indices.StartIndex = source.Indices.StartIndex;
    sub->Indices.IndexCount = source.Indices.IndexCount;
    sub->BoundsMin = source.BoundsMin;
    sub->BoundsMax = source.BoundsMax;
    if (source.Indices.IndexBuffer) {
      std::vector<uint32_t> indices = DecodeIndices(source.Indices);
      // The other mesh's vertex 0 becomes vertex base, so every index moves by that amount.
      for (uint32_t& index : indices) index = Shifted(index, base);
      std::vector<uint8_t> data;
      // The shift can force wider indices: with base 65000, index 1000 becomes 66000 and the copy
      // switches to 4 bytes. StartIndex and IndexCount stay valid because they count indices, not
      // bytes.
      sub->Indices.IndexSize = EncodeIndices(indices, true, data);
      sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(data), FUsage, FPool);
    }
    sub->CpuIndices.reserve(source.CpuIndices.size());
    for (uint32_t index : source.CpuIndices) sub->CpuIndices.push_back(Shifted(index, base));
    added.push_back(std::move(sub));
  }

  std::vector<std::shared_ptr<TKXBuffer>> buffers = FGeometry.VertexBuffers;
  std::vector<uint32_t> strides = FGeometry.Strides;
  // Gives every existing buffer a stride entry, so the assignment in the loop below is in range
  // even when it fills an empty slot.
  strides.resize(std::max(strides.size(), buffers.size()));
  for (size_t i = 0; i < other.VertexBuffers.size(); ++i) {
    const std::shared_ptr<TKXBuffer>& source = other.VertexBuffers[i];
    if (i < buffers.size() && buffers[i]) {
      std::vector<uint8_t> data = buffers[i]->Data;
      if (source) data.insert(data.end(), source->Data.begin(), source->Data.end());
      // A new buffer is made instead of growing the old one, which other meshes may share. The
      // appended bytes land at vertex base only if the old data holds exactly VertexCount
      // vertices: 3 vertices of 32 bytes fill 96 bytes, so the next starts at 96.
      buffers[i] = std::make_shared<TKXBuffer>(std::move(data), FUsage, FPool);
    } else {
      if (i >= buffers.size()) {
        buffers.resize(i + 1);
        strides.resize(i + 1);
      }
      // The other mesh's buffer is shared, not copied, and keeps its own usage and pool. A later
      // Append replaces the pointer and leaves the shared bytes alone, but direct edits to Data
      // show in both meshes.
      buffers[i] = source;
      strides[i] = i < other.Strides.size() ? other.Strides[i] : 0;
    }
  }

  // The picking copy grows only while both copies cover all their vertices, so that the shifted
  // indices keep pointing at the right positions.
  const auto* otherMesh = dynamic_cast<const TKXMesh*>(&mesh);
  std::vector<TVector3> positions;
  // If this mesh had 100 vertices but no positions, new ones would land at 0 while their indices
  // start at 100. An empty mesh passes, as 0 equals 0.
  const bool extendPositions = otherMesh && std::cmp_equal(FCpuPositions.size(), base) &&
                               std::cmp_equal(otherMesh->FCpuPositions.size(), other.VertexCount);
  // Copied first because a vector must not insert a range of its own elements, which is what
  // appending a mesh to itself would do.
  if (extendPositions) positions = otherMesh->FCpuPositions;

  if (empty) FGeometry.Layout = other.Layout;
  FGeometry.VertexCount = static_cast<int32_t>(base + other.VertexCount);
  FGeometry.VertexBuffers = std::move(buffers);
  FGeometry.Strides = std::move(strides);
  FCpuPositions.insert(FCpuPositions.end(), positions.begin(), positions.end());
  for (auto& sub : added) FSubMeshes.push_back(std::move(sub));
  UpdateBounds();
}

void TKXMesh::MergeSubMeshes(const std::vector<int32_t>& indexes) {
  std::vector<bool> listed(FSubMeshes.size());
  for (int32_t index : indexes) {
    // The range tests come first so that listed is never read outside its bounds. The whole list
    // is validated before anything changes.
    if (index < 0 || index >= GetSubMeshCount() || listed[index])
      throw EInvalidArgument("Ungültige Teilnetzliste");
    listed[index] = true;
  }
  // Also guarantees that indexes[0], the target, exists below.
  if (indexes.size() < 2) return;

  // The drawn range of every listed sub-mesh, one after another; the picking copies are joined
  // whole so that picking finds exactly what it found before.
  std::vector<uint32_t> indices;
  std::vector<uint32_t> cpuIndices;
  bool anyBuffer = false;
  TKXSubMesh& target = *FSubMeshes[indexes[0]];
  TVector3 boundsMin = target.BoundsMin;
  TVector3 boundsMax = target.BoundsMax;
  for (int32_t index : indexes) {
    const TKXSubMesh& sub = *FSubMeshes[index];
    if (sub.Indices.IndexBuffer) {
      anyBuffer = true;
      const std::vector<uint32_t> all = DecodeIndices(sub.Indices);
      // Clamps the drawn range to the indices that exist: with 10 indices, start 4 and count 9
      // give first 4 and last 10, so 6 are taken.
      const size_t first = std::min<size_t>(std::max(sub.Indices.StartIndex, 0), all.size());
      const size_t last = std::min<size_t>(first + std::max(sub.Indices.IndexCount, 0), all.size());
      indices.insert(indices.end(), all.begin() + first, all.begin() + last);
    }
    cpuIndices.insert(cpuIndices.end(), sub.CpuIndices.begin(), sub.CpuIndices.end());
    boundsMin = D3DXVec3Minimize(boundsMin, sub.BoundsMin);
    boundsMax = D3DXVec3Maximize(boundsMax, sub.BoundsMax);
  }
  if (indices.size() > size_t{std::numeric_limits<int32_t>::max()})
    throw EKXException("Zu viele Indizes beim Verbinden von Teilnetzen");

  // The new buffer holds nothing but the joined drawn ranges, so drawing starts at 0.
  target.Indices.StartIndex = 0;
  target.Indices.IndexCount = static_cast<int32_t>(indices.size());
  if (anyBuffer) {
    std::vector<uint8_t> data;
    // Decoding to 32 bits lets sub-meshes with different index sizes be joined; the size is chosen
    // anew for the result.
    target.Indices.IndexSize = EncodeIndices(indices, true, data);
    target.Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(data), FUsage, FPool);
  }
  target.CpuIndices = std::move(cpuIndices);
  target.BoundsMin = boundsMin;
  target.BoundsMax = boundsMax;

  std::vector<bool> remove = std::move(listed);
  // The target was marked as listed too but must survive. The list {2, 0} on four sub-meshes
  // removes only 0, and the merged one moves from index 2 to 1.
  remove[indexes[0]] = false;
  size_t kept = 0;
  // Closes the gaps in place, keeping the order. kept never passes i, so no sub-mesh is
  // overwritten before it has been moved. The union of all boxes is unchanged, so the mesh bounds
  // need no update.
  for (size_t i = 0; i < FSubMeshes.size(); ++i)
    if (!remove[i]) FSubMeshes[kept++] = std::move(FSubMeshes[i]);
  FSubMeshes.resize(kept);
}

void TKXMesh::MergeByMaterial() {
  // Material pointers are compared, and sub-meshes without a material form one group. Only entries
  // after i are removed, so i stays valid while the count shrinks: materials A, B, A, B become A,
  // B, B at i = 0 and A, B at i = 1.
  for (int32_t i = 0; i < GetSubMeshCount(); ++i) {
    std::vector<int32_t> group{i};
    for (int32_t j = i + 1; j < GetSubMeshCount(); ++j)
      if (FSubMeshes[j]->Material.get() == FSubMeshes[i]->Material.get()) group.push_back(j);
    if (group.size() > 1) MergeSubMeshes(group);
  }
}

std::shared_ptr<IKXMesh> TKXMesh::Clone(int32_t usage, int32_t pool) {
  auto clone = std::make_shared<TKXMesh>(Factory(), GetName(), true);
  clone->FUsage = usage;
  clone->FPool = pool;
  auto copy = [&](const std::shared_ptr<TKXBuffer>& buffer) {
    // The new buffer starts without a graphics handle, so it never shares one with the source.
    // Null entries stay null to keep the stream numbering.
    return buffer ? std::make_shared<TKXBuffer>(buffer->Data, usage, pool) : nullptr;
  };
  TKXVertexGeometry& geometry = clone->FGeometry;
  geometry.StartVertex = FGeometry.StartVertex;
  geometry.VertexCount = FGeometry.VertexCount;
  // The layout can be shared because its members are const.
  geometry.Layout = FGeometry.Layout;
  geometry.Strides = FGeometry.Strides;
  for (const auto& buffer : FGeometry.VertexBuffers) geometry.VertexBuffers.push_back(copy(buffer));
  for (const auto& source : FSubMeshes) {
    TKXSubMesh* sub = clone->AddSubMesh();
    sub->Material = source->Material;
    sub->Indices.StartIndex = source->Indices.StartIndex;
    sub->Indices.IndexCount = source->Indices.IndexCount;
    sub->Indices.IndexSize = source->Indices.IndexSize;
    sub->Indices.IndexBuffer = copy(source->Indices.IndexBuffer);
    sub->BoundsMin = source->BoundsMin;
    sub->BoundsMax = source->BoundsMax;
  }
  clone->FBoundsMin = FBoundsMin;
  clone->FBoundsMax = FBoundsMax;
  return clone;
}

bool TKXMesh::RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                      TVector3& point, bool cull) const {
  bool found = false;
  float nearest = 0;
  const size_t count = FCpuPositions.size();
  for (const auto& sub : FSubMeshes) {
    const std::vector<uint32_t>& indices = sub->CpuIndices;
    // Stops before an incomplete last triple: 8 indices give two triangles. Writing the test as t
    // + 2 < size avoids the unsigned wrap that size - 2 would have on short lists.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
      // Indices outside the copy (a damaged or half-built mesh) are skipped, never read.
      if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count) continue;
      const TVector3& a = FCpuPositions[indices[t]];
      const TVector3& b = FCpuPositions[indices[t + 1]];
      const TVector3& c = FCpuPositions[indices[t + 2]];
      const std::optional<TRayHit> hit = RayTriangleIntersect(origin, direction, a, b, c, cull);
      // The value of nearest counts only once found is set. Distances are comparable because every
      // test uses the same direction, whatever its length.
      if (!hit || (found && hit->Dist >= nearest)) continue;
      found = true;
      nearest = hit->Dist;
      point = hit->Point;
      // The normal follows the winding and is not turned towards the origin, so without culling it
      // may point along the ray. On a miss, normal and point keep the caller's values.
      normal = D3DXVec3Normalize(Cross(b - a, c - a));
    }
  }
  return found;
}

TKXSubMesh* TKXMesh::AddSubMesh() {
  // Each sub-mesh has its own allocation, so its address survives growth of the list. The mesh
  // bounds do not follow by themselves; call UpdateBounds once the new sub-mesh has its box.
  FSubMeshes.push_back(std::make_unique<TKXSubMesh>());
  return FSubMeshes.back().get();
}

bool TKXMesh::RemoveSubMesh(TKXSubMesh* subMesh) {
  const auto it = std::find_if(FSubMeshes.begin(), FSubMeshes.end(),
                               [&](const auto& sub) { return sub.get() == subMesh; });
  if (it == FSubMeshes.end()) return false;
  // Removing B from A, B, C, D leaves A, D, C, so indexes held by callers may now mean another
  // sub-mesh. The mesh bounds stay as they were until UpdateBounds runs.
  std::iter_swap(it, FSubMeshes.end() - 1);
  FSubMeshes.pop_back();
  return true;
}

// ---- factory ------------------------------------------------------------------------------------

TKXMeshFactory::TKXMeshFactory(TKXResourceManager* manager, TKXVertexLayoutFactory* layouts)
    : TKXResourceFactory(manager),
      FOwnLayouts(layouts ? nullptr : std::make_unique<TKXVertexLayoutFactory>()),
      FLayouts(layouts ? layouts : FOwnLayouts.get()) {}

TGUID TKXMeshFactory::GetTypeId() const {
  return KXResourceType::Mesh;
}

std::shared_ptr<IKXResource> TKXMeshFactory::CreateResource(const TKXHashString& name,
                                                            bool manual) {
  // Passing this factory on is what lets TKXMesh::GetLayout reach the shared layouts.
  return std::make_shared<TKXMesh>(this, name, manual);
}
