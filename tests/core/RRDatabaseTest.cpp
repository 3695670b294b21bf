// The catalog: filing rules, sorting, failures, the loader thread; the track filter over it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "KXFileSystem.h"
#include "KXStream.h"
#include "core/RRDatabase.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntitySerializer.h"
#include "track/RRTrackParameters.h"

namespace fs = std::filesystem;

namespace {

struct TEntry {
  std::string Path;
  std::string Name;
  int Disabled = -1;  // -1: no property, else the stored byte
};

// A game folder whose Datenbank folder holds the catalog files the test writes.
class RRDatabase : public ::testing::Test {
 protected:
  RRDatabase() : Game(fs::temp_directory_path() / ("rrdb-" + std::to_string(::getpid()))) {
    fs::remove_all(Game);
    fs::create_directories(Game / "Datenbank");
    FileSystem.SetDevice("Game", Game.string());
  }
  ~RRDatabase() override { fs::remove_all(Game); }

  void WriteCatalog(const std::string& file, const std::vector<TEntry>& entries) {
    TKXFileStream stream((Game / "Datenbank" / file).string(), TKXFileMode::Create);
    TRREntitySerializer writer(stream, "Game:\\Datenbank\\" + file, nullptr);
    writer.BeginWrite(static_cast<int32_t>(entries.size()));
    for (const TEntry& e : entries) {
      TRREntityDescription d(FindEntityClass("TRRModel"));
      d.Add<TRREntityStringProperty>("Path", e.Path);
      d.Add<TRREntityStringProperty>("Name", e.Name);
      if (e.Disabled >= 0)
        d.Add<TRREntityBooleanProperty>("Disabled", true)->Data()[0] =
            static_cast<uint8_t>(e.Disabled);
      writer.WriteDescription(d);
    }
    writer.FinishWrite();
  }

  void WriteAll() {
    WriteCatalog("Gleise.trd", {{"Bahn\\Gleise\\Märklin\\H0\\C-Gleis", "24188"},
                                {"Bahn\\Gleise\\Roco\\H0\\Line", "42410"}});
    WriteCatalog("Bahn.trd",
                 {{"Bahn\\Loks", "BR 01"}, {"Bahn\\Gleise\\Märklin\\H0\\C-Gleis", "24230"}});
    WriteCatalog("Gebaeude.trd",
                 {{"\\Gebäude\\\\Bahnhof\\", "Empfangsgebäude"}, {"Gebäude", "Stellwerk"}});
    WriteCatalog("Strasse.trd", {{"Straße", "Kreuzung", 1}, {"Straße", "Gerade", 2}});
    WriteCatalog("Landschaft.trd", {{"", "Baum"}, {"Landschaft", "Fels"}});
    WriteCatalog("Sonstiges.trd", {{"Sonstiges", "Kamera"}});
  }

  static void WaitLoaded(TRRDatabase& database) {
    while (!database.IsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  static std::vector<std::string> Names(const TRRDatabaseNode& node) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < node.ChildCount(); ++i) names.push_back(node.Child(i)->Name);
    return names;
  }

  fs::path Game;
  TKXFileSystem FileSystem;
};

}  // namespace

TEST_F(RRDatabase, FilesEntriesByPathAndSortsFoldersFirst) {
  WriteAll();
  TRRDatabase database(FileSystem);
  WaitLoaded(database);
  EXPECT_EQ(database.LoadError(), "");
  const TRRDatabaseNode& root = database.Root();
  EXPECT_EQ(root.Name, "Katalog");
  // Folders first in first-seen order, then entries in file order.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Bahn", "Gebäude", "Straße", "Landschaft",
                                                   "Sonstiges", "Baum"}));
  ASSERT_NE(database.TrackCatalog(), nullptr);
  EXPECT_EQ(Names(*root.FindChild("Bahn")), (std::vector<std::string>{"Gleise", "Loks"}));
  const TRRDatabaseNode* cGleis = database.TrackCatalog()->FindDescendant("C-Gleis");
  ASSERT_NE(cGleis, nullptr);
  EXPECT_EQ(Names(*cGleis), (std::vector<std::string>{"24188", "24230"}));  // from two files
  // Leading, doubled and trailing backslashes do not make extra levels.
  const TRRDatabaseNode* station = root.FindChild("Gebäude")->FindChild("Bahnhof");
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(Names(*station), std::vector<std::string>{"Empfangsgebäude"});
  // Disabled exactly 1 is dropped; a stored 2 is not "exactly 1".
  EXPECT_EQ(Names(*root.FindChild("Straße")), std::vector<std::string>{"Gerade"});
  EXPECT_TRUE(root.FindChild("Baum")->IsEntry());
}

TEST_F(RRDatabase, ADamagedFileEndsLoadingThereAndLeavesTheTreeUnsorted) {
  WriteAll();
  {
    TKXFileStream broken((Game / "Datenbank/Strasse.trd").string(), TKXFileMode::Create);
    broken.WriteBuffer("kaputt", 6);
  }
  TRRDatabase database(FileSystem);
  WaitLoaded(database);
  EXPECT_NE(database.LoadError(), "");
  // Gleise, Bahn and Gebaeude were filed; the root is in filing order (not sorted).
  EXPECT_EQ(Names(database.Root()), (std::vector<std::string>{"Bahn", "Gebäude"}));
  EXPECT_EQ(database.Root().FindDescendant("Baum"), nullptr);

  fs::remove(Game / "Datenbank/Strasse.trd");
  TRRDatabase missing(FileSystem);
  WaitLoaded(missing);
  EXPECT_NE(missing.LoadError(), "");
}

TEST_F(RRDatabase, EntriesBelowTooManyFoldersAreDroppedAndTheRestLoads) {
  // Deep enough to have exhausted the stack when the tree was sorted or freed.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "a\\";
  std::string deepest;  // exactly the limit; doubled separators make no extra level
  for (size_t i = 0; i < TRRDatabase::MaxFolderDepth; ++i) deepest += "b\\\\";
  WriteCatalog("Bahn.trd", {{"Bahn\\Loks", "BR 01"},
                            {deep, "zu tief"},
                            {deepest, "tief"},
                            {deepest + "c", "eins zu tief"},
                            {"Bahn\\Loks", "BR 03"}});
  TRRDatabase database(FileSystem, false);
  database.LoadFile("Game:\\Datenbank\\Bahn.trd");
  database.Root().Sort();
  EXPECT_EQ(Names(*database.Root().FindChild("Bahn")->FindChild("Loks")),
            (std::vector<std::string>{"BR 01", "BR 03"}));
  EXPECT_EQ(database.Root().FindChild("a"), nullptr);
  const TRRDatabaseNode* level = &database.Root();
  for (size_t i = 0; i < TRRDatabase::MaxFolderDepth && level; ++i) level = level->FindChild("b");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(Names(*level), std::vector<std::string>{"tief"});

  // A path of the file-name kind is filed from the whole description: the same limit holds.
  TRREntityDescription rewritten(FindEntityClass("TRRModel"));
  rewritten.Add<TRREntityFilenameProperty>("Path", deep);
  rewritten.Add<TRREntityStringProperty>("Name", "auch zu tief");
  database.AddEntry(rewritten.Clone());
  EXPECT_EQ(database.Root().FindChild("a"), nullptr);
  EXPECT_EQ(TRRDatabase::FolderDepth("\\x\\\\y\\"), 2u);
}

TEST_F(RRDatabase, LoadsBesideTheMainThreadAndStopsWhenDestroyed) {
  WriteAll();
  {
    TKXFileStream settings((Game / "Config.xml").string(), TKXFileMode::Create);
    settings.WriteBuffer("<Settings>", 10);
  }
  for (int round = 0; round < 20; ++round) {
    TRRDatabase database(FileSystem);
    // The main thread reads the settings through the same file system meanwhile.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FileSystem.LoadFile("Game:\\Config.xml")->Size(), 10);
    if (round % 2 == 0) continue;  // destroyed while (perhaps) still loading
    WaitLoaded(database);
    EXPECT_EQ(database.LoadError(), "");
    EXPECT_NE(database.Root().FindDescendant("Kamera"), nullptr);
  }
}

TEST_F(RRDatabase, TrackFilterFollowsTheCatalogLevels) {
  WriteCatalog("Gleise.trd", {{"Bahn\\Gleise\\Märklin\\H0\\C-Gleis", "a"},
                              {"Bahn\\Gleise\\Märklin\\H0\\K-Gleis", "b"},
                              {"Bahn\\Gleise\\Märklin\\Z\\Mini-Club", "c"},
                              {"Bahn\\Gleise\\Roco\\H0\\Line", "d"},
                              {"Bahn\\Loks", "e"}});
  TRRDatabase database(FileSystem, false);
  database.LoadFile("Game:\\Datenbank\\Gleise.trd");
  TRRTrackParameters filter(database.TrackCatalog());
  auto available = [&](bool (TRRTrackParameters::*next)(int, std::string&)) {
    std::vector<std::string> names;
    std::string name;
    for (int i = 0; (filter.*next)(i, name); ++i) names.push_back(name);
    return names;
  };
  EXPECT_EQ(available(&TRRTrackParameters::NextAvailableManufacturer),
            (std::vector<std::string>{"Märklin", "Roco"}));
  EXPECT_EQ(available(&TRRTrackParameters::NextAvailableTrackWidth),
            (std::vector<std::string>{"H0", "Z"}));
  filter.SelectManufacturer("Roco", false);
  EXPECT_EQ(available(&TRRTrackParameters::NextAvailableTrackWidth),
            std::vector<std::string>{"H0"});
  filter.SelectManufacturer("Märklin", false);
  filter.SelectTrackWidth("Z", false);
  filter.SelectTrackSystem("Mini-Club", false);
  EXPECT_EQ(filter.AvailableTrackWidths, std::vector<std::string>{});  // discarded after the walk

  const TRRDatabaseNode* track = database.TrackCatalog();
  const TRRDatabaseNode* roco = track->FindChild("Roco");
  const TRRDatabaseNode* h0 = track->FindChild("Märklin")->FindChild("H0");
  EXPECT_TRUE(filter.PassesTrackFilter(*roco));
  EXPECT_FALSE(filter.PassesTrackFilter(*h0));
  EXPECT_TRUE(filter.PassesTrackFilter(*track->FindDescendant("c")));
  EXPECT_FALSE(filter.PassesTrackFilter(*roco->FindDescendant("d")));  // Line is not selected
  EXPECT_TRUE(filter.PassesTrackFilter(*database.Root().FindDescendant("e")));  // outside

  // Deselecting Märklin drops the widths and systems only Märklin offered.
  filter.DeselectManufacturer("Märklin");
  EXPECT_EQ(filter.SelectedManufacturers, std::vector<std::string>{"Roco"});
  EXPECT_TRUE(filter.SelectedTrackWidths.empty());
  EXPECT_TRUE(filter.SelectedTrackSystems.empty());
  filter.SelectManufacturer("", false);  // an empty name clears everything
  EXPECT_TRUE(filter.SelectedManufacturers.empty());
}

// Entries are filed from a walk over their records and build their descriptions on first use:
// the filing must be the one the whole descriptions give, and a built description must be the
// one the file holds, its file paths rewritten.
TEST_F(RRDatabase, AnEntryBuiltOnFirstUseIsTheOneTheFileHolds) {
  {
    TKXFileStream stream((Game / "Datenbank" / "Gleise.trd").string(), TKXFileMode::Create);
    TRREntitySerializer writer(stream, "Game:\\Datenbank\\Gleise.trd", &FileSystem);
    const auto record = [&](const std::function<void(TRREntityDescription&)>& fill) {
      TRREntityDescription d(FindEntityClass("TRRModel"));
      fill(d);
      writer.WriteDescription(d);
    };
    writer.BeginWrite(6);
    // A name of another kind first: the first "Name" counts, and it is no text.
    record([](TRREntityDescription& d) {
      d.Add<TRREntityIntegerProperty>("Name", 7);
      d.Add<TRREntityStringProperty>("Name", "zweiter");
      d.Add<TRREntityStringProperty>("Path", "Bahn\\Gleise");
    });
    // A path of the file-name kind is read as a file path, relative to the catalog's folder; a
    // "Disabled" that is no boolean drops nothing.
    record([](TRREntityDescription& d) {
      d.Add<TRREntityFilenameProperty>("Path", "Bahn\\Loks");
      d.Add<TRREntityIntegerProperty>("Disabled", 1);
      d.Add<TRREntityStringProperty>("Name", "Lok ä");
      d.Add<TRREntityFilenameProperty>("Model", "Game:\\Modelle\\Lok.kxmodel");
      d.CreateChild(FindEntityClass("TRRLight"))->Add<TRREntitySingleProperty>("Range", 2.5f);
    });
    // Only the first "Disabled" counts.
    record([](TRREntityDescription& d) {
      d.Add<TRREntityStringProperty>("Name", "aus");
      d.Add<TRREntityBooleanProperty>("Disabled", true);
      d.Add<TRREntityBooleanProperty>("Disabled", false);
    });
    record([](TRREntityDescription& d) {
      d.Add<TRREntityStringProperty>("Name", "an");
      d.Add<TRREntityBooleanProperty>("Disabled", false);
      d.Add<TRREntityBooleanProperty>("Disabled", true);
    });
    // No name, no path; and a text with a zero byte inside ends there.
    record([](TRREntityDescription&) {});
    record([](TRREntityDescription& d) {
      d.Add<TRREntityStringProperty>("Path", "Bahn\\Gleise")->Data()[2] = 0;
      d.Add<TRREntityStringProperty>("Name", "kurz");
    });
    writer.FinishWrite();
  }
  TRRDatabase lazy(FileSystem, false);
  lazy.LoadFile("Game:\\Datenbank\\Gleise.trd");
  TRRDatabase eager(FileSystem, false);
  {
    const std::unique_ptr<TKXMemoryStream> data =
        FileSystem.LoadFile("Game:\\Datenbank\\Gleise.trd");
    for (auto& d :
         TRREntitySerializer(*data, "Game:\\Datenbank\\Gleise.trd", &FileSystem).ReadAll())
      eager.AddEntry(std::move(d));
  }
  const auto bytes = [](const TRREntityDescription& d) {
    TKXMemoryStream out;
    d.WriteTo(out);
    return out.Data();
  };
  std::function<void(const TRRDatabaseNode&, const TRRDatabaseNode&)> same =
      [&](const TRRDatabaseNode& a, const TRRDatabaseNode& b) {
        ASSERT_EQ(a.Name, b.Name);
        ASSERT_EQ(a.IsEntry(), b.IsEntry()) << a.Name;
        ASSERT_EQ(a.ChildCount(), b.ChildCount()) << a.Name;
        if (a.IsEntry()) {
          EXPECT_EQ(bytes(*a.Description), bytes(*b.Description)) << a.Name;
        }
        for (int32_t i = 0; i < a.ChildCount(); ++i) same(*a.Child(i), *b.Child(i));
      };
  same(lazy.Root(), eager.Root());
  EXPECT_EQ(Names(lazy.Root()), (std::vector<std::string>{"Bahn", "Game:", "an", "", "Ba"}));
  EXPECT_EQ(Names(*lazy.Root().FindChild("Game:")), std::vector<std::string>{"Datenbank"});
  EXPECT_EQ(Names(*lazy.Root().FindDescendant("Gleise")), std::vector<std::string>{""});

  // Built once, from whichever thread asks first; the model path now names the real file.
  const TRRDatabaseNode* loco = lazy.Root().FindDescendant("Lok ä");
  ASSERT_NE(loco, nullptr);
  const TRREntityDescription* seen[2] = {};
  std::thread other([&] { seen[0] = loco->Description.get(); });
  seen[1] = loco->Description.get();
  other.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(loco->Description->Find<TRREntityFilenameProperty>("Model")->Value(),
            FileSystem.ResolvePath("Game:\\Modelle\\Lok.kxmodel"));
  ASSERT_EQ(loco->Description->ChildCount(), 1);
}

// The checksum at the very end of a catalog file is checked: a wrong one fails the file, and the
// files after it stay out.
TEST_F(RRDatabase, AWrongChecksumFailsTheFileAndEndsLoading) {
  WriteAll();
  std::vector<uint8_t> bytes = FileSystem.LoadFile("Game:\\Datenbank\\Gebaeude.trd")->Data();
  bytes.back() ^= 0x01;
  {
    TKXFileStream broken((Game / "Datenbank/Gebaeude.trd").string(), TKXFileMode::Create);
    broken.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  TRRDatabase database(FileSystem);
  database.WaitUntilLoaded();
  EXPECT_TRUE(database.IsLoaded());
  EXPECT_NE(database.LoadError(), "");
  EXPECT_NE(database.Root().FindChild("Bahn"), nullptr);
  EXPECT_EQ(database.Root().FindChild("Gebäude"), nullptr);
  EXPECT_EQ(database.Root().FindDescendant("Kamera"), nullptr);
}
