// Program entry of the planner: starts the engine with its devices, content packages, graphics
// and media, and reports what it found.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>

#include "KXEngine.h"
#include "KXRenderCore.h"
#include "KXSound.h"
#include "shared/RRConst.h"

int main() {
  try {
    TKXEngine engine;
    TKXFileSystem& fileSystem = engine.FileSystem();
    // Read-only content lies beside the program; user data below the per-user data folder.
    fileSystem.SetDevice("Game", fileSystem.GetDevice("Game") + RRConst::ResourceFolder);
    for (const char* device : {"User", "CommonUser", "Documents", "Temp"})
      fileSystem.SetDevice(device, fileSystem.GetDevice(device) + RRConst::DataFolder);

    std::printf("%s (%s)\n", RRConst::ProductName, RRConst::PublisherName);
    for (const TKXVirtualDevice& device : fileSystem.Devices())
      std::printf("  %-10s %s\n", device.Name.c_str(), device.Directory.c_str());

    int mounted = 0;
    for (const char* package : RRConst::ContentPackages) {
      const std::string file = std::string("Game:\\") + package + ".kxp";
      const std::string folder = std::string("Game:\\") + package;
      if (!std::filesystem::is_regular_file(fileSystem.ResolvePath(file))) {
        std::printf("Paket %s.kxp nicht vorhanden\n", package);
        continue;
      }
      try {
        fileSystem.MountPackage(file, folder);
        std::printf("Paket %s.kxp eingebunden\n", package);
        ++mounted;
      } catch (const std::exception& error) {
        std::printf("Paket %s.kxp nicht eingebunden: %s\n", package, error.what());
      }
    }
    std::printf("%d von %zu Inhaltspaketen eingebunden\n", mounted,
                std::size(RRConst::ContentPackages));

    // Either may be missing on this machine; the program then runs without it.
    try {
      engine.StartGraphics();
      const TKXRenderAdapter& adapter = engine.RenderCore()->GetAdapter(0);
      std::printf("Grafik: %s (OpenGL %s)\n", adapter.Identifier.Description.c_str(),
                  adapter.Identifier.Driver.c_str());
    } catch (const std::exception& error) {
      std::printf("Grafik nicht verfügbar: %s\n", error.what());
    }
    try {
      engine.StartMedia();
      std::printf("Tonausgabe: %zu Geräte\n", engine.MediaCore()->SoundAdapters.size());
    } catch (const std::exception& error) {
      std::printf("Ton nicht verfügbar: %s\n", error.what());
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Unerwarteter Fehler: %s\n", error.what());
    return 1;
  }
}
