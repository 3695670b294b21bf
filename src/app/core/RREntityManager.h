// The entity manager of an open project: the ID table, the kind lists, the selection, input
// routing from the 3D view and the per-frame update.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KXArray.h"
#include "KXMath.h"
#include "core/RRInput.h"

class TKXEffectParameterManager;
class TKXNode;
class TKXResourceManager;
class TKXScene;
class TKXSceneNode;
class TKXSceneObject;
class TRRCommand;
class IRREventSink;
class IRRPropertyPages;
class TRREntity;
class TRREntityDescription;
class TRREntityModifier;
class TRRStaticGroup;

// The 3D view the manager serves: it builds the pick ray from the cursor, holds the mouse for a
// tool while a drag lasts and tells where its camera looks. Each view answers for itself, so two
// views (the project's and a preview's) never steer each other.
class IRRRenderView {
 public:
  virtual ~IRRRenderView() = default;
  // The ray under the cursor through the first viewport's camera; false when it has no camera.
  virtual bool GetPickRay(TVector3& origin, TVector3& direction) = 0;
  // Keeps the mouse messages coming to this view while a tool drags (also outside the window).
  virtual void CaptureMouse(bool /*on*/) {}
  // The viewing direction of the view's camera; false when the view cannot tell.
  virtual bool GetCameraDirection(TVector3& /*direction*/) { return false; }
  // The effect parameters (light, camera matrices) the view's scene is drawn with; null while
  // the view draws nothing.
  virtual TKXEffectParameterManager* EffectParameters() { return nullptr; }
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
  // A camera entity was made or is going (the main window lists the cameras in its menu).
  virtual void CamerasChanged() {}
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

// Per-manager state of a layer above the core (the track pieces' drawing caches and contact index,
// the vehicles' sound settings): made on first use, freed with the manager, never shared between
// two managers.
class IRRManagerService {
 public:
  virtual ~IRRManagerService() = default;
};

class TRREntityManager {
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

  bool DrawingMode() const { return FDrawingMode; }
  // The project's events, told of switch changes and of trains entering and leaving pieces;
  // null while the project has none (loading, tests).
  IRREventSink* Events = nullptr;
  // The open property pages that entities and tools tell of changes; null while none are open.
  IRRPropertyPages* Pages = nullptr;
  // Sends message to the open pages, if any.
  void NotifyPages(uint32_t message);
  // Where track content is loaded from (the engine's resource manager unless set).
  TKXResourceManager* Resources = nullptr;
  // Resources, else the running engine's; null when there is neither.
  TKXResourceManager* ContentResources() const;

  // The service of type T (constructed from this manager on first use).
  template <class T>
  T& Service() {
    for (auto& [key, service] : FServices)
      if (key == &TServiceKey<T>::Key) return static_cast<T&>(*service);
    auto service = std::make_unique<T>(*this);
    T& result = *service;
    FServices.emplace_back(&TServiceKey<T>::Key, std::move(service));
    return result;
  }
  // The service of type T, or null while nobody asked for it.
  template <class T>
  T* FindService() const {
    for (const auto& [key, service] : FServices)
      if (key == &TServiceKey<T>::Key) return static_cast<T*>(service.get());
    return nullptr;
  }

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
  // Tells selection groups apart: a command that made one finds it again by this number.
  int32_t NextSelectionSerial = 0;

  // The last pick: frame count, ray, object hit and point.
  int64_t PickCount = -1;
  TVector3 PickOrigin{};
  TVector3 PickDirection{};
  TKXSceneObject* PickObject = nullptr;
  TVector3 PickPoint{};

 private:
  void Pick();
  void ReportSelection();
  void Duplicate();

  IRREntityManagerHost* FHost;
  TKXSceneNode* FRoot;
  std::unique_ptr<IRROverlay> FOverlay;
  bool FDrawingMode = false;
  // One address per service type identifies its slot; a handful of services, so a short list.
  template <class T>
  struct TServiceKey {
    static inline const char Key = 0;
  };
  std::vector<std::pair<const char*, std::unique_ptr<IRRManagerService>>> FServices;
};
