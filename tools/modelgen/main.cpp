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

// Builds each model or mesh in memory and writes it below the folder given on the command line. A
// table pairs each relative path with the function that makes its content, and main walks the
// table once from top to bottom. The rows share no state here, so adding a model means adding a
// row whose function has the Make signature. The first exception ends the run, and the exit code
// tells the caller how it went.
struct TOutput {
  // Below the output folder; the first folder names the package. The build lists the same
  // files in content/CMakeLists.txt.
  const char* Path;
  // Receives the row's own Path, without the output folder, so a function listed in two rows, as
  // Lampe is, gets a different path on each call.
  TContent (*Make)(const std::string& path);
};

// Paths must stay relative: joining an absolute path to the root with the / operator would drop
// the root. They should also be unique, since a later row with the same path would write to the
// same file again.
const TOutput OUTPUTS[] = {
    {"Modelle/Sonstiges/Box.kxmesh", BoxMesh},
    {"Modelle/Sonstiges/Sphere.kxmesh", SphereMesh},
    {"Modelle/Sonstiges/Cylinder.kxmesh", CylinderMesh},
    {"Modelle/Sonstiges/Ramp.kxmesh", RampMesh},
    {"Modelle/Sonstiges/Lampe.kxmodel", Lampe},
    // The global light shows the same bulb.
    {"Modelle/Birne.kxmodel", Lampe},
    {"Modelle/Kamera.kxmodel", Kamera},
    {"Modelle/Landschaft/Laubbaum.kxmodel", Laubbaum},
    {"Modelle/Landschaft/Nadelbaum.kxmodel", Nadelbaum},
    {"Modelle/Landschaft/Busch.kxmodel", Busch},
    {"Modelle/Gebaeude/Haus.kxmodel", Haus},
    {"Modelle/Gebaeude/Lokschuppen.kxmodel", Lokschuppen},
    {"Modelle/Gebaeude/Lokschuppen_Verbindung.kxmodel", LokschuppenVerbindung},
    {"Modelle/Strasse/Schranke.kxmodel", Schranke},
    {"Modelle/Gebaeude/Stadthaus.kxmodel", Stadthaus},
    {"Modelle/Gebaeude/Bauernhaus.kxmodel", Bauernhaus},
    {"Modelle/Gebaeude/Siedlungshaus.kxmodel", Siedlungshaus},
    {"Modelle/Gebaeude/Mehrfamilienhaus.kxmodel", Mehrfamilienhaus},
    {"Modelle/Gebaeude/Bahnhof.kxmodel", Bahnhof},
    {"Modelle/Gebaeude/Stellwerk.kxmodel", Stellwerk},
    {"Modelle/Gebaeude/Bahnsteig.kxmodel", Bahnsteig},
    {"Modelle/Gebaeude/Kirche.kxmodel", Kirche},
    {"Modelle/Gebaeude/Fabrik.kxmodel", Fabrik},
    {"Modelle/Gebaeude/Bruecke.kxmodel", Bruecke},
    {"Modelle/Gebaeude/Tunnelportal.kxmodel", Tunnelportal},
    {"Modelle/Strasse/Auto_rot.kxmodel", AutoRot},
    {"Modelle/Strasse/Auto_blau.kxmodel", AutoBlau},
    {"Modelle/Strasse/Lastwagen.kxmodel", Lastwagen},
    {"Modelle/Strasse/Bus.kxmodel", Bus},
    {"Modelle/Landschaft/Felsen.kxmodel", Felsen},
    {"Modelle/Landschaft/Zaun.kxmodel", Zaun},
    {"Modelle/Landschaft/Figur_Mann.kxmodel", FigurMann},
    {"Modelle/Landschaft/Figur_Frau.kxmodel", FigurFrau},
    {"Modelle/Landschaft/Eisenbahner.kxmodel", Eisenbahner},
    {"Modelle/Strasse/Strassenlaterne.kxmodel", Strassenlaterne},
    {"Modelle/Eisenbahnobjekte/Oberleitung/Mast.kxmodel", Oberleitungsmast},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Lok.kxmodel", Lok},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Wagen.kxmodel", Wagen},
    {"Modelle/Eisenbahnobjekte/Signale/Formsignal.kxmodel", Formsignal},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Dampflok.kxmodel", Dampflok},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Diesellok.kxmodel", Diesellok},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Kesselwagen.kxmodel", Kesselwagen},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/OffenerGueterwagen.kxmodel", OffenerGueterwagen},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/GedeckterGueterwagen.kxmodel", GedeckterGueterwagen},
    {"Modelle/Eisenbahnobjekte/Fahrzeuge/Rungenwagen.kxmodel", Rungenwagen},
    {"Modelle/Eisenbahnobjekte/Gleise/Track.kxmesh", TrackMesh},
    {"Modelle/Eisenbahnobjekte/Gleise/TrackBed.kxmesh", TrackBedMesh},
    {"Modelle/Eisenbahnobjekte/Prellbock/Prellbock_ob.kxmodel", PrellbockOhneBett},
    {"Modelle/Eisenbahnobjekte/Prellbock/Prellbock_mb.kxmodel", PrellbockMitBett},
    {"Modelle/Eisenbahnobjekte/Drehscheibe/Drehscheibe.kxmodel", Drehscheibe},
};

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name too, so exactly one folder is accepted; an unquoted folder name
  // with a space arrives as two arguments and ends here.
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
    // With the argument "out", the first row calls BoxMesh("Modelle/Sonstiges/Box.kxmesh") and the
    // target is out/Modelle/Sonstiges/Box.kxmesh. Make finishes before WriteIfChanged is entered,
    // so a model that throws while being built never reaches its file.
    for (const TOutput& output : OUTPUTS)
      ContentGen::WriteIfChanged(root / output.Path, output.Make(output.Path));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "modelgen: %s\n", error.what());
    // Rows handled before the exception keep their files and later rows are not tried. The code 1
    // differs from the 2 for a wrong call, and either one, being nonzero, lets a build step stop.
    return 1;
  }
  return 0;
}
