// Devices, path resolution, mounted and nested packages, folder listings, and the file system's
// lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "KXException.h"
#include "KXFileSystem.h"
#include "PackageFixture.h"

namespace {

// A game folder with Modelle.kxp mounted over Game:\Modelle, holding a track mesh, a model
// package with nested entries, and an encrypted entry.
class FileSystemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TKXPackEntry scene{.Name = "Scene.xml", .Data = Bytes("<Scene/>")};
    TKXPackEntry body{.Name = "Meshes/Body.kxmesh", .Data = TextBytes(40000), .Deflate = true};
    TKXPackEntry inner{.Name = "Inner.kxp",
                       .Data = BuildPackage({{.Name = "tief.txt", .Data = Bytes("ganz innen")}})};
    TKXPackEntry model{.Name = "Eisenbahnobjekte/Lok.kxmodel",
                       .Data = BuildPackage({scene, body, inner})};
    TKXPackEntry track{.Name = "Eisenbahnobjekte/Gleise/Track.kxmesh",
                       .Data = Bytes("aus dem Paket")};
    TKXPackEntry secret{
        .Name = "Geheim.bin", .Data = TextBytes(9000), .Deflate = true, .Encrypt = true};
    WriteDisk(Game / "Modelle.kxp", BuildPackage({track, model, secret}));
    FileSystem.SetDevice("Game", Game.Path().string());
    FileSystem.MountPackage("Game:\\Modelle.kxp", "Game:\\Modelle");
  }

  std::vector<uint8_t> Load(const std::string& path) { return FileSystem.LoadFile(path)->Data(); }

  TTempFolder Game;
  TKXFileSystem FileSystem;
};

}  // namespace

TEST(KXFileSystem, DevicesAreCaseInsensitiveCanonicalAndRemovable) {
  TKXFileSystem fs;
  for (const char* name : {"Game", "User", "CommonUser", "Documents", "Temp"})
    EXPECT_FALSE(fs.GetDevice(name).empty()) << name;
  fs.SetDevice("Probe", "/opt/trassimo/./bin/../Ressourcen");
  EXPECT_EQ(fs.GetDevice("PROBE"), "/opt/trassimo/Ressourcen/");
  EXPECT_EQ(fs.GetDevice("probe"), "/opt/trassimo/Ressourcen/");
  fs.SetDevice("probe", "/srv/x/");
  EXPECT_EQ(fs.GetDevice("Probe"), "/srv/x/");
  const size_t count = fs.Devices().size();
  fs.SetDevice("Probe", "");
  EXPECT_EQ(fs.GetDevice("Probe"), "");
  EXPECT_EQ(fs.Devices().size(), count - 1);
  EXPECT_EQ(fs.ResolvePath("Probe:\\x"), "Probe:/x");  // no longer a device
}

TEST(KXFileSystem, ResolvesVirtualPaths) {
  TKXFileSystem fs;
  fs.SetDevice("Game", "/opt/trassimo/Ressourcen");
  struct TCase {
    const char* Path;
    const char* Resolved;
  } cases[] = {
      {"Game:\\Modelle\\Track.kxmesh", "/opt/trassimo/Ressourcen/Modelle/Track.kxmesh"},
      {"GAME:\\x", "/opt/trassimo/Ressourcen/x"},
      {"Game:\\..\\x", "/opt/trassimo/x"},
      {"Game:\\a\\.\\b\\..\\c", "/opt/trassimo/Ressourcen/a/c"},
      {"Game:\\Modelle\\Lok.kxmodel>Meshes\\Body.kxmesh",
       "/opt/trassimo/Ressourcen/Modelle/Lok.kxmodel>Meshes/Body.kxmesh"},
      {"C:\\Daten\\..\\x.trp", "C:/x.trp"},  // a drive is not a device: only canonicalised
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"/home/anna/Anlage.trp", "/home/anna/Anlage.trp"},
      {"relativ\\x", "relativ\\x"},
      {":\\x", ":\\x"},
  };
  for (const TCase& c : cases) EXPECT_EQ(fs.ResolvePath(c.Path), c.Resolved) << c.Path;
}

TEST_F(FileSystemFixture, FindsEntriesInMountedPackagesAndPrefersDiskFiles) {
  const std::string track = "Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\Track.kxmesh";
  EXPECT_EQ(Load(track), Bytes("aus dem Paket"));
  auto stream = FileSystem.OpenFile(track, TKXFileMode::OpenRead);
  EXPECT_EQ(ReadAll(*stream), Bytes("aus dem Paket"));
  EXPECT_EQ(Load("GAME:\\Modelle\\Eisenbahnobjekte\\Gleise\\Track.kxmesh"), Bytes("aus dem Paket"));

  WriteDisk(Game / "Modelle/Eisenbahnobjekte/Gleise/Track.kxmesh", Bytes("von der Platte"));
  EXPECT_EQ(Load(track), Bytes("von der Platte"));
  EXPECT_EQ(ReadAll(*FileSystem.OpenFile(track, TKXFileMode::OpenRead)), Bytes("von der Platte"));
}

TEST_F(FileSystemFixture, MissingFilesRaiseTheFileOpenError) {
  const std::string resolved = (Game / "Modelle/Eisenbahnobjekte/Gleise/track.kxmesh").string();
  for (const char* path : {"Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\track.kxmesh",
                           "Game:\\Modelle\\Fehlt.kxmesh", "Game:\\Anderswo\\Track.kxmesh",
                           "Game:\\Modelle\\Eisenbahnobjekte\\Lok.kxmodel>Fehlt.xml", ""}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(FileSystem.LoadFile(path), EFOpenError);
    EXPECT_THROW(FileSystem.OpenFile(path, TKXFileMode::OpenRead), EFOpenError);
  }
  // Stepping into an entry that is not a package fails on its directory.
  EXPECT_THROW(FileSystem.LoadFile("Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\Track.kxmesh>x"),
               EKXException);
  try {
    FileSystem.LoadFile("Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\track.kxmesh");
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.what(), "Datei " + resolved + " kann nicht geöffnet werden");
  }
}

TEST_F(FileSystemFixture, StepsIntoNestedPackages) {
  const std::string model = "Game:\\Modelle\\Eisenbahnobjekte\\Lok.kxmodel";
  EXPECT_EQ(Load(model + ">Scene.xml"), Bytes("<Scene/>"));
  EXPECT_EQ(Load(model + ">Meshes\\Body.kxmesh"), TextBytes(40000));
  EXPECT_EQ(Load(model + ">Inner.kxp>tief.txt"), Bytes("ganz innen"));
  for (const char* inner : {">Meshes\\Body.kxmesh", ">Inner.kxp>tief.txt"}) {
    auto stream = FileSystem.OpenFile(model + inner, TKXFileMode::OpenRead);
    const std::vector<uint8_t> first = ReadAll(*stream, 999);
    stream->SetPosition(0);
    EXPECT_EQ(ReadAll(*stream), first);
    EXPECT_EQ(first, Load(model + inner));
  }
  // A package file named by its real path, outside every mount.
  WriteDisk(Game / "Extra/Paket.kxp", BuildPackage({{.Name = "a/b.txt", .Data = Bytes("direkt")}}));
  const std::string direct = (Game / "Extra/Paket.kxp").string() + ">a\\b.txt";
  EXPECT_EQ(Load(direct), Bytes("direkt"));
  EXPECT_EQ(ReadAll(*FileSystem.OpenFile(direct, TKXFileMode::OpenRead)), Bytes("direkt"));
  EXPECT_EQ(FileSystem.PackageCount(), 2);
}

// Opening a layout inflates the packages of its models ahead, on the reading thread: what LoadFile
// then hands out must be what it reads itself, and a damaged entry must fail as it fails unread.
TEST_F(FileSystemFixture, EntriesInflatedAheadLoadAsReadAndDamagedOnesFailAsUnread) {
  const std::string model = "Game:\\Modelle\\Eisenbahnobjekte\\Lok.kxmodel";
  FileSystem.PrefetchPackageOf(model + ">Scene.xml");
  for (int pass = 0; pass < 2; ++pass) {  // inflated ahead, then read again
    SCOPED_TRACE(pass);
    EXPECT_EQ(Load(model + ">Meshes\\Body.kxmesh"), TextBytes(40000));
    EXPECT_EQ(Load(model + ">Scene.xml"), Bytes("<Scene/>"));
    EXPECT_EQ(Load(model + ">Inner.kxp>tief.txt"), Bytes("ganz innen"));
  }
  FileSystem.PrefetchPackageOf(model + ">Scene.xml");
  FileSystem.DropPrefetched();
  EXPECT_EQ(Load(model + ">Meshes\\Body.kxmesh"), TextBytes(40000));

  // One deflated entry, its data changed past its local header (30 bytes and the name).
  std::vector<uint8_t> damaged =
      BuildPackage({{.Name = "Teil.kxmesh", .Data = TextBytes(30000), .Deflate = true}});
  for (size_t i = 60; i < 90; ++i) damaged[i] ^= 0x5A;
  WriteDisk(Game / "Kaputt.kxp", damaged);
  const std::string part = (Game / "Kaputt.kxp").string() + ">Teil.kxmesh";
  std::string unread;
  try {
    TKXFileSystem fresh;
    fresh.LoadFile(part);
  } catch (const std::exception& error) {
    unread = error.what();
  }
  ASSERT_FALSE(unread.empty()) << "the damage went unnoticed";
  FileSystem.PrefetchPackageOf(part);  // never raises
  try {
    FileSystem.LoadFile(part);
    ADD_FAILURE() << "a damaged entry loaded";
  } catch (const std::exception& error) {
    EXPECT_EQ(error.what(), unread);
  }
  // Missing files and folders on disk are no packages to inflate.
  FileSystem.PrefetchPackageOf("Game:\\Modelle\\Fehlt.kxmodel>Scene.xml");
  FileSystem.PrefetchPackageOf((Game / "Extra").string() + ">x");
}

TEST_F(FileSystemFixture, ListsTheFilesOfAFolderFromDiskAndPackages) {
  // A second package lies deeper, over Eisenbahnobjekte, and repeats an entry of the first.
  WriteDisk(Game / "Zusatz.kxp",
            BuildPackage({{.Name = "Signal.kxmodel", .Data = Bytes("s")},
                          {.Name = "Gleise\\Track.kxmesh", .Data = Bytes("t")},
                          {.Name = "Gleise/Weiche.kxmesh", .Data = Bytes("w")}}));
  FileSystem.MountPackage("Game:\\Zusatz.kxp", "Game:\\Modelle\\Eisenbahnobjekte");
  WriteDisk(Game / "Modelle/Anlage.trp", Bytes("a"));
  WriteDisk(Game / "Modelle/Unterordner/Notiz.txt", Bytes("n"));
  WriteDisk(Game / "Modelle/Eisenbahnobjekte/lok.KXMODEL", Bytes("l"));  // shadows Lok.kxmodel

  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  struct TCase {
    const char* Folder;
    std::vector<std::string> Disk;  // first, in the order the system lists them
    std::vector<std::string> Packaged;
  } cases[] = {
      {"Game:\\", {"Modelle.kxp", "Zusatz.kxp"}, {}},
      {"Game:\\Modelle", {"Anlage.trp"}, {"Geheim.bin"}},
      {"GAME:\\Modelle\\Eisenbahnobjekte", {"lok.KXMODEL"}, {"Signal.kxmodel"}},
      // No such folder on disk; the entry both packages hold is listed once.
      {"Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\", {}, {"Track.kxmesh", "Weiche.kxmesh"}},
      {"Game:\\Modelle\\Unterordner", {"Notiz.txt"}, {}},
      {"Game:\\Modelle\\Eisenbahnobjekte\\Signal", {}, {}},  // the start of a name is no folder
      {"Game:\\Fehlt", {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Folder);
    const std::vector<std::string> names = FileSystem.ListFiles(c.Folder);
    const auto split =
        names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), c.Disk.size()));
    EXPECT_EQ(sorted({names.begin(), split}), sorted(c.Disk));
    EXPECT_EQ(sorted({split, names.end()}), sorted(c.Packaged));
  }
}

TEST_F(FileSystemFixture, EncryptedEntriesNeedTheEmptyPassword) {
  // The file system opens entries with an empty password; this one was sealed with another.
  TKXPackEntry sealed{.Name = "x.bin", .Data = Bytes("zu"), .Password = "anders"};
  WriteDisk(Game / "Sounds.kxp", BuildPackage({sealed}));
  FileSystem.MountPackage("Game:\\Sounds.kxp", "Game:\\Sounds");
  EXPECT_THROW(FileSystem.LoadFile("Game:\\Sounds\\x.bin"), EKXException);
  EXPECT_EQ(Load("Game:\\Modelle\\Geheim.bin"), TextBytes(9000));
}

TEST_F(FileSystemFixture, MountOrderDecidesAndDamagedPackagesAreNotMounted) {
  WriteDisk(
      Game / "Zweit.kxp",
      BuildPackage({{.Name = "Eisenbahnobjekte/Gleise/Track.kxmesh", .Data = Bytes("zweites")},
                    {.Name = "Nur.txt", .Data = Bytes("nur hier")}}));
  FileSystem.MountPackage("Game:\\Zweit.kxp", "Game:\\Modelle");
  EXPECT_EQ(Load("Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\Track.kxmesh"), Bytes("aus dem Paket"));
  EXPECT_EQ(Load("Game:\\Modelle\\Nur.txt"), Bytes("nur hier"));

  std::vector<uint8_t> broken = BuildPackage({{.Name = "a", .Data = Bytes("a")}});
  broken.push_back(0);  // a trailing byte hides the end record
  WriteDisk(Game / "Kaputt.kxp", broken);
  const int before = FileSystem.PackageCount();
  EXPECT_THROW(FileSystem.MountPackage("Game:\\Kaputt.kxp", "Game:\\Kaputt"), EKXException);
  EXPECT_THROW(FileSystem.MountPackage("Game:\\Fehlt.kxp", "Game:\\Fehlt"), EFOpenError);
  EXPECT_EQ(FileSystem.PackageCount(), before);

  // A nested package that is damaged fails its lookup and is not kept.
  WriteDisk(Game / "Hülle.kxp", BuildPackage({{.Name = "Innen.kxmodel", .Data = broken}}));
  FileSystem.MountPackage("Game:\\Hülle.kxp", "Game:\\Hülle");
  EXPECT_THROW(FileSystem.LoadFile("Game:\\Hülle\\Innen.kxmodel>a"), EKXException);
  EXPECT_EQ(Load("Game:\\Hülle\\Innen.kxmodel"), broken);
}

TEST_F(FileSystemFixture, WritingCreatesFoldersOnDisk) {
  {
    auto stream = FileSystem.OpenFile("Game:\\Neu\\Ordner\\Config.xml", TKXFileMode::Create);
    stream->WriteBuffer("<A/>", 4);
  }
  EXPECT_EQ(ReadDisk(Game / "Neu/Ordner/Config.xml"), Bytes("<A/>"));
  EXPECT_THROW(FileSystem.OpenFile("Game:\\Neu\\Ordner", TKXFileMode::OpenRead), EFOpenError);
}

TEST_F(FileSystemFixture, EntryStreamsOutliveTheFileSystemAndThreadsDoNotCollide) {
  const std::string body = "Game:\\Modelle\\Eisenbahnobjekte\\Lok.kxmodel>Meshes\\Body.kxmesh";
  const std::string track = "Game:\\Modelle\\Eisenbahnobjekte\\Gleise\\Track.kxmesh";
  const std::vector<uint8_t> expected = TextBytes(40000);
  auto fs = std::make_unique<TKXFileSystem>();
  fs->SetDevice("Game", Game.Path().string());
  fs->MountPackage("Game:\\Modelle.kxp", "Game:\\Modelle");
  auto shared = fs->OpenFile(body, TKXFileMode::OpenRead);

  // One thread loads whole files, the other streams through an entry it opened; both go
  // through the same package file and the same nested package.
  bool loaderOk = true;
  std::thread loader([&] {
    for (int i = 0; i < 40; ++i) {
      loaderOk = loaderOk && fs->LoadFile(i % 2 ? body : track)->Data() ==
                                 (i % 2 ? expected : Bytes("aus dem Paket"));
    }
  });
  for (int i = 0; i < 10; ++i) {
    shared->SetPosition(0);
    EXPECT_EQ(ReadAll(*shared, 3000), expected);
  }
  loader.join();
  EXPECT_TRUE(loaderOk);

  fs.reset();
  shared->SetPosition(100);
  uint8_t byte = 0;
  ASSERT_EQ(shared->Read(&byte, 1), 1);
  EXPECT_EQ(byte, expected[100]);
}
