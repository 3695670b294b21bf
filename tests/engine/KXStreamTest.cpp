// Stream helpers: length-prefixed Windows-1252 strings, memory and disk streams, and saving
// that survives a killed process, a full disk, a read-only target or folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KXCodePage.h"
#include "KXException.h"
#include "KXStream.h"
#include "KXZLibStream.h"
#include "PackageFixture.h"
#include "TestProcess.h"

TEST(KXStream, StringsAreLengthPrefixedWindows1252) {
  struct {
    const char* Text;
    std::vector<uint8_t> Stored;
  } cases[] = {
      {"", {0, 0, 0, 0}},
      {"Gleis", {5, 0, 0, 0, 'G', 'l', 'e', 'i', 's'}},
      {"Märklin €5", {10, 0, 0, 0, 'M', 0xE4, 'r', 'k', 'l', 'i', 'n', ' ', 0x80, '5'}},
      {"Ω", {1, 0, 0, 0, '?'}},  // no Windows-1252 form
  };
  for (const auto& c : cases) {
    TKXMemoryStream stream;
    WriteString(stream, c.Text);
    EXPECT_EQ(stream.Data(), c.Stored) << c.Text;
  }
  TKXMemoryStream stream(cases[2].Stored);
  EXPECT_EQ(ReadString(stream), "Märklin €5");
}

TEST(KXStream, EveryStoredByteReadsAndWritesBackUnchanged) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  TKXMemoryStream in;
  in.WriteValue<int32_t>(static_cast<int32_t>(all.size()));
  in.WriteBuffer(all.data(), static_cast<int64_t>(all.size()));
  in.SetPosition(0);
  const std::string text = ReadString(in);
  TKXMemoryStream out;
  WriteString(out, text);
  EXPECT_EQ(out.Data(), in.Data());
}

TEST(KXStream, BadLengthsNeitherCrashNorAllocate) {
  for (int32_t length : {0, -1, -2000000000}) {
    TKXMemoryStream stream;
    stream.WriteValue(length);
    stream.SetPosition(0);
    EXPECT_EQ(ReadString(stream), "") << length;
  }
  TKXMemoryStream huge;
  huge.WriteValue<int32_t>(2000000000);
  huge.WriteBuffer("abc", 3);
  huge.SetPosition(0);
  EXPECT_THROW(ReadString(huge), EReadError);
  TKXMemoryStream truncated(Bytes("\x02\x00"));
  EXPECT_THROW(ReadString(truncated), EReadError);
}

TEST(KXStream, MemoryAdapterClampsToItsBlock) {
  uint8_t block[4] = {1, 2, 3, 4};
  TKXMemoryStreamAdapter stream(block, 4);
  EXPECT_EQ(stream.Seek(10, TKXSeekOrigin::Begin), 4);
  EXPECT_EQ(stream.Seek(-10, TKXSeekOrigin::End), 0);
  uint8_t out[8] = {};
  EXPECT_EQ(stream.Read(out, 8), 4);
  stream.Seek(2, TKXSeekOrigin::Begin);
  EXPECT_EQ(stream.Write("xyz", 3), 2);
  EXPECT_EQ(block[3], 'y');
  EXPECT_EQ(stream.Size(), 4);
}

TEST(KXStream, DiskFilesReportOpenAndCreateFailures) {
  TTempFolder folder;
  EXPECT_THROW(TKXFileStream((folder / "fehlt").string(), TKXFileMode::OpenRead), EFOpenError);
  EXPECT_THROW(TKXFileStream(folder.Path().string(), TKXFileMode::OpenRead), EFOpenError);
  EXPECT_THROW(TKXFileStream((folder / "x/y/z").string(), TKXFileMode::Create), EFCreateError);
  {
    TKXFileStream file((folder / "a").string(), TKXFileMode::Create);
    WriteString(file, "Weiche");
    EXPECT_EQ(file.Size(), 10);
  }
  TKXFileStream file((folder / "a").string(), TKXFileMode::OpenRead);
  EXPECT_EQ(ReadString(file), "Weiche");
  EXPECT_THROW(file.WriteBuffer("x", 1), EWriteError);
}

namespace {

namespace fs = std::filesystem;

std::string ContentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A previous file whose bytes every failed save must leave as they are.
fs::path PreviousFile(const TTempFolder& folder, mode_t mode = 0644) {
  const fs::path target = folder / "Anlage.trp";
  std::ofstream(target, std::ios::binary) << "die vorige Anlage";
  ::chmod(target.c_str(), mode);
  return target;
}

void WriteMegabytes(TKXStream& stream, int count) {
  const std::vector<uint8_t> block(1 << 20, 0x5A);
  for (int i = 0; i < count; ++i)
    stream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
}

// A process id that no longer runs.
pid_t EndedProcess() {
  return ::fork() == 0 ? (::_exit(0), 0) : ::wait(nullptr);
}

}  // namespace

// A layout kept elsewhere and opened through a link: saving writes the file and keeps the link.
TEST(KXSaveFileStream, SavingThroughALinkWritesTheFileItLeadsTo) {
  TTempFolder folder;
  const fs::path target = PreviousFile(folder);
  fs::create_directories(folder / "Ablage");
  const fs::path link = folder / "Ablage" / "Verweis.trp";
  fs::create_symlink(target, link);
  {
    TKXSaveFileStream file(link.string());
    file.WriteBuffer("neu", 3);
    file.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ContentsOf(target), "neu");
  EXPECT_EQ(Listing(folder / "Ablage"), std::vector<std::string>{"Verweis.trp"});
}

TEST(KXSaveFileStream, KilledWhileWritingKeepsThePreviousFileAndLeavesNoTemporary) {
  TTempFolder folder;
  const fs::path target = PreviousFile(folder);
  const std::string previous = ContentsOf(target);
  // Killed after 8 MB of the new file, and killed while committing is simulated below by the
  // named leftovers such a kill leaves.
  EXPECT_TRUE(KillChildAt([&](const std::function<void()>& reached) {
    TKXSaveFileStream file(target.string());
    WriteMegabytes(file, 8);
    reached();
  }));
  EXPECT_EQ(ContentsOf(target), previous);
  EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"Anlage.trp"});

  // Leftovers of the target's temporaries: one of an ended process goes at the next save, the one
  // of a running process (it may be saving) and everything not of this pattern stay.
  const std::string dead = ".Anlage.trp." + std::to_string(EndedProcess()) + ".aB3xYz.tmp";
  const std::string running = ".Anlage.trp.1.aB3xYz.tmp";
  const std::vector<std::string> others = {".Anlage.trp.notes.tmp", ".Andere.trp.1.aB3xYz.tmp",
                                           ".Anlage.trp.99999999999999999999.aB3xYz.tmp",
                                           "Anlage.trp.bak"};
  for (const std::string& name : others) std::ofstream(folder / name) << "x";
  std::ofstream(folder / dead) << "halb";
  std::ofstream(folder / running) << "halb";
  ::chmod(target.c_str(), 0640);
  {
    TKXSaveFileStream file(target.string());
    file.WriteBuffer("neu", 3);
    file.Commit();
  }
  EXPECT_EQ(ContentsOf(target), "neu");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the target's permissions are kept";
  std::vector<std::string> expected = others;
  expected.push_back("Anlage.trp");
  expected.push_back(running);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(folder.Path()), expected);
}

TEST(KXSaveFileStream, FileSizeLimitFailsTheWriteNamingTheTargetAndKeepsThePreviousFile) {
  TTempFolder folder;
  const fs::path target = PreviousFile(folder);
  const std::string previous = ContentsOf(target);
  const int status = RunInChild(
      [&] {
        try {
          TKXSaveFileStream file(target.string());
          WriteMegabytes(file, 1);
          file.Commit();
          return 1;  // reported as success
        } catch (const EWriteError& error) {
          const std::string text = error.what();
          if (text != "Datei " + target.string() + " kann nicht geschrieben werden") {
            std::fprintf(stderr, "%s\n", text.c_str());
            return 2;
          }
          return 0;
        }
      },
      64 * 1024);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ContentsOf(target), previous);
  EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"Anlage.trp"});
}

TEST(KXSaveFileStream, ReadOnlyTargetIsRefusedInsteadOfReplaced) {
  struct Case {
    const char* Name;
    bool ReadOnlyBeforeTheSave;
  };
  for (const Case& c :
       {Case{"read-only from the start", true}, Case{"made read-only while writing", false}}) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    const fs::path target = PreviousFile(folder, c.ReadOnlyBeforeTheSave ? 0444 : 0644);
    const std::string previous = ContentsOf(target);
    std::string message;
    try {
      TKXSaveFileStream file(target.string());
      WriteMegabytes(file, 1);
      ::chmod(target.c_str(), 0444);
      file.Commit();
    } catch (const EStreamError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, "Datei " + target.string() + " ist schreibgeschützt und wird nicht ersetzt");
    EXPECT_EQ(ContentsOf(target), previous);
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"Anlage.trp"});
  }
}

TEST(KXSaveFileStream, FolderWithoutWritePermissionIsReportedNamingTheTarget) {
  TTempFolder folder;
  // Writable by everyone: only the folder stands in the way.
  const fs::path target = PreviousFile(folder, 0666);
  const std::string previous = ContentsOf(target);
  ::chmod(folder.Path().c_str(), 0555);
  const int status = RunInChild([&] {
    // Permissions bind everyone but the administrator: the check runs as an ordinary user.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return 3;
    try {
      TKXSaveFileStream file(target.string());
      return 1;
    } catch (const EFCreateError& error) {
      const std::string expected = "Datei " + target.string() +
                                   " kann nicht erstellt werden: Ordner " + folder.Path().string() +
                                   " ist schreibgeschützt";
      if (error.what() != expected) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
      }
      return 0;
    }
  });
  ::chmod(folder.Path().c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ContentsOf(target), previous);
  EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"Anlage.trp"});
}

TEST(KXCodePage, OemNamesConvertToUtf8) {
  EXPECT_EQ(Cp850ToUtf8("M\x84rklin \x81\x94\x8E\xE1"), "Märklin üöÄß");
  EXPECT_EQ(Cp1252ToUtf8("\x81\x8D"), "\xC2\x81\xC2\x8D");
  EXPECT_EQ(Utf8ToCp1252("a\xFF\xC3"), "a??");  // broken UTF-8 is not passed on
}

// Stored texts: one, two and three UTF-8 bytes per stored byte, mixed in one text, and every
// stored byte back unchanged.
TEST(KXCodePage, StoredTextsConvertToUtf8AndBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Gerades Gleis", "Gerades Gleis"},
      {"M\xE4rklin", "Märklin"},
      {"Bogen 30\xB0", "Bogen 30°"},
      {"\x80 5", "€ 5"},
      {"\x84Gleis\x93 \x96 Stra\xDF"
       "e",
       "„Gleis“ – Straße"},
  };
  for (const auto& [stored, text] : cases) {
    EXPECT_EQ(Cp1252ToUtf8(stored), text) << text;
    EXPECT_EQ(Utf8ToCp1252(text), stored) << text;
  }
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(every)), every);
  // Each stored byte at each place of a word, in short texts and in long ones.
  for (const size_t length : {size_t{17}, size_t{300}})
    for (int b = 0x80; b < 0x100; ++b)
      for (const size_t at : {size_t{0}, size_t{3}, size_t{7}, size_t{8}, size_t{15}, length - 1}) {
        std::string stored(length, 'a');
        stored[at] = static_cast<char>(b);
        const std::string one = Cp1252ToUtf8(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(Cp1252ToUtf8(stored),
                  std::string(at, 'a') + one + std::string(length - 1 - at, 'a'))
            << b << " at " << at << " of " << length;
      }
}

// A whole zlib stream inflated from memory: past a guess that is too small, up to the end of the
// stream when more data follows, and with a clear error for data cut short or changed.
TEST(KXZLib, WholeStreamsInflateFromMemoryAndDamageIsReported) {
  std::vector<uint8_t> plain(100000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>((i * 7919) >> 5);
  TKXMemoryStream packed;
  {
    TKXCompressionStream writer(packed, 9);
    writer.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    writer.Finish();
  }
  const std::vector<uint8_t> stream = packed.Data();
  std::vector<uint8_t> followed = stream;
  followed.insert(followed.end(), {1, 2, 3});
  for (const size_t hint : {size_t{0}, size_t{1000}, plain.size(), plain.size() * 4}) {
    size_t consumed = 0;
    const TKXByteBlock block = InflateWhole(followed.data(), followed.size(), hint, consumed);
    ASSERT_EQ(block.size(), plain.size()) << hint;
    EXPECT_EQ(std::memcmp(block.data(), plain.data(), plain.size()), 0) << hint;
    EXPECT_EQ(consumed, stream.size()) << hint;
  }
  size_t consumed = 0;
  EXPECT_THROW(InflateWhole(stream.data(), stream.size() / 2, 0, consumed), EReadError);
  EXPECT_THROW(InflateWhole(stream.data(), 0, 0, consumed), EReadError);
  std::vector<uint8_t> changed = stream;
  changed[changed.size() - 2] ^= 0x40;  // the checksum
  EXPECT_THROW(InflateWhole(changed.data(), changed.size(), 0, consumed), EKXException);
  changed = stream;
  changed[0] = 0x12;  // no zlib header
  EXPECT_THROW(InflateWhole(changed.data(), changed.size(), 0, consumed), EKXException);

  // Each thread keeps its decoder: after the damage above it decodes as before, and two threads
  // decode at the same time without sharing one.
  auto inflatesWhole = [&] {
    size_t taken = 0;
    const TKXByteBlock block = InflateWhole(stream.data(), stream.size(), plain.size(), taken);
    return block.size() == plain.size() &&
           std::memcmp(block.data(), plain.data(), plain.size()) == 0;
  };
  EXPECT_TRUE(inflatesWhole());
  bool workerDecoded = true, ownDecoded = true;
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) workerDecoded = inflatesWhole() && workerDecoded;
  });
  for (int i = 0; i < 20; ++i) ownDecoded = inflatesWhole() && ownDecoded;
  worker.join();
  EXPECT_TRUE(workerDecoded);
  EXPECT_TRUE(ownDecoded);
}
