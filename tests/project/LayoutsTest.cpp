// The example layouts as they lie beside the built program: each opens without a content error,
// renders to a picture with something on it, and saves back to the same bytes; the layout brought
// to life by its events runs an hour with every train on the rails; a bad source stops the
// generator with its file and line.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "KXImage.h"
#include "KXTimer.h"
#include "ProjectFixture.h"
#include "SimulatedRun.h"
#include "TestProcess.h"
#include "operation/RREvents.h"
#include "operation/RRTrackVehicle.h"
#include "project/RRBatch.h"

namespace {

fs::path LayoutFolder() {
  return fs::path(TRASSIMO_RESOURCE_DIR).parent_path() / "Beispielanlagen";
}

std::vector<fs::path> Layouts() {
  std::vector<fs::path> files;
  if (fs::is_directory(LayoutFolder()))
    for (const auto& entry : fs::directory_iterator(LayoutFolder()))
      if (entry.path().extension() == ".trp") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class LayoutsTest : public CatalogProjectFixture {};

}  // namespace

TEST_F(LayoutsTest, EveryLayoutOpensRendersAndSavesBackUnchanged) {
  const std::vector<fs::path> layouts = Layouts();
  ASSERT_FALSE(layouts.empty()) << LayoutFolder();
  const fs::path pictures(PICTURE_DIR);
  fs::create_directories(pictures);
  for (const fs::path& layout : layouts) {
    SCOPED_TRACE(layout.filename().string());
    ASSERT_TRUE(Project->OpenProject(layout.string()));
    EXPECT_TRUE(Errors.Texts.empty()) << (Errors.Texts.empty() ? "" : Errors.Texts[0]);
    EXPECT_GE(Project->EntityManager->Panels.Count, 1);
    EXPECT_GE(Project->EntityManager->Tracks.Count, 10);
    const fs::path copy = User / "copy.trp";
    Project->SaveProject(copy.string());
    Project->CloseProject();
    EXPECT_EQ(ReadBytesOf(copy), ReadBytesOf(layout)) << "saved back differently";

    const fs::path picture = pictures / ("Beispielanlage " + layout.stem().string() + ".png");
    std::string error;
    ASSERT_EQ(RenderProjectToFile({layout.string(), picture.string(), 960, 540}, error), 0)
        << error;
    const TKXImage image = LoadPicture(picture);
    ASSERT_EQ(image.Width, 960);
    // A picture of a layout has many colours; an empty scene shows floor and sky only.
    std::set<uint32_t> colours;
    const auto& p = image.Levels[0];
    for (size_t i = 0; i + 3 < p.size(); i += 4 * 7)
      colours.insert((p[i] >> 3) << 10 | (p[i + 1] >> 3) << 5 | (p[i + 2] >> 3));
    EXPECT_GT(colours.size(), 200u);
    Errors.Texts.clear();
  }
}

// Every generated layout is one the first start offers in its recent list, and every layout that
// list offers lies beside the program.
TEST_F(LayoutsTest, TheRecentListOfTheFirstStartOffersExactlyTheGeneratedLayouts) {
  std::set<std::string> offered;
  std::string missing;
  for (const char* file : RRGlobalText::DefaultRecent) {
    offered.insert(fs::u8path(file).filename().string());
    if (!fs::exists(LayoutFolder().parent_path() / fs::u8path(file)))
      missing += (missing.empty() ? "" : ", ") + fs::u8path(file).filename().string();
  }
  EXPECT_EQ(missing, "") << "offered but not generated";
  for (const fs::path& layout : Layouts())
    EXPECT_TRUE(offered.count(layout.filename().string())) << layout;
}

namespace {

// Runs the open layout on, frame by frame through the project's own Tick as the program runs
// it, at a quarter of a second a frame (a slow machine's rate; trains move at most 5 cm a frame,
// less than any piece their events watch). Every 120th frame is drawn too: the software renderer
// would take many minutes for all of them. Stops at the first vehicle off the rails or out of
// its train: a train that comes apart has derailed as surely as a car beside the track.
class TLayoutRun {
 public:
  explicit TLayoutRun(TRRProject& project) : FProject(project) {
    project.FrameTimer = TKXTimer(FClock.Source());
    TRREntityManager& entities = *project.EntityManager;
    for (int32_t i = 0; i < entities.Vehicles.Count; ++i)
      if (auto* vehicle = dynamic_cast<TRRTrackVehicle*>(entities.Vehicles.Items[i])) {
        Vehicles.push_back(vehicle);
        FCoupled[vehicle] = Behind(*vehicle);
        FLast[vehicle] = vehicle->WorldPosition;
        StartSpeed[vehicle] = vehicle->TargetSpeed;
      }
  }

  // The project's timer reads this run's clock: the system's again once the run ends.
  ~TLayoutRun() { FProject.FrameTimer = TKXTimer(); }
  TLayoutRun(const TLayoutRun&) = delete;
  TLayoutRun& operator=(const TLayoutRun&) = delete;

  // False, with a failure naming the moment, when a vehicle derailed.
  bool Run(int seconds) {
    for (int frame = 1; frame <= seconds * 4; ++frame) {
      FClock.Nanoseconds += 250000000;
      ++Frames;
      FProject.Tick(Frames % 120 == 0);
      for (TRRTrackVehicle* vehicle : Vehicles) {
        Travelled[vehicle] += Length(vehicle->WorldPosition - FLast[vehicle]);
        FLast[vehicle] = vehicle->WorldPosition;
      }
      if (frame % 20) continue;
      for (TRRTrackVehicle* vehicle : Vehicles) {
        float s = 0;
        if (vehicle->TrackID == 0 || !vehicle->FindNearestRoute(1, s)) ++Derailed;
        if (Behind(*vehicle) != FCoupled[vehicle]) ++Derailed;
        if (Derailed) {
          ADD_FAILURE() << vehicle->Name << " off the rails or out of its train after "
                        << Frames / 4 << " s";
          return false;
        }
      }
    }
    return true;
  }

  std::vector<TRRTrackVehicle*> Vehicles;
  std::map<TRRTrackVehicle*, float> Travelled, StartSpeed;
  int Frames = 0, Derailed = 0;

 private:
  static TRRTrackVehicle* Behind(TRRTrackVehicle& vehicle) {
    float gap = 0;
    TRRVehicleSocket* socket = nullptr;
    // The reach the trains themselves couple by.
    return vehicle.FindCoupled(1, 0.1f, gap, socket) ? socket->Vehicle : nullptr;
  }

  TRRProject& FProject;
  TSimulatedClock FClock;
  std::map<TRRTrackVehicle*, TRRTrackVehicle*> FCoupled;
  std::map<TRRTrackVehicle*, TVector3> FLast;
};

}  // namespace

// Each layout's trains stand on the rails and those set going run: two minutes on, every train
// is still whole and on the track, and every vehicle of a running train has gone a good way.
TEST_F(LayoutsTest, EveryLayoutsTrainsStandOnTheRailsAndRun) {
  Project->ViewWidth = 64;
  Project->ViewHeight = 36;
  for (const fs::path& layout : Layouts()) {
    SCOPED_TRACE(layout.filename().string());
    ASSERT_TRUE(Project->OpenProject(layout.string()));
    TLayoutRun run(*Project);
    EXPECT_FALSE(run.Vehicles.empty());
    run.Run(120);
    int running = 0;
    for (TRRTrackVehicle* vehicle : run.Vehicles)
      if (run.StartSpeed[vehicle] != 0) {
        ++running;
        EXPECT_GT(run.Travelled[vehicle], 300.0f * vehicle->Scale()) << vehicle->Name;
      }
    EXPECT_GE(running, 1);
    Project->CloseProject();
  }
}

// One hour of the living layout: the two trains keep taking turns in the station, the transfer
// keeps shuttling, every event fires, and no vehicle leaves the rails or its train.
TEST_F(LayoutsTest, TheLivingLayoutRunsAnHourWithItsEventsAndEveryTrainOnTheRails) {
  const fs::path layout = LayoutFolder() / "TRP_5_belebt.trp";
  ASSERT_TRUE(fs::exists(layout)) << layout;
  Project->ViewWidth = 64;
  Project->ViewHeight = 36;
  ASSERT_TRUE(Project->OpenProject(layout.string()));
  TCountingSink sink(*Project->EventManager);
  Project->EntityManager->Events = &sink;
  TLayoutRun run(*Project);
  ASSERT_GE(run.Vehicles.size(), 10u);
  run.Run(3600);
  Project->EntityManager->Events = Project->EventManager.get();

  EXPECT_EQ(run.Derailed, 0);
  for (int32_t i = 0; i < Project->EventManager->Count(); ++i) {
    const std::string& name = Project->EventManager->Event(i)->Name;
    EXPECT_GE(sink.Fired[name], 1) << name << " never fired";
  }
  // The trains take turns: each arrival lets the other one go, so neither count runs ahead.
  const int first = sink.Fired["Einfahrt Gleis 1"], second = sink.Fired["Einfahrt Gleis 2"];
  EXPECT_GE(first, 20);
  EXPECT_LE(std::abs(first - second), 1) << first << " against " << second;
  EXPECT_GE(sink.Fired["Übergabe hält vor S3"], 20);
  // Every vehicle ran, each train some ten metres at least.
  for (TRRTrackVehicle* vehicle : run.Vehicles)
    EXPECT_GT(run.Travelled[vehicle], 1000.0f) << vehicle->Name;
  std::string counts;
  for (const auto& [name, count] : sink.Fired) counts += " " + name + ": " + std::to_string(count);
  RecordProperty("Ereignisse", counts);
  std::cout << run.Frames << " frames," << counts << "\n";
}

TEST(LayoutSources, ABadSourceStopsWithFileAndLine) {
  const fs::path folder =
      fs::temp_directory_path() / ("trassimo-badlayout-" + std::to_string(::getpid()));
  const struct {
    const char* Text;
    const char* Message;
    const char* Part = nullptr;  // Teil.txt beside it, for einbinden
  } cases[] = {
      {"platte 100 100\nsystem Märklin H0 C-Gleis\nkette a start 10 10 0 : 24130 99999\n",
       "Fehler.txt:3: Artikel 99999 gibt es in Märklin H0 C-Gleis nicht"},
      {"platte 100 100\nsystem Märklin H0 C-Gleis\n\nkette a start 10 10 0 : 5*24130 = a.1.0\n",
       "Fehler.txt:4: die Kette a schließt nicht an a.1.0 an"},
      {"platte 100 100\nsystem Märklin H0 C-Gleis\nmodell \"Gebäude\\Luftschloss\" 5 5\n",
       "Fehler.txt:3: kein Katalogeintrag"},
      // An error in an included file names the including line and the included file's line.
      {"platte 100 100\neinbinden \"Teil.txt\"\n",
       "Fehler.txt:2: Teil.txt:2: Artikel 99999 gibt es in Märklin H0 C-Gleis nicht",
       "system Märklin H0 C-Gleis\nkette a start 10 10 0 : 24130 99999\n"},
      {"platte 100 100\neinbinden \"Fehlt.txt\"\n", "Fehler.txt:2: Fehlt.txt: nicht lesbar"},
      {"platte 100 100\neinbinden \"Fehler.txt\"\n", "einbinden zu tief verschachtelt"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder / "src");
    std::ofstream(folder / "src" / "Fehler.txt") << c.Text;
    if (c.Part) std::ofstream(folder / "src" / "Teil.txt") << c.Part;
    const TProcessRun run = RunCommand(
        "'" TRASSIMO_LAYOUTGEN "' '" + fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string() +
        "' '" + (folder / "src").string() + "' '" + (folder / "out").string() + "'");
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_FALSE(fs::exists(folder / "out" / "Fehler.trp"));
  }
  fs::remove_all(folder);
}
