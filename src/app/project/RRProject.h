// The one project object of the run: closed or open, it owns the open layout's scene, entity
// manager, history, events, track filter and view, and runs its frames.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "KXTimer.h"
#include "core/RREntityManager.h"
#include "core/RRHistory.h"
#include "scenery/RRPanel.h"

class IKXGLContext;
class TKXRenderCore;
class TKXScene;
class TKXSceneNode;
class TRRCamera;
class TRREventManager;
class TRRFloor;
class TRROverlay;
class TRRTransformationModifier;
class TRRProjectRenderWindow;
class IRRViewSurface;
class TRRTrackParameters;

namespace RRProjectText {
inline constexpr const char* RootName = "Project";
inline constexpr const char* StepInit = "Initialisiere Projekt...";
inline constexpr const char* StepPanel = "Erzeuge Bodenplatte...";
inline constexpr const char* StepLoad = "Lade Projekt...";
inline constexpr const char* StepDone = "Fertig.";
inline constexpr const char* LightName = "Licht";
inline constexpr const char* PanelName = "Bodenplatte";
inline constexpr const char* LightModel = "Game:\\Modelle\\Birne.kxmodel";
}  // namespace RRProjectText

// What the project tells the main window and asks of it. Every operation has a quiet default,
// so batch runs and tests need not implement what they do not watch.
class IRRProjectUI {
 public:
  virtual ~IRRProjectUI() = default;
  virtual void SelectionChanged(TRREntity* /*selection*/) {}
  virtual void HoverChanged(TRREntity* /*hovered*/) {}
  virtual void ShowMessage(const std::string& /*caption*/, const std::string& /*text*/) {}
  // The active camera or the list of cameras changed (the camera menu).
  virtual void CamerasChanged() {}
  // The drawing mode changed (the view area makes room for the rulers).
  virtual void DrawingModeChanged(bool /*on*/) {}
  // Load progress: a new total (steps), then each step's text.
  virtual void ProgressTotal(int32_t /*total*/) {}
  virtual void ProgressStep(const std::string& /*text*/) {}
  virtual void ProgressEnd() {}
  // Where the view's frames go (null: nowhere, for batch runs).
  virtual IRRViewSurface* ViewSurface() { return nullptr; }
  // The actions the history and the clipboard switch (may be null).
  virtual IRRAction* UndoAction() { return nullptr; }
  virtual IRRAction* RedoAction() { return nullptr; }
  virtual IRRAction* PasteAction() { return nullptr; }
};

class TRRProject : public IRREntityManagerHost {
 public:
  // context and core: where the view draws; both may be null (no graphics), and then no project
  // can be made or opened.
  TRRProject(IKXGLContext* context, TKXRenderCore* core, TKXResourceManager* resources);
  ~TRRProject() override;
  TRRProject(const TRRProject&) = delete;
  TRRProject& operator=(const TRRProject&) = delete;

  static TRRProject* Instance();

  // Both report their errors through the global error handler and leave the project closed when
  // they fail; true when the project is open afterwards.
  bool NewProject(std::unique_ptr<TRRTrackParameters> trackParameters,
                  const TRRPanelParams& panelParameters);
  bool OpenProject(const std::string& path);
  // Writes the file through a temporary one (a failure keeps the previous file); errors pass on.
  void SaveProject(const std::string& path);
  // Frees the open project's runtime; every step guarded.
  void CloseProject();
  bool IsModified() const;

  // Object files: the selection written out, a file's entities brought in (and recorded).
  void ExportSelection(const std::string& path);
  void Import(const std::string& path);

  void SetActiveCamera(TRRCamera* camera);
  void SetDrawingMode(bool on);
  // Frames the selection with the active camera; false when there is nothing to frame.
  bool CenterSelection();
  // One frame: transforms, floor, entity manager, view, frame clock. Without drawing, the view
  // keeps its last picture: for running the layout on faster than a software renderer draws.
  void Tick(bool draw = true);

  // IRREntityManagerHost
  void SelectionChanged(TRREntity* selection) override;
  void HoverChanged(TRREntity* hovered) override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void RecordDelete(TRREntity& entity) override;
  void RecordGroup(TRRStaticGroup& group) override;
  void RecordUngroup(TRRStaticGroup& group) override;
  void RecordCommand(std::unique_ptr<TRRCommand> command) override;
  void CopyToClipboard(TRREntity& entity) override;
  std::unique_ptr<TRREntityDescription> ClipboardCopy() override;
  TRREntityModifier* CreateTransformationModifier(TRREntity& entity) override;
  void StartMoving(TRREntity& entity, const TVector3& normal, const TVector3& point) override;
  int64_t FrameCount() override;
  int64_t FrameFrequency() override;
  float FrameSeconds() override;
  bool AnimationsOn() override;
  void CamerasChanged() override;

  // Input of the view (cursor in client pixels); true when an entity or tool took it.
  bool HandleInput(const TRRInputMessage& message);

  // Dragging a catalog entry into the view: the entity is made (at the layout's scale when the
  // filter names one track width) and selected alone the first time the drag is over the view,
  // follows the cursor, and on the drop becomes one history entry; a drag that leaves the view
  // takes it away again without a trace.
  TRREntity* BeginCatalogDrag(const TRREntityDescription& description);
  void MoveCatalogDrag(TRREntity& entity, int32_t x, int32_t y);
  void EndCatalogDrag(TRREntity* entity, bool dropped);

  // The entity's transformation tool (the bottom of its stack while it is selected), or null.
  static TRRTransformationModifier* TransformationModifierOf(TRREntity& entity);

  // Records the making of entity (or of each member of a selection group) as one history entry.
  void RecordCreation(TRREntity& entity);

  IRRProjectUI* UI = nullptr;
  std::string FileName;
  bool IsOpen = false;
  std::unique_ptr<TRRHistory> History;
  bool Modified = false;
  std::unique_ptr<TKXScene> Scene;
  TRRFloor* Floor = nullptr;         // owned by the scene
  TKXSceneNode* RootNode = nullptr;  // owned by the scene
  std::unique_ptr<TRRProjectRenderWindow> RenderWindow;
  std::unique_ptr<TRREntityManager> EntityManager;
  TRROverlay* Overlay = nullptr;  // owned by the entity manager
  std::unique_ptr<TRREventManager> EventManager;
  std::unique_ptr<TRRTrackParameters> TrackParameters;
  TKXTimer FrameTimer;
  TRRCamera* ActiveCamera = nullptr;
  // The size the view is made with (the widget resizes it afterwards).
  int32_t ViewWidth = 640, ViewHeight = 480;

 private:
  void InitializeRuntime();
  void MarkOpen();
  // The last step of making or opening a project, and the way out when either fails.
  void FinishLoading();
  void AbandonLoading(const std::exception& error);
  void CreateDefaultCameras(TRREntity& panel);
  // The first camera whose stored flag says it was active, else the first; none: a camera made
  // for the run that frames the whole layout (files of other tools may hold none).
  void ActivateStoredCamera();
  void PlaceFloor();

  const TRRCommand* FSavedCommand = nullptr;  // the history's command in effect when saved
  IKXGLContext* FContext;
  TKXRenderCore* FCore;
  TKXResourceManager* FResources;
};
