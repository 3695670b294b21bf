// The global context (settings, units, recent projects, error texts) and the project lifecycle
// (new, open, save, close, import, export, frames), headless on the built content.
#include <gtest/gtest.h>

#include <fstream>

#include "KXConfiguration.h"
#include "KXException.h"
#include "KXStream.h"
#include "ProjectFixture.h"
#include "core/RRHistory.h"
#include "operation/RREvents.h"
#include "project/RRProjectSerializer.h"
#include "scenery/RRFloor.h"
#include "scenery/RRLight.h"
#include "scenery/RRPanel.h"
#include "track/RRTrack.h"
#include "track/RRTrackParameters.h"
#include "view/RRCamera.h"
#include "view/RRProjectRenderWindow.h"

namespace {

// Puts a Config.xml where the next TRRGlobal looks for it, so it must run before Start(). The text
// in general goes in as it stands between the tags and must itself be well-formed XML. An existing
// file is overwritten.
void WriteConfig(const fs::path& user, const std::string& general) {
  // A fresh user folder is empty and ofstream makes no folders, so without this the write would
  // fail silently.
  fs::create_directories(ConfigPath(user).parent_path());
  std::ofstream(ConfigPath(user)) << "<?xml version=\"1.0\"?><Application><GeneralSettings>"
                                  << general << "</GeneralSettings></Application>";
}

// Lists the entities in the manager's slot order, leaving out null slots, so an index here need
// not be the slot index. The pointers are borrowed: after CloseProject the list has to be fetched
// again.
std::vector<TRREntity*> Entities(TRRProject& project) {
  std::vector<TRREntity*> list;
  const TRREntityManager& manager = *project.EntityManager;
  for (int32_t i = 0; i < manager.Entities.Count; ++i)
    if (manager.Entities.Items[i]) list.push_back(manager.Entities.Items[i]);
  return list;
}

// Packs one pixel of the top mip level as 0xFFRRGGBB. The stored alpha is replaced by 255, so
// results compare directly with RRViewColor constants. The coordinates are not range-checked.
uint32_t Pixel(const TKXImage& image, int x, int y) {
  // Four bytes a pixel, row by row: in a picture 320 wide, the point (160, 120) starts at byte
  // (120 * 320 + 160) * 4 = 154240.
  const size_t i = (static_cast<size_t>(y) * image.Width + x) * 4;
  const auto& p = image.Levels[0];
  return 0xFF000000u | (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
}

}  // namespace

// ---- Global context

class GlobalTest : public ::testing::Test {
 protected:
  // FreshUserFolder also points XDG_DATA_HOME at the new folder, so this has to come before the
  // first Start().
  void SetUp() override { User = FreshUserFolder("global"); }
  // Runs once the test body's locals are destroyed, so a global that writes its settings on
  // shut-down has done so before the folder goes.
  void TearDown() override { fs::remove_all(User); }
  // Starts the context without catalog, media or graphics, as the settings tests need none of
  // them. Calling it again after resetting the first context acts as a program restart, since both
  // use the same user folder.
  std::unique_ptr<TRRGlobal> Start() {
    TRRStartOptions options = TestStartOptions(false);
    options.StartGraphics = false;
    return std::make_unique<TRRGlobal>(options);
  }
  fs::path User;
};

TEST_F(GlobalTest, FirstStartHasTheNineExamplesAndEveryDefault) {
  auto global = Start();
  // Fatal on a wrong size, because entries 0 and 8 are read below.
  ASSERT_EQ(global->RecentProjects.size(), 9u);
  EXPECT_EQ(global->RecentProjects[0],
            global->ProgramFolder + "Beispielanlagen/Märklin H0 klein.trp");
  EXPECT_EQ(global->RecentProjects[8], global->ProgramFolder + "Beispielanlagen/TRP_7.trp");
  EXPECT_EQ(global->LengthUnitName, "mm");
  // The factor turns centimetres into the shown unit: 1 cm is 10 mm, and likewise 0.39370081 inch
  // or 0.01 m in the cases of the next test.
  EXPECT_FLOAT_EQ(global->LengthFactor, 10.0f);
  EXPECT_EQ(global->AngleUnitName, "°");
  EXPECT_TRUE(global->Animations);
  EXPECT_TRUE(global->SoundEnabled);
  EXPECT_FLOAT_EQ(global->Volume, 100);
  EXPECT_FALSE(global->ShowFPS);
  // Shut-down writes the file the next start reads.
  global.reset();
  EXPECT_TRUE(fs::exists(ConfigPath(User)));
}

TEST_F(GlobalTest, StoredUnitsAreClampedAndGarbageFallsBackToTheDefault) {
  struct Case {
    const char* Name;
    const char* Stored;
    const char* LengthName;
    float LengthFactor;
    const char* AngleName;
  };
  // Too large an index takes the last unit of its list, so 9 gives inches and 7 gives radians.
  // Text that is no number gives index 0. For negative values the lowest index and the default are
  // the same unit, millimetres or degrees.
  const Case cases[] = {
      {"inch clamped", "<LengthUnit>9</LengthUnit><AngleUnit>7</AngleUnit>", "\"", 0.39370081f,
       "rad"},
      {"not a number", "<LengthUnit>zehn</LengthUnit><AngleUnit>x</AngleUnit>", "mm", 10.0f, "°"},
      {"negative", "<LengthUnit>-2</LengthUnit><AngleUnit>-1</AngleUnit>", "mm", 10.0f, "°"},
      {"metre", "<LengthUnit>3</LengthUnit><AngleUnit>1</AngleUnit>", "m", 0.01f, "rad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The context of the previous round wrote its own settings when it was destroyed at the end of
    // the loop body; this replaces them before the next start reads the file.
    WriteConfig(User, c.Stored);
    auto global = Start();
    EXPECT_EQ(global->LengthUnitName, c.LengthName);
    EXPECT_FLOAT_EQ(global->LengthFactor, c.LengthFactor);
    EXPECT_EQ(global->AngleUnitName, c.AngleName);
  }
}

TEST_F(GlobalTest, DamagedSettingsGiveDefaultsAndAreWrittenAfresh) {
  fs::create_directories(ConfigPath(User).parent_path());
  // The XML breaks off inside LengthUnit, after a readable 2. That differs from the default 0, so
  // the check below shows that no value is taken from a half-read file.
  std::ofstream(ConfigPath(User)) << "<Application><GeneralSettings><LengthUnit>2";
  auto global = Start();
  EXPECT_EQ(global->LengthUnit, 0);
  EXPECT_EQ(global->RecentProjects.size(), 9u);
  // The first context must be gone before the second starts, so that its shut-down has already
  // replaced the damaged file.
  global.reset();
  auto again = Start();
  EXPECT_EQ(again->RecentProjects.size(), 9u);
}

TEST_F(GlobalTest, RecentListMovesKnownPathsUpKeepsNineAndSurvivesARestart) {
  auto global = Start();
  // Kept only for its folder part, which the check of the last place needs once this example has
  // dropped off the list.
  const std::string eighth = global->RecentProjects[7];
  global->AddRecentProject("/layouts/A.trp");
  global->AddRecentProject("/layouts/B.trp");
  global->AddRecentProject("/LAYOUTS/a.trp");  // the same file, other case: moved, not added
  ASSERT_EQ(global->RecentProjects.size(), 9u);
  // The moved entry takes the spelling of the latest call, not the one it was first stored with.
  EXPECT_EQ(global->RecentProjects[0], "/LAYOUTS/a.trp");
  EXPECT_EQ(global->RecentProjects[1], "/layouts/B.trp");
  // Two new entries pushed the last two examples out.
  EXPECT_EQ(global->RecentProjects[8], eighth.substr(0, eighth.find("TRP_")) + "TRP_5_belebt.trp");
  // Both settings default to true, so finding them false after the restart proves they were stored
  // and read back.
  global->Animations = false;
  global->SoundEnabled = false;
  global.reset();

  auto restarted = Start();
  ASSERT_EQ(restarted->RecentProjects.size(), 9u);
  EXPECT_EQ(restarted->RecentProjects[0], "/LAYOUTS/a.trp");
  EXPECT_EQ(restarted->RecentProjects[1], "/layouts/B.trp");
  EXPECT_FALSE(restarted->Animations);
  EXPECT_FALSE(restarted->SoundEnabled);
}

TEST_F(GlobalTest, ErrorTextsNameTheClassAndTheMessage) {
  // Two default headers are enough to build the exception; its what() text is compared with itself
  // below, so the wording is not fixed here.
  const ESerializerHeader header(TKXSerializerHeader{}, TKXSerializerHeader{});
  const std::string unexpected = TRRGlobal::UnexpectedErrorText(&header);
  EXPECT_NE(unexpected.find("Im Programm ist ein unerwarteter Fehler aufgetreten."),
            std::string::npos);
  EXPECT_NE(unexpected.find("\"https://www.velmora.de\""), std::string::npos);
  EXPECT_NE(
      unexpected.find("\r\n\r\nBeschreibung: Es ist ein Fehler der Klasse \"ESerializerHeader\" "
                      "mit der Meldung \"" +
                      std::string(header.what()) + "\" aufgetreten."),
      std::string::npos);
  // Without an exception there is nothing to describe, so the paragraph is left out.
  EXPECT_EQ(TRRGlobal::UnexpectedErrorText(nullptr).find("Beschreibung"), std::string::npos);
  const EFOpenError open("Datei x.trp kann nicht geöffnet werden");
  EXPECT_EQ(TRRGlobal::FileErrorText(open),
            "Datei x.trp kann nicht geöffnet werden.\r\n\r\nVergewissern Sie sich, dass die Datei "
            "vorhanden ist und Sie die notwendigen Lese- bzw. Schreibrechte besitzen.");
}

// ---- Project lifecycle

TEST_F(ProjectFixture, NewProjectHoldsLightPlateAndThreeCamerasAndShowsThePlate) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  // Five entities with the IDs 2 to 6 (the count of six sometimes quoted for this is the last ID).
  const std::vector<TRREntity*> entities = Entities(*Project);
  ASSERT_EQ(entities.size(), 5u);
  for (size_t i = 0; i < entities.size(); ++i)
    EXPECT_EQ(entities[i]->ID, static_cast<int32_t>(i + 2));
  EXPECT_NE(dynamic_cast<TRRLight*>(entities[0]), nullptr);
  EXPECT_NE(dynamic_cast<TRRPanel*>(entities[1]), nullptr);
  const char* names[] = {"Freie Kamera", "2D-Kamera", "2D-Kamera (technische Zeichnung)"};
  for (int i = 0; i < 3; ++i) {
    auto* camera = dynamic_cast<TRRCamera*>(entities[2 + i]);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->Name, names[i]);
    // The types run 1, 2, 3 in entity order, while the IDs are 4, 5, 6. Other tests here fetch the
    // plate by ID 3, the free camera by 4 and the drawing camera by 6.
    EXPECT_EQ(camera->CameraType, i + 1);
  }
  EXPECT_EQ(Project->ActiveCamera, entities[2]);
  EXPECT_TRUE(Project->IsModified());
  EXPECT_FALSE(Project->EntityManager->DrawingMode());

  // The plate lies in the middle of the picture, the floor around it at the top edge.
  for (int frame = 0; frame < 3; ++frame) Project->Tick();
  const TKXImage& picture = Project->RenderWindow->LastFrame();
  ASSERT_EQ(picture.Width, 320);
  EXPECT_NE(Pixel(picture, 160, 120), Pixel(picture, 160, 2));
  EXPECT_NE(Pixel(picture, 160, 120), RRViewColor::Drawing);
  EXPECT_TRUE(Errors.Captions.empty());
}

TEST_F(ProjectFixture, DrawingCameraTurnsTheDrawingModeOnAndTheBackgroundGrey) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  auto* drawing = dynamic_cast<TRRCamera*>(Project->EntityManager->EntityByID(6));
  ASSERT_NE(drawing, nullptr);
  Project->SetActiveCamera(drawing);
  EXPECT_TRUE(Project->EntityManager->DrawingMode());
  // With the floor hidden, the corner pixel checked below shows the background.
  EXPECT_FALSE(Project->Floor->Visible);
  // LastFrame holds what was last drawn, so a frame has to run after the camera change.
  Project->Tick();
  EXPECT_EQ(Pixel(Project->RenderWindow->LastFrame(), 1, 1), RRViewColor::Drawing);
  Project->SetActiveCamera(dynamic_cast<TRRCamera*>(Project->EntityManager->EntityByID(4)));
  EXPECT_FALSE(Project->EntityManager->DrawingMode());
  EXPECT_TRUE(Project->Floor->Visible);
}

TEST_F(ProjectFixture, SaveCloseReopenGivesTheSameEntitiesAndTheSameBytes) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  const fs::path first = User / "Anlage.trp";
  const fs::path second = User / "Anlage2.trp";
  Project->SaveProject(first.string());
  EXPECT_FALSE(Project->IsModified());
  EXPECT_EQ(Project->FileName, first.string());
  EXPECT_EQ(Global->RecentProjects.front(), first.string());
  Project->CloseProject();
  EXPECT_FALSE(Project->IsOpen);

  ASSERT_TRUE(Project->OpenProject(first.string()))
      << (Errors.Texts.empty() ? "" : Errors.Texts[0]);
  // Closing ended the life of the earlier entities; these are the ones made from the file.
  const std::vector<TRREntity*> entities = Entities(*Project);
  ASSERT_EQ(entities.size(), 5u);
  EXPECT_EQ(entities.front()->ID, 2);
  EXPECT_EQ(entities.back()->ID, 6);
  EXPECT_EQ(Project->ActiveCamera, entities[2]);
  EXPECT_FALSE(Project->IsModified());
  Project->SaveProject(second.string());
  // The two files have different names, so equal bytes also show that the name does not enter the
  // content.
  EXPECT_EQ(ReadBytesOf(first), ReadBytesOf(second));
}

TEST_F(ProjectFixture, UnreadableProjectsReportAndLeaveNoProjectOpen) {
  const fs::path damaged = User / "kaputt.trp";
  std::ofstream(damaged) << "Dies ist keine Anlage";
  const fs::path truncated = User / "kurz.trp";
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  Project->SaveProject((User / "ganz.trp").string());
  Project->CloseProject();
  std::vector<char> bytes = ReadBytesOf(User / "ganz.trp");
  // Half of a valid file keeps its beginning, so reading gets further than with the plain text
  // above and fails later.
  bytes.resize(bytes.size() / 2);
  std::ofstream(truncated, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  struct Case {
    const char* Name;
    fs::path Path;
    const char* Caption;
    const char* Mentions;
  };
  // Text that is no project must name the header exception. The cut file need only carry a
  // description, as the class depends on where the data ends. A missing file goes by the file
  // error caption instead.
  const Case cases[] = {
      {"not a project", damaged, "Unerwarteter Fehler", "ESerializerHeader"},
      {"cut in half", truncated, "Unerwarteter Fehler", "Beschreibung"},
      {"missing", User / "fehlt.trp", "Dateifehler", "kann nicht geöffnet werden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The platform object collects errors over the whole test, so it is emptied before each open
    // for the count of one to hold.
    Errors.Captions.clear();
    Errors.Texts.clear();
    EXPECT_FALSE(Project->OpenProject(c.Path.string()));
    EXPECT_FALSE(Project->IsOpen);
    EXPECT_EQ(Project->Scene, nullptr);
    ASSERT_EQ(Errors.Captions.size(), 1u);
    EXPECT_EQ(Errors.Captions[0], c.Caption);
    EXPECT_NE(Errors.Texts[0].find(c.Mentions), std::string::npos) << Errors.Texts[0];
  }
  // Still usable.
  EXPECT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
}

// The file is read on a thread of its own while the entities are made: an entity that cannot be
// made must end the open, and its reader with it, however much of the file is still unread.
TEST_F(ProjectFixture, AnEntityThatCannotBeMadeEndsTheOpenAndItsReader) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  std::unique_ptr<TRREntityDescription> plate =
      Project->EntityManager->EntityByID(3)->CreateDescription();
  // The plate can still be written without this property, but no plate can be made from it on
  // opening.
  ASSERT_TRUE(plate->RemoveProperty(plate->FindProperty("PanelParams")));
  std::vector<std::unique_ptr<TRREntityDescription>> cameras;
  // Enough entities that a plate at the front fails with thousands of others behind it in the
  // file.
  for (int i = 0; i < 3000; ++i)
    cameras.push_back(Project->EntityManager->EntityByID(4)->CreateDescription());
  // The descriptions belong to the test, not to the project, and stay usable after the close.
  Project->CloseProject();
  // With the plate first, the open fails at once while much may be unread; with it last, 3000
  // cameras have been made by then and must be cleared away too.
  for (const bool plateFirst : {true, false}) {
    SCOPED_TRACE(plateFirst);
    std::vector<TRREntityDescription*> list;
    if (plateFirst) list.push_back(plate.get());
    for (auto& camera : cameras) list.push_back(camera.get());
    if (!plateFirst) list.push_back(plate.get());
    const fs::path file = User / (plateFirst ? "vorn.trp" : "hinten.trp");
    {
      // The block closes the stream before OpenProject reads the same file.
      TKXFileStream stream(file.string(), TKXFileMode::Create);
      TRRTrackParameters filter;
      TRREventManager events;
      TRRProjectSerializer(stream, &Global->Engine->FileSystem())
          .WriteProject(filter, list, events, file.string());
    }
    Errors.Captions.clear();
    Errors.Texts.clear();
    EXPECT_FALSE(Project->OpenProject(file.string()));
    EXPECT_FALSE(Project->IsOpen);
    EXPECT_EQ(Project->Scene, nullptr);
    ASSERT_EQ(Errors.Texts.size(), 1u);
    EXPECT_NE(Errors.Texts[0].find("Plattenmaße fehlen"), std::string::npos) << Errors.Texts[0];
  }
  EXPECT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
}

TEST_F(ProjectFixture, FailedSaveKeepsThePreviousFileAndTheProjectAsItWas) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  const fs::path good = User / "gut.trp";
  Project->SaveProject(good.string());
  const std::vector<char> before = ReadBytesOf(good);
  // A folder that cannot exist: its parent is a file.
  const fs::path impossible = good / "unmoeglich.trp";
  // A failed save reaches the caller as an exception, unlike a failed open, which reports through
  // the platform and returns false.
  EXPECT_THROW(Project->SaveProject(impossible.string()), std::exception);
  EXPECT_TRUE(Project->IsOpen);
  // The name changes only with a successful save, so the project still points at the good file.
  EXPECT_EQ(Project->FileName, good.string());
  EXPECT_EQ(ReadBytesOf(good), before);
}

TEST_F(ProjectFixture, ExportAndImportCarryTheSelectionButNeverTheLight) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  TRREntityManager& manager = *Project->EntityManager;
  manager.Select(manager.EntityByID(3), false);
  Project->ExportSelection((User / "platte.tro").string());
  manager.Select(manager.Light, false);
  Project->ExportSelection((User / "licht.tro").string());
  // Nothing is selected before the imports, so the plate found selected at the end was selected by
  // Import.
  manager.Select(nullptr, false);

  // The light's file goes first, so the count of five shows that it adds nothing before the plate
  // raises it to six.
  Project->Import((User / "licht.tro").string());
  EXPECT_EQ(Entities(*Project).size(), 5u);
  Project->Import((User / "platte.tro").string());
  EXPECT_EQ(Entities(*Project).size(), 6u);
  ASSERT_NE(manager.Selection, nullptr);
  EXPECT_NE(dynamic_cast<TRRPanel*>(manager.Selection), nullptr);
  // The original plate keeps ID 3; the imported copy takes the next free one after 6.
  EXPECT_EQ(manager.Selection->ID, 7);
}

TEST_F(ProjectFixture, FloorFollowsTheLayout) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  // A frame runs before bounds and floor are compared, so that both are read in the state it
  // leaves.
  Project->Tick();
  const TKXBoundingBox& box = Project->RootNode->WorldBounds;
  ASSERT_FALSE(box.Empty);
  // 4000 beyond the layout's larger side, 50 below its lowest point.
  const float size =
      std::max(box.Corners[6].x - box.Corners[0].x, box.Corners[6].z - box.Corners[0].z);
  // The floor is square: for a layout of 200 by 100, both sides are 200 + 4000 = 4200. Corners 0
  // and 6 serve as the lowest and highest corner of the box.
  EXPECT_NEAR(Project->Floor->Scale.x, size + 4000, 1);
  EXPECT_NEAR(Project->Floor->Scale.z, size + 4000, 1);
  EXPECT_NEAR(Project->Floor->Position.y, box.Corners[0].y - 50, 0.01);
}
