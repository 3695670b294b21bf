// modelgen: builds the triangles of one mesh from simple solids, one part per material, and
// writes them as a .kxmesh file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KXMath.h"

struct TVertex {
  TVector3 Position;
  TVector3 Normal;
  TVector2 TexCoord;
};

// A point of a lathe profile: distance from the axis and height.
struct TProfilePoint {
  float R, Y;
};

// Faces of a block that are left out, for blocks set against a wall.
enum TBlockFace : uint8_t {
  bfNone = 0,
  bfMinA = 1,
  bfMaxA = 2,
  bfMinB = 4,
  bfMaxB = 8,
  bfMinC = 16,
  bfMaxC = 32,
};

// Texture coordinates of flat faces are planar: u runs to the right and v downwards as the face
// is seen from outside. tile > 0 repeats the texture every tile cm, so that neighbouring parts of
// one material show the same scale; tile 0 stretches it once over each face.
class TMeshBuilder {
 public:
  // Placement of everything added afterwards (row vectors: local · transform). Texture
  // coordinates are taken before it, so textures stay on the solids.
  void SetTransform(const TMatrix& transform);
  void ResetTransform() { SetTransform(IdentityMatrix()); }

  // One triangle. Its corners are put in clockwise order as seen from the side its normals face,
  // so only the normals need to be right; a degenerate triangle is dropped.
  void Triangle(const std::string& material, const TVertex& a, const TVertex& b, const TVertex& c);
  // A flat convex polygon (corners in order around it) facing `outward`, fanned from corner 0.
  void Polygon(const std::string& material, const std::vector<TVector3>& corners,
               const TVector3& outward, float tile = 0);
  // The parallelepiped origin + {0,1}·a + {0,1}·b + {0,1}·c.
  void Block(const std::string& material, const TVector3& origin, const TVector3& a,
             const TVector3& b, const TVector3& c, float tile = 0, uint8_t skip = bfNone);
  void Box(const std::string& material, const TVector3& min, const TVector3& max, float tile = 0,
           uint8_t skip = bfNone);
  // A thin plate on a surface: centred on `centre`, half extents `right` and `up` in the
  // surface, `depth` thick towards `outward`; without its back face.
  void Panel(const std::string& material, const TVector3& centre, const TVector3& right,
             const TVector3& up, const TVector3& outward, float depth, float tile = 0);
  // A beam of width × height cross-section from p to q; `up` gives the direction of the height.
  void Beam(const std::string& material, const TVector3& p, const TVector3& q, float width,
            float height, const TVector3& up = {0, 1, 0});
  // A straight prism: the flat convex outline moved along `extrude`, with flat sides and ends.
  void Prism(const std::string& material, const std::vector<TVector3>& outline,
             const TVector3& extrude, float tile = 0);
  // The surface swept by the profile (bottom to top) about the y axis. Points with R = 0 close
  // the surface there. smooth blends the normals where profile segments meet; otherwise every
  // segment keeps its own (sharp rims). Horizontal segments get planar texture coordinates,
  // the others u around and v down the profile.
  void Lathe(const std::string& material, const std::vector<TProfilePoint>& profile, int segments,
             bool smooth);
  // A lathe profile stood on the segment from `from` to `to` (profile y 0..1 spans the segment,
  // R in cm), e.g. {{0, 0}, {r, 0}, {r, 1}, {0, 1}} for a closed cylinder.
  void Rod(const std::string& material, const TVector3& from, const TVector3& to,
           const std::vector<TProfilePoint>& profile, int segments, bool smooth = false);
  // A closed cylinder of the given radius from `from` to `to`.
  void Cylinder(const std::string& material, const TVector3& from, const TVector3& to, float radius,
                int segments);
  // A lumpy ball: a subdivided icosahedron scaled by radii, its surface pushed in and out by
  // smooth noise of the given strength (a fraction of the radius), smoothly shaded. Faces lying
  // wholly inside one of `hidden` (other solids of the same model) are left out.
  struct TEllipsoid {
    TVector3 Centre, Radii;
  };
  void Blob(const std::string& material, const TVector3& centre, const TVector3& radii,
            int subdivisions, uint32_t seed, float roughness, float tile,
            const std::vector<TEllipsoid>& hidden = {});

  // The .kxmesh file: sub-meshes in the order in which their materials were first used.
  std::vector<uint8_t> Write(const std::string& name) const;
  // The material of each sub-mesh, in sub-mesh order.
  std::vector<std::string> Materials() const;

 private:
  struct TPart {
    std::string Material;
    std::vector<uint32_t> Indices;
  };

  uint32_t AddVertex(const TVertex& local);
  TPart& Part(const std::string& material);

  TMatrix FTransform = IdentityMatrix();
  TMatrix FNormalTransform = IdentityMatrix();
  std::vector<TVertex> FVertices;
  // Equal vertices are stored once: smooth surfaces share their corners.
  std::map<std::array<float, 8>, uint32_t> FVertexIndex;
  std::vector<TPart> FParts;
};

// Row-vector transforms, applied left to right: Compose(Rotate, Move) rotates, then moves.
TMatrix Move(const TVector3& offset);
TMatrix Turn(const TVector3& axis, float angle);
TMatrix Compose(const TMatrix& first, const TMatrix& then);

TVector3 Normalized(const TVector3& v);
