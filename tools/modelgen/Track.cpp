// modelgen: the track's look. The two segment meshes that the track effects replicate and bend
// along every route, the buffer stops and the turntable. Sizes in H0 cm; the program scales all
// of them by the track width.
//
// One segment is one mesh unit long (z 0..1) and carries one sleeper. Heights, the same in both
// segments so that vehicles stand on the rails with or without bed: ballast 0..0.40, sleepers up
// to 0.50, rail foot 0.50, rail head 0.65..0.71 (2.1 mm rail). The rails' inner edges are
// 1.65 apart (16.5 mm gauge).
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "KXHashString.h"
#include "KXMesh.h"
#include "KXStream.h"
#include "MeshBuilder.h"
#include "ModelPackage.h"
#include "Models.h"

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Heights and half widths of the profile.
constexpr float BALLAST_TOP = 0.40f, BALLAST_FOOT = 2.3f, BALLAST_CROWN = 1.75f;
constexpr float SLEEPER_TOP = 0.50f, SLEEPER_HALF = 1.45f;
constexpr float RAIL_FOOT_TOP = 0.53f, RAIL_WEB_TOP = 0.65f, RAIL_TOP = 0.71f;
constexpr float GAUGE_HALF = 0.825f;
// One sleeper per segment, 26 cm of the real thing wide.
constexpr float SLEEPER_FROM = 0.35f, SLEEPER_TO = 0.65f;

// Columns of DefaultTrack.dds, across u; v runs along the track, once per segment.
struct TColumn {
  float U0, U1;
};
constexpr TColumn BALLAST{0.01f, 0.49f}, SLEEPERS{0.51f, 0.74f}, RAIL_SIDE{0.76f, 0.865f},
    RAIL_HEAD{0.885f, 0.99f};

// The segment's triangles in the track effects' vertex form.
class TSegment {
 public:
  // A flat quad with corners in order around it, facing `normal`. u runs across the column from
  // the first edge (a, d) to the second (b, c); v is the corner's z, so that the texture runs
  // along the track.
  void Quad(const TVector3& a, const TVector3& b, const TVector3& c, const TVector3& d,
            const TVector3& normal, const TColumn& column) {
    const TVector3 n = Normalized(normal);
    const uint32_t base = static_cast<uint32_t>(FVertices.size());
    const TVector3 corners[4] = {a, b, c, d};
    const float us[4] = {column.U0, column.U1, column.U1, column.U0};
    for (int i = 0; i < 4; ++i) FVertices.push_back({corners[i], n, {us[i], corners[i].z}});
    // Clockwise seen from the side the normal faces, as Direct3D culls.
    const bool clockwise = Dot(Cross(b - a, c - a), n) > 0;
    for (uint32_t i : clockwise ? std::array<uint32_t, 6>{0, 1, 2, 0, 2, 3}
                                : std::array<uint32_t, 6>{0, 2, 1, 0, 3, 2})
      FIndices.push_back(base + i);
  }
  // An axis-aligned block from min to max; bottom left out (it lies on something), the ends at
  // z = 0 and z = 1 left out when open is set (neighbouring segments continue it).
  void Block(const TVector3& min, const TVector3& max, const TColumn& top, const TColumn& sides,
             bool open) {
    const float x0 = min.x, x1 = max.x, y0 = min.y, y1 = max.y, z0 = min.z, z1 = max.z;
    Quad({x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, 1, 0}, top);
    Quad({x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {-1, 0, 0}, sides);
    Quad({x1, y1, z0}, {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {1, 0, 0}, sides);
    if (open) return;
    Quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, -1}, sides);
    Quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1}, sides);
  }
  // A rail with its real profile: foot, web and head, centred on x.
  void Rail(float x) {
    Block({x - 0.10f, SLEEPER_TOP, 0}, {x + 0.10f, RAIL_FOOT_TOP, 1}, RAIL_SIDE, RAIL_SIDE, true);
    Block({x - 0.02f, RAIL_FOOT_TOP, 0}, {x + 0.02f, RAIL_WEB_TOP, 1}, RAIL_SIDE, RAIL_SIDE, true);
    Block({x - 0.04f, RAIL_WEB_TOP, 0}, {x + 0.04f, RAIL_TOP, 1}, RAIL_HEAD, RAIL_SIDE, true);
  }
  void Rails() {
    for (float side : {-1.0f, 1.0f}) Rail(side * (GAUGE_HALF + 0.04f));
  }

  // The .kxmesh file: one sub-mesh, 32-byte vertices (position with w = 0 for the copy number,
  // packed normal, texture coordinates) and 16-bit indices.
  std::vector<uint8_t> Write(const std::string& name) const {
    auto mesh = std::make_shared<TKXMesh>(nullptr, TKXHashString(name), true);
    TKXVertexLayoutDecl decl;
    decl.AddElement(0, dtFloat4, duPosition, 0);
    decl.AddElement(0, dtShort4N, duNormal, 0);
    decl.AddElement(0, dtFloat2, duTexCoord, 0);
    TKXVertexGeometry& geometry = *mesh->GetGeometry();
    geometry.Layout = mesh->GetLayout(decl);
    std::vector<uint8_t> bytes;
    TVector3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
    for (const TVertex& v : FVertices) {
      const float position[4] = {v.Position.x, v.Position.y, v.Position.z, 0};
      const int16_t normal[4] = {Pack(v.Normal.x), Pack(v.Normal.y), Pack(v.Normal.z), 0};
      const float uv[2] = {v.TexCoord.x, v.TexCoord.y};
      Append(bytes, position, 16);
      Append(bytes, normal, 8);
      Append(bytes, uv, 8);
      low = D3DXVec3Minimize(low, v.Position);
      high = D3DXVec3Maximize(high, v.Position);
    }
    geometry.VertexBuffers.push_back(std::make_shared<TKXBuffer>(std::move(bytes), 8, 1));
    geometry.Strides.push_back(32);
    geometry.VertexCount = static_cast<int32_t>(FVertices.size());
    TKXSubMesh* sub = mesh->AddSubMesh();
    std::vector<uint8_t> indexBytes;
    for (uint32_t i : FIndices) {
      const auto index = static_cast<uint16_t>(i);
      Append(indexBytes, &index, 2);
    }
    sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(indexBytes), 8, 1);
    sub->Indices.IndexCount = static_cast<int32_t>(FIndices.size());
    sub->BoundsMin = low;
    sub->BoundsMax = high;
    mesh->UpdateBounds();
    TKXMemoryStream out;
    mesh->SaveToStream(out);
    return out.TakeData();
  }
  size_t VertexCount() const { return FVertices.size(); }

 private:
  static int16_t Pack(float value) {
    return static_cast<int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, value)) * 32767));
  }
  static void Append(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
  }

  std::vector<TVertex> FVertices;
  std::vector<uint32_t> FIndices;
};

// 64 copies of a segment must stay within 16-bit indices.
std::vector<uint8_t> Checked(const TSegment& segment, const std::string& name) {
  if (segment.VertexCount() > 1024)
    throw std::length_error(name + ": mehr als 1024 Eckpunkte je Gleissegment");
  return segment.Write(name);
}

}  // namespace

TContent TrackMesh(const std::string& path) {
  // Without bed the sleepers stand on the ground and carry the rails at the same height as on
  // the bed.
  TSegment segment;
  segment.Block({-SLEEPER_HALF, 0, SLEEPER_FROM}, {SLEEPER_HALF, SLEEPER_TOP, SLEEPER_TO}, SLEEPERS,
                SLEEPERS, false);
  segment.Rails();
  return Checked(segment, path);
}

TContent TrackBedMesh(const std::string& path) {
  // The ballast bed with its sloped flanks and closed ends (seen where a piece ends), the
  // sleeper layer on it (its texture shows the sleeper between ballast), and the rails. Every
  // part runs the whole segment, so the segment can also be stretched over a whole straight.
  TSegment segment;
  for (float z : {0.0f, 1.0f}) {
    const TVector3 n{0, 0, z == 0 ? -1.0f : 1.0f};
    segment.Quad({-BALLAST_FOOT, 0, z}, {BALLAST_FOOT, 0, z}, {BALLAST_CROWN, BALLAST_TOP, z},
                 {-BALLAST_CROWN, BALLAST_TOP, z}, n, BALLAST);
  }
  segment.Quad({-BALLAST_CROWN, BALLAST_TOP, 0}, {BALLAST_CROWN, BALLAST_TOP, 0},
               {BALLAST_CROWN, BALLAST_TOP, 1}, {-BALLAST_CROWN, BALLAST_TOP, 1}, {0, 1, 0},
               BALLAST);
  const float rise = BALLAST_FOOT - BALLAST_CROWN;
  segment.Quad({-BALLAST_FOOT, 0, 0}, {-BALLAST_CROWN, BALLAST_TOP, 0},
               {-BALLAST_CROWN, BALLAST_TOP, 1}, {-BALLAST_FOOT, 0, 1}, {-BALLAST_TOP, rise, 0},
               BALLAST);
  segment.Quad({BALLAST_CROWN, BALLAST_TOP, 0}, {BALLAST_FOOT, 0, 0}, {BALLAST_FOOT, 0, 1},
               {BALLAST_CROWN, BALLAST_TOP, 1}, {BALLAST_TOP, rise, 0}, BALLAST);
  segment.Block({-SLEEPER_HALF, BALLAST_TOP, 0}, {SLEEPER_HALF, SLEEPER_TOP, 1}, SLEEPERS, SLEEPERS,
                false);
  segment.Rails();
  return Checked(segment, path);
}

// ---------------------------------------------------------------------------------------------
// Buffer stops: the closed end of the piece is its origin, the track runs towards +z. A beam
// with two buffers at buffer height over the rail top faces the arriving train; two bent-rail
// struts carry it back to the rails.

namespace {

void BufferStop(TModelPackage& model, TMeshBuilder& mesh) {
  const std::string steel = model.Material("Schiene", {0.28f, 0.22f, 0.18f});
  const std::string beam = model.Material("Bohle", {0.78f, 0.12f, 0.1f});
  const std::string stripe = model.Material("Warnstreifen", {0.92f, 0.92f, 0.9f});
  const std::string buffer = model.Material("Puffer", {0.2f, 0.2f, 0.2f});
  const std::string plate = model.Material("Pufferteller", {0.72f, 0.72f, 0.7f});
  const float top = RAIL_TOP;
  // The beam: 3.2 wide, at 0.95..1.55 over the rail top, its face at z = 0.45.
  mesh.Box(beam, {-1.6f, top + 0.95f, 0.2f}, {1.6f, top + 1.55f, 0.45f});
  for (float x : {-1.1f, -0.2f, 0.7f})
    mesh.Panel(stripe, {x + 0.2f, top + 1.25f, 0.45f}, {0.18f, 0, 0}, {0, 0.3f, 0}, {0, 0, 1},
               0.01f);
  for (float x : {-1.0f, 1.0f}) {
    const float y = top + 1.22f;
    mesh.Cylinder(buffer, {x, y, 0.45f}, {x, y, 0.9f}, 0.2f, 12);
    mesh.Cylinder(plate, {x, y, 0.9f}, {x, y, 1.0f}, 0.34f, 16);
  }
  // Posts on the rails and struts down behind, both bent from rail.
  for (float side : {-1.0f, 1.0f}) {
    const float x = side * (GAUGE_HALF + 0.04f);
    mesh.Beam(steel, {x, top, 0.32f}, {x, top + 1.0f, 0.32f}, 0.12f, 0.12f, {0, 0, 1});
    mesh.Beam(steel, {x, top + 1.45f, 0.2f}, {x, top, -2.2f}, 0.12f, 0.12f, {1, 0, 0});
    mesh.Beam(steel, {x, top + 0.02f, -2.3f}, {x, top + 0.02f, 0.5f}, 0.1f, 0.06f, {0, 1, 0});
  }
  mesh.Beam(steel, {-1.0f, top + 0.55f, -1.0f}, {1.0f, top + 0.55f, -1.0f}, 0.1f, 0.1f);
}

}  // namespace

TContent PrellbockOhneBett(const std::string& path) {
  TModelPackage model(path);
  TMeshBuilder mesh;
  BufferStop(model, mesh);
  // Sleepers under the struts, where the track itself has ended.
  const std::string wood = model.Material("Schwelle", {0.3f, 0.22f, 0.16f});
  for (float z : {-0.5f, -1.5f})
    mesh.Box(wood, {-SLEEPER_HALF, 0, z - 0.15f}, {SLEEPER_HALF, SLEEPER_TOP, z + 0.15f});
  TKXModelSceneDecl scene;
  scene.Root.Name = "Prellbock";
  scene.Root.Entities = {model.Mesh("Prellbock", mesh)};
  return model.Write(scene);
}

TContent PrellbockMitBett(const std::string& path) {
  TModelPackage model(path);
  TMeshBuilder mesh;
  BufferStop(model, mesh);
  // The bed ends in a heap of ballast behind the beam.
  const std::string ballast = model.Material("Schotter", {0.42f, 0.4f, 0.37f});
  mesh.Prism(ballast,
             {{-BALLAST_FOOT, 0, -2.6f},
              {-BALLAST_FOOT, 0, 0.1f},
              {-BALLAST_FOOT, BALLAST_TOP + 0.6f, -0.1f},
              {-BALLAST_FOOT, BALLAST_TOP + 0.6f, -2.2f}},
             {2 * BALLAST_FOOT, 0, 0});
  TKXModelSceneDecl scene;
  scene.Root.Name = "Prellbock";
  scene.Root.Entities = {model.Mesh("Prellbock", mesh)};
  return model.Write(scene);
}

// ---------------------------------------------------------------------------------------------
// Turntable: the origin is the pit centre. The program stretches x and z so that the model's 26
// units reach across the piece's connection circle; the pit takes the inner 20 (its rim lies
// where the drawn track stubs end) and the bridge "Rad" spans it, turning about y. The operator's
// house "Haus" on the bridge keeps its proportions: the program gives it the world scale of the
// track width.

TContent Drehscheibe(const std::string& path) {
  TModelPackage model(path);
  const std::string concrete = model.Material("Beton", {0.62f, 0.6f, 0.57f});
  const std::string floor = model.Material("Grubenboden", {0.36f, 0.33f, 0.29f});
  const std::string steel = model.Material("Stahl", {0.22f, 0.22f, 0.24f});
  const std::string rail = model.Material("Schiene", {0.45f, 0.42f, 0.4f});
  const std::string deck = model.Material("Bohlen", {0.38f, 0.29f, 0.2f});
  const std::string wall = model.Material("Haus", {0.55f, 0.16f, 0.12f});
  const std::string roof = model.Material("Dach", {0.25f, 0.25f, 0.27f});
  const std::string glass = model.Material("Glas", {0.15f, 0.2f, 0.25f});

  constexpr float PIT = 10.0f, RIM = 10.5f, DEPTH = -1.2f;
  TMeshBuilder pit;
  // Floor, rim wall (a lathe open to the inside), the ring rail the bridge ends run on, and a
  // narrow coping at the level of the ballast around it.
  // Lathe normals face right of the profile's direction: each profile runs so they face the
  // open side.
  pit.Lathe(floor, {{PIT, DEPTH}, {0, DEPTH}}, 48, false);
  pit.Lathe(concrete, {{RIM, 0}, {RIM, BALLAST_TOP}, {PIT, BALLAST_TOP}, {PIT, DEPTH}}, 48, false);
  pit.Lathe(rail,
            {{PIT - 0.75f, DEPTH},
             {PIT - 0.75f, DEPTH + 0.2f},
             {PIT - 0.9f, DEPTH + 0.2f},
             {PIT - 0.9f, DEPTH}},
            48, false);
  pit.Cylinder(steel, {0, DEPTH, 0}, {0, DEPTH + 0.5f, 0}, 0.8f, 16);

  TMeshBuilder bridge;
  // Two plate girders, deep in the middle, with cross beams and a plank deck between the rails.
  for (float x : {-1.25f, 1.25f}) {
    bridge.Prism(steel,
                 {{x - 0.12f, BALLAST_TOP, -PIT + 0.2f},
                  {x - 0.12f, BALLAST_TOP, PIT - 0.2f},
                  {x - 0.12f, DEPTH + 0.35f, PIT - 3.0f},
                  {x - 0.12f, DEPTH + 0.35f, -PIT + 3.0f}},
                 {0.24f, 0, 0});
    for (float z : {-PIT + 0.6f, PIT - 0.6f})
      bridge.Box(steel, {x - 0.3f, DEPTH + 0.2f, z - 0.35f}, {x + 0.3f, BALLAST_TOP, z + 0.35f});
  }
  for (int i = -4; i <= 4; ++i)
    bridge.Box(steel, {-1.25f, BALLAST_TOP - 0.25f, i * 2.1f - 0.1f},
               {1.25f, BALLAST_TOP - 0.05f, i * 2.1f + 0.1f});
  bridge.Box(deck, {-SLEEPER_HALF, BALLAST_TOP - 0.05f, -PIT + 0.2f},
             {SLEEPER_HALF, BALLAST_TOP + 0.02f, PIT - 0.2f});
  // Railings along both sides.
  for (float x : {-1.9f, 1.9f}) {
    bridge.Beam(steel, {x, BALLAST_TOP + 1.1f, -PIT + 0.4f}, {x, BALLAST_TOP + 1.1f, PIT - 0.4f},
                0.05f, 0.05f);
    for (int i = -4; i <= 4; ++i)
      bridge.Beam(steel, {x, BALLAST_TOP, i * 2.2f}, {x, BALLAST_TOP + 1.1f, i * 2.2f}, 0.05f,
                  0.05f, {1, 0, 0});
  }
  for (float x : {-1.9f, 1.9f})
    bridge.Box(steel, {x > 0 ? 1.25f : -1.95f, BALLAST_TOP - 0.1f, -PIT + 0.3f},
               {x > 0 ? 1.95f : -1.25f, BALLAST_TOP, PIT - 0.3f});

  // The house: 1.6 × 2.2 × 2.4 on a platform beside the track at the bridge's end.
  TMeshBuilder house;
  house.Box(wall, {-0.8f, 0, -1.1f}, {0.8f, 2.2f, 1.1f});
  house.Prism(
      roof, {{-1.0f, 2.2f, -1.3f}, {1.0f, 2.2f, -1.3f}, {1.0f, 2.5f, -1.3f}, {-1.0f, 2.7f, -1.3f}},
      {0, 0, 2.6f});
  for (float z : {-0.5f, 0.5f})
    house.Panel(glass, {-0.8f, 1.45f, z}, {0, 0, 0.3f}, {0, 0.4f, 0}, {-1, 0, 0}, 0.01f);
  house.Panel(glass, {0, 1.45f, 1.1f}, {0.4f, 0, 0}, {0, 0.4f, 0}, {0, 0, 1}, 0.01f);

  TKXModelSceneDecl scene;
  scene.Root.Name = "Drehscheibe";
  scene.Root.Entities = {model.Mesh("Grube", pit)};
  TKXModelNodeDecl houseNode{.Name = "Haus",
                             .Position = {2.9f, BALLAST_TOP, PIT - 2.0f},
                             .Entities = {model.Mesh("Haus", house)}};
  TKXModelNodeDecl bridgeNode{.Name = "Rad", .Entities = {model.Mesh("Bruecke", bridge)}};
  bridgeNode.Children.push_back(houseNode);
  scene.Root.Children.push_back(bridgeNode);
  return model.Write(scene);
}
