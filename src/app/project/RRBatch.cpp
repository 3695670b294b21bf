// Batch rendering and parts lists: the project opened as the program opens it, with the errors
// caught and handed back as text instead of message boxes.
#include "project/RRBatch.h"

#include <ctime>
#include <filesystem>

#include "KXEngine.h"
#include "KXGLContext.h"
#include "KXRenderer.h"
#include "core/RREntity.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "track/RRPartsList.h"
#include "view/RRCamera.h"
#include "view/RRProjectRenderWindow.h"

namespace {

// Collects what the error handler would show, so the caller can print it.
class TCollectingPlatform : public IRRPlatform {
 public:
  void ShowError(const std::string& caption, const std::string& text) override {
    // Messages are joined by a line break, so two errors reach the caller as "A: x\nB: y". The
    // first one gets no leading break.
    if (!Message.empty()) Message += "\n";
    Message += caption + ": " + text;
  }
  std::string Message;
};

// Makes the project object for the run and restores the previous platform afterwards.
struct TBatchProject {
  // Previous takes the old platform in the initialiser list, before the body replaces it;
  // otherwise the destructor would restore the wrong pointer.
  explicit TBatchProject(TRRGlobal& global)
      : Global(global),
        Previous(global.Platform),
        Project(global.GLContext.get(), global.Engine->RenderCore(),
                &global.Engine->ResourceManager()) {
    Global.Platform = &Errors;
  }
  // The project is closed while Errors still takes the messages. The old platform goes back before
  // the members are destroyed, so the global never points at a dead Errors.
  ~TBatchProject() {
    Project.CloseProject();
    Global.Platform = Previous;
  }
  TRRGlobal& Global;
  IRRPlatform* Previous;
  TCollectingPlatform Errors;
  TRRProject Project;
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Returns 3 without graphics, 2 for a request that cannot be met, 1 when opening or saving fails,
// and 0 on success. The graphics, format and size checks need no project and run before the slow
// opening.
int RenderProjectToFile(const TRRRenderRequest& request, std::string& error) {
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global || !global->Engine || !global->Engine->RenderCore() || !global->GLContext) {
    error = "Keine Grafik verfügbar: " + (global ? global->GraphicsError : std::string());
    return 3;
  }
  // The extension keeps its dot: "Plan.PNG" gives ".png", and a name without an extension gives an
  // empty string, which is refused below.
  const std::string extension = Lower(std::filesystem::path(request.Output).extension().string());
  if (extension != ".png" && extension != ".jpg" && extension != ".jpeg" && extension != ".bmp") {
    error = "Unbekanntes Bildformat: " + request.Output + " (erlaubt: .png, .jpg, .bmp)";
    return 2;
  }
  if (request.Width < 16 || request.Height < 16 || request.Width > 8192 || request.Height > 8192) {
    error = "Ungültige Bildgröße (16 bis 8192 Pixel je Seite)";
    return 2;
  }
  TBatchProject batch(*global);
  TRRProject& project = batch.Project;
  // The size must be set before OpenProject, which passes it to the render window it makes.
  project.ViewWidth = request.Width;
  project.ViewHeight = request.Height;
  // OpenProject catches its own exceptions and reports them through the global platform, so after
  // a false return the reason stands in batch.Errors.
  if (!project.OpenProject(request.Project)) {
    error = batch.Errors.Message;
    return 1;
  }
  TRREntityManager& manager = *project.EntityManager;
  TRRCamera* chosen = nullptr;
  for (int32_t i = 0; i < manager.Cameras.Count; ++i) {
    auto* camera = dynamic_cast<TRRCamera*>(manager.Cameras.Items[i]);
    if (!camera) continue;
    // A camera name takes precedence over the Drawing flag. The loop does not stop at a match, so
    // of several matching cameras the last one is used.
    if (!request.Camera.empty() && camera->Name == request.Camera) chosen = camera;
    if (request.Camera.empty() && request.Drawing && camera->CameraType == RRCameraType::Drawing)
      chosen = camera;
  }
  // Only a missing named camera is an error. Without a drawing camera, the one activated by
  // OpenProject stays.
  if (!request.Camera.empty() && !chosen) {
    error = "Keine Kamera namens \"" + request.Camera + "\" im Projekt";
    return 2;
  }
  if (chosen) project.SetActiveCamera(chosen);
  // SetActiveCamera sets the drawing mode from the camera's type, so this must follow it: a named
  // camera of another type would otherwise switch the requested mode off again.
  if (request.Drawing && !manager.DrawingMode()) project.SetDrawingMode(true);
  // A few frames let what builds itself over frames (markers, bounds, the floor) settle.
  for (int frame = 0; frame < 4; ++frame) project.Tick();
  try {
    SaveScreenshot(project.RenderWindow->LastFrame(), request.Output);
  } catch (const std::exception& failure) {
    error = failure.what();
    return 1;
  }
  return 0;
}

int WritePartsListFile(const std::string& projectPath, const std::string& output,
                       std::string& error) {
  TRRGlobal* global = TRRGlobal::Instance();
  if (!global || !global->Engine || !global->Engine->RenderCore() || !global->GLContext) {
    error = "Keine Grafik verfügbar: " + (global ? global->GraphicsError : std::string());
    return 3;
  }
  const std::string extension = Lower(std::filesystem::path(output).extension().string());
  // Left unset here; each branch below either assigns it or returns.
  TRRPartsListFormat format;
  if (extension == ".html" || extension == ".htm")
    format = TRRPartsListFormat::Html;
  else if (extension == ".csv")
    format = TRRPartsListFormat::Csv;
  else {
    error = "Unbekanntes Format: " + output + " (erlaubt: .html, .csv)";
    return 2;
  }
  TBatchProject batch(*global);
  if (!batch.Project.OpenProject(projectPath)) {
    error = batch.Errors.Message;
    return 1;
  }
  TRRPartsList list;
  list.Build(*batch.Project.RootNode);
  list.SortForShowing();
  TRRPartsListHeading heading;
  heading.FileName = projectPath;
  // The pattern yields 19 characters for a four-digit year, plus the closing null, so 64 bytes
  // leave ample room.
  char created[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(created, sizeof created, "%d.%m.%Y %H:%M:%S", std::localtime(&now));
  heading.Created = created;
  try {
    SavePartsList(output, format, list, heading);
  } catch (const std::exception& failure) {
    error = failure.what();
    return 1;
  }
  return 0;
}
