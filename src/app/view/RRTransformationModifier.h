// The tool every selected entity gets: dragging it freely or along an axis, turning it with the
// gizmo's rings, nudging it with keys, settling it on the terrain. Every move asks the moved
// pieces where they would snap, so track clicks onto its neighbours while it is dragged; a
// finished drag is one entry in the history.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "KXMath.h"
#include "core/RREntity.h"

class TRRTransformCommand;
class TRRTransformationGizmo;

namespace RRDragMode {
inline constexpr int32_t None = 0;
inline constexpr int32_t Free = 1;
inline constexpr int32_t AlongX = 2;
inline constexpr int32_t AlongY = 3;
inline constexpr int32_t AlongZ = 4;
inline constexpr int32_t AboutX = 5;
inline constexpr int32_t AboutY = 6;
inline constexpr int32_t AboutZ = 7;
}  // namespace RRDragMode

// What the modifier needs of the view beyond the pick ray: the cursor in client pixels (the
// rotation follows its travel) and the gizmo, which belongs to the view's overlay.
struct TRRTransformationContext {
  std::function<void(int32_t& x, int32_t& y)> Cursor;
  TRRTransformationGizmo* Gizmo = nullptr;
  // Shows the gizmo for the entity, or hides it when it is this entity's.
  std::function<void(TRREntity*, bool)> ShowGizmo;
};

class TRRTransformationModifier : public TRREntityModifier {
 public:
  TRRTransformationModifier(TRREntity* entity, TRRTransformationContext context);
  ~TRRTransformationModifier() override;

  void Activate() override;
  void Deactivate() override;
  bool HandleKey(IRRRenderView* context, const TRRInputMessage& message) override;
  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) override;
  void Update() override;

  void BeginDrag(int32_t mode, const TVector3& point, bool record, const TVector3& normal);
  void EndDrag();
  void CancelDrag();
  // A catalog object first brought into the view: put under the cursor, then dragged freely
  // without a history entry (its making is recorded on the drop).
  void PlaceAtCursor();
  // The only way a drag or a nudge changes the entity: sets the placement, lets the moved pieces
  // snap, and tells the entity it was moved.
  void ApplyTransform(const TVector3& position, const TQuaternion& orientation);
  // Where a model would rest on the plates below it, tilted to their surface; false when no
  // plate lies under it.
  bool AlignToTerrain(TVector3& position, TQuaternion& orientation);
  TVector3 ClampToScene(const TVector3& v) const;

  // The user's switch "Automatische Terrainanpassung" (off in every newly made or opened project).
  static bool AutoTerrainAlign;

  int32_t DragMode = RRDragMode::None;
  TVector3 GrabOffset{};
  TVector3 StartPosition{};
  TQuaternion StartOrientation = IdentityQuaternion();
  int32_t StartCursorX = 0, StartCursorY = 0;
  TPlane DragPlane{};
  TVector3 SceneMin{}, SceneMax{};
  std::unique_ptr<TRRTransformCommand> Command;
  // The Ctrl key as of the last mouse message (it inverts the terrain alignment of a free move).
  bool CtrlHeld = false;

  // Keeps the mouse for the view until the drag ends (a drag begun from outside the mouse path).
  void Capture(IRRRenderView* view);

 private:
  void CurrentCursor(int32_t& x, int32_t& y) const;
  bool PickRay(TVector3& origin, TVector3& direction) const;
  void ReleaseCapture();
  void UpdateDrag();

  TRRTransformationContext FContext;
  IRRRenderView* FCaptured = nullptr;
};
