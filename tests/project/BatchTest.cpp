// The program's batch commands run as a user runs them: a saved layout rendered to a picture, its
// parts list written, and the errors of bad requests.
#include <gtest/gtest.h>

#include "KXImage.h"
#include "KXNode.h"
#include "ProjectFixture.h"
#include "TestProcess.h"
#include "operation/RREvents.h"
#include "project/RRProjectSerializer.h"
#include "track/RRTrack.h"
#include "track/RRTrackParameters.h"

namespace {

// Pixels in the middle of the picture that differ clearly between a and b.
int ChangedPixels(const TKXImage& a, const TKXImage& b) {
  // Pictures of different size, or without pixel data, count as no change, so a caller that
  // expects a minimum number of changes fails instead of reading out of range.
  if (a.Width != b.Width || a.Height != b.Height || a.Levels.empty() || b.Levels.empty()) return 0;
  int changed = 0, total = 0;
  // The middle half of each axis: at 480x320 that is x 120 to 359 and y 80 to 239, or 38400
  // pixels.
  for (int y = a.Height / 4; y < a.Height * 3 / 4; ++y)
    for (int x = a.Width / 4; x < a.Width * 3 / 4; ++x) {
      const size_t i = (static_cast<size_t>(y) * a.Width + x) * 4;
      int d = 0;
      for (int c = 0; c < 3; ++c) d += std::abs(a.Levels[0][i + c] - b.Levels[0][i + c]);
      // The three colour differences are summed and the fourth byte is left out: 10 + 10 + 10 does
      // not count as changed, 11 + 10 + 10 does.
      changed += d > 30;
      ++total;
    }
  return total ? changed : 0;
}

// Packs the first three bytes of a pixel below a fixed opaque alpha, so bytes AB AB AB give
// 0xFFABABAB. Nothing is checked here: the picture must be loaded and contain (x, y).
uint32_t Pixel(const TKXImage& image, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * image.Width + x) * 4;
  const auto& p = image.Levels[0];
  return 0xFF000000u | (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
}

// Builds a shell command that points the program's data folder at the test's own. The arguments
// are appended as they are, so callers put the quotes around their paths.
std::string Trassimo(const fs::path& user, const std::string& arguments) {
  return "XDG_DATA_HOME='" + user.string() + "' '" TRASSIMO_PATH "' " + arguments;
}

// The tests build their layouts in-process through Project, save them under User, and then run the
// program as a separate process that knows the layout only from the file.
class BatchTest : public CatalogProjectFixture {
 protected:
  void SetUp() override {
    CatalogProjectFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    Pictures = fs::path(PICTURE_DIR);
    fs::create_directories(Pictures);
  }

  // A new layout saved as bare.trp, then one straight piece of the catalog's first track system
  // laid across the middle of the plate, saved as track.trp.
  void SaveLayouts() {
    ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
    // Saved before the piece exists, so that the piece is the difference between the two layouts.
    Project->SaveProject((User / "bare.trp").string());
    const TRRDatabaseNode* entry = FirstEntry(Global->Database->TrackCatalog());
    ASSERT_NE(entry, nullptr) << "no track in the catalog";
    TrackName = entry->Name;
    std::unique_ptr<TRREntityDescription> copy = entry->Description->Clone();
    TRREntity* track = Project->EntityManager->CreateEntity(Project->RootNode, *copy, true);
    ASSERT_NE(dynamic_cast<TRRTrack*>(track), nullptr);
    // Relies on a new layout holding its plate under ID 3.
    const TKXBoundingBox& plate = Project->EntityManager->EntityByID(3)->WorldBounds;
    // Corners 0 and 6 are diagonally opposite, so their mean is the centre in x and z; corner 6
    // supplies the height of the top face.
    track->SetPosition({(plate.Corners[0].x + plate.Corners[6].x) / 2, plate.Corners[6].y,
                        (plate.Corners[0].z + plate.Corners[6].z) / 2});
    track->Update(true);
    Project->SaveProject((User / "track.trp").string());
    Project->CloseProject();
    // Beside the pictures, for a person who wants to open what was drawn.
    fs::copy_file(User / "track.trp", Pictures / "render-track.trp",
                  fs::copy_options::overwrite_existing);
  }

  fs::path Pictures;
  // Set by SaveLayouts, which a test must call before reading it.
  std::string TrackName;
};

}  // namespace

TEST_F(BatchTest, RenderShowsThePlateAndTheTrackOfASavedLayout) {
  SaveLayouts();
  const fs::path bare = Pictures / "render-bare.png";
  const fs::path track = Pictures / "render-track.png";
  // The first element spells out std::pair because a list of bare braces gives the loop no type to
  // deduce.
  for (const auto& [project, picture] :
       {std::pair{User / "bare.trp", bare}, {User / "track.trp", track}}) {
    const TProcessRun run = RunCommand(Trassimo(
        User, "--render '" + project.string() + "' '" + picture.string() + "' --size 480x320"));
    ASSERT_EQ(run.Status, 0) << run.Output;
  }
  const TKXImage withoutTrack = LoadPicture(bare);
  const TKXImage withTrack = LoadPicture(track);
  // The fixed coordinates below assume this size: (240, 160) is the centre and (240, 2) is close
  // to the top edge.
  ASSERT_EQ(withTrack.Width, 480);
  ASSERT_EQ(withTrack.Height, 320);
  // The plate in the middle differs from the floor at the top.
  EXPECT_NE(Pixel(withoutTrack, 240, 160), Pixel(withoutTrack, 240, 2));
  // The piece, small at this distance, shows in the middle of the picture.
  EXPECT_GT(ChangedPixels(withoutTrack, withTrack), 20);

  // The technical drawing: grey background.
  const fs::path drawing = Pictures / "render-drawing.png";
  const TProcessRun run =
      RunCommand(Trassimo(User, "--render '" + (User / "track.trp").string() + "' '" +
                                    drawing.string() + "' --size 480x320 --drawing"));
  ASSERT_EQ(run.Status, 0) << run.Output;
  // An exact comparison, taken in the corner where the background is expected rather than the
  // plate.
  EXPECT_EQ(Pixel(LoadPicture(drawing), 1, 1), 0xFFABABABu);
}

TEST_F(BatchTest, RenderFramesALayoutWithoutCameras) {
  // Another tool's file: a plate and nothing else.
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  // Taken while the project is still open; the description is owned here and is written after the
  // project has closed.
  std::unique_ptr<TRREntityDescription> plate =
      Project->EntityManager->EntityByID(3)->CreateDescription();
  Project->CloseProject();
  {
    // The block ends the writer and then the stream before the program is started on the file.
    TKXFileStream file((User / "fremd.trp").string(), TKXFileMode::Create);
    TRRProjectSerializer writer(file, &Global->Engine->FileSystem());
    TRRTrackParameters filter;
    TRREventManager events;
    writer.WriteProject(filter, {plate.get()}, events, (User / "fremd.trp").string());
  }
  const fs::path picture = Pictures / "render-no-camera.png";
  const TProcessRun run =
      RunCommand(Trassimo(User, "--render '" + (User / "fremd.trp").string() + "' '" +
                                    picture.string() + "' --size 320x240"));
  ASSERT_EQ(run.Status, 0) << run.Output;
  const TKXImage image = LoadPicture(picture);
  ASSERT_EQ(image.Width, 320);
  // Equal colours would mean that the plate was not brought into the middle of the view.
  EXPECT_NE(Pixel(image, 160, 120), Pixel(image, 160, 2));
}

TEST_F(BatchTest, PartsListNamesThePiece) {
  SaveLayouts();
  const fs::path csv = User / "liste.csv";
  const TProcessRun run = RunCommand(Trassimo(
      User, "--parts-list '" + (User / "track.trp").string() + "' '" + csv.string() + "'"));
  ASSERT_EQ(run.Status, 0) << run.Output;
  // The name is searched for as raw bytes, so the list must store it in the same encoding as the
  // catalog entry.
  const std::vector<char> bytes = ReadBytesOf(csv);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(TrackName), std::string::npos);
}

TEST_F(BatchTest, BadRequestsFailWithAReasonAndNoOutput) {
  std::ofstream(User / "kaputt.trp") << "keine Anlage";
  struct Case {
    const char* Name;
    std::string Arguments;
    const char* Mentions;
  };
  const std::string out = (User / "aus.png").string();
  // Some requests have a second flaw: the unknown picture format also names the damaged project,
  // yet the message about the format must appear. Likewise, the test creates no a.trp, but the
  // complaint about the arguments is still expected.
  const Case cases[] = {
      {"missing project", "--render '" + (User / "fehlt.trp").string() + "' '" + out + "'",
       "kann nicht geöffnet werden"},
      {"damaged project", "--render '" + (User / "kaputt.trp").string() + "' '" + out + "'",
       "ESerializerHeader"},
      {"unknown format",
       "--render '" + (User / "kaputt.trp").string() + "' '" + (User / "a.gif").string() + "'",
       "Bildformat"},
      {"bad size", "--render a.trp '" + out + "' --size gross", "--size"},
      {"both commands", "--render --parts-list a.trp '" + out + "'", "Genau eine"},
      {"unknown list format", "--parts-list a.trp '" + (User / "a.txt").string() + "'", "Format"},
  };
  // The checks inside are EXPECTs, so one failing request does not keep the later ones from
  // running.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TProcessRun run = RunCommand(Trassimo(User, c.Arguments));
    EXPECT_NE(run.Status, 0);
    EXPECT_NE(run.Output.find(c.Mentions), std::string::npos) << run.Output;
    EXPECT_FALSE(fs::exists(out));
  }
  const TProcessRun help = RunCommand(Trassimo(User, "--help"));
  EXPECT_EQ(help.Status, 0);
  for (const char* option : {"--render", "--parts-list", "--size", "--camera", "--drawing"})
    EXPECT_NE(help.Output.find(option), std::string::npos) << option;
}
