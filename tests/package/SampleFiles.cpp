// samplefiles: what the package test needs from the program's own code.
//   samplefiles write FOLDER  a new layout saved as FOLDER/Anlage.trp and its base plate exported
//                             as FOLDER/Platte.tro, written as the planner writes them
//   samplefiles colours PNG   the number of distinct colours in the picture
//   samplefiles mime FILE     the file's type by its content alone, as the desktop's shared MIME
//                             database (XDG_DATA_DIRS) names it
#include <QCoreApplication>
#include <QImage>
#include <QMimeDatabase>
#include <QSet>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "KXEngine.h"
#include "KXGLContext.h"
#include "core/RREntity.h"
#include "core/RREntityManager.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "track/RRTrackParameters.h"

namespace {

int Write(const std::filesystem::path& folder) {
  TRRStartOptions options;
  options.ProgramFolder = std::filesystem::path(TRASSIMO_RESOURCE_DIR).parent_path().string();
  options.StartCatalog = false;
  options.StartMedia = false;
  options.SaveSettingsOnExit = false;
  TRRGlobal global(options);
  if (!global.GLContext) {
    std::fprintf(stderr, "samplefiles: no graphics: %s\n", global.GraphicsError.c_str());
    return 3;
  }
  TRRProject project(global.GLContext.get(), global.Engine->RenderCore(),
                     &global.Engine->ResourceManager());
  if (!project.NewProject(nullptr, TRRPanelParams{})) return 1;
  std::filesystem::create_directories(folder);
  project.SaveProject((folder / "Anlage.trp").string());
  TRREntityManager& manager = *project.EntityManager;
  if (manager.Panels.Count == 0) return 1;
  manager.Select(manager.Panels[0], false);
  project.ExportSelection((folder / "Platte.tro").string());
  project.CloseProject();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  try {
    if (command == "write") return Write(argv[2]);
    if (command == "colours") {
      const QImage image(QString::fromLocal8Bit(argv[2]));
      QSet<QRgb> colours;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
      std::printf("%lld\n", static_cast<long long>(colours.size()));
      return image.isNull() ? 1 : 0;
    }
    if (command == "mime") {
      QCoreApplication application(argc, argv);
      const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromLocal8Bit(argv[2]),
                                                             QMimeDatabase::MatchContent);
      std::printf("%s\n", type.name().toUtf8().constData());
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "samplefiles: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "Aufruf: samplefiles write ORDNER | samplefiles mime DATEI\n");
  return 2;
}
