// Track drawing: the shared segment geometries (one mesh segment copied 64 times), the track
// effects that bend the copies along a route on the graphics card, and the render primitives each
// route makes from its shape.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "KXMath.h"
#include "KXMesh.h"
#include "KXRenderPrimitive.h"

class IKXMesh;
class TKXEffect;
class TKXEffectTechnique;
class TKXMaterial;
class TKXResourceManager;
class TRRTrack;
class TRRTrackRoute;
class TKXSceneNode;

namespace RRTrackContent {
inline constexpr std::string_view TrackMesh =
    "Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\Track.kxmesh";
inline constexpr std::string_view BedMesh =
    "Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\TrackBed.kxmesh";
inline constexpr std::string_view Texture =
    "Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\DefaultTrack.dds";
}  // namespace RRTrackContent

// Copies of the segment per buffer: a primitive draws at most this many segments.
inline constexpr int32_t TrackSegmentCopies = 64;

enum TRRTrackGeometryKind : int32_t { tgNoBed = 0, tgBed = 1, tgBedLow = 2 };

class TRRTrackGeometry {
 public:
  virtual ~TRRTrackGeometry() = default;

  TKXVertexGeometry Vertices;
  TKXIndexGeometry Indices;
  TVector3 BoundsMin{};
  TVector3 BoundsMax{};
  // Indices of one segment (the whole index count of the single-segment geometry).
  int32_t SegmentIndexCount = 0;
};

// Loads the mesh of the kind and builds its geometry; a mesh that does not keep the segment
// contract (32-byte vertices, 16-bit indices, at most 1024 vertices for 64 copies) raises
// EKXException.
std::unique_ptr<TRRTrackGeometry> MakeTrackGeometry(TRRTrackGeometryKind kind,
                                                    TKXResourceManager& resources);

enum TRRTrackEffectKind : int32_t { teLinear = 0, teLinearLow = 2, teCurve = 3, teFlexible = 5 };

// One track effect with the material that binds its texture; parameters that differ per
// primitive are set on the effect just before drawing.
class TRRTrackEffect {
 public:
  TRRTrackEffect(TRRTrackEffectKind kind, TKXResourceManager& resources);
  ~TRRTrackEffect();

  // "CAD" in drawing mode, else the default technique.
  TKXEffectTechnique* TechniqueFor(bool drawingMode) const;
  void SetCommon(TKXEffect& effect, float depthBias, const TVector4& colour) const;
  void SetSingle(TKXEffect& effect, int32_t handle, float value) const;

  TRRTrackEffectKind Kind;
  std::shared_ptr<TKXEffect> Effect;
  std::shared_ptr<TKXMaterial> Material;
  int32_t DepthBias, SpecialColor, Length, SegmentCount, SegmentSize, Angle, Radius, SegmentInfo;

 private:
  TKXEffectTechnique* FDefault = nullptr;
  TKXEffectTechnique* FCAD = nullptr;
};

// Where an effect and a geometry come from: the caches of the manager's track service.
class IRRTrackDrawing {
 public:
  virtual ~IRRTrackDrawing() = default;
  // Null when the content cannot be loaded (the route is then not drawn).
  virtual TRRTrackGeometry* TrackGeometry(TRRTrackGeometryKind kind) = 0;
  virtual TRRTrackEffect* TrackEffect(TRRTrackEffectKind kind) = 0;
  virtual bool DrawingMode() const = 0;
};

class TRRTrackPrimitive : public TKXRenderPrimitive {
 public:
  TRRTrackPrimitive(TRRTrackRoute& route, const TMatrix& startMatrix, int32_t segmentCount,
                    float segmentSize);

  // Chooses effect, technique, geometry and index count for the track's bed and the drawing
  // mode; false when the content is missing.
  bool Choose(IRRTrackDrawing& drawing);
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;
  void SetEffectParameters(TKXEffect& effect) override;

  TRRTrackRoute& Route;
  TMatrix StartMatrix;
  TMatrix WorldMatrix = IdentityMatrix();
  int32_t SegmentCount;
  float SegmentSize;
  TRRTrackEffectKind EffectKind = teLinear;
  TKXIndexGeometry OwnIndices;

 protected:
  virtual TRRTrackEffectKind EffectFor(bool bed) const = 0;
  virtual TRRTrackGeometryKind GeometryFor(bool bed) const = 0;
  virtual void SetOwnParameters(TKXEffect& effect) = 0;

  const TRRTrackEffect* FEffect = nullptr;
  int32_t FSegmentIndexCount = 0;
};

class TRRLinearTrackPrimitive : public TRRTrackPrimitive {
 public:
  using TRRTrackPrimitive::TRRTrackPrimitive;

 protected:
  TRRTrackEffectKind EffectFor(bool bed) const override { return bed ? teLinearLow : teLinear; }
  TRRTrackGeometryKind GeometryFor(bool bed) const override { return bed ? tgBedLow : tgNoBed; }
  void SetOwnParameters(TKXEffect& effect) override;
};

class TRRCurvedTrackPrimitive : public TRRTrackPrimitive {
 public:
  TRRCurvedTrackPrimitive(TRRTrackRoute& route, const TMatrix& startMatrix, int32_t segmentCount,
                          float segmentSize, float radius, float angle);

  float Radius;  // mesh units
  float Angle;

 protected:
  TRRTrackEffectKind EffectFor(bool) const override { return teCurve; }
  TRRTrackGeometryKind GeometryFor(bool bed) const override { return bed ? tgBed : tgNoBed; }
  void SetOwnParameters(TKXEffect& effect) override;
};

class TRRFreeFormTrackPrimitive : public TRRTrackPrimitive {
 public:
  TRRFreeFormTrackPrimitive(TRRTrackRoute& route, const TMatrix& startMatrix, int32_t segmentCount,
                            int32_t firstPoint, float gaugeScale);

  int32_t FirstPoint;
  float GaugeScale;

 protected:
  TRRTrackEffectKind EffectFor(bool) const override { return teFlexible; }
  TRRTrackGeometryKind GeometryFor(bool bed) const override { return bed ? tgBed : tgNoBed; }
  void SetOwnParameters(TKXEffect& effect) override;
};

// Rebuilds the route's primitives from its shape (fixed: straight, arc, straight, the hidden span
// left out; flexible: the polyline), at most 64 segments (63 for flexible routes) each.
void BuildTrackPrimitives(TRRTrackRoute& route);

// The model loader of buffer stops and turntables: reads the model file as a child node of the
// track through its manager's resources. A model that cannot be read is left out and its reason
// kept in the track service's TrackContentError; the piece still works without it.
TKXSceneNode* LoadTrackModel(TRRTrack& track, std::string_view path);
