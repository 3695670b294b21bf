// Saving the project, the settings and the parts list when the process dies mid-write, the disk
// is full or the target is read-only: the previous file keeps its bytes, no temporary stays, and
// the error names the user's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "KXStream.h"
#include "ProjectFixture.h"
#include "TestProcess.h"
#include "track/RRPartsList.h"

namespace {

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

class SavingTest : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
    Folder = User / "Anlagen";
    fs::create_directories(Folder);
  }
  fs::path Folder;
};

TEST_F(SavingTest, SavesOverTheFileSizeLimitKeepThePreviousFileAndNameIt) {
  TRRPartsList parts;
  parts.Build(*Project->RootNode);
  const TRRPartsListHeading heading{"Anlage.trp", "heute"};
  Global->SaveSettings();
  struct Case {
    const char* Name;
    fs::path Target;
    std::function<void(const std::string&)> Save;
    bool ReportsTheError;  // the settings are saved on the way out, where nobody is told
  };
  const Case cases[] = {
      {"project", Folder / "Anlage.trp", [&](const std::string& p) { Project->SaveProject(p); },
       true},
      {"parts list as HTML", Folder / "Stückliste.html",
       [&](const std::string& p) { SavePartsList(p, TRRPartsListFormat::Html, parts, heading); },
       true},
      {"parts list as CSV", Folder / "Stückliste.csv",
       [&](const std::string& p) { SavePartsList(p, TRRPartsListFormat::Csv, parts, heading); },
       true},
      {"settings", ConfigPath(User), [&](const std::string&) { Global->SaveSettings(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Target != ConfigPath(User)) std::ofstream(c.Target) << "die vorige Fassung";
    const std::vector<char> previous = ReadBytesOf(c.Target);
    ASSERT_FALSE(previous.empty());
    const std::set<std::string> before = Listing(c.Target.parent_path());
    const int status = RunInChild(
        [&] {
          try {
            c.Save(c.Target.string());
          } catch (const EWriteError& error) {
            if (error.what() == "Datei " + c.Target.string() + " kann nicht geschrieben werden")
              return 0;
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
          }
          return c.ReportsTheError ? 1 : 0;
        },
        16);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytesOf(c.Target), previous);
    EXPECT_EQ(Listing(c.Target.parent_path()), before);
  }
}

TEST_F(SavingTest, ProjectSaveKilledAtAnyPointLeavesTheLastCompleteFile) {
  const fs::path target = Folder / "Anlage.trp";
  Project->SaveProject(target.string());
  const std::vector<char> saved = ReadBytesOf(target);
  // The child saves the same layout again and again, so the kill strikes inside a save: while
  // the data is written, while it is made durable, or around the rename.
  for (int delay : {50, 170, 330}) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(KillChildAfter(
        [&] {
          for (;;) Project->SaveProject(target.string());
        },
        std::chrono::milliseconds(delay)));
    EXPECT_EQ(ReadBytesOf(target), saved);
    // A kill between naming the temporary and renaming it may leave that one name, which the
    // next save recognises and removes.
    Project->SaveProject(target.string());
    EXPECT_EQ(Listing(Folder), std::set<std::string>{"Anlage.trp"});
  }
}

TEST_F(SavingTest, ReadOnlyProjectFileIsRefusedAndTheProjectKeepsItsName) {
  const fs::path first = Folder / "Anlage.trp";
  const fs::path locked = Folder / "Gesperrt.trp";
  Project->SaveProject(first.string());
  std::ofstream(locked) << "gesperrt";
  ::chmod(locked.c_str(), 0444);
  try {
    Project->SaveProject(locked.string());
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const EStreamError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Datei " + locked.string() + " ist schreibgeschützt und wird nicht ersetzt");
  }
  EXPECT_EQ(ReadBytesOf(locked), (std::vector<char>{'g', 'e', 's', 'p', 'e', 'r', 'r', 't'}));
  EXPECT_EQ(Project->FileName, first.string());
  EXPECT_EQ(Listing(Folder), (std::set<std::string>{"Anlage.trp", "Gesperrt.trp"}));
}
