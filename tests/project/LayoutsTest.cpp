// The example layouts as they lie beside the built program: each opens without a content error,
// renders to a picture with something on it, and saves back to the same bytes; a bad source
// stops the generator with its file and line.
#include <gtest/gtest.h>

#include <set>

#include "KXImage.h"
#include "ProjectFixture.h"
#include "TestProcess.h"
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

class LayoutsTest : public ProjectFixture {
 protected:
  void SetUp() override {
    WithCatalog = true;
    ProjectFixture::SetUp();
    if (IsSkipped()) return;
    WaitForCatalog(*Global);
  }
};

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

// Every generated layout is one the first start offers in its recent list.
TEST_F(LayoutsTest, EveryLayoutIsOfferedByTheRecentListOfTheFirstStart) {
  std::set<std::string> offered;
  for (const char* file : RRGlobalText::DefaultRecent)
    offered.insert(fs::u8path(file).filename().string());
  for (const fs::path& layout : Layouts())
    EXPECT_TRUE(offered.count(layout.filename().string())) << layout;
}

TEST(LayoutSources, ABadSourceStopsWithFileAndLine) {
  const fs::path folder =
      fs::temp_directory_path() / ("trassimo-badlayout-" + std::to_string(::getpid()));
  const struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"platte 100 100\nsystem Märklin H0 C-Gleis\nkette a start 10 10 0 : 24130 99999\n",
       "Fehler.txt:3: Artikel 99999 gibt es in Märklin H0 C-Gleis nicht"},
      {"platte 100 100\nsystem Märklin H0 C-Gleis\n\nkette a start 10 10 0 : 5*24130 = a.1.0\n",
       "Fehler.txt:4: die Kette a schließt nicht an a.1.0 an"},
      {"platte 100 100\nsystem Märklin H0 C-Gleis\nmodell \"Gebäude\\Luftschloss\" 5 5\n",
       "Fehler.txt:3: kein Katalogeintrag"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder / "src");
    std::ofstream(folder / "src" / "Fehler.txt") << c.Text;
    const TProcessRun run = RunCommand(
        "'" TRASSIMO_LAYOUTGEN "' '" + fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string() +
        "' '" + (folder / "src").string() + "' '" + (folder / "out").string() + "'");
    EXPECT_EQ(run.Status, 1) << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_FALSE(fs::exists(folder / "out" / "Fehler.trp"));
  }
  fs::remove_all(folder);
}
