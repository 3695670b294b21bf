// Base plates: the board of a layout with its outline, terrain heights on a square grid, painted
// ground textures, side walls and underside, cut into partitions and render segments.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXMath.h"
#include "KXNode.h"
#include "KXRenderPrimitive.h"
#include "core/RREntity.h"
#include "core/RRTerrain.h"

class IKXTexture;
class TKXEffect;
class TKXMaterial;
class TKXResourceManager;
class TRRPanel;
class TRRPanelSegmentSurface;

namespace RRPanelContent {
inline constexpr std::string_view GroundFolder = "Game:\\Texturen\\Bodentexturen\\";
inline constexpr std::string_view WoodTexture = "Game:\\Texturen\\Bodentexturen\\Holz.dds";
inline constexpr std::string_view MossTexture = "Game:\\Texturen\\Bodentexturen\\Fels mit Moos.dds";
inline constexpr std::array<std::string_view, 4> TerrainEffects = {
    "Game:\\Effekte\\Bodenplatte\\TerrainOneTile.fx",
    "Game:\\Effekte\\Bodenplatte\\TerrainTwoTiles.fx",
    "Game:\\Effekte\\Bodenplatte\\TerrainThreeTiles.fx",
    "Game:\\Effekte\\Bodenplatte\\TerrainFourTiles.fx"};
inline constexpr std::string_view TransparentEffect =
    "Game:\\Effekte\\Bodenplatte\\TerrainTransparent.fx";
inline constexpr std::string_view CADEffect = "Game:\\Effekte\\Bodenplatte\\TerrainCAD.fx";
inline constexpr std::string_view RasterTexture = "Game:\\Modelle\\Bodenraster.png";
inline constexpr std::string_view WallEffect = "Game:\\Effekte\\Standard.fx";
// Repetitions per cm of a newly chosen ground texture (one repeat every 66.7 cm).
inline constexpr float DefaultTextureScale = 0.015f;
}  // namespace RRPanelContent

namespace RRMenuClass {
inline constexpr std::string_view Panel = "TPanelMenu";
inline constexpr std::string_view PanelTexture = "TPanelTextureMenu";
inline constexpr std::string_view PanelHeight = "TPanelHeightMenu";
}  // namespace RRMenuClass

enum TRRPanelShape : uint8_t { psRectangle = 0, psLeftL = 1, psRightL = 2, psU = 3 };

// The plate's parameter record, stored verbatim as the 36-byte memory property "PanelParams".
struct TRRPanelParams {
  uint8_t Shape = psRectangle;
  int32_t Length1 = 300;  // overall length along x (cm)
  int32_t Width1 = 150;   // overall depth along z (cm)
  int32_t Length2 = 80;   // left leg (L and U)
  int32_t Width2 = 70;
  int32_t Length3 = 80;  // right leg (U)
  int32_t Width3 = 150;
  int32_t GridSize = 10;
  float Thickness = 5;

  static constexpr size_t StoredSize = 36;
  std::vector<uint8_t> ToBytes() const;
  // Throws EKXException unless bytes holds exactly 36 bytes.
  static TRRPanelParams FromBytes(const std::vector<uint8_t>& bytes);
  friend bool operator==(const TRRPanelParams&, const TRRPanelParams&) = default;
};

// A rectangle of grid vertex coordinates, both corners inclusive.
struct TRRPanelRect {
  int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  bool Contains(int32_t column, int32_t row) const {
    return column >= X0 && column <= X1 && row >= Y0 && row <= Y1;
  }
  int32_t RowLength() const { return X1 - X0 + 1; }
  int32_t VertexCount() const { return RowLength() * (Y1 - Y0 + 1); }
  int64_t Cells() const { return static_cast<int64_t>(X1 - X0) * (Y1 - Y0); }
  friend bool operator==(const TRRPanelRect&, const TRRPanelRect&) = default;
};

// A stretch of the outer boundary that gets a side wall, from one grid vertex to another.
struct TRRPanelEdge {
  bool Present = false;
  int32_t FromColumn = 0, FromRow = 0, ToColumn = 0, ToRow = 0;
  friend bool operator==(const TRRPanelEdge&, const TRRPanelEdge&) = default;
};
enum TRRPanelEdgeSide : int32_t { peFront = 0, peLeft = 1, peRight = 2, peBack = 3 };
using TRRPanelEdges = std::array<TRRPanelEdge, 4>;

// The outline's rectangles (one, two or three) and the outer edges of each, in stored order.
struct TRRPanelOutline {
  std::vector<TRRPanelRect> Rects;
  std::vector<TRRPanelEdges> Edges;
};
// Throws EKXException for parameters that describe no plate (grid below 1 cm, a section outside
// the plate, more vertices than a plate can hold).
TRRPanelOutline PanelOutline(const TRRPanelParams& params);

// Handed down while partitions and segments are built.
struct TRRPanelObjectCreation {
  TRRPanelRect Rect;
  int32_t GridSize = 10;
  TRRPanelEdges Edges;
  float Thickness = 5;
  TRRPanel* Panel = nullptr;  // heights, normals, materials and the drawing-mode flag
};

class TRRPanelSegment;

// A node of the partition tree: one outline rectangle at the top, halves below it, one segment
// at each leaf. Only top-level partitions keep heights.
class TRRPanelPartition : public TKXSceneNode {
 public:
  TRRPanelPartition(TKXNode* parent, const TRRPanelRect& rect, bool topLevel);
  // Splits until every leaf has at most MaxCells cells and gives each leaf its segment.
  void Build(const TRRPanelObjectCreation& creation);

  // Calls visit for every leaf segment containing the vertex.
  void VisitSegments(int32_t column, int32_t row,
                     const std::function<void(TRRPanelSegment&)>& visit);
  // Every leaf segment, depth first.
  void CollectSegments(std::vector<TRRPanelSegment*>& segments);
  // The first leaf segment containing the vertex, or null.
  TRRPanelSegment* FindSegment(int32_t column, int32_t row);

  static constexpr int64_t MaxCells = 500;

  TRRPanelRect Rect;
  int32_t RowLength;
  std::vector<float> Heights;  // top level only: row-major from (X0, Y0)
  TRRPanelSegment* Segment = nullptr;
  std::array<TRRPanelPartition*, 2> Halves{};  // owned as child nodes
};

// Walls along the kept edge parts and the underside of a segment, in wood.
class TRRPanelSegmentBase : public TKXRenderPrimitive {
 public:
  TRRPanelSegmentBase(TRRPanelSegment& segment, const TRRPanelObjectCreation& creation);
  // The wall top above the vertex follows the terrain (negative heights count as 0).
  void SetHeight(int32_t column, int32_t row, float height);
  void SetDynamic(bool value);
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;

  struct TWallRun {
    TRRPanelEdge Edge;
    int32_t FirstVertex = 0;  // top row; the bottom row follows it
    int32_t Count = 0;
  };
  std::vector<TWallRun> Walls;
  TKXVertexGeometry Geometry;
  TKXIndexGeometry Indices;
  bool Dynamic = false;

 private:
  TRRPanelSegment& FSegment;
};

// The whole-surface look of a transparent plate or of the technical drawing.
class TRRPanelSpecialSurface : public TKXRenderPrimitive {
 public:
  explicit TRRPanelSpecialSurface(TRRPanelSegment& segment) : FSegment(segment) {}
  void GetWorldMatrices(const TMatrix*& matrices, int32_t& count) override;
  TKXVertexGeometry Geometry;

 private:
  TRRPanelSegment& FSegment;
};

// A leaf of the partition tree: the textured surface of its rectangle, the walls and underside
// below it, and the block box that catches rays.
class TRRPanelSegment : public TKXSceneObject {
 public:
  TRRPanelSegment(TRRPanelPartition* node, const TRRPanelObjectCreation& creation);
  ~TRRPanelSegment() override;

  // Surface (unless transparent), then the block below y = 0 when it is nearer.
  bool RayTest(const TVector3& origin, const TVector3& direction, TVector3& normal,
               TVector3& point) override;
  void AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) override;

  void SetVertexHeight(int32_t column, int32_t row, float height);
  int32_t VertexIndex(int32_t column, int32_t row) const {
    return (row - Rect.Y0) * RowLength + (column - Rect.X0);
  }
  TRRPanelPartition* Partition() const { return static_cast<TRRPanelPartition*>(Node); }

  TRRPanelRect Rect;
  int32_t VertexCount;
  int32_t RowLength;
  TRRPanel* Panel;
  std::unique_ptr<TRRPanelSegmentSurface> Surface;
  std::unique_ptr<TRRPanelSegmentBase> Base;
  bool Transparent = false;
  TKXBoundingBox BaseBox;
};

// One ground texture of a plate; its place in the plate's list is its texture index.
struct TRRPanelTexture {
  std::shared_ptr<IKXTexture> Texture;                // loaded on first use
  std::string FileName;                               // virtual path
  float Scale = RRPanelContent::DefaultTextureScale;  // repetitions per cm
  bool LoadTried = false;  // a failed load is not tried again for every vertex
};

class TRRPanel : public TRREntity, public IRRTerrain {
 public:
  // Loads the effects and the wood texture, then the description (null: the default plate).
  // A description whose "PanelParams" is missing or damaged raises EKXException.
  TRRPanel(TKXNode* parent, int32_t id, TRREntityManager* manager,
           const TRREntityDescription* description);
  ~TRRPanel() override;
  // Loads what every plate loads (its effects and the wood texture) into the resources' current
  // batch, kept until the batch ends, so that the plates made meanwhile find it loaded. What
  // fails is left to the plates, which report it.
  static void PreloadContent(TKXResourceManager& resources);

  void LoadFromDescription(const TRREntityDescription& description);
  std::unique_ptr<TRREntityDescription> CreateDescription() const override;
  // Lays the plate out anew; the terrain and paint are resampled from the old grid.
  void Rebuild(const TRRPanelParams& params);

  void SetVertexHeight(int32_t column, int32_t row, float height);
  float VertexHeight(int32_t column, int32_t row) const;
  // Bilinear between the four vertices around the local point.
  float HeightAt(float x, float z) const;
  TVector3 VertexNormal(int32_t column, int32_t row) const;

  // The entry whose file name matches (case-insensitive), else a new one at the end.
  int32_t AddTexture(const std::string& fileName, float scale);
  // Clamps the index to the list and loads the entry's texture on first use. Returns the index
  // to paint with, -1 when the list is empty.
  int32_t PrepareTexture(int32_t index);
  void SetTextureScale(int32_t index, float scale);
  float TextureScale(int32_t index) const;
  int32_t IndexOfTexture(const IKXTexture* texture) const;
  int32_t IndexOfEntry(const TRRPanelTexture* entry) const;

  void PaintVertex(int32_t textureIndex, int32_t column, int32_t row, int32_t weight);
  void FillTexture(int32_t textureIndex, int32_t weight);
  // Texture index << 16 | weight of each texture at the vertex nearest to the local point.
  std::vector<uint32_t> VertexTextureWeights(const TVector3& local) const;

  void SetTransparent(bool value);
  // Every segment goes back to static buffers.
  void EndEditing();

  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  bool IsScalable() const override { return false; }

  // Every leaf segment, depth first through the partitions.
  std::vector<TRRPanelSegment*> Segments() const;
  // The world ray against the surface and block of every segment; the nearest hit in the
  // plate's own frame.
  bool RayTestSegments(const TVector3& origin, const TVector3& direction, TVector3& localPoint);

  bool DrawingMode() const;
  TKXResourceManager* Resources() const;
  // The shared surface materials, made on first use; null without content.
  std::shared_ptr<TKXMaterial> SpecialMaterial(bool drawingMode);

  // IRRTerrain: the bounding grid of the outline, heights through SetVertexHeight.
  int32_t RowCount() const override;
  int32_t ColumnCount() const override;
  float GridSpacing() const override { return static_cast<float>(Params.GridSize); }
  const TMatrix& TerrainWorldMatrix() const override { return WorldMatrix; }
  void SetHeight(int32_t row, int32_t column, float height) override {
    SetVertexHeight(column, row, height);
  }
  void RebuildSurface() override { EndEditing(); }

  TRRPanelParams Params;
  std::vector<TRRPanelPartition*> Partitions;  // child nodes of the plate
  std::vector<std::unique_ptr<TRRPanelTexture>> Textures;
  bool Transparent = false;
  std::shared_ptr<IKXTexture> WoodTexture;
  std::array<std::shared_ptr<TKXEffect>, 4> TerrainEffects;
  std::shared_ptr<TKXMaterial> WallMaterial;
  // Content that could not be loaded (effects, textures), for reporting; the plate works
  // without it and keeps every stored value.
  std::string ContentError;

 private:
  void ClearPartitions();
  void BuildPartitions();
  // The plate's properties for params' layout, sampled from the current grid.
  void WriteProperties(TRREntityDescription& description, const TRRPanelParams& layout) const;
  void ReadPanelData(const std::vector<uint8_t>& data);
  // A saved weight as it was stored, in every segment holding the vertex.
  void LoadVertexWeight(int32_t textureIndex, int32_t column, int32_t row, int32_t weight);

  std::shared_ptr<TKXMaterial> FCADMaterial;
  std::shared_ptr<TKXMaterial> FTransparentMaterial;
  bool FSpecialTried[2] = {false, false};
};

// The terrains of every plate of the manager, for the terrain fit of tracks.
std::vector<IRRTerrain*> PanelTerrains(const TRREntityManager& manager);
