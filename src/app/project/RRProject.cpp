// The project lifecycle: new, open, save, close, import and export, and the frame of an open
// project.
#include "project/RRProject.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_set>

#include "KXEffect.h"
#include "KXEngine.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXModelSerializer.h"
#include "KXNode.h"
#include "KXRenderCore.h"
#include "KXResource.h"
#include "KXStream.h"
#include "core/RRClipboard.h"
#include "core/RRCommand.h"
#include "core/RRDatabase.h"
#include "core/RREntity.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityGroup.h"
#include "core/RREntityIDProcessor.h"
#include "core/RREntitySerializer.h"
#include "operation/RREvents.h"
#include "project/RRGlobal.h"
#include "project/RRProjectSerializer.h"
#include "scenery/RRFloor.h"
#include "scenery/RRLight.h"
#include "scenery/RRModel.h"
#include "scenery/RRPanel.h"
#include "track/RRTrack.h"
#include "track/RRTrackGeometry.h"
#include "track/RRTrackParameters.h"
#include "track/RRTrackServices.h"
#include "view/RRCamera.h"
#include "view/RROverlay.h"
#include "view/RRProjectRenderWindow.h"
#include "view/RRTransformationModifier.h"

namespace {

TRRProject* GProject = nullptr;

TKXFileSystem* FileSystemOf() {
  TRRGlobal* global = TRRGlobal::Instance();
  return global && global->Engine ? &global->Engine->FileSystem() : nullptr;
}

// The box of a node's world corners; empty when the node has no bounds.
bool WorldBox(const TKXSceneNode& node, TVector3& min, TVector3& max) {
  if (node.WorldBounds.Empty) return false;
  min = max = node.WorldBounds.Corners[0];
  for (const TVector3& c : node.WorldBounds.Corners) {
    min = D3DXVec3Minimize(min, c);
    max = D3DXVec3Maximize(max, c);
  }
  return true;
}

// Registers a scene value once per run, starting at value: a layout without a light (a file of
// another tool) is then drawn in plain daylight instead of black.
void AddSceneSource(TKXEffectParameterManager& parameters, const char* name, int components,
                    const TVector3& value) {
  TKXEffectParameterSource* source = parameters.Find(name);
  if (!source) {
    std::unique_ptr<TKXEffectParameterSource> made;
    if (components == 3)
      made = std::make_unique<TKXEffectVector3Source>(name, 1);
    else
      made = std::make_unique<TKXEffectVector4Source>(name, 1);
    source = made.get();
    parameters.Add(std::move(made));
  }
  SetSceneVector(source, value);
}

}  // namespace

TRRProject* TRRProject::Instance() {
  return GProject;
}

TRRProject::TRRProject(IKXGLContext* context, TKXRenderCore* core, TKXResourceManager* resources)
    : FContext(context), FCore(core), FResources(resources) {
  GProject = this;
}

TRRProject::~TRRProject() {
  CloseProject();
  if (GProject == this) GProject = nullptr;
}

void TRRProject::InitializeRuntime() {
  if (!FContext || !FCore)
    throw EKXException(
        "Ohne kompatible Grafikkarte können keine Projekte erzeugt oder geladen werden.");
  History = std::make_unique<TRRHistory>(UI ? UI->UndoAction() : nullptr,
                                         UI ? UI->RedoAction() : nullptr);
  History->UpdateActions();
  FSavedCommand = nullptr;
  Modified = false;
  Scene = std::make_unique<TKXScene>();
  RootNode = new TKXSceneNode(RRProjectText::RootName, Scene->Root());
  RenderWindow = std::make_unique<TRRProjectRenderWindow>(*FContext, *FCore, *Scene);
  RenderWindow->SetSize(ViewWidth, ViewHeight);
  RenderWindow->Surface = UI ? UI->ViewSurface() : nullptr;
  // The light feeds these; it finds them through the view when it is made.
  AddSceneSource(*FCore->ParameterManager, "LIGHTPOSITION", 3, {-300, 300, 300});
  AddSceneSource(*FCore->ParameterManager, "AMBIENTCOLOR", 4, {0.5f, 0.5f, 0.5f});
  AddSceneSource(*FCore->ParameterManager, "LIGHTCOLOR", 4, {1, 1, 1});
  Floor = new TRRFloor(Scene->Root(), FResources);
  Floor->Object->SkyColorSource = [this]() -> uint32_t {
    const auto* light = EntityManager ? dynamic_cast<TRRLight*>(EntityManager->Light) : nullptr;
    return light ? light->SkyColor() : RRFloorContent::DaySky;
  };
  EntityManager = std::make_unique<TRREntityManager>(*this, *RootNode, RenderWindow.get());
  EntityManager->Resources = FResources;
  auto overlay = std::make_unique<TRROverlay>(*EntityManager, RenderWindow.get());
  Overlay = overlay.get();
  EntityManager->SetOverlay(std::move(overlay));
  // Every new or opened layout starts without automatic terrain alignment.
  TRRTransformationModifier::AutoTerrainAlign = false;
  TRRTrackServices::Of(*EntityManager).ModelLoader = LoadTrackModel;
  EventManager = std::make_unique<TRREventManager>(EntityManager.get());
  EntityManager->Events = EventManager.get();
  FrameTimer.Reset();
  if (TRRGlobal* global = TRRGlobal::Instance(); global && global->Clipboard)
    global->Clipboard->Bind(UI ? UI->PasteAction() : nullptr);
}

void TRRProject::MarkOpen() {
  FrameTimer.Reset();
  IsOpen = true;
}

bool TRRProject::NewProject(std::unique_ptr<TRRTrackParameters> trackParameters,
                            const TRRPanelParams& panelParameters) {
  CloseProject();
  try {
    if (UI) {
      UI->ProgressTotal(2);
      UI->ProgressStep(RRProjectText::StepInit);
    }
    TrackParameters =
        trackParameters ? std::move(trackParameters) : std::make_unique<TRRTrackParameters>();
    InitializeRuntime();

    TRREntityDescription light(FindEntityClass(RREntityClassName::Light));
    light.Add<TRREntityStringProperty>("Name", RRProjectText::LightName);
    light.Add<TRREntityVector3Property>("Position", TVector3{-300, 300, 300});
    light.Add<TRREntityFilenameProperty>("ModelName", RRProjectText::LightModel);
    light.Add<TRREntityStringProperty>("ParameterName0", "Tag");
    light.Add<TRREntityIntegerProperty>("SkyColor0", static_cast<int32_t>(0xFFC8E1FAu));
    light.Add<TRREntityVector3Property>("Ambient0", TVector3{0.5f, 0.5f, 0.5f});
    light.Add<TRREntityVector3Property>("Diffuse0", TVector3{1, 1, 1});
    light.Add<TRREntityStringProperty>("ParameterName1", "Nacht");
    light.Add<TRREntityIntegerProperty>("SkyColor1", static_cast<int32_t>(0xFF111111u));
    light.Add<TRREntityVector3Property>("Ambient1", TVector3{0.1f, 0.1f, 0.1f});
    light.Add<TRREntityVector3Property>("Diffuse1", TVector3{0.2f, 0.2f, 0.2f});
    light.Add<TRREntityBooleanProperty>("Spotlights1", true);
    EntityManager->CreateEntity(RootNode, light, true);

    if (UI) UI->ProgressStep(RRProjectText::StepPanel);
    TRREntityDescription plate(FindEntityClass(RREntityClassName::Panel));
    plate.Add<TRREntityStringProperty>("Name", RRProjectText::PanelName);
    plate.Add<TRREntityMemoryProperty>("PanelParams", panelParameters.ToBytes());
    TRREntity* panel = EntityManager->CreateEntity(RootNode, plate, true);
    // The plate's top lies at height 0 whatever its thickness.
    const TKXBoundingBox& box = panel->LocalBounds;
    const float depth = box.Empty ? 0.0f : box.Corners[6].z - box.Corners[0].z;
    panel->SetPosition({0, 0, depth});
    panel->Update(true);

    CreateDefaultCameras(*panel);
    Modified = true;
    FinishLoading();
    return true;
  } catch (const std::exception& error) {
    AbandonLoading(error);
    return false;
  }
}

namespace {

// The descriptions of a layout, handed over in order from the thread reading them to the one
// making their entities. Before the first, the reader hands over what it found by walking the
// block (the record count, the records' IDs, the events) and waits until the renumbering is
// planned; after the last it waits for the used descriptions, to free them beside the making
// thread's further work. Each wait of the reader ends when it is asked to stop.
class TDescriptionQueue {
 public:
  using TDescriptions = std::vector<std::unique_ptr<TRREntityDescription>>;
  struct TPlan {
    int32_t Count = 0;
    std::vector<int32_t> OldIDs;
    std::vector<std::unique_ptr<TRREvent>> Events;
  };

  // Reading side. False when asked to stop before the plan was made.
  bool Found(TPlan plan, std::stop_token stop) {
    std::unique_lock guard(FLock);
    FPlan = std::move(plan);
    FFound = true;
    FChanged.notify_all();
    return FChanged.wait(guard, stop, [this] { return FPlanned; });
  }
  // Hands back how many descriptions waited for the making side at the last handing over.
  // Descriptions go over in small batches: waking the making thread for each one costs more
  // than making its entity when that thread is the quicker.
  static constexpr size_t Batch = 32;
  size_t Push(std::unique_ptr<TRREntityDescription> description) {
    FBatch.push_back(std::move(description));
    if (FBatch.size() < Batch) return FWaiting;
    std::lock_guard guard(FLock);
    for (auto& waiting : FBatch) FPending.push_back(std::move(waiting));
    FBatch.clear();
    FWaiting = FPending.size();
    FChanged.notify_all();
    return FWaiting;
  }
  void Finish() {
    std::lock_guard guard(FLock);
    for (auto& waiting : FBatch) FPending.push_back(std::move(waiting));
    FBatch.clear();
    FFinished = true;
    FChanged.notify_all();
  }
  // The used descriptions once handed back; none when asked to stop before.
  TDescriptions WaitForUsed(std::stop_token stop) {
    std::unique_lock guard(FLock);
    FChanged.wait(guard, stop, [this] { return FReturned; });
    return std::move(FUsed);
  }

  // Making side. What the walk found; false when reading ended before.
  bool WaitForPlan(TPlan& plan) {
    std::unique_lock guard(FLock);
    FChanged.wait(guard, [this] { return FFound || FFinished; });
    if (!FFound) return false;
    plan = std::move(FPlan);
    return true;
  }
  // Lets the reader go on with the descriptions.
  void Planned() {
    std::lock_guard guard(FLock);
    FPlanned = true;
    FChanged.notify_all();
  }
  // The next descriptions in order, into taken; false once reading has ended and all were taken.
  bool Take(TDescriptions& taken) {
    taken.clear();
    std::unique_lock guard(FLock);
    FChanged.wait(guard, [this] { return !FPending.empty() || FFinished; });
    taken.swap(FPending);
    return !taken.empty();
  }
  void GiveBack(TDescriptions used) {
    std::lock_guard guard(FLock);
    FUsed = std::move(used);
    FReturned = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable_any FChanged;
  TPlan FPlan;
  TDescriptions FPending, FUsed;
  TDescriptions FBatch;  // the reading thread's alone, like the count it last saw waiting
  size_t FWaiting = 0;
  bool FFound = false, FPlanned = false, FFinished = false, FReturned = false;
};

// Ends the reading early when the making side gives up.
struct TReadingStopped {};

// The model files the descriptions name, each once, their packages inflated ahead by the reading
// thread whenever the making thread has enough descriptions to go on with: on two cores a third
// thread would take its time from the reader.
class TModelPrefetch {
 public:
  // Descriptions the making thread has before it that make inflating worth the reader's time.
  static constexpr size_t AheadEnough = 256;

  explicit TModelPrefetch(TKXFileSystem* fileSystem) : FFileSystem(fileSystem) {}
  void Note(const TRREntityDescription& description) {
    if (!FFileSystem) return;
    FFound.clear();
    CollectModelFiles(description, FFound);
    for (std::string& file : FFound)
      if (FSeen.insert(file).second) FPending.push_back(std::move(file));
  }
  // Inflates the package of the next model named; false when none is left.
  bool InflateNext() {
    if (FNext >= FPending.size()) return false;
    FFileSystem->PrefetchPackageOf(FPending[FNext++] + ">" + TKXModelSerializer::SceneEntry);
    return true;
  }

 private:
  TKXFileSystem* FFileSystem;
  std::unordered_set<std::string> FSeen;
  std::vector<std::string> FPending, FFound;
  size_t FNext = 0;
};

// Forgets what was inflated ahead for an opening, once its threads have ended.
struct TPrefetchedDrop {
  TKXFileSystem* FileSystem;
  ~TPrefetchedDrop() {
    if (FileSystem) FileSystem->DropPrefetched();
  }
};

}  // namespace

bool TRRProject::OpenProject(const std::string& path) {
  CloseProject();
  try {
    TKXFileSystem* fileSystem = FileSystemOf();
    if (UI) UI->ProgressTotal(1);
    std::unique_ptr<TKXStream> file =
        fileSystem ? fileSystem->OpenFile(path, TKXFileMode::OpenRead)
                   : std::make_unique<TKXFileStream>(path, TKXFileMode::OpenRead);
    auto filter = std::make_unique<TRRTrackParameters>(
        TRRGlobal::Instance() && TRRGlobal::Instance()->Database
            ? TRRGlobal::Instance()->Database->TrackCatalog()
            : nullptr);
    TRREntityIDProcessor ids;
    TRRProjectSerializer reader(*file, fileSystem);
    // The file is read on a thread of its own, and each entity is made as soon as its
    // description is read. The renumbering is planned from a first walk over the records' IDs,
    // so each description comes numbered as if all had been read before.
    TDescriptionQueue queue;
    // The reader also inflates the packages of the models named, ahead of the entities placing
    // them.
    TPrefetchedDrop dropPrefetched{fileSystem};
    TModelPrefetch models(fileSystem);
    std::exception_ptr readFailure;
    std::jthread reading([&](std::stop_token stop) {
      try {
        reader.ReadProjectEach(
            *filter, path, ids,
            [&](int32_t count, std::vector<int32_t> oldIDs,
                std::vector<std::unique_ptr<TRREvent>> events) {
              if (!queue.Found({count, std::move(oldIDs), std::move(events)}, stop))
                throw TReadingStopped{};
            },
            [&](std::unique_ptr<TRREntityDescription> description) {
              if (stop.stop_requested()) throw TReadingStopped{};
              models.Note(*description);
              if (queue.Push(std::move(description)) > TModelPrefetch::AheadEnough)
                models.InflateNext();
            });
      } catch (...) {
        readFailure = std::current_exception();
      }
      queue.Finish();
      while (!stop.stop_requested() && models.InflateNext()) {
      }
      // Freed on the thread that made them, beside the making thread's further work.
      queue.WaitForUsed(stop);
    });
    std::exception_ptr runtimeFailure;
    // A layout places the same models many times: each model's scene is read once.
    std::optional<TKXResourceManager::TBatch> batch;
    try {
      InitializeRuntime();
      if (TKXResourceManager* resources = EntityManager->ContentResources()) {
        batch.emplace(*resources);
        // While the block is inflated and walked: every layout stands on its plate.
        TRRPanel::PreloadContent(*resources);
      }
    } catch (...) {
      runtimeFailure = std::current_exception();
    }
    TDescriptionQueue::TPlan plan;
    const bool found = queue.WaitForPlan(plan);
    if (found) {
      ids.Plan(std::move(plan.OldIDs), runtimeFailure ? 1 : EntityManager->NextID());
      queue.Planned();
    }
    TDescriptionQueue::TDescriptions taken, used;
    if (runtimeFailure || !found) {
      // A file that cannot be read says so before a missing graphics context does, as when the
      // runtime was made after reading.
      while (queue.Take(taken)) {
      }
      queue.GiveBack({});
      reading.join();
      if (readFailure) std::rethrow_exception(readFailure);
      std::rethrow_exception(runtimeFailure);
    }
    for (auto& event : plan.Events) EventManager->AddEvent(std::move(event));
    EventManager->RemapEntityIDs(ids.PlannedTable());
    if (UI) {
      UI->ProgressTotal(plan.Count + 1);
      UI->ProgressStep(RRProjectText::StepInit);
    }
    TRREntity* savedSelection = nullptr;
    while (queue.Take(taken))
      for (auto& description : taken) {
        if (UI) UI->ProgressStep(RRProjectText::StepLoad);
        // Only a description of the group's class can make one: the cast, long on an entity's
        // deep class tree, is spared the other ten thousand.
        const TRREntityClass* entityClass = description->EntityClass();
        const bool group = entityClass && entityClass->Name == RREntityClassName::SelectionGroup;
        TRREntity* entity = EntityManager->CreateEntity(RootNode, *description, false);
        if (group && dynamic_cast<TRRSelectionGroup*>(entity)) savedSelection = entity;
        used.push_back(std::move(description));
      }
    // Reading has ended (the queue says so only after it has): a failure is known now.
    if (readFailure) std::rethrow_exception(readFailure);
    queue.GiveBack(std::move(used));
    TrackParameters = std::move(filter);

    ActivateStoredCamera();
    Scene->Root()->Update(false);
    // A selection group saved with the layout is dissolved: its members go back to the root.
    EntityManager->BeginUpdate();
    if (savedSelection) EntityManager->Select(savedSelection, false);
    EntityManager->Select(nullptr, false);
    EntityManager->EndUpdate();
    file.reset();
    FinishLoading();
    FileName = path;
    if (TRRGlobal* global = TRRGlobal::Instance()) global->AddRecentProject(path);
    return true;
  } catch (const std::exception& error) {
    AbandonLoading(error);
    return false;
  }
}

void TRRProject::FinishLoading() {
  if (UI) {
    UI->ProgressStep(RRProjectText::StepDone);
    UI->ProgressEnd();
  }
  MarkOpen();
}

void TRRProject::AbandonLoading(const std::exception& error) {
  // No half-built project stays open; the error is shown as every unexpected one.
  CloseProject();
  if (UI) UI->ProgressEnd();
  TRRGlobal::HandleUnexpectedError(&error);
}

void TRRProject::SaveProject(const std::string& path) {
  if (!IsOpen) return;
  TKXFileSystem* fileSystem = FileSystemOf();
  // Written beside the target and renamed over it only when complete, so a failure keeps the
  // previous file.
  std::unique_ptr<TKXSaveFileStream> file =
      fileSystem ? fileSystem->CreateSaveFile(path) : std::make_unique<TKXSaveFileStream>(path);
  TRRProjectSerializer writer(*file, fileSystem);
  writer.WriteProject(*TrackParameters, *RootNode, *EventManager, path);
  file->Commit();
  FileName = path;
  if (TRRGlobal* global = TRRGlobal::Instance()) global->AddRecentProject(path);
  FSavedCommand =
      History && History->Current() >= 0 ? History->Command(History->Current()) : nullptr;
  Modified = false;
}

bool TRRProject::IsModified() const {
  if (!IsOpen) return false;
  if (Modified) return true;
  const TRRCommand* current =
      History && History->Current() >= 0 ? History->Command(History->Current()) : nullptr;
  return current != FSavedCommand;
}

void TRRProject::CloseProject() {
  auto guarded = [](auto&& step) {
    try {
      step();
    } catch (...) {
      // Closing goes on whatever a step raised: a half-built project must be freed whole.
    }
  };
  IsOpen = false;
  FileName.clear();
  guarded([&] {
    if (EntityManager) EntityManager->Select(nullptr, false);
  });
  ActiveCamera = nullptr;
  // GL objects are released while the engine's context is current.
  guarded([&] {
    if (FContext && Scene) FContext->MakeCurrent();
  });
  guarded([&] {
    Scene.reset();
    RootNode = nullptr;
    Floor = nullptr;
  });
  guarded([&] {
    TRRGlobal* global = TRRGlobal::Instance();
    if (global && global->Engine && global->Engine->MediaCore()) {
      // Sounds stop with their vehicles, which the scene freed.
    }
  });
  guarded([&] { EventManager.reset(); });
  guarded([&] {
    Overlay = nullptr;
    EntityManager.reset();
  });
  guarded([&] { RenderWindow.reset(); });
  guarded([&] { History.reset(); });
  FSavedCommand = nullptr;
  guarded([&] {
    if (TRRGlobal* global = TRRGlobal::Instance(); global && global->Clipboard)
      global->Clipboard->Bind(nullptr);
  });
  TrackParameters.reset();
  Modified = false;
}

void TRRProject::ExportSelection(const std::string& path) {
  if (!IsOpen || !EntityManager->Selection) return;
  std::unique_ptr<TRREntityDescription> description = EntityManager->Selection->CreateDescription();
  TKXFileSystem* fileSystem = FileSystemOf();
  std::unique_ptr<TKXSaveFileStream> file =
      fileSystem ? fileSystem->CreateSaveFile(path) : std::make_unique<TKXSaveFileStream>(path);
  TRREntitySerializer writer(*file, path, fileSystem);
  if (description->IsSystemEntity()) {
    writer.BeginWrite(0);
  } else {
    description->RemoveSystemEntities();
    writer.BeginWrite(1);
    writer.WriteDescription(*description);
  }
  writer.FinishWrite();
  file->Commit();
}

void TRRProject::Import(const std::string& path) {
  if (!IsOpen) return;
  TKXFileSystem* fileSystem = FileSystemOf();
  std::unique_ptr<TKXStream> file =
      fileSystem ? fileSystem->OpenFile(path, TKXFileMode::OpenRead)
                 : std::make_unique<TKXFileStream>(path, TKXFileMode::OpenRead);
  TRREntitySerializer reader(*file, path, fileSystem);
  std::vector<std::unique_ptr<TRREntityDescription>> list = reader.ReadAll();
  if (list.empty()) return;
  EntityManager->Select(nullptr, false);
  TRREntity* entity = EntityManager->CreateEntity(RootNode, *list.front(), true);
  if (entity) EntityManager->Select(entity, false);
}

void TRRProject::SetDrawingMode(bool on) {
  if (Floor) Floor->SetVisible(!on);
  if (EntityManager) EntityManager->SetDrawingMode(on);
  if (UI) UI->DrawingModeChanged(on);
}

void TRRProject::PlaceFloor() {
  TVector3 min, max;
  if (!WorldBox(*RootNode, min, max)) {
    Floor->SetPosition({0, 0, 0});
    Floor->SetScale({4000, 1, 4000});
    return;
  }
  const float s = std::max(max.x - min.x, max.z - min.z) + 4000;
  Floor->SetPosition({(min.x + max.x) * 0.5f, min.y - 50, (min.z + max.z) * 0.5f});
  Floor->SetScale({s, 1, s});
}

void TRRProject::Tick(bool draw) {
  if (!IsOpen) return;
  Scene->Root()->Update(false);
  PlaceFloor();
  EntityManager->Update();
  if (draw) RenderWindow->Render(EntityManager.get(), FrameTimer.DeltaTime);
  FrameTimer.Update();
}

bool TRRProject::HandleInput(const TRRInputMessage& message) {
  if (!IsOpen) return false;
  if (RRMessage::IsMouse(message.Message) && message.Message != RRMessage::MouseWheel)
    RenderWindow->SetCursor(message.X(), message.Y());
  return EntityManager->HandleInput(RenderWindow.get(), message);
}

TRREntity* TRRProject::BeginCatalogDrag(const TRREntityDescription& description) {
  if (!IsOpen) return nullptr;
  std::unique_ptr<TRREntityDescription> copy = description.Clone();
  TRREntity* entity = EntityManager->CreateEntity(RootNode, *copy, true);
  if (!entity) return nullptr;
  // Catalog objects are made for H0; a layout of one other width takes them at its scale.
  if (!dynamic_cast<TRRTrack*>(entity) && TrackParameters &&
      TrackParameters->SelectedTrackWidths.size() == 1) {
    const float scale =
        TrackWidthScale(TrackWidthIndex(TrackParameters->SelectedTrackWidths.front()));
    entity->SetScale({scale, scale, scale});
    entity->Update(true);
  }
  EntityManager->Select(entity, false);
  entity->Update(true);
  return entity;
}

void TRRProject::MoveCatalogDrag(TRREntity& entity, int32_t x, int32_t y) {
  if (!IsOpen) return;
  RenderWindow->SetCursor(x, y);
  // The piece follows the cursor like a free drag, snapping onto its neighbours.
  if (TRRTransformationModifier* tool = TransformationModifierOf(entity)) {
    if (tool->DragMode == RRDragMode::None)
      tool->PlaceAtCursor();
    else
      tool->Update();
    return;
  }
  TVector3 origin, direction;
  if (!RenderWindow->GetPickRay(origin, direction) || std::fabs(direction.y) < 1e-6f) return;
  // Onto the ground plane (the plates' tops lie at height 0).
  const float t = -origin.y / direction.y;
  if (t <= 0) return;
  entity.SetPosition({origin.x + direction.x * t, 0, origin.z + direction.z * t});
  entity.Update(true);
}

void TRRProject::EndCatalogDrag(TRREntity* entity, bool dropped) {
  if (!entity || !IsOpen) return;
  if (TRRTransformationModifier* tool = TransformationModifierOf(*entity)) tool->EndDrag();
  if (!dropped) {
    EntityManager->Select(nullptr, false);
    delete entity;
    return;
  }
  RecordCreation(*entity);
}

void TRRProject::RecordCreation(TRREntity& entity) {
  if (!History) return;
  auto command = std::make_unique<TRRCommand>();
  if (auto* group = dynamic_cast<TRRSelectionGroup*>(&entity)) {
    for (int32_t i = 0; i < group->ChildCount(); ++i)
      if (auto* member = dynamic_cast<TRREntity*>(group->Child(i)))
        command->AddSubCommand(std::make_unique<TRRCreateCommand>(*member));
  } else {
    command->AddSubCommand(std::make_unique<TRRCreateCommand>(entity));
  }
  History->Add(std::move(command));
}

void TRRProject::SelectionChanged(TRREntity* selection) {
  if (UI) UI->SelectionChanged(selection);
}
void TRRProject::HoverChanged(TRREntity* hovered) {
  if (UI) UI->HoverChanged(hovered);
}
void TRRProject::ShowMessage(const std::string& caption, const std::string& text) {
  if (UI) UI->ShowMessage(caption, text);
}
void TRRProject::RecordDelete(TRREntity& entity) {
  if (History) History->Add(std::make_unique<TRRDeleteCommand>(entity));
}
void TRRProject::RecordGroup(TRRStaticGroup& group) {
  if (History) History->Add(std::make_unique<TRRGroupCommand>(group));
}
void TRRProject::RecordUngroup(TRRStaticGroup& group) {
  if (History) History->Add(std::make_unique<TRRUngroupCommand>(group));
}
void TRRProject::RecordCommand(std::unique_ptr<TRRCommand> command) {
  if (History) History->Add(std::move(command));
}
void TRRProject::CopyToClipboard(TRREntity& entity) {
  if (TRRGlobal* global = TRRGlobal::Instance(); global && global->Clipboard)
    global->Clipboard->Copy(entity);
}
std::unique_ptr<TRREntityDescription> TRRProject::ClipboardCopy() {
  TRRGlobal* global = TRRGlobal::Instance();
  return global && global->Clipboard ? global->Clipboard->CopyDescription() : nullptr;
}
TRREntityModifier* TRRProject::CreateTransformationModifier(TRREntity& entity) {
  if (!Overlay) return nullptr;
  return new TRRTransformationModifier(&entity, Overlay->ModifierContext());
}
void TRRProject::StartMoving(TRREntity& entity, const TVector3& normal, const TVector3& point) {
  // The duplicate's making is not recorded, so neither is this first move.
  if (TRRTransformationModifier* tool = TransformationModifierOf(entity)) {
    tool->BeginDrag(RRDragMode::Free, point, false, normal);
    tool->Capture(RenderWindow.get());
  }
}
TRRTransformationModifier* TRRProject::TransformationModifierOf(TRREntity& entity) {
  return entity.ModifierCount() > 0 ? dynamic_cast<TRRTransformationModifier*>(entity.Modifier(0))
                                    : nullptr;
}
int64_t TRRProject::FrameCount() {
  return FrameTimer.CurrentCount;
}
int64_t TRRProject::FrameFrequency() {
  return FrameTimer.Frequency;
}
float TRRProject::FrameSeconds() {
  return FrameTimer.DeltaTime;
}
bool TRRProject::AnimationsOn() {
  TRRGlobal* global = TRRGlobal::Instance();
  return !global || global->Animations;
}
void TRRProject::CamerasChanged() {
  // The active camera went (a placed camera deleted): the view has no camera until another is
  // chosen.
  if (ActiveCamera && EntityManager && EntityManager->ActiveCamera != ActiveCamera) {
    ActiveCamera = nullptr;
    if (RenderWindow) RenderWindow->SetCamera(nullptr);
  }
  if (UI) UI->CamerasChanged();
}

// ---- Cameras

namespace {

// The camera's own description of a predefined camera; the new-project recipe when the camera
// kind offers none.
std::unique_ptr<TRREntityDescription> PredefinedCamera(uint8_t type) {
  if (std::unique_ptr<TRREntityDescription> description = DescribePredefinedCamera(type))
    return description;
  auto description =
      std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Camera));
  const std::string_view names[] = {
      {}, RRCameraName::Free, RRCameraName::Plan, RRCameraName::Drawing};
  description->Add<TRREntityStringProperty>("Name", std::string(names[type]));
  description->Add<TRREntityIntegerProperty>("CameraType", type);
  description->Add<TRREntityFilenameProperty>("ModelName", std::string(CameraModelFile));
  const float angle = type == RRCameraType::Free ? 3.14159265f / 4 : 3.14159265f / 2;
  if (type != RRCameraType::Free)
    description->Add<TRREntityVector3Property>("Position", TVector3{0, 300, 0});
  description->Add<TRREntityQuaternionProperty>("Rotation",
                                                D3DXQuaternionRotationAxis({1, 0, 0}, angle));
  return description;
}

}  // namespace

void TRRProject::CreateDefaultCameras(TRREntity& panel) {
  auto make = [this](uint8_t type) {
    std::unique_ptr<TRREntityDescription> description = PredefinedCamera(type);
    auto* camera =
        description
            ? dynamic_cast<TRRCamera*>(EntityManager->CreateEntity(RootNode, *description, true))
            : nullptr;
    if (!camera) throw EKXException("Die vordefinierten Kameras konnten nicht erzeugt werden");
    return camera;
  };
  // Its description holds the quarter turn about x.
  TRRCamera* free = make(RRCameraType::Free);
  free->FrameEntity(panel);
  free->Update(true);
  free->Translate(0, 0, 300, tsLocal);
  free->Update(true);
  SetActiveCamera(free);
  make(RRCameraType::Plan)->FrameEntity(panel);
  make(RRCameraType::Drawing)->FrameEntity(panel);
}

void TRRProject::ActivateStoredCamera() {
  TRRCamera* first = nullptr;
  TRRCamera* stored = nullptr;
  for (int32_t i = 0; i < EntityManager->Cameras.Count && !stored; ++i) {
    auto* camera = dynamic_cast<TRRCamera*>(EntityManager->Cameras.Items[i]);
    if (!camera) continue;
    if (!first) first = camera;
    if (camera->IsActive) stored = camera;
  }
  if (stored || first) {
    SetActiveCamera(stored ? stored : first);
    return;
  }
  // A file without cameras (written by another tool) would show nothing: it gets the predefined
  // cameras, looking at the whole layout from above and in front.
  Scene->Root()->Update(false);
  TVector3 min{-150, 0, -75}, max{150, 0, 75};
  WorldBox(*RootNode, min, max);
  const TVector3 centre = (min + max) * 0.5f;
  const float diagonal = std::max(Length(max - min), 100.0f);
  for (uint8_t type : {RRCameraType::Free, RRCameraType::Plan, RRCameraType::Drawing}) {
    std::unique_ptr<TRREntityDescription> description = PredefinedCamera(type);
    auto* camera =
        description
            ? dynamic_cast<TRRCamera*>(EntityManager->CreateEntity(RootNode, *description, true))
            : nullptr;
    if (!camera) continue;
    camera->Update(true);
    const TMatrix& world = camera->WorldMatrix;
    const TVector3 forward{world.m31, world.m32, world.m33};
    camera->SetPosition(centre - forward * (diagonal * 1.2f));
    camera->Update(true);
    if (type == RRCameraType::Free) first = camera;
  }
  if (first) SetActiveCamera(first);
}

void TRRProject::SetActiveCamera(TRRCamera* camera) {
  if (!EntityManager) return;
  ActivateCamera(*EntityManager, camera);
  ActiveCamera = camera;
  RenderWindow->SetCamera(camera ? camera->Camera : nullptr);
  SetDrawingMode(camera && camera->CameraType == RRCameraType::Drawing);
  if (UI) UI->CamerasChanged();
}

bool TRRProject::CenterSelection() {
  if (!IsOpen || !ActiveCamera || !EntityManager->Selection) return false;
  ActiveCamera->FrameEntity(*EntityManager->Selection);
  return true;
}
