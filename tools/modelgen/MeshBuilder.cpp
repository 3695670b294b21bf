// modelgen: the solids of the mesh builder and the .kxmesh writer.
#include "MeshBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "KXMesh.h"
#include "KXStream.h"

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr TVector3 UP{0, 1, 0};

// Works in unsigned arithmetic, which wraps, so negative cell coordinates are valid input. The
// same cell and seed give the same value on each call, which lets neighbouring cells agree on
// their shared corners.
uint32_t Hash(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^
               static_cast<uint32_t>(y) * 0xC2B2AE35u ^ static_cast<uint32_t>(z) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// The shift leaves 24 bits, which a float holds exactly. The largest result is 16777215/16777216,
// so 1 is not reached.
float Lattice(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  return static_cast<float>(Hash(x, y, z, seed) >> 8) * (1.0f / 16777216.0f);
}

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so the noise has no visible creases at cell
// borders. For example, 0.25 becomes 0.0625 * 2.5 = 0.15625.
float Fade(float t) {
  return t * t * (3 - 2 * t);
}

// Smooth value noise in [0, 1] over space.
float Noise3(const TVector3& p, uint32_t seed) {
  // Floor, not a plain cast, keeps the fraction in range below zero: -0.3 falls in cell -1 with
  // fraction 0.7, where truncation would give cell 0 with fraction -0.3.
  const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const auto x = static_cast<int32_t>(fx), y = static_cast<int32_t>(fy),
             z = static_cast<int32_t>(fz);
  const float tx = Fade(p.x - fx), ty = Fade(p.y - fy), tz = Fade(p.z - fz);
  auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
  float layer[2];
  // Blends the four corners of the cell on each of its two z layers, first along x and then along
  // y. The two layer values are then blended along z.
  for (int k = 0; k < 2; ++k) {
    const float a = mix(Lattice(x, y, z + k, seed), Lattice(x + 1, y, z + k, seed), tx);
    const float b = mix(Lattice(x, y + 1, z + k, seed), Lattice(x + 1, y + 1, z + k, seed), tx);
    layer[k] = mix(a, b, ty);
  }
  return mix(layer[0], layer[1], tz);
}

// Planar coordinates of a point on a flat face with the given unit normal: u to the right and v
// downwards as seen from outside (the face's "up" is world up, or +z for level faces).
TVector2 PlanarUV(const TVector3& p, const TVector3& normal) {
  TVector3 right, up;
  // A nearly level face cannot use world up, because its cross product with the normal shrinks
  // towards zero and gives no usable direction.
  if (std::fabs(normal.y) > 0.9f) {
    // Flipping z together with the normal keeps u running along +x for level faces seen from above
    // as well as from below.
    up = normal.y > 0 ? TVector3{0, 0, 1} : TVector3{0, 0, -1};
    right = Normalized(Cross(normal, up));
  } else {
    // For a normal of (0, 0, -1) this gives right = (1, 0, 0) and up = (0, 1, 0). On a sloping
    // face, up is world up tilted into the plane of the face.
    right = Normalized(Cross(normal, UP));
    up = Normalized(Cross(right, normal));
  }
  return {Dot(p, right), -Dot(p, up)};
}

}  // namespace

// A zero vector comes back unchanged instead of as NaN. Beam relies on this when its two ends
// coincide.
TVector3 Normalized(const TVector3& v) {
  const float length = Length(v);
  return length > 0 ? v / length : v;
}

TMatrix Move(const TVector3& offset) {
  return D3DXMatrixTranslation(offset);
}

TMatrix Turn(const TVector3& axis, float angle) {
  return D3DXMatrixRotationAxis(axis, angle);
}

// The matrices act on row vectors, so the left factor applies first. Swapping the arguments
// changes the placement: a turn after a move swings the solid around the origin.
TMatrix Compose(const TMatrix& first, const TMatrix& then) {
  return D3DXMatrixMultiply(first, then);
}

// Replaces the current placement and does not add to it. A caller that wants to nest placements
// must compose them itself and put the old one back, as Rod does.
void TMeshBuilder::SetTransform(const TMatrix& transform) {
  FTransform = transform;
  // Normals follow the inverse transpose, so that stretched solids keep upright normals.
  const std::optional<TMatrix> inverse = D3DXMatrixInverse(transform);
  if (!inverse) throw std::invalid_argument("Platzierung ist nicht umkehrbar");
  // Stretching y by 2 takes the slope direction (1, -1, 0) to (1, -2, 0). The normal (1, 1, 0)
  // becomes (1, 0.5, 0) here, still perpendicular to it; Triangle then restores its unit length.
  FNormalTransform = D3DXMatrixTranspose(*inverse);
}

// Parts stand in the order in which their materials were first used, and Write emits the
// sub-meshes in that order. Use the returned reference at once, as adding another part may move
// the elements.
TMeshBuilder::TPart& TMeshBuilder::Part(const std::string& material) {
  for (TPart& part : FParts)
    if (part.Material == material) return part;
  FParts.push_back({material, {}});
  return FParts.back();
}

// Vertices are shared only if position, normal and texture coordinates all match exactly. Corners
// on a hard edge therefore stay separate, while smooth neighbours merge. The pool serves all
// materials, and an index stays valid because vertices are only appended.
uint32_t TMeshBuilder::AddVertex(const TVertex& v) {
  const std::array<float, 8> key{v.Position.x, v.Position.y, v.Position.z, v.Normal.x,
                                 v.Normal.y,   v.Normal.z,   v.TexCoord.x, v.TexCoord.y};
  const auto found = FVertexIndex.find(key);
  if (found != FVertexIndex.end()) return found->second;
  const auto index = static_cast<uint32_t>(FVertices.size());
  FVertices.push_back(v);
  FVertexIndex.emplace(key, index);
  return index;
}

void TMeshBuilder::Triangle(const std::string& material, const TVertex& a, const TVertex& b,
                            const TVertex& c) {
  TVertex placed[3] = {a, b, c};
  for (TVertex& v : placed) {
    // Positions take the translation of the placement as well, normals only the direction part.
    v.Position = D3DXVec3TransformCoord(v.Position, FTransform);
    v.Normal = Normalized(D3DXVec3TransformNormal(v.Normal, FNormalTransform));
  }
  // Measured after placement, so the winding also comes out right under a mirroring transform.
  const TVector3 face =
      Cross(placed[1].Position - placed[0].Position, placed[2].Position - placed[0].Position);
  // The cross product is twice the triangle's area long, so this drops areas below about 5e-7.
  // Solids count on it for collapsed corners, such as lathe quads touching the axis.
  if (LengthSquared(face) < 1e-12f) return;
  // Clockwise seen from outside: the corners' cross product points the way the normals do.
  if (Dot(face, placed[0].Normal + placed[1].Normal + placed[2].Normal) < 0)
    std::swap(placed[1], placed[2]);
  // The part is looked up only once the triangle is known to be kept, so a part has indices as
  // soon as it exists. Write reads the first index of each part without a check.
  TPart& part = Part(material);
  for (const TVertex& v : placed) part.Indices.push_back(AddVertex(v));
}

// Cuts the face into a fan around its first corner, so the corners must be in order around a flat,
// convex outline. They may run either way: outward picks the side, needs no unit length and only
// has to lie in the right half-space.
void TMeshBuilder::Polygon(const std::string& material, const std::vector<TVector3>& corners,
                           const TVector3& outward, float tile) {
  if (corners.size() < 3) return;
  // Summing over the whole fan still gives a normal when the first three corners lie on one line.
  TVector3 normal{};
  for (size_t i = 1; i + 1 < corners.size(); ++i)
    normal += Cross(corners[i] - corners[0], corners[i + 1] - corners[0]);
  if (LengthSquared(normal) < 1e-12f) return;
  normal = Normalized(normal);
  if (Dot(normal, outward) < 0) normal = -normal;

  std::vector<TVertex> vertices;
  TVector2 low{1e30f, 1e30f}, high{-1e30f, -1e30f};
  for (const TVector3& p : corners) {
    const TVector2 uv = PlanarUV(p, normal);
    low = {std::min(low.x, uv.x), std::min(low.y, uv.y)};
    high = {std::max(high.x, uv.x), std::max(high.y, uv.y)};
    vertices.push_back({p, normal, uv});
  }
  for (TVertex& v : vertices) {
    // A positive tile is the length covered by one texture repeat, so a face 6 wide with tile 2
    // spans 3 repeats. Otherwise the texture is fitted once to the face. Both use the coordinates
    // before placement, so a scaling transform stretches the texture too.
    if (tile > 0) {
      v.TexCoord = v.TexCoord / tile;
    } else {
      const float du = high.x - low.x, dv = high.y - low.y;
      // An extent of zero would divide by zero, so that coordinate becomes 0.
      v.TexCoord = {du > 0 ? (v.TexCoord.x - low.x) / du : 0,
                    dv > 0 ? (v.TexCoord.y - low.y) / dv : 0};
    }
  }
  for (size_t i = 1; i + 1 < vertices.size(); ++i)
    Triangle(material, vertices[0], vertices[i], vertices[i + 1]);
}

// Builds a box from corner o along three edge vectors, which need not be perpendicular and may
// have either handedness, since each face gets its outward side from the centre. Bits set in skip
// leave out faces.
void TMeshBuilder::Block(const std::string& material, const TVector3& o, const TVector3& a,
                         const TVector3& b, const TVector3& c, float tile, uint8_t skip) {
  const TVector3 centre = o + (a + b + c) * 0.5f;
  struct TFace {
    uint8_t Bit;
    TVector3 Corner, U, V;
  } faces[] = {
      {bfMinA, o, b, c},     {bfMaxA, o + a, b, c}, {bfMinB, o, a, c},
      {bfMaxB, o + b, a, c}, {bfMinC, o, a, b},     {bfMaxC, o + c, a, b},
  };
  for (const TFace& f : faces) {
    if (skip & f.Bit) continue;
    const std::vector<TVector3> corners{f.Corner, f.Corner + f.U, f.Corner + f.U + f.V,
                                        f.Corner + f.V};
    // Points from the block's centre to the face's centre. With o at the origin and edges of
    // length 2 along the axes, the bfMaxA face has centre (2, 1, 1) and the block (1, 1, 1),
    // giving (1, 0, 0).
    Polygon(material, corners, f.Corner + (f.U + f.V) * 0.5f - centre, tile);
  }
}

void TMeshBuilder::Box(const std::string& material, const TVector3& min, const TVector3& max,
                       float tile, uint8_t skip) {
  Block(material, min, {max.x - min.x, 0, 0}, {0, max.y - min.y, 0}, {0, 0, max.z - min.z}, tile,
        skip);
}

// The vectors right and up are half extents, so right = (1, 0, 0) makes a panel 2 wide. The centre
// lies on the back face, which is left out, and the depth grows from there along outward.
void TMeshBuilder::Panel(const std::string& material, const TVector3& centre, const TVector3& right,
                         const TVector3& up, const TVector3& outward, float depth, float tile) {
  const TVector3 out = Normalized(outward) * depth;
  Block(material, centre - right - up, right * 2, up * 2, out, tile, bfMinC);
}

void TMeshBuilder::Beam(const std::string& material, const TVector3& p, const TVector3& q,
                        float width, float height, const TVector3& up) {
  const TVector3 along = q - p;
  TVector3 side = Cross(up, along);
  // A beam running parallel to up has no side direction from it, so the x axis stands in; an
  // upright beam then gets its width along z.
  if (LengthSquared(side) < 1e-12f) side = Cross(TVector3{1, 0, 0}, along);
  side = Normalized(side) * width;
  // Taken from the beam and its side, so the cross-section stays rectangular even if the given up
  // is not perpendicular to the beam.
  const TVector3 rise = Normalized(Cross(along, side)) * height;
  Block(material, p - side * 0.5f - rise * 0.5f, along, side, rise);
}

void TMeshBuilder::Prism(const std::string& material, const std::vector<TVector3>& outline,
                         const TVector3& extrude, float tile) {
  TVector3 centre{};
  for (const TVector3& p : outline) centre += p;
  // The mean of the corners, moved halfway along the extrusion, serves to tell outside from inside
  // for the side faces. This needs an outline that bulges outwards throughout.
  centre = centre / static_cast<float>(outline.size()) + extrude * 0.5f;
  for (size_t i = 0; i < outline.size(); ++i) {
    const TVector3& p = outline[i];
    const TVector3& q = outline[(i + 1) % outline.size()];
    Polygon(material, {p, q, q + extrude, p + extrude}, (p + q) * 0.5f + extrude * 0.5f - centre,
            tile);
  }
  std::vector<TVector3> far;
  for (const TVector3& p : outline) far.push_back(p + extrude);
  // The caps are oriented by the extrusion itself, so a slanted one works too.
  Polygon(material, outline, -extrude, tile);
  Polygon(material, far, extrude, tile);
}

// Turns the profile around the y axis. The order of its points decides which side is out: the
// outer wall must run upwards, or the normals, and with them the winding chosen in Triangle, face
// inwards.
void TMeshBuilder::Lathe(const std::string& material, const std::vector<TProfilePoint>& profile,
                         int segments, bool smooth) {
  const size_t n = profile.size();
  if (n < 2 || segments < 3) return;
  // Outward normal of each profile segment in the (r, y) plane, and the length down the profile
  // for the texture.
  std::vector<TVector2> segmentNormal(n - 1);
  std::vector<float> along(n, 0);
  float rMax = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const float dr = profile[i + 1].R - profile[i].R, dy = profile[i + 1].Y - profile[i].Y;
    // For a cylinder profile, the base running out from the axis gets (0, -1), the rising wall (1,
    // 0) and the top running back in (0, 1).
    segmentNormal[i] = D3DXVec2Normalize({dy, -dr});
    along[i + 1] = along[i] + std::hypot(dr, dy);
  }
  for (const TProfilePoint& p : profile) rMax = std::max(rMax, p.R);
  // Keeps the texture division defined when all profile points coincide.
  const float total = along.back() > 0 ? along.back() : 1;

  auto vertex = [&](size_t i, int k, const TVector2& n2, bool planar) {
    // The last step uses k = segments rather than wrapping to 0, so u ends at 1 at the seam and
    // the texture does not run backwards across the final segment.
    const float angle = 2 * PI * static_cast<float>(k) / static_cast<float>(segments);
    const float c = std::cos(angle), s = std::sin(angle);
    TVertex v;
    v.Position = {profile[i].R * c, profile[i].Y, profile[i].R * s};
    v.Normal = Normalized({n2.x * c, n2.y, n2.x * s});
    v.TexCoord =
        planar
            ? TVector2{0.5f + 0.5f * v.Position.x / rMax, 0.5f + 0.5f * v.Position.z / rMax}
            : TVector2{static_cast<float>(k) / static_cast<float>(segments), 1 - along[i] / total};
    return v;
  };
  for (size_t i = 0; i + 1 < n; ++i) {
    // Level segments are treated as flat discs: they keep their own normal and take the texture
    // from above, centred on 0.5.
    const bool planar = profile[i].Y == profile[i + 1].Y;
    TVector2 n0 = segmentNormal[i], n1 = segmentNormal[i];
    // Both segments meeting at a point average the same two normals, so their vertices match and
    // merge. A level neighbour is left out of the average, which keeps the rim between wall and
    // cap sharp.
    if (smooth && !planar) {
      if (i > 0 && profile[i - 1].Y != profile[i].Y)
        n0 = D3DXVec2Normalize(segmentNormal[i - 1] + segmentNormal[i]);
      if (i + 2 < n && profile[i + 1].Y != profile[i + 2].Y)
        n1 = D3DXVec2Normalize(segmentNormal[i] + segmentNormal[i + 1]);
    }
    // At the axis the normal is the axis itself, or the point would be shaded by one side only.
    if (profile[i].R == 0 && !planar) n0 = {0, n0.y > 0 ? 1.0f : -1.0f};
    if (profile[i + 1].R == 0 && !planar) n1 = {0, n1.y > 0 ? 1.0f : -1.0f};
    for (int k = 0; k < segments; ++k) {
      const TVertex a = vertex(i, k, n0, planar), b = vertex(i, k + 1, n0, planar);
      const TVertex c = vertex(i + 1, k + 1, n1, planar), d = vertex(i + 1, k, n1, planar);
      // Where one end of the segment lies on the axis, two corners of the quad coincide and
      // Triangle drops one of the halves.
      Triangle(material, a, b, c);
      Triangle(material, a, c, d);
    }
  }
}

// The profile's Y runs from 0 at from to 1 at to and is stretched to the segment's length, while R
// stays in the units of the current placement.
void TMeshBuilder::Rod(const std::string& material, const TVector3& from, const TVector3& to,
                       const std::vector<TProfilePoint>& profile, int segments, bool smooth) {
  const TVector3 along = to - from;
  const float length = Length(along);
  if (length <= 0) return;
  const TVector3 d = along / length;
  // The turn that takes the lathe's y axis onto the segment.
  TMatrix turn = IdentityMatrix();
  // The cross product vanishes when the segment is parallel to y: pointing up needs no turn,
  // pointing down takes a half turn about x. The clamp keeps rounding from pushing the dot product
  // outside the range of acos.
  const TVector3 axis = Cross(UP, d);
  if (LengthSquared(axis) > 1e-12f)
    turn = Turn(Normalized(axis), std::acos(std::clamp(Dot(UP, d), -1.0f, 1.0f)));
  else if (d.y < 0)
    turn = Turn({1, 0, 0}, PI);
  const TMatrix outer = FTransform;
  // The order matters: the stretch must come while the solid still stands along y, then the turn,
  // the move to the start and last the caller's own placement.
  SetTransform(Compose(Compose(D3DXMatrixScaling(1, length, 1), turn), Compose(Move(from), outer)));
  // Normals follow the stretch along y through the inverse transpose of the placement.
  Lathe(material, profile, segments, smooth);
  SetTransform(outer);
}

void TMeshBuilder::Cylinder(const std::string& material, const TVector3& from, const TVector3& to,
                            float radius, int segments) {
  // The profile starts and ends on the axis, which closes both ends. Both neighbours of the wall
  // are level, so its normals are the same with or without smoothing.
  Rod(material, from, to, {{0, 0}, {radius, 0}, {radius, 1}, {0, 1}}, segments);
}

void TMeshBuilder::Blob(const std::string& material, const TVector3& centre, const TVector3& radii,
                        int subdivisions, uint32_t seed, float roughness, float tile,
                        const std::vector<TEllipsoid>& hidden) {
  // Icosahedron, then each triangle split in four with the new corners on the unit sphere.
  const float t = (1 + std::sqrt(5.0f)) / 2;
  std::vector<TVector3> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                  {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                  {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (TVector3& p : points) p = Normalized(p);
  std::vector<std::array<uint32_t, 3>> faces = {
      {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  // Each level multiplies the faces by four: 20 become 80, then 320 with 162 points.
  for (int level = 0; level < subdivisions; ++level) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
    auto middle = [&](uint32_t a, uint32_t b) {
      // The sorted pair makes an edge the same key from either side. The two triangles along it
      // then share one new point; separate points would split the smooth normals along the edge.
      const auto key = std::minmax(a, b);
      const auto found = middles.find(key);
      if (found != middles.end()) return found->second;
      points.push_back(Normalized(points[a] + points[b]));
      const auto index = static_cast<uint32_t>(points.size() - 1);
      middles.emplace(key, index);
      return index;
    };
    std::vector<std::array<uint32_t, 3>> finer;
    for (const auto& f : faces) {
      const uint32_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
      finer.push_back({f[0], ab, ca});
      finer.push_back({f[1], bc, ab});
      finer.push_back({f[2], ca, bc});
      finer.push_back({ab, bc, ca});
    }
    faces = std::move(finer);
  }
  // Displace along the direction by noise taken on the unit sphere, so the lumps are smooth.
  std::vector<TVector3> placed(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const TVector3& d = points[i];
    // Each noise value is mapped to [-1, 1], with a finer and weaker layer on top. A roughness of
    // 0.2 keeps the factor between 0.73 and 1.27, and 0 leaves a plain ellipsoid.
    const float bump = 1 + roughness * (2 * Noise3(d * 1.8f + TVector3{7, 3, 5}, seed) - 1) +
                       0.35f * roughness * (2 * Noise3(d * 4.5f, seed + 1) - 1);
    placed[i] = centre + TVector3{d.x * radii.x, d.y * radii.y, d.z * radii.z} * bump;
  }
  std::vector<TVector3> normals(points.size());
  for (const auto& f : faces) {
    TVector3 n = Cross(placed[f[1]] - placed[f[0]], placed[f[2]] - placed[f[0]]);
    // Faces of the icosahedron list may run either way; outward is away from the centre.
    if (Dot(n, placed[f[0]] - centre) < 0) n = -n;
    // The cross products are added at full length, so larger faces weigh more. Hidden faces count
    // as well, which leaves the shading beside a cut unchanged.
    for (uint32_t i : f) normals[i] += n;
  }
  // Each face takes the texture from the side it faces most (box mapping), so it is nowhere
  // stretched; the normals stay smooth across.
  auto covered = [&](const TVector3& p, const TEllipsoid& e) {
    const TVector3 q = p - e.Centre;
    return q.x * q.x / (e.Radii.x * e.Radii.x) + q.y * q.y / (e.Radii.y * e.Radii.y) +
               q.z * q.z / (e.Radii.z * e.Radii.z) <
           1;
  };
  for (const auto& f : faces) {
    // A face is dropped only if a single ellipsoid contains all three corners. Faces crossing its
    // surface stay, so no gap opens where two blobs meet. The ellipsoids are in the same space as
    // centre, before placement.
    if (std::any_of(hidden.begin(), hidden.end(), [&](const TEllipsoid& e) {
          return covered(placed[f[0]], e) && covered(placed[f[1]], e) && covered(placed[f[2]], e);
        }))
      continue;
    const TVector3 n = Cross(placed[f[1]] - placed[f[0]], placed[f[2]] - placed[f[0]]);
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    auto vertex = [&](uint32_t i) {
      const TVector3& p = placed[i];
      // Ties go to x, then y. A normal of (0.2, -0.9, 0.1) takes the texture from (x, z). Since
      // the coordinates come from the position including centre, neighbouring blobs with the same
      // tile continue one pattern.
      const TVector2 uv = ax >= ay && ax >= az ? TVector2{p.z, -p.y}
                          : ay >= az           ? TVector2{p.x, p.z}
                                               : TVector2{p.x, -p.y};
      return TVertex{p, Normalized(normals[i]), uv / tile};
    };
    Triangle(material, vertex(f[0]), vertex(f[1]), vertex(f[2]));
  }
}

std::vector<std::string> TMeshBuilder::Materials() const {
  std::vector<std::string> names;
  for (const TPart& part : FParts) names.push_back(part.Material);
  return names;
}

std::vector<uint8_t> TMeshBuilder::Write(const std::string& name) const {
  // At most 65535 vertices pass, so the highest index is 65534 and the cast to 16 bits below loses
  // nothing.
  if (FVertices.size() > 0xFFFF)
    throw std::length_error(name + ": mehr Eckpunkte als 16-Bit-Indizes erreichen");
  TKXMesh mesh(nullptr, TKXHashString(name), true);
  TKXVertexLayoutDecl decl;
  decl.AddElement(0, dtFloat3, duPosition);
  decl.AddElement(0, dtFloat3, duNormal);
  decl.AddElement(0, dtFloat2, duTexCoord);
  TKXVertexGeometry& geometry = *mesh.GetGeometry();
  geometry.Layout = mesh.GetLayout(decl);
  // Taken from the declaration, so the buffer size and the copy offsets below follow the same
  // layout.
  const uint32_t stride = decl.GetStreamSize(0);

  // The layout decides the order of the attributes within a vertex.
  std::vector<uint8_t> bytes(FVertices.size() * stride);
  for (size_t i = 0; i < FVertices.size(); ++i)
    for (const TKXVertexElement& e : decl.Elements()) {
      const TVertex& v = FVertices[i];
      uint8_t* at = bytes.data() + i * stride + e.Offset;
      if (e.Usage == duPosition) std::memcpy(at, &v.Position, 12);
      if (e.Usage == duNormal) std::memcpy(at, &v.Normal, 12);
      if (e.Usage == duTexCoord) std::memcpy(at, &v.TexCoord, 8);
    }
  geometry.VertexBuffers.push_back(std::make_shared<TKXBuffer>(std::move(bytes), 8, 1));
  geometry.Strides.push_back(stride);
  geometry.VertexCount = static_cast<int32_t>(FVertices.size());

  for (const TPart& part : FParts) {
    TKXSubMesh* sub = mesh.AddSubMesh();
    std::vector<uint8_t> indexBytes(part.Indices.size() * 2);
    // Starting from a real vertex needs no sentinel values; it relies on a part never being empty.
    TVector3 low = FVertices[part.Indices[0]].Position, high = low;
    for (size_t i = 0; i < part.Indices.size(); ++i) {
      // Indices refer to the one vertex buffer shared by all sub-meshes, so they are written
      // unchanged, with no base to subtract.
      const auto index = static_cast<uint16_t>(part.Indices[i]);
      std::memcpy(indexBytes.data() + i * 2, &index, 2);
      low = D3DXVec3Minimize(low, FVertices[index].Position);
      high = D3DXVec3Maximize(high, FVertices[index].Position);
    }
    // Each sub-mesh has a buffer of its own, starting at index 0.
    sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(indexBytes), 8, 1);
    sub->Indices.IndexCount = static_cast<int32_t>(part.Indices.size());
    sub->BoundsMin = low;
    sub->BoundsMax = high;
  }
  mesh.UpdateBounds();
  TKXMemoryStream out;
  mesh.SaveToStream(out);
  return out.TakeData();
}
