// The entity manager of an open project: the ID table, the kind lists, the selection, input
// routing from the 3D view and the per-frame update.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "KXArray.h"
#include "KXMath.h"
#include "core/RRInput.h"
#include "track/RRTrackGeometry.h"

class TKXNode;
class TKXScene;
class TKXSceneNode;
class TKXSceneObject;
class TRRCommand;
class TRREventManager;
class TRREntity;
class TRREntityDescription;
class TRREntityModifier;
class TRRStaticGroup;

// The 3D view the manager serves: it builds the pick ray from the cursor.
class IRRRenderView {
 public:
  virtual ~IRRRenderView() = default;
  // The ray under the cursor through the first viewport's camera; false when it has no camera.
  virtual bool GetPickRay(TVector3& origin, TVector3& direction) = 0;
};

// What the manager needs from the project and tells the user interface. The project implements
// it; tests observe it.
class IRREntityManagerHost {
 public:
  virtual ~IRREntityManagerHost() = default;
  // The selection changed (the main window updates its actions and the project menu).
  virtual void SelectionChanged(TRREntity* selection) = 0;
  // The entity under the cursor changed (status bar).
  virtual void HoverChanged(TRREntity* hovered) = 0;
  // A message box with only an OK button.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  // History records of user actions (undo and redo).
  virtual void RecordDelete(TRREntity& entity) = 0;
  virtual void RecordGroup(TRRStaticGroup& group) = 0;
  virtual void RecordUngroup(TRRStaticGroup& group) = 0;
  // A finished edit made by a tool (a painting stroke on a plate) for the history.
  virtual void RecordCommand(std::unique_ptr<TRRCommand> command) = 0;
  // The application clipboard, used by the Alt-drag duplicate.
  virtual void CopyToClipboard(TRREntity& entity) = 0;
  virtual std::unique_ptr<TRREntityDescription> ClipboardCopy() = 0;
  // The transformation tool a selected entity gets, or null.
  virtual TRREntityModifier* CreateTransformationModifier(TRREntity& entity) = 0;
  // Starts moving a just-duplicated entity in the plane through point with the given normal.
  virtual void StartMoving(TRREntity& entity, const TVector3& normal, const TVector3& point) = 0;
  // Frame timer: the count of the last update, counts per second, seconds since the last frame.
  virtual int64_t FrameCount() = 0;
  virtual int64_t FrameFrequency() = 0;
  virtual float FrameSeconds() = 0;
  // The user's animation switch.
  virtual bool AnimationsOn() = 0;
};

// The on-screen overlay: gets the input nobody else took and updates while visible.
class IRROverlay {
 public:
  virtual ~IRROverlay() = default;
  virtual bool HandleKey(IRRRenderView* context, const TRRInputMessage& message) = 0;
  virtual bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message) = 0;
  virtual bool Visible() const = 0;
  virtual void Update() = 0;
  virtual void SetCamera(TRREntity* camera) = 0;
  virtual void SetDrawingMode(bool on) = 0;
};

class TRREntityManager : public IRRTrackDrawing {
 public:
  // root: the project's root node "Project", under which groups and duplicates are made.
  TRREntityManager(IRREntityManagerHost& host, TKXSceneNode& root, IRRRenderView* renderWindow);
  ~TRREntityManager();
  TRREntityManager(const TRREntityManager&) = delete;
  TRREntityManager& operator=(const TRREntityManager&) = delete;

  // IDs are never reused: the next is one more than the slots of the ID table.
  int32_t NextID() const { return Entities.Count + 1; }
  // Creates the entity and its children from the description. With renumber set the
  // description gets fresh IDs first. A description without ID (or ID 0) raises EKXException;
  // a description whose class this build cannot make becomes a placeholder entity.
  TRREntity* CreateEntity(TKXNode* parent, TRREntityDescription& description, bool renumber);
  void Register(TRREntity& entity);
  void Unregister(TRREntity& entity);
  // Keeps the IDs up to highestID taken, for IDs named in descriptions that made no entity.
  void ReserveIDs(int32_t highestID);
  TRREntity* EntityByID(int32_t id) const;

  void Select(TRREntity* entity, bool add);
  void BeginUpdate() { ++UpdateLock; }
  void EndUpdate();
  bool CanDelete(TRREntity& entity, std::string& message);
  void DeleteEntity(TRREntity& entity);
  void GroupSelection(int32_t id);
  void Ungroup(bool record);
  void SetActiveCamera(TRREntity* camera);
  void SetDrawingMode(bool on);
  void SetOverlay(std::unique_ptr<IRROverlay> overlay);

  bool HandleInput(IRRRenderView* context, const TRRInputMessage& message);
  void Update();

  // The shared track drawing objects, made on first use from the resources' content; null when
  // the content is missing (the failure is remembered, not retried every frame).
  TRRTrackGeometry* TrackGeometry(TRRTrackGeometryKind kind) override;
  TRRTrackEffect* TrackEffect(TRRTrackEffectKind kind) override;
  bool DrawingMode() const override { return FDrawingMode; }
  // The project's events, told of switch changes and of trains entering and leaving pieces;
  // null while the project has none (loading, tests).
  TRREventManager* Events = nullptr;
  // Where track content is loaded from (the engine's resource manager unless set).
  TKXResourceManager* Resources = nullptr;
  // Resources, else the running engine's; null when there is neither.
  TKXResourceManager* ContentResources() const;
  // Why the last track content failed to load, for reporting.
  std::string TrackContentError;
  // Track models that could not be read: not tried again for every further piece.
  std::set<std::string, std::less<>> MissingTrackModels;

  TKXSceneNode& Root() const { return *FRoot; }
  IRREntityManagerHost& Host() const { return *FHost; }

  // Slot k holds the entity with ID k+1, or null.
  TKXArray<TRREntity> Entities;
  IRRRenderView* RenderWindow;
  TRREntity* HoveredEntity = nullptr;
  TRREntity* HoveredInnerEntity = nullptr;
  TRREntity* ReportedHover = nullptr;
  int32_t UpdateLock = 0;
  TRREntity* Selection = nullptr;
  TKXArray<TRREntity> Cameras;
  TRREntity* ActiveCamera = nullptr;
  TRREntity* Light = nullptr;
  TKXArray<TRREntity> Panels;
  TKXArray<TRREntity> Tracks;
  TKXArray<TRREntity> Vehicles;
  int64_t NextDrawingRefresh = 0;

  // The last pick: frame count, ray, object hit and point.
  int64_t PickCount = -1;
  TVector3 PickOrigin{};
  TVector3 PickDirection{};
  TKXSceneObject* PickObject = nullptr;
  TVector3 PickPoint{};

 private:
  void Pick();
  void ReportSelection();
  bool RouteMouseToSelection(IRRRenderView* context, const TRRInputMessage& message);
  void Duplicate();

  IRREntityManagerHost* FHost;
  TKXSceneNode* FRoot;
  std::unique_ptr<IRROverlay> FOverlay;
  bool FDrawingMode = false;
  std::array<std::unique_ptr<TRRTrackGeometry>, 3> FGeometries;
  std::array<std::unique_ptr<TRRTrackEffect>, 6> FEffects;
  std::array<bool, 3> FGeometryFailed{};
  std::array<bool, 6> FEffectFailed{};
};
