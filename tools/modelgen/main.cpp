// modelgen: writes the procedurally built models and primitive meshes at build time.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "ContentGen.h"
#include "Models.h"

namespace fs = std::filesystem;

namespace {

struct TOutput {
  // Below the output folder; the first folder names the package. The build lists the same
  // files in content/CMakeLists.txt.
  const char* Path;
  TContent (*Make)(const std::string& path);
};

const TOutput OUTPUTS[] = {
    {"Modelle/Sonstiges/Box.kxmesh", BoxMesh},
    {"Modelle/Sonstiges/Sphere.kxmesh", SphereMesh},
    {"Modelle/Sonstiges/Cylinder.kxmesh", CylinderMesh},
    {"Modelle/Sonstiges/Ramp.kxmesh", RampMesh},
    {"Modelle/Sonstiges/Lampe.kxmodel", Lampe},
    {"Modelle/Landschaft/Laubbaum.kxmodel", Laubbaum},
    {"Modelle/Landschaft/Nadelbaum.kxmodel", Nadelbaum},
    {"Modelle/Landschaft/Busch.kxmodel", Busch},
    {"Modelle/Gebaeude/Haus.kxmodel", Haus},
    {"Modelle/Gebaeude/Lokschuppen.kxmodel", Lokschuppen},
    {"Modelle/Gebaeude/Lokschuppen_Verbindung.kxmodel", LokschuppenVerbindung},
    {"Modelle/Strasse/Schranke.kxmodel", Schranke},
    {"Modelle/Eisenbahnobjekte/Oberleitung/Mast.kxmodel", Oberleitungsmast},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Lok.kxmodel", Lok},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Wagen.kxmodel", Wagen},
    {"Modelle/Eisenbahnobjekte/Signale/Formsignal.kxmodel", Formsignal},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs(
        "Aufruf: modelgen <Ordner>\n"
        "  Schreibt die Modelle und Grundkörper in den Ordner (Modelle/...);\n"
        "  unveränderte Dateien bleiben unberührt.\n",
        stderr);
    return 2;
  }
  const fs::path root = argv[1];
  try {
    for (const TOutput& output : OUTPUTS)
      ContentGen::WriteIfChanged(root / output.Path, output.Make(output.Path));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "modelgen: %s\n", error.what());
    return 1;
  }
  return 0;
}
