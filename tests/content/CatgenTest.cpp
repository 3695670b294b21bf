// catgen on small, broken sources: the content build stops with a message that names the source
// file and the entry, and writes no catalog file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

// A source folder of good sources, and a content folder with the one model they name.
struct TSources {
  // Lays out a complete set that catgen accepts, so a test can spoil one file and know that
  // nothing else is at fault. Process id and counter give each instance its own folder, also when
  // several test processes run at once.
  TSources()
      : Dir(fs::temp_directory_path() /
            ("catgen-" + std::to_string(::getpid()) + "-" + std::to_string(++Made))) {
    // A crashed run whose process id is reused could have left files here, and an old out folder
    // would falsify the checks for missing output.
    fs::remove_all(Dir);
    fs::create_directories(Dir / "src/Gleise");
    fs::create_directories(Dir / "content/Modelle");
    // One byte is enough: the good sources pass with it, although it is no real model.
    std::ofstream(Dir / "content/Modelle/Haus.kxmodel") << "x";
    Write("Gleise/A.json",
          System(R"({"article": "1", "name": "Gerade", "kind": "straight", "length_mm": 100})"));
    // Raw strings keep both backslashes, and JSON reads each pair as one, so the entry names
    // Game:\Modelle\Haus.kxmodel, the file made above as content/Modelle/Haus.kxmodel.
    for (const char* file : {"Bahn", "Gebaeude", "Strasse", "Landschaft", "Sonstiges"})
      Write(
          std::string(file) + ".json",
          Entries(
              R"({"class": "TRRModel", "path": "Gebäude", "name": "Haus", "ModelName": "Game:\\Modelle\\Haus.kxmodel"})"));
  }
  ~TSources() { fs::remove_all(Dir); }

  static std::string System(const std::string& piece) {
    return R"({"manufacturer": "M", "track_width": "H0", "system": "S", "has_bed": true, "pieces": [)" +
           piece + "]}";
  }
  static std::string Entries(const std::string& entry) { return R"({"entries": [)" + entry + "]}"; }
  // Replaces a file of the same name. The temporary stream closes at the end of the statement, so
  // the text is on disk before Run starts the tool. Folders are not created: only src and
  // src/Gleise exist.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / "src" / name) << text;
  }
  // Arguments go in the order sources, output, content; the quotes hold a path with spaces
  // together. The constructor does not make the out folder.
  TProcessRun Run() {
    return RunCommand(std::string(CATGEN_PATH) + " '" + (Dir / "src").string() + "' '" +
                      (Dir / "out").string() + "' '" + (Dir / "content").string() + "'");
  }

  static inline int Made = 0;
  fs::path Dir;
};

}  // namespace

TEST(Catgen, WritesTheSixFilesFromGoodSources) {
  TSources sources;
  const TProcessRun run = sources.Run();
  ASSERT_EQ(run.Status, 0) << run.Output;
  for (const char* file : {"Gleise", "Bahn", "Gebaeude", "Strasse", "Landschaft", "Sonstiges"})
    EXPECT_TRUE(fs::is_regular_file(sources.Dir / "out/Datenbank" / (std::string(file) + ".trd")))
        << file;
}

TEST(Catgen, BadSourcesStopWithTheFileAndTheEntry) {
  struct TCase {
    const char* File;
    std::string Text;
    // Searched for as a part of the output, so text around it does not matter.
    const char* Message;
  };
  // Each text breaks one rule. The switch has a single route, hence "1 Fahrwege"; the crossing has
  // two, the second starting at 2 mm instead of 0.
  const TCase cases[] = {
      {"Gleise/A.json",
       TSources::System(
           R"({"article": "24130", "name": "Bogen", "kind": "curve", "angle_deg": 30})"),
       "A.json: Artikel 24130: radius_mm fehlt"},
      {"Gleise/A.json",
       TSources::System(
           R"({"article": "7", "name": "Weiche", "kind": "switch_left", "routes": [{"l1_mm": 10, "radius_mm": 0, "angle_deg": 0, "l2_mm": 0}]})"),
       "A.json: Artikel 7: 1 Fahrwege passen nicht zur Art switch_left"},
      {"Gleise/A.json",
       TSources::System(
           R"({"article": "8", "name": "Kreuzung", "kind": "crossing", "routes": [{"l1_mm": 10, "radius_mm": 0, "angle_deg": 0, "l2_mm": 0}, {"l1_mm": 10, "radius_mm": 0, "angle_deg": 0, "l2_mm": 0, "start_x_mm": 2}]})"),
       "A.json: Artikel 8: Fahrweg beginnt nicht im Ursprung"},
      {"Gleise/A.json", R"({"manufacturer": "M", "track_width": "H1", "system": "S"})",
       "A.json: unbekannte Spurweite H1"},
      {"Gebaeude.json",
       TSources::Entries(
           R"({"class": "TRRModel", "path": "Gebäude", "name": "Kirche", "ModelName": "Game:\\Modelle\\Kirche.kxmodel"})"),
       "Gebaeude.json: Kirche: ModelName nennt Game:\\Modelle\\Kirche.kxmodel, die Datei fehlt"},
      {"Strasse.json",
       TSources::Entries(
           R"({"class": "TRRPrimitive", "path": "Straße", "name": "Weg", "TextureName": "Game:\\Texturen\\Kies.dds"})"),
       "Strasse.json: Weg: TextureName nennt Game:\\Texturen\\Kies.dds, die Datei fehlt"},
      {"Bahn.json",
       TSources::Entries(
           R"({"class": "TRRTrackVehicle", "path": "Bahn", "name": "Lok", "HasEngine": 1})"),
       "Bahn.json: Lok: HasEngine muss true oder false sein"},
      {"Sonstiges.json",
       TSources::Entries(R"({"class": "TRRUfo", "path": "Sonstiges", "name": "Ufo"})"),
       "Sonstiges.json: Ufo: unbekannte Klasse TRRUfo"},
      {"Landschaft.json", "{\"entries\": [", "Landschaft.json: kein gültiges JSON"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // Built anew for each case and deleted at the end of the pass, so no broken file carries over.
    TSources fresh;
    fresh.Write(c.File, c.Text);
    const TProcessRun run = fresh.Run();
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    // Checked whichever source is broken: with a bad Landschaft.json the track sources are good,
    // yet Gleise.trd must not appear either.
    EXPECT_FALSE(fs::exists(fresh.Dir / "out/Datenbank/Gleise.trd"));
  }
}

// The tool that dumps project, object and catalog files reads every shipped catalog file and
// counts the entries the catalog sources hold.
TEST(Catgen, TrtoolDumpsEveryShippedCatalogFile) {
  for (const char* file : {"Gleise", "Bahn", "Gebaeude", "Strasse", "Landschaft", "Sonstiges"}) {
    SCOPED_TRACE(file);
    const TProcessRun run = RunCommand(std::string(TRTOOL_PATH) + " dump '" + GENERATED_DIR +
                                       "/Datenbank/" + file + ".trd'");
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Output.find("Format: Objektblock"), std::string::npos);
    const size_t at = run.Output.find("Objekte: ");
    // Must stop here: npos + 9 wraps round to 8, and the number would be read from unrelated text.
    ASSERT_NE(at, std::string::npos);
    // The label is 9 characters long, so the number starts at at + 9; stoi stops at the first
    // character after the digits.
    EXPECT_GT(std::stoi(run.Output.substr(at + 9)), 5);
  }
}
