// Mesh geometry records and the mesh interface that entities draw and pick through.
#pragma once

#include <cstdint>
#include <memory>

#include "KXMath.h"

class IKXMaterial;

// The vertex range of a mesh that its sub-meshes index into.
struct TKXVertexGeometry {
  int32_t StartVertex = 0;
  int32_t VertexCount = 0;
};

// The index range of one sub-mesh.
struct TKXIndexGeometry {
  int32_t StartIndex = 0;
  int32_t IndexCount = 0;
};

// A part of a mesh drawn with one material; bounds in the mesh's own space.
struct TKXSubMesh {
  std::shared_ptr<IKXMaterial> Material;  // may be null
  TKXIndexGeometry Indices;
  TVector3 BoundsMin;
  TVector3 BoundsMax;
};

// Meshes are shared resources held as std::shared_ptr<IKXMesh>. The pointers handed out stay
// valid as long as the mesh lives and its sub-mesh list is not changed.
class IKXMesh {
 public:
  virtual ~IKXMesh() = default;

  virtual TKXVertexGeometry* GetGeometry() = 0;
  virtual int32_t GetSubMeshCount() const = 0;
  // Not range-checked: 0 ≤ index < GetSubMeshCount().
  virtual TKXSubMesh* GetSubMesh(int32_t index) = 0;
  virtual TVector3 GetBoundsMin() const = 0;
  virtual TVector3 GetBoundsMax() const = 0;
  // Ray against every triangle, in the mesh's own space; the nearest hit wins and gives the hit
  // point and the triangle's unit normal. With cull set, triangles facing away are skipped.
  virtual bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
                       TVector3& point, bool cull) const = 0;
};
