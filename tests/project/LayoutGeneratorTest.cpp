// What the example-layout generator builds from a source, checked on the opened result: trains
// whose cars go with the locomotive at every track width, masts and signals on the side asked for
// even beside pieces laid the other way round, and models scaled for other widths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "ProjectFixture.h"
#include "TestProcess.h"
#include "core/RREventSink.h"
#include "operation/RRTrackVehicle.h"
#include "scenery/RRCatenary.h"
#include "scenery/RRModel.h"

namespace {

class LayoutGeneratorTest : public CatalogProjectFixture {
 protected:
  // Runs layoutgen on one source and opens what it wrote; false when either step fails.
  bool Generate(const std::string& source) {
    const fs::path folder = User / "gen";
    fs::remove_all(folder);
    fs::create_directories(folder / "src");
    std::ofstream(folder / "src" / "Probe.txt") << source;
    const TProcessRun run = RunCommand(
        "'" TRASSIMO_LAYOUTGEN "' '" + fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string() +
        "' '" + (folder / "src").string() + "' '" + (folder / "out").string() + "'");
    Output = run.Output;
    if (run.Status != 0) return false;
    return Project->OpenProject((folder / "out" / "Probe.trp").string());
  }

  TRRTrackVehicle* Vehicle(const std::string& name) {
    for (int32_t i = 0; i < Project->EntityManager->Vehicles.Count; ++i)
      if (auto* v = dynamic_cast<TRRTrackVehicle*>(Project->EntityManager->Vehicles.Items[i]))
        if (v->Name == name) return v;
    return nullptr;
  }

  std::string Output;
};

}  // namespace

// The cars stood a scaled gap behind each other, beyond the fixed coupling reach on large
// widths (and on its very edge in H0), so a locomotive left them standing.
TEST_F(LayoutGeneratorTest, TrainsAreCoupledAtEveryTrackWidth) {
  const struct {
    const char* System;
    const char* Pieces;
    const char* Loco;
    const char* Car;
  } cases[] = {
      {"Märklin H0 C-Gleis", "12*24188", "Bahn\\Loks\\H0\\Elektrolok",
       "Bahn\\Rollmaterial\\H0\\Personenwagen"},
      {"Fleischmann N \"N-Gleis 22xxx\"", "16*22203", "Bahn\\Loks\\N\\Elektrolok",
       "Bahn\\Rollmaterial\\N\\Personenwagen"},
      {"LGB G \"LGB Gleis\"", "12*10000", "Bahn\\Loks\\G\\Diesellok mit Mittelführerhaus",
       "Bahn\\Güterwagons\\G\\Offener Güterwagen mit Kohle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.System);
    const std::string source = std::string("platte 600 200\nsystem ") + c.System +
                               "\nkette a start 10 -100 90 : " + c.Pieces +
                               "\nzug Probe a.9 tempo 10 : \"" + c.Loco + "\" \"" + c.Car +
                               "\" \"" + c.Car + "\"\n";
    ASSERT_TRUE(Generate(source)) << Output;
    TRRTrackVehicle* loco = Vehicle("Probe");
    TRRTrackVehicle* last = Vehicle("Probe 2");
    ASSERT_TRUE(loco && last);
    const TVector3 before = last->WorldPosition;
    loco->Move(nullptr, 3);
    Project->Scene->Root()->Update(false);
    EXPECT_NEAR(Length(last->WorldPosition - before), 3, 0.05f);
    Project->CloseProject();
  }
}

// A piece joined by its far end runs its first route against the chain; its masts and signals
// stood on the other side of the track.
TEST_F(LayoutGeneratorTest, MastsAndSignalsStayOnTheirSideBesidePiecesLaidTheOtherWay) {
  for (const char* side : {"links", "rechts"}) {
    SCOPED_TRACE(side);
    ASSERT_TRUE(Generate(std::string("platte 200 100\nsystem Märklin H0 C-Gleis\n"
                                     "kette a start 10 -50 90 : 24188 24188/1 24188 24188/1\n"
                                     "masten a abstand 9 seite ") +
                         side + "\nsignal S a.2 " + side + "\n"))
        << Output;
    int32_t masts = 0, signals = 0;
    const auto& entities = Project->EntityManager->Entities;
    for (int32_t i = 0; i < entities.Count; ++i) {
      const TRREntity* entity = entities.Items[i];
      const bool mast = dynamic_cast<const TRRCatenary*>(entity) != nullptr;
      const bool signal = dynamic_cast<const IRRSignalControl*>(entity) != nullptr;
      if (!mast && !signal) continue;
      masts += mast;
      signals += signal;
      // Left of a chain running along +x is +z.
      if (side[0] == 'l')
        EXPECT_GT(entity->WorldPosition.z, -50) << (mast ? "mast" : "signal");
      else
        EXPECT_LT(entity->WorldPosition.z, -50) << (mast ? "mast" : "signal");
    }
    EXPECT_GE(masts, 7);
    EXPECT_EQ(signals, 1);
    Project->CloseProject();
  }
}

TEST_F(LayoutGeneratorTest, ModelsTakeTheScaleAskedFor) {
  ASSERT_TRUE(
      Generate("platte 100 100\nmodell \"Gebäude\\Wohnhaus\" 50 -50 90 massstab 0.5 name Klein\n"
               "reihe \"Gebäude\\Wohnhaus\" 10 -10 90 -10 2 massstab 2\n"))
      << Output;
  int32_t small = 0, large = 0;
  const auto& entities = Project->EntityManager->Entities;
  for (int32_t i = 0; i < entities.Count; ++i) {
    const auto* model = dynamic_cast<const TRRModel*>(entities.Items[i]);
    if (!model || model->ModelNode == nullptr) continue;
    if (std::fabs(model->Scale.x - 0.5f) < 1e-4f) ++small;
    if (std::fabs(model->Scale.x - 2.0f) < 1e-4f) ++large;
  }
  EXPECT_EQ(small, 1);
  EXPECT_EQ(large, 2);
  Project->CloseProject();
  EXPECT_FALSE(Generate("platte 100 100\nmodell \"Gebäude\\Wohnhaus\" 50 -50 massstab 0\n"));
  EXPECT_NE(Output.find("Probe.txt:2: massstab muss größer als 0 sein"), std::string::npos)
      << Output;
}
