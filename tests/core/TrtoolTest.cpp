// trtool from the shell: dumps show everything, round trips keep every byte, damage is reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "KXHashString.h"
#include "KXStream.h"
#include "TestProcess.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "operation/RREvents.h"
#include "project/RRProjectSerializer.h"
#include "track/RRTrackParameters.h"

namespace fs = std::filesystem;

namespace {

// The arguments are appended to the command line without quoting, so a path containing spaces
// would be split.
TProcessRun RunTrtool(const std::string& arguments) {
  return RunCommand(std::string(TRTOOL_PATH) + " " + arguments);
}

std::vector<uint8_t> Read(const fs::path& path) {
  TKXFileStream file(path.string(), TKXFileMode::OpenRead);
  return ReadBytes(file, file.Size());
}

// GoogleTest constructs the fixture anew for each test, so every test starts with a freshly
// written Anlage.trp, and whatever it adds to the folder is removed with it by the destructor.
class Trtool : public ::testing::Test {
 protected:
  Trtool() : Folder(fs::temp_directory_path() / ("trtool-" + std::to_string(::getpid()))) {
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    // A project with a known entity, one of a class no build knows, an odd property record and
    // an event.
    TRRTrackParameters filter;
    filter.SelectedTrackWidths = {"H0"};
    TRREntityDescription track(FindEntityClass("TRRLinearTrack"));
    track.Add<TRREntityIDProperty>("ID", 2);
    track.Add<TRREntityFilenameProperty>("ModelName", "Game:\\Modelle\\Gleis.kxmodel");
    // Has a hash but no class, so the tool must carry it through and show it by its number.
    TRREntityDescription future(nullptr, 0x1234ABCD);
    future.Add<TRREntityIDProperty>("ID", 3);
    // A property of an unknown kind is kept as its raw bytes. The dump has to show both the kind
    // and these three bytes.
    future.AddProperty(std::make_unique<TRREntityUnknownProperty>("Neu", 0x0BADCAFE,
                                                                  std::vector<uint8_t>{1, 2, 3}));
    TRREventManager events(nullptr, 1);
    auto event = std::make_unique<TRREvent>();
    event->Name = "Signal";
    event->ID = 17;
    auto condition = std::make_unique<TRRTrackEnterCondition>();
    condition->TrackID = 2;
    event->SetCondition(std::move(condition));
    events.AddEvent(std::move(event));
    // Local to the constructor, so the file is closed before a test body starts the tool on it.
    TKXFileStream file((Folder / "Anlage.trp").string(), TKXFileMode::Create);
    TRRProjectSerializer(file, nullptr)
        .WriteProject(filter, {&track, &future}, events, "Anlage.trp");
  }
  ~Trtool() override { fs::remove_all(Folder); }

  fs::path Folder;
};

}  // namespace

TEST_F(Trtool, RoundTripKeepsEveryByte) {
  const TProcessRun run = RunTrtool("roundtrip " + (Folder / "Anlage.trp").string() + " " +
                                    (Folder / "Kopie.trp").string());
  // The tool's output goes into the failure message, since the status alone would not tell why it
  // stopped.
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(Read(Folder / "Kopie.trp"), Read(Folder / "Anlage.trp"));
}

TEST_F(Trtool, DumpShowsClassesPropertiesAndEvents) {
  const TProcessRun run = RunTrtool("dump " + (Folder / "Anlage.trp").string());
  ASSERT_EQ(run.Status, 0) << run.Output;
  // Looks for pieces of text anywhere in the output, so further lines and spacing between the
  // pieces may change. The texts themselves are fixed, including the hexadecimal form: 0x0BADCAFE
  // appears without its leading zero.
  for (const char* expected :
       {"Format: Projekt, Version 8", "Spurweiten: \"H0\"", "TRRLinearTrack 0xC0109970",
        "ModelName  TRREntityFilenameProperty  = \"Game:\\Modelle\\Gleis.kxmodel\"",
        "(unbekannte Klasse) 0x1234ABCD",
        "Neu  (unlesbar: unbekannte Art, 0xBADCAFE)  = [01 02 03]", "\"Signal\" ID 17 aktiv",
        "Bedingung TRRTrackEnterCondition TrackID 2"})
    EXPECT_NE(run.Output.find(expected), std::string::npos) << expected << "\n" << run.Output;
}

TEST_F(Trtool, DamagedFilesExitWithTheReason) {
  std::vector<uint8_t> bytes = Read(Folder / "Anlage.trp");
  {
    TKXFileStream cut((Folder / "Kaputt.trp").string(), TKXFileMode::Create);
    // Half of the file still begins with an intact header, so the damage shows up only further on
    // in reading.
    cut.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size() / 2));
  }
  const TProcessRun damaged = RunTrtool("dump " + (Folder / "Kaputt.trp").string());
  // For a file that cannot be read any status but 0 will do, together with a message; only the
  // call without arguments below is tied to one value, 2.
  EXPECT_NE(damaged.Status, 0);
  EXPECT_NE(damaged.Output.find("trtool: "), std::string::npos) << damaged.Output;
  const TProcessRun missing = RunTrtool("dump " + (Folder / "fehlt.trp").string());
  EXPECT_NE(missing.Status, 0);
  EXPECT_NE(missing.Output.find("kann nicht geöffnet werden"), std::string::npos) << missing.Output;
  EXPECT_EQ(RunTrtool("").Status, 2);
}
