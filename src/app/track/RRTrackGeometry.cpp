// Track geometries, effects and primitives.
#include "track/RRTrackGeometry.h"
#include "track/RRTrackServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXEffect.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXModelSerializer.h"
#include "KXNode.h"
#include "KXResource.h"
#include "KXStream.h"
#include "KXTexture.h"
#include "core/RREntityManager.h"
#include "track/RRTrack.h"
#include "track/RRTrackRoute.h"

namespace {

// Builds everything a track route is drawn with. MakeTrackGeometry turns a mesh of one segment
// into buffers holding 64 numbered copies, and TRRTrackEffect loads an effect with its material
// and looks up its parameter handles. BuildTrackPrimitives cuts the shape of a route into
// primitives. Before such a primitive is drawn, Choose has to succeed, because it picks the
// effect, the geometry and the index count; SetEffectParameters then passes on the values that
// differ per primitive. LoadTrackModel stands apart and hangs a model file under a track.
constexpr int32_t SegmentVertexSize = 32;

// The effect file of each kind, and the name its resource goes by.
struct TEffectFile {
  TRRTrackEffectKind Kind;
  const char* ClassName;
  const char* Path;
};
// The kinds are not consecutive numbers (0, 2, 3, 5), so an entry is found by comparing Kind and
// not by using the kind as an index.
constexpr TEffectFile EffectFiles[] = {
    {teLinear, "TRRLinearEffect", "Game:\\Effekte\\Gleise\\Linear\\Linear.fx"},
    {teLinearLow, "TRRLinearLowEffect", "Game:\\Effekte\\Gleise\\Linear\\LinearLow.fx"},
    {teCurve, "TRRCurveEffect", "Game:\\Effekte\\Gleise\\Curve\\Curve.fx"},
    {teFlexible, "TRRFlexibleEffect", "Game:\\Effekte\\Gleise\\Flexible\\Flexible.fx"},
};

// Reads the effect text from its file while the resource goes by the class name.
class TFileLoader : public IKXDataLoader {
 public:
  TFileLoader(TKXResourceManager& resources, std::string path)
      : FResources(resources), FPath(std::move(path)) {}
  std::unique_ptr<TKXStream> GetStream() override {
    // The file system is asked for only when the text is read, so a loader can be made before the
    // manager has one.
    if (!FResources.FileSystem) throw EKXException("Kein Dateisystem für " + FPath);
    return FResources.FileSystem->LoadFile(FPath);
  }
  std::string SourceName() const override { return FPath; }

 private:
  // Held by reference, so the manager has to outlive the loader, which is handed over as a shared
  // pointer.
  TKXResourceManager& FResources;
  std::string FPath;
};

std::shared_ptr<TKXMesh> LoadSegmentMesh(std::string_view path, TKXResourceManager& resources,
                                         bool readable) {
  auto mesh = resources.Get<TKXMesh>(KXResourceType::Mesh, std::string(path));
  if (!mesh) throw EKXException("Keine Netze für " + std::string(path));
  // The copies are built from the mesh's bytes, so they are kept readable.
  if (readable) {
    mesh->SetUsage(0);
    mesh->SetPool(2);
  }
  mesh->Load();
  // After this check callers may use sub mesh 0 and vertex buffer 0 without asking again.
  if (mesh->GetSubMeshCount() == 0 || mesh->GetGeometry()->VertexBuffers.empty())
    throw EKXException("Gleissegment " + std::string(path) + " ist leer");
  return mesh;
}

}  // namespace

// Both bed kinds read the same bed mesh. They differ in what is made of it: tgBed gets the 64
// copies, tgBedLow keeps the single segment.
std::unique_ptr<TRRTrackGeometry> MakeTrackGeometry(TRRTrackGeometryKind kind,
                                                    TKXResourceManager& resources) {
  const std::string_view path =
      kind == tgNoBed ? RRTrackContent::TrackMesh : RRTrackContent::BedMesh;
  std::shared_ptr<TKXMesh> mesh = LoadSegmentMesh(path, resources, kind != tgBedLow);
  auto geometry = std::make_unique<TRRTrackGeometry>();
  TKXVertexGeometry& source = *mesh->GetGeometry();
  TKXSubMesh& sub = *mesh->GetSubMesh(0);
  geometry->BoundsMin = mesh->GetBoundsMin();
  geometry->BoundsMax = mesh->GetBoundsMax();
  // The low bed takes over the mesh's own buffers and skips the contract checks below, since
  // nothing is copied or renumbered.
  if (kind == tgBedLow) {
    geometry->Vertices = source;
    geometry->Indices = sub.Indices;
    geometry->SegmentIndexCount = sub.Indices.IndexCount;
    return geometry;
  }
  const TKXBuffer& vertices = *source.VertexBuffers[0];
  const int32_t vertexCount = source.VertexCount;
  // The 65536 limit comes from the 16-bit indices: 1024 vertices times 64 copies give a highest
  // index of 65535, which still fits, while 1025 vertices would need 65600 numbers.
  if (source.Strides.empty() || source.Strides[0] != SegmentVertexSize ||
      sub.Indices.IndexSize != 2 || !sub.Indices.IndexBuffer || vertexCount <= 0 ||
      vertexCount * TrackSegmentCopies > 65536 ||
      vertices.Data.size() < static_cast<size_t>(vertexCount) * SegmentVertexSize)
    throw EKXException("Gleissegment " + std::string(path) +
                       " passt nicht (32-Byte-Ecken, 16-Bit-Indizes, höchstens 1024 Ecken)");
  const int32_t indexCount = sub.Indices.IndexCount;
  const auto& indexData = sub.Indices.IndexBuffer->Data;
  // The sub mesh may start inside a larger index buffer, so its start counts too: 300 indices from
  // index 10 on need 620 bytes.
  if (indexData.size() < static_cast<size_t>(sub.Indices.StartIndex + indexCount) * 2)
    throw EKXException("Gleissegment " + std::string(path) + " hat zu wenige Indizes");

  // Copy k carries k in the fourth float of every vertex; the vertex program places it k
  // segments along the route.
  std::vector<uint8_t> copies(static_cast<size_t>(vertexCount) * TrackSegmentCopies *
                              SegmentVertexSize);
  std::vector<uint8_t> indices(static_cast<size_t>(indexCount) * TrackSegmentCopies * 2);
  for (int32_t k = 0; k < TrackSegmentCopies; ++k) {
    uint8_t* out = copies.data() + static_cast<size_t>(k) * vertexCount * SegmentVertexSize;
    std::memcpy(out, vertices.Data.data(), static_cast<size_t>(vertexCount) * SegmentVertexSize);
    for (int32_t v = 0; v < vertexCount; ++v) {
      float segment;
      // The number is added to what the mesh already holds there, so 0.25 becomes 3.25 in copy 3.
      // It goes through memcpy because the buffer is plain bytes.
      std::memcpy(&segment, out + v * SegmentVertexSize + 12, 4);
      segment += static_cast<float>(k);
      std::memcpy(out + v * SegmentVertexSize + 12, &segment, 4);
    }
    for (int32_t i = 0; i < indexCount; ++i) {
      uint16_t index;
      // Reading from StartIndex on means the new buffer begins with the sub mesh's first index.
      std::memcpy(&index, indexData.data() + (sub.Indices.StartIndex + i) * 2, 2);
      // Each copy points at its own block of vertices: with 100 vertices, index 5 becomes 205 in
      // copy 2. For mesh indices below vertexCount the limit checked above keeps the sum within 16
      // bits.
      index = static_cast<uint16_t>(index + k * vertexCount);
      // The copies lie one after another in segment order. Drawing the first n times
      // SegmentIndexCount indices therefore draws exactly segments 0 to n - 1, which Choose relies
      // on.
      std::memcpy(indices.data() + (static_cast<size_t>(k) * indexCount + i) * 2, &index, 2);
    }
  }
  geometry->Vertices.Layout = source.Layout;
  geometry->Vertices.StartVertex = 0;
  geometry->Vertices.VertexCount = vertexCount * TrackSegmentCopies;
  geometry->Vertices.VertexBuffers.push_back(std::make_shared<TKXBuffer>(std::move(copies), 8, 1));
  geometry->Vertices.Strides.push_back(SegmentVertexSize);
  geometry->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(indices), 8, 1);
  geometry->Indices.IndexCount = indexCount * TrackSegmentCopies;
  geometry->Indices.IndexSize = 2;
  geometry->SegmentIndexCount = indexCount;
  return geometry;
}

// --- effects

TRRTrackEffect::TRRTrackEffect(TRRTrackEffectKind kind, TKXResourceManager& resources)
    : Kind(kind) {
  const TEffectFile* file = nullptr;
  for (const TEffectFile& f : EffectFiles)
    if (f.Kind == kind) file = &f;
  if (!file) throw EInvalidArgument("Unbekannte Gleiseffektart");
  Effect = resources.Get<TKXEffect>(KXResourceType::Effect, file->ClassName);
  if (!Effect) throw EKXException("Keine Effekte für " + std::string(file->ClassName));
  // The resource goes by a class name that says nothing about its file, so an effect not yet
  // loaded needs the loader before Load is called.
  if (Effect->IsNotLoaded())
    Effect->SetLoader(std::make_shared<TFileLoader>(resources, file->Path));
  Effect->Load();
  if (!Effect->IsLoaded())
    throw EKXException("Effekt " + std::string(file->Path) + " nicht geladen");
  Material = resources.Get<TKXMaterial>(KXResourceType::Material, file->ClassName, true, true);
  // The effect is set before the material loads, and the loops below need the material's
  // parameters to match those of the effect.
  Material->SetEffect(Effect);
  Material->Load();
  // An effect without a DiffuseMap texture parameter is accepted and simply gets no texture.
  if (auto* texture =
          dynamic_cast<TKXEffectTextureSource*>(Material->FindParameter("DiffuseMap"))) {
    texture->Texture =
        resources.Get<IKXTexture>(KXResourceType::Texture, std::string(RRTrackContent::Texture));
    if (texture->Texture) texture->Texture->Load();
  }
  // The material's own values start at zero; the effect's declared defaults are the right ones.
  for (int32_t i = 0; i < Material->GetParameterCount(); ++i) {
    // Parameters are paired by index. The size test guards the copy, and textures are left out so
    // that the DiffuseMap bound above stays in place.
    TKXEffectParameterSource* mine = Material->GetParameter(i);
    const TKXEffectParameterSource* declared = Effect->GetParameter(i);
    if (mine->DataSize() == declared->DataSize() && !dynamic_cast<TKXEffectTextureSource*>(mine))
      mine->Data = declared->Data;
  }
  // The handles are looked up once here. The setters treat a negative handle as a parameter this
  // effect does not have.
  DepthBias = Effect->HandleOf("DepthBias");
  SpecialColor = Effect->HandleOf("SpecialColor");
  Length = Effect->HandleOf("Length");
  SegmentCount = Effect->HandleOf("SegmentCount");
  SegmentSize = Effect->HandleOf("SegmentSize");
  Angle = Effect->HandleOf("Angle");
  Radius = Effect->HandleOf("Radius");
  SegmentInfo = Effect->HandleOf("SegmentInfo");
  FDefault = Effect->GetValidTechnique();
  FCAD = Effect->FindTechnique("CAD");
}

TRRTrackEffect::~TRRTrackEffect() = default;

// The condition reads as (drawingMode && FCAD), so an effect without a CAD technique falls back to
// the default one in drawing mode too.
TKXEffectTechnique* TRRTrackEffect::TechniqueFor(bool drawingMode) const {
  return drawingMode && FCAD ? FCAD : FDefault;
}

// A negative handle does nothing, so callers can set a value without knowing whether the effect
// declares it.
void TRRTrackEffect::SetSingle(TKXEffect& effect, int32_t handle, float value) const {
  if (handle >= 0) effect.SetValue(handle, reinterpret_cast<const uint8_t*>(&value), 4);
}

void TRRTrackEffect::SetCommon(TKXEffect& effect, float depthBias, const TVector4& colour) const {
  SetSingle(effect, DepthBias, depthBias);
  if (SpecialColor >= 0)
    effect.SetValue(SpecialColor, reinterpret_cast<const uint8_t*>(&colour), 16);
}

// --- primitives

TRRTrackPrimitive::TRRTrackPrimitive(TRRTrackRoute& route, const TMatrix& startMatrix,
                                     int32_t segmentCount, float segmentSize)
    : Route(route),
      StartMatrix(startMatrix),
      SegmentCount(segmentCount),
      SegmentSize(segmentSize) {}

// Returns before the effect, material and geometry are touched if either part is missing, so only
// EffectKind has changed by then.
bool TRRTrackPrimitive::Choose(IRRTrackDrawing& drawing) {
  const bool bed = Route.Track.HasBed;
  EffectKind = EffectFor(bed);
  const TRRTrackGeometryKind geometryKind = GeometryFor(bed);
  TRRTrackEffect* effect = drawing.TrackEffect(EffectKind);
  TRRTrackGeometry* geometry = drawing.TrackGeometry(geometryKind);
  if (!effect || !geometry) return false;
  FEffect = effect;
  Material = effect->Material;
  // The technique is set on the material held by the effect, which other primitives of the same
  // kind use as well.
  effect->Material->SetTechnique(effect->TechniqueFor(drawing.DrawingMode()));
  VertexGeometry = &geometry->Vertices;
  // A copy of the index description, so that this primitive's count does not change the shared
  // geometry.
  OwnIndices = geometry->Indices;
  // With 300 indices per segment, 10 segments draw 3000 of the 19200 indices. The low bed draws
  // its one segment whole and is given the full length as a parameter instead.
  OwnIndices.IndexCount = geometryKind == tgBedLow ? geometry->Indices.IndexCount
                                                   : geometry->SegmentIndexCount * SegmentCount;
  // Points into this object, so a primitive must not be moved or copied after this; the route
  // holds it by pointer.
  IndexGeometry = &OwnIndices;
  return true;
}

void TRRTrackPrimitive::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  // Start matrix first, then track: the segment is scaled and placed along the route before the
  // track carries it into the world. It is computed on each call, so a moved track needs no
  // rebuilding.
  WorldMatrix = D3DXMatrixMultiply(StartMatrix, Route.Track.WorldMatrix);
  matrices = &WorldMatrix;
  count = 1;
}

void TRRTrackPrimitive::SetEffectParameters(TKXEffect& effect) {
  // FEffect stays null until Choose has succeeded once.
  if (!FEffect) return;
  FEffect->SetCommon(effect, Route.DepthBias, Route.Colour);
  SetOwnParameters(effect);
}

void TRRLinearTrackPrimitive::SetOwnParameters(TKXEffect& effect) {
  // The low effect gets the length of the whole primitive, 10 segments of 2.5 giving 25. The other
  // one gets the length of one segment, as each copy already knows its number.
  if (EffectKind == teLinearLow) {
    FEffect->SetSingle(effect, FEffect->Length, static_cast<float>(SegmentCount) * SegmentSize);
    FEffect->SetSingle(effect, FEffect->SegmentCount, static_cast<float>(SegmentCount));
  } else {
    FEffect->SetSingle(effect, FEffect->Length, SegmentSize);
  }
}

TRRCurvedTrackPrimitive::TRRCurvedTrackPrimitive(TRRTrackRoute& route, const TMatrix& startMatrix,
                                                 int32_t segmentCount, float segmentSize,
                                                 float radius, float angle)
    : TRRTrackPrimitive(route, startMatrix, segmentCount, segmentSize),
      Radius(radius),
      Angle(angle) {}

void TRRCurvedTrackPrimitive::SetOwnParameters(TKXEffect& effect) {
  FEffect->SetSingle(effect, FEffect->SegmentSize, SegmentSize);
  // Length covers this primitive only, while Angle and Radius are those of the route's whole arc.
  FEffect->SetSingle(effect, FEffect->Length, static_cast<float>(SegmentCount) * SegmentSize);
  FEffect->SetSingle(effect, FEffect->Angle, Angle);
  FEffect->SetSingle(effect, FEffect->Radius, Radius);
}

TRRFreeFormTrackPrimitive::TRRFreeFormTrackPrimitive(TRRTrackRoute& route,
                                                     const TMatrix& startMatrix,
                                                     int32_t segmentCount, int32_t firstPoint,
                                                     float gaugeScale)
    : TRRTrackPrimitive(route, startMatrix, segmentCount, gaugeScale),
      FirstPoint(firstPoint),
      GaugeScale(gaugeScale) {}

void TRRFreeFormTrackPrimitive::SetOwnParameters(TKXEffect& effect) {
  std::array<float, 64 * 4> info{};
  // A run of n segments has n + 1 points, so the 64 entries hold at most 63 segments.
  const int32_t count = std::min<int32_t>(SegmentCount + 1, 64);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t point = FirstPoint + i;
    // The points are read from the route at drawing time; entries past its end stay zero.
    if (point >= static_cast<int32_t>(Route.FlexPoints.size())) break;
    const TFlexPoint& p = Route.FlexPoints[point];
    info[i * 4 + 0] = p.Sine;
    info[i * 4 + 1] = p.Cosine;
    info[i * 4 + 2] = p.X;
    info[i * 4 + 3] = p.Z;
  }
  if (FEffect->SegmentInfo >= 0)
    effect.SetValue(FEffect->SegmentInfo, reinterpret_cast<const uint8_t*>(info.data()),
                    static_cast<int32_t>(info.size() * 4));
  FEffect->SetSingle(effect, FEffect->SegmentSize, GaugeScale);
}

// --- building

namespace {

// Cuts the part [start, start + length] into segments and those into primitives of at most 64.
template <class TMake>
void AddPart(TRRTrackRoute& route, float start, float length, const TMake& make) {
  // The route decides how many segments a length gets; with none the part is left out, which also
  // avoids dividing by zero.
  const int32_t n = route.SegmentCount(length);
  if (n == 0) return;
  // The segments are stretched or squeezed to fill the part exactly: a length of 10 in 4 segments
  // gives 2.5 each.
  const float step = length / static_cast<float>(n);
  // 150 segments become primitives of 64, 64 and 22, starting at 0, 64 and 128 steps.
  for (int32_t emitted = 0; emitted < n; emitted += TrackSegmentCopies) {
    const int32_t count = std::min(TrackSegmentCopies, n - emitted);
    make(start + static_cast<float>(emitted) * step, count, step);
  }
}

}  // namespace

void BuildTrackPrimitives(TRRTrackRoute& route) {
  route.Primitives.clear();
  const float g = route.GaugeScale;
  const TMatrix scale = D3DXMatrixScaling(g, g, g);
  if (route.Kind == TRRTrackRoute::rkFlexible) {
    // With no points or just one this is -1 or 0, and no primitive is made.
    const int32_t segments = static_cast<int32_t>(route.FlexPoints.size()) - 1;
    // Neighbouring primitives share a point, so no gap opens: 100 segments give 63 from point 0
    // and 37 from point 63.
    for (int32_t first = 0; first < segments; first += TrackSegmentCopies - 1) {
      const int32_t count = std::min(TrackSegmentCopies - 1, segments - first);
      route.Primitives.push_back(
          std::make_unique<TRRFreeFormTrackPrimitive>(route, scale, count, first, g));
    }
    route.Dirty = false;
    return;
  }
  // The start matrix scales by g, so the step is divided by g to reach the effect in mesh units.
  auto linear = [&](float start, int32_t count, float step) {
    route.Primitives.push_back(std::make_unique<TRRLinearTrackPrimitive>(
        route, D3DXMatrixMultiply(scale, route.FrameAt(start)), count, step / g));
  };
  // Only the first straight can have a hidden span. It is drawn up to HiddenStart, at most to L1,
  // and again from HiddenEnd on.
  if (route.HiddenEnd > route.HiddenStart) {
    AddPart(route, 0, std::min(route.HiddenStart, route.L1), linear);
    AddPart(route, route.HiddenEnd, route.L1 - route.HiddenEnd, linear);
  } else {
    AddPart(route, 0, route.L1, linear);
  }
  // Arc length is angle in radians times radius: 0.5 times 20 gives 10.
  const float arc = route.Angle * route.Radius;
  if (arc > 0)
    AddPart(route, route.L1, arc, [&](float start, int32_t count, float step) {
      route.Primitives.push_back(std::make_unique<TRRCurvedTrackPrimitive>(
          route, D3DXMatrixMultiply(scale, route.FrameAt(start)), count, step / g, route.Radius / g,
          route.Angle));
    });
  // The second straight starts where the arc ends, or directly at L1 if there is no arc.
  AddPart(route, route.L1 + std::max(arc, 0.0f), route.L2, linear);
  route.Dirty = false;
}

TKXSceneNode* LoadTrackModel(TRRTrack& track, std::string_view path) {
  TRREntityManager* manager = track.Manager;
  TKXResourceManager* resources = manager ? manager->ContentResources() : nullptr;
  if (!resources) return nullptr;
  TRRTrackServices& services = TRRTrackServices::Of(*manager);
  // A model that failed once is not tried again, so a missing file costs one attempt and not one
  // per track.
  if (services.MissingTrackModels.contains(path)) return nullptr;
  // The node is named after the file without folder and extension: "Gleise\\Stop.x" gives "Stop".
  const size_t slash = path.find_last_of("\\/");
  std::string name(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  auto* node = new TKXSceneNode(name, &track);
  try {
    TKXModelSerializer serializer(resources);
    serializer.Load(std::string(path), node);
    return node;
  } catch (const std::exception& e) {
    // The node was attached to the track before reading, so it is removed again on failure and no
    // half-read model remains.
    delete node;
    services.MissingTrackModels.emplace(path);
    // Holds the latest failure only; the set above keeps all failed paths.
    services.TrackContentError = std::string(path) + ": " + e.what();
    return nullptr;
  }
}
