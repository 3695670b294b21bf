// Terrain brushes, the height map overlay and the terrain tool's input.
#include "scenery/RRPanelModifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXEffect.h"
#include "KXMaterial.h"
#include "KXRenderer.h"
#include "core/RRCommand.h"
#include "core/RREntityManager.h"
#include "scenery/RRPanel.h"
#include "scenery/RRPanelSurface.h"
#include "scenery/RRSceneryResources.h"

namespace {

// Turns mouse strokes on a ground plate into painted texture weights or shaped heights.
// HandleMouse only records button, Shift and cursor state. Update acts on that state while the
// button is held: it casts the manager's pick ray at the plate and hands the hit to BrushAt, which
// weighs the grid vertices under the brush. In mode 0 those weights are painted at once. In mode 1
// they are kept as marks in the height map, and a later Shift-drag turns the marks into heights,
// so marking has to come before lifting.
constexpr std::string_view HeightmapEffect = "Game:\\Effekte\\Bodenplatte\\HeightmapVertex.fx";
constexpr float MarkerScale = 0.8f;
// Corner offsets of a marker's two triangles: a unit square standing on its vertex.
constexpr float MarkerCorners[6][2] = {{-0.5f, 0}, {-0.5f, 1}, {0.5f, 1},
                                       {0.5f, 1},  {0.5f, 0},  {-0.5f, 0}};

// Adding a half before the cast rounds to nearest, so 0.5 gives 128. The fraction must lie in 0 to
// 1, because a larger result would not fit the byte.
uint8_t Channel(float fraction) {
  return static_cast<uint8_t>(fraction * 255.0f + 0.5f);
}

// std::clamp hands a NaN back unchanged, since both of its comparisons fail, so the NaN test has
// to come first. Infinities simply land on the nearer limit.
float ClampNumber(float value, float previous, float low, float high) {
  return std::isnan(value) ? previous : std::clamp(value, low, high);
}

// The element sizes 12, 8 and 4 put the corner at byte 12 and the colour at byte 20. The memcpy
// offsets in TRRHeightmapSegment rely on this order.
const std::shared_ptr<TKXVertexLayout>& MarkerLayout() {
  static const std::shared_ptr<TKXVertexLayout> layout = RRScenery::MakeLayout(
      {{0, dtFloat3, duPosition}, {0, dtFloat2, duTexCoord}, {0, dtD3DColor, duColor}});
  return layout;
}

}  // namespace

// --- brush settings

void TRRBrushSettings::SetHeightSize(float size) {
  HeightSize = ClampNumber(size, HeightSize, MinSize, MaxSize);
}
void TRRBrushSettings::SetHeightGradient(float fraction) {
  HeightGradient = ClampNumber(fraction, HeightGradient, 0, 1);
}
void TRRBrushSettings::SetTextureSize(float size) {
  TextureSize = ClampNumber(size, TextureSize, MinSize, MaxSize);
}
void TRRBrushSettings::SetTextureGradient(float fraction) {
  TextureGradient = ClampNumber(fraction, TextureGradient, 0, 1);
}
// The lower limit is above zero, so even the faintest brush leaves something at its centre: 255 ×
// 0.01 rounds to 3.
void TRRBrushSettings::SetTextureOpacity(float fraction) {
  TextureOpacity = ClampNumber(fraction, TextureOpacity, MinOpacity, 1);
}

TRRBrushSettings& BrushSettings() {
  static TRRBrushSettings settings;
  return settings;
}

// With radius 5 and falloff 1.25 the inner radius is 3.75, and a vertex at 4.5 gets 255 − 0.75 ×
// 255 / 1.25 = 102. A falloff of 0 makes the inner radius equal to the radius, so the division is
// never reached.
int32_t BrushWeight(float d, float radius, float falloff) {
  if (d > radius) return 0;
  const float inner = radius - falloff;
  if (d <= inner) return 255;
  return static_cast<int32_t>(std::nearbyint(255.0f - (d - inner) * 255.0f / falloff));
}

// Up to 127 red stays full and green climbs; from 128 green stays full and red drops. Weight 64
// gives green 129, 127 and 128 both give pure yellow, and 255 gives pure green.
uint32_t MarkerColor(int32_t weight) {
  if (weight <= 0) return 0x80808080u;
  uint8_t red = 255, green = 255;
  if (weight <= 127)
    green = Channel(static_cast<float>(weight) / 127.0f);
  else
    red = Channel(1.0f - static_cast<float>(std::min(weight, 255) - 128) / 127.0f);
  return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8;
}

// --- height map segments

TRRHeightmapSegment::TRRHeightmapSegment(TRRPanelHeightmap& owner, TRRPanelSegment& segment)
    : Owner(owner), Segment(segment) {
  const int32_t count = segment.VertexCount;
  Weights.assign(static_cast<size_t>(count), 0);
  std::vector<uint8_t> data(static_cast<size_t>(count) * 6 * VertexSize);
  const float g = static_cast<float>(owner.Panel.Params.GridSize);
  const uint32_t color = MarkerColor(0);
  for (int32_t v = 0; v < count; ++v) {
    // Vertices are numbered row by row: with a row length of 5, vertex 7 is column X0 + 2, row Y0
    // + 1. Rows run towards negative z.
    const int32_t c = segment.Rect.X0 + v % segment.RowLength;
    const int32_t r = segment.Rect.Y0 + v / segment.RowLength;
    const TVector3 position{static_cast<float>(c) * g, owner.Panel.VertexHeight(c, r),
                            -static_cast<float>(r) * g};
    // The six copies share one position and differ only in their corner offset, so moving or
    // recolouring a marker means writing all six.
    for (int32_t k = 0; k < 6; ++k) {
      uint8_t* out = data.data() + (static_cast<size_t>(v) * 6 + k) * VertexSize;
      std::memcpy(out, &position, 12);
      std::memcpy(out + 12, MarkerCorners[k], 8);
      std::memcpy(out + 20, &color, 4);
    }
  }
  Geometry.Layout = MarkerLayout();
  Geometry.VertexCount = count * 6;
  Geometry.VertexBuffers.push_back(
      std::make_shared<TKXBuffer>(std::move(data), PanelDynamicUsage, KXPoolDefault));
  Geometry.Strides.push_back(VertexSize);
  // This points into the object itself, so a segment must stay at its address. The owner therefore
  // holds segments through unique_ptr.
  VertexGeometry = &Geometry;
  Material = owner.MarkerMaterial;
}

// A mark takes the highest weight it has been given, not the sum. Holding the brush still over a
// vertex for many updates therefore changes nothing after the first.
void TRRHeightmapSegment::Mark(int32_t vertex, int32_t weight) {
  const auto w = static_cast<uint8_t>(std::clamp(weight, 0, 255));
  uint8_t& mark = Weights[static_cast<size_t>(vertex)];
  if (w <= mark) return;
  mark = w;
  const uint32_t color = MarkerColor(w);
  std::vector<uint8_t>& data = Geometry.VertexBuffers[0]->Data;
  for (int32_t k = 0; k < 6; ++k)
    std::memcpy(data.data() + (static_cast<size_t>(vertex) * 6 + k) * VertexSize + 20, &color, 4);
  Dirty = true;
}

// Byte 4 of each vertex is the y of its position; x and z keep the values set in the constructor.
void TRRHeightmapSegment::MoveMarker(int32_t vertex, float height) {
  std::vector<uint8_t>& data = Geometry.VertexBuffers[0]->Data;
  for (int32_t k = 0; k < 6; ++k)
    std::memcpy(data.data() + (static_cast<size_t>(vertex) * 6 + k) * VertexSize + 4, &height, 4);
  Dirty = true;
}

// However many marks changed since the last draw, the buffer is announced as changed once.
void TRRHeightmapSegment::Upload() {
  if (!Dirty) return;
  Geometry.VertexBuffers[0]->Changed();
  Dirty = false;
}

// Marker positions are built in the plate's frame, not the segment's, so the plate's matrix is the
// right one for every segment. The pointer refers to the live matrix, which lets markers follow
// the plate.
void TRRHeightmapSegment::GetWorldMatrices(const TMatrix*& matrices, int32_t& count) {
  matrices = &Owner.Panel.WorldMatrix;
  count = 1;
}

// A negative handle means the effect lacks that parameter, and it is skipped. The axes are those
// AddToRenderQueue last stored in the owner.
void TRRHeightmapSegment::SetEffectParameters(TKXEffect& effect) {
  if (const int32_t h = effect.HandleOf("UpVector"); h >= 0)
    effect.SetValue(h, reinterpret_cast<const uint8_t*>(&Owner.UpVector), 12);
  if (const int32_t h = effect.HandleOf("RightVector"); h >= 0)
    effect.SetValue(h, reinterpret_cast<const uint8_t*>(&Owner.RightVector), 12);
}

// --- height map

TRRPanelHeightmap::TRRPanelHeightmap(TRRPanel& panel) : TKXSceneObject(&panel), Panel(panel) {
  InPass1 = InPass2 = InPass3 = false;
  std::string error;
  TKXResourceManager* resources = panel.Resources();
  MarkerMaterial = RRScenery::MakeMaterial(
      resources, "Höhenmarken", RRScenery::LoadEffect(resources, HeightmapEffect, error));
  if (MarkerMaterial) RRScenery::SetSingle(*MarkerMaterial, "Scale", MarkerScale);
  // Appended on a line of its own, so earlier content errors of the plate are kept.
  if (!error.empty()) panel.ContentError += (panel.ContentError.empty() ? "" : "\n") + error;
  // Each marker segment holds a reference to its plate segment, so the plate's segments must
  // outlive the height map.
  for (TRRPanelSegment* segment : panel.Segments())
    Segments.push_back(std::make_unique<TRRHeightmapSegment>(*this, *segment));
}

TRRPanelHeightmap::~TRRPanelHeightmap() = default;

// The loop goes on after a match because a vertex shared by two segments has a marker in both.
// This keeps the copies equal, which is why MarkOf may stop at the first.
void TRRPanelHeightmap::Mark(int32_t column, int32_t row, int32_t weight) {
  for (const auto& s : Segments)
    if (s->Segment.Rect.Contains(column, row)) s->Mark(s->Segment.VertexIndex(column, row), weight);
}

int32_t TRRPanelHeightmap::MarkOf(int32_t column, int32_t row) const {
  for (const auto& s : Segments)
    if (s->Segment.Rect.Contains(column, row))
      return s->Weights[static_cast<size_t>(s->Segment.VertexIndex(column, row))];
  return 0;
}

void TRRPanelHeightmap::ApplyHeight(float delta) {
  for (const auto& s : Segments) {
    const TRRPanelSegment& segment = s->Segment;
    for (int32_t v = 0; v < segment.VertexCount; ++v) {
      const uint8_t w = s->Weights[static_cast<size_t>(v)];
      // Unmarked vertices keep whatever height they have.
      if (w == 0) continue;
      // The height is absolute and replaces the old one: a delta of 10 lifts weight 102 to 4. A
      // negative delta flattens marked vertices to 0.
      const float height = std::max(0.0f, static_cast<float>(w) / 255.0f * delta);
      Panel.SetVertexHeight(segment.Rect.X0 + v % segment.RowLength,
                            segment.Rect.Y0 + v / segment.RowLength, height);
      s->MoveMarker(v, height);
    }
  }
}

void TRRPanelHeightmap::AddToRenderQueue(TKXSceneCamera& camera, TKXRenderQueue& queue) {
  if (!MarkerMaterial) return;
  // The camera's axes in the world: the view matrix's first two columns.
  const TMatrix& view = *camera.GetView();
  // The axes must be set before anything is queued, since SetEffectParameters passes them on to
  // the effect.
  RightVector = D3DXVec3Normalize({view.m11, view.m21, view.m31});
  UpVector = D3DXVec3Normalize({view.m12, view.m22, view.m32});
  for (const auto& s : Segments) {
    // A segment out of view keeps its Dirty flag and is uploaded once it becomes visible.
    if (!camera.IsBoxVisible(s->Segment.WorldBounds())) continue;
    s->Upload();
    queue.Add(s.get(), 0);
  }
}

// --- the tool

TRRPanelModifier::TRRPanelModifier(TRRPanel& panel, int32_t mode)
    : TRREntityModifier(&panel), Panel(panel), Mode(mode) {
  // The values are copied here, so later changes to the settings reach a living tool only through
  // SetPaintBrush or SetHeightBrush. Sizes are diameters and are halved: size 10 with gradient
  // 0.75 gives radius 5 and falloff 3.75.
  const TRRBrushSettings& brush = BrushSettings();
  if (mode == 0) {
    Radius = brush.TextureSize * 0.5f;
    Falloff = Radius * brush.TextureGradient;
    Opacity = brush.TextureOpacity;
  } else {
    Radius = brush.HeightSize * 0.5f;
    Falloff = Radius * brush.HeightGradient;
  }
  panel.PushModifier(this);
  if (mode == 1) NewHeightmap();
}

TRRPanelModifier::~TRRPanelModifier() {
  Command.reset();
  Panel.EndEditing();
  Heightmap.reset();
}

void TRRPanelModifier::NewHeightmap() {
  // Released first so that the old and new overlays are never on the plate together. The new one
  // reads the current heights, so its markers start on the shaped ground.
  Heightmap.reset();
  Heightmap = std::make_unique<TRRPanelHeightmap>(Panel);
}

void TRRPanelModifier::SetPaintBrush(int32_t textureIndex, float opacity, float gradient,
                                     float radius) {
  Mode = 0;
  TextureIndex = textureIndex;
  Opacity = opacity;
  Radius = radius;
  Falloff = radius * gradient;
}

// Existing marks survive a change of brush; a map is made only if there is none yet.
void TRRPanelModifier::SetHeightBrush(float gradient, float radius) {
  Mode = 1;
  Radius = radius;
  Falloff = radius * gradient;
  if (!Heightmap) NewHeightmap();
}

bool TRRPanelModifier::HandleMouse(IRRRenderView* /*context*/, const TRRInputMessage& message,
                                   bool /*hit*/) {
  switch (message.Message) {
    case RRMessage::MouseMove:
      CursorY = message.Y();
      return false;
    case RRMessage::LButtonDown:
      CursorY = message.Y();
      Pressed = true;
      Command.reset();
      if (Mode == 1) {
        // Shift counts only at the moment of pressing; letting it go during the drag does not end
        // the lift.
        Raising = (message.Keys & RRShift::Shift) != 0;
        if (Raising)
          StartY = CursorY;
        else
          NewHeightmap();  // the old marks go; the heights they made stay
      } else {
        Command = std::make_unique<TRRDefaultCommand>(Panel);
      }
      return true;
    case RRMessage::LButtonUp:
      // A release whose press was not seen here is left for others to handle.
      if (!Pressed) return false;
      CursorY = message.Y();
      Pressed = false;
      Raising = false;
      if (Command) {
        // One history entry per stroke, however long it was.
        Command->CaptureAfter();
        if (Panel.Manager) Panel.Manager->Host().RecordCommand(std::move(Command));
        Command.reset();
      }
      return true;
    default:
      return false;
  }
}

void TRRPanelModifier::Update() {
  // Painting follows updates rather than mouse moves, so a resting cursor keeps applying the
  // brush.
  if (!Pressed) return;
  if (Mode == 1 && Raising) {
    // From the marks and the whole drag, not from the last frame: 10 pixels up give 1 cm.
    if (Heightmap) Heightmap->ApplyHeight(static_cast<float>(StartY - CursorY) * 0.1f);
    return;
  }
  TRREntityManager* manager = Panel.Manager;
  if (!manager || manager->PickCount < 0) return;
  TVector3 local;
  if (!Panel.RayTestSegments(manager->PickOrigin, manager->PickDirection, local)) return;
  BrushAt(local);
}

void TRRPanelModifier::BrushAt(const TVector3& local) {
  const float g = static_cast<float>(Panel.Params.GridSize);
  const float x = local.x, z = local.z, r = Radius;
  // A NaN or infinite coordinate cannot be converted to an integer index. Written as !(r > 0), the
  // test also turns away a NaN radius.
  if (!std::isfinite(x) || !std::isfinite(z) || !(r > 0)) return;
  // Only vertices the plate's grid can have are visited.
  const auto round = [](float v) { return static_cast<int32_t>(std::nearbyint(v)); };
  // With grid 5, x 12 and radius 5 the columns are 1 to 3. Rounding can take in a vertex just
  // outside, here column 1 at distance 7, which the distance test drops. Rows use −z because they
  // run that way.
  const int32_t c0 = std::max(round((x - r) / g), 0);
  const int32_t c1 = std::min(round((x + r) / g), Panel.ColumnCount() - 1);
  const int32_t r0 = std::max(round((-z - r) / g), 0);
  const int32_t r1 = std::min(round((r - z) / g), Panel.RowCount() - 1);
  for (int32_t row = r0; row <= r1; ++row)
    for (int32_t c = c0; c <= c1; ++c) {
      const float dx = static_cast<float>(c) * g - x;
      const float dz = -static_cast<float>(row) * g - z;
      const float d = std::sqrt(dx * dx + dz * dz);
      if (d > r) continue;
      const int32_t weight = BrushWeight(d, r, Falloff);
      if (weight <= 0) continue;
      if (Mode == 1) {
        if (Heightmap) Heightmap->Mark(c, row, weight);
      } else {
        // Opacity scales the brush weight, so 102 at 0.5 asks for 51. The clamp is needed because
        // SetPaintBrush accepts any opacity.
        Panel.PaintVertex(
            TextureIndex, c, row,
            std::clamp(static_cast<int32_t>(std::nearbyint(static_cast<float>(weight) * Opacity)),
                       0, 255));
      }
    }
}
