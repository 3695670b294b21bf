// Packages made by independent zip tools read back byte for byte; kxpack's packages read back
// with those tools; kxpack's commands behave as documented.
#include <gtest/gtest.h>

#include <map>

#include "KXException.h"
#include "PackageFixture.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

// The string is run as a shell line, since callers use cd, && and output redirection; arguments
// with spaces must therefore go through Quote.
TProcessRun Shell(const std::string& command) {
  return RunCommand(command);
}

std::string Quote(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A folder of files of every kind a package holds: tiny, empty, compressible, random, nested.
std::map<std::string, std::vector<uint8_t>> MakeSourceFolder(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files = {
      {"a.txt", Bytes("hallo\n")},
      {"leer.dat", {}},
      {"Datenbank/Gleise.trd", TextBytes(300000)},
      {"Modelle/Lok/zufall.bin", RandomBytes(100000, 3)},
  };
  for (const auto& [name, data] : files) WriteDisk(folder / name, data);
  return files;
}

// Turns a disk name into the form FindEntry is asked for: "Modelle/Lok/zufall.bin" becomes
// "Modelle\Lok\zufall.bin". The maps keep '/', so the same key also serves as a path on disk.
std::string EntryName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Checks every file by two routes, LoadEntry in one piece and OpenEntry as a stream, so both
// decoders must agree with the source. Unencrypted packages pass an empty password. A failed
// ASSERT leaves only this function; the calling test goes on.
void ExpectPackageHolds(const fs::path& package,
                        const std::map<std::string, std::vector<uint8_t>>& files,
                        const std::string& password) {
  auto zip = std::make_unique<TKXZipPackage>(
      std::make_unique<TKXFileStream>(package.string(), TKXFileMode::OpenRead));
  // zip -r also records the folders themselves, so a match with the four files means that folder
  // entries must not be counted.
  EXPECT_EQ(zip->Entries.Count, static_cast<int>(files.size()));
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(package.filename().string() + ": " + name);
    TKXZipEntry* entry = zip->FindEntry(EntryName(name));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(zip->LoadEntry(*entry, password), data);
    auto stream = zip->OpenEntry(*entry, nullptr, password);
    EXPECT_EQ(ReadAll(*stream, 4000), data);
    // The stream has just been read to its end. Going back to 0 and reading it all again shows
    // that decoding state is reset, also for the empty file.
    ASSERT_EQ(stream->Seek(0, TKXSeekOrigin::Begin), 0);
    EXPECT_EQ(ReadAll(*stream, 65536), data);
  }
}

}  // namespace

TEST(KXPackInterop, ReadsArchivesOfIndependentTools) {
  TTempFolder temp;
  const auto files = MakeSourceFolder(temp / "src");
  // Packing "." from inside the folder stores "a.txt" rather than "src/a.txt", and writing to ".."
  // keeps the archive out of its own input.
  const std::string in = "cd " + Quote(temp / "src") + " && ";
  // -0 stores and -9 deflates, so the two archives exercise both read paths.
  ASSERT_EQ(Shell(in + "zip -q -0 -r -X ../zip0.kxp .").Status, 0);
  ASSERT_EQ(Shell(in + "zip -q -9 -r -X ../zip9.kxp .").Status, 0);
  ASSERT_EQ(Shell(in + "7z a -tzip -mem=AES256 -pPASSWORD ../aes.kxp . >/dev/null").Status, 0);
  ExpectPackageHolds(temp / "zip0.kxp", files, "");
  ExpectPackageHolds(temp / "zip9.kxp", files, "");
  ExpectPackageHolds(temp / "aes.kxp", files, "PASSWORD");

  // 7-Zip puts a time-stamp block beside the AES block; the entry is still found as AES.
  auto zip = std::make_unique<TKXZipPackage>(
      std::make_unique<TKXFileStream>((temp / "aes.kxp").string(), TKXFileMode::OpenRead));
  TKXZipEntry* big = zip->FindEntry("Datenbank\\Gleise.trd");
  ASSERT_NE(big, nullptr);
  // Method gives the AES wrapper recorded for the entry, ActualMethod the compression beneath it.
  EXPECT_EQ(big->Method, ZipMethodAes);
  EXPECT_EQ(big->ActualMethod(), ZipMethodDeflated);
  // Differs from the right password only in case, so passwords must not be case-folded.
  EXPECT_THROW(zip->LoadEntry(*big, "password"), EKXException);
}

TEST(KXPackInterop, KxpackPackagesExtractWithOtherToolsAndAreDeterministic) {
  TTempFolder temp;
  const auto files = MakeSourceFolder(temp / "src");
  const std::string kxpack = KXPACK_PATH;
  ASSERT_EQ(Shell(kxpack + " create " + Quote(temp / "src") + " " + Quote(temp / "p.kxp")).Status,
            0);
  ASSERT_EQ(Shell(kxpack + " create " + Quote(temp / "src") + " " + Quote(temp / "q.kxp")).Status,
            0);
  // Any clock time, random value or unstable folder order written to an unencrypted package would
  // break this equality.
  EXPECT_EQ(ReadDisk(temp / "p.kxp"), ReadDisk(temp / "q.kxp"));
  ExpectPackageHolds(temp / "p.kxp", files, "");

  EXPECT_EQ(Shell("unzip -tq " + Quote(temp / "p.kxp")).Status, 0);
  ASSERT_EQ(Shell("unzip -q " + Quote(temp / "p.kxp") + " -d " + Quote(temp / "unzip")).Status, 0);
  for (const auto& [name, data] : files) EXPECT_EQ(ReadDisk(temp / "unzip" / name), data) << name;

  // Encrypted: 7-Zip checks the AES authentication code and the CRC on extraction.
  ASSERT_EQ(Shell(kxpack + " create " + Quote(temp / "src") + " " + Quote(temp / "s.kxp") +
                  " --aes Geheim --deflate-min 0")
                .Status,
            0);
  ExpectPackageHolds(temp / "s.kxp", files, "Geheim");
  // 7z takes the values of -p and -o without a space, so the quoted path must follow -o directly.
  ASSERT_EQ(
      Shell("7z x -pGeheim -o" + Quote(temp / "7z") + " " + Quote(temp / "s.kxp") + " >/dev/null")
          .Status,
      0);
  for (const auto& [name, data] : files) EXPECT_EQ(ReadDisk(temp / "7z" / name), data) << name;
}

TEST(KXPackInterop, ListAndCatReadThroughTheEngine) {
  TTempFolder temp;
  const auto files = MakeSourceFolder(temp / "src");
  const std::string kxpack = KXPACK_PATH;
  const std::string package = Quote(temp / "s.kxp");
  ASSERT_EQ(
      Shell(kxpack + " create " + Quote(temp / "src") + " " + package + " --aes Geheim").Status, 0);

  // No password is given: names and methods must be listable without one.
  const TProcessRun list = Shell(kxpack + " list " + package);
  EXPECT_EQ(list.Status, 0);
  EXPECT_NE(list.Output.find("aes+deflated"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("Modelle\\Lok\\zufall.bin"), std::string::npos) << list.Output;
  // Random bytes do not shrink by a sixteenth: stored, so loading them costs no inflate.
  const size_t random = list.Output.find("Modelle\\Lok\\zufall.bin");
  // Steps back from the name to the start of its row. On the first row rfind gives npos, and npos
  // + 1 wraps to 0, which is still right.
  const size_t line = list.Output.rfind('\n', random) + 1;
  EXPECT_EQ(list.Output.compare(line, 10, "aes+stored"), 0) << list.Output;
  EXPECT_NE(list.Output.find("4 Einträge"), std::string::npos) << list.Output;

  const TProcessRun cat =
      Shell(kxpack + " cat " + package + " Datenbank/Gleise.trd --password Geheim");
  EXPECT_EQ(cat.Status, 0);
  // Output must match exactly, with no added newline or message. Comparing inside EXPECT_TRUE
  // keeps 300000 bytes out of a failure report.
  EXPECT_TRUE(cat.Output == std::string(files.at("Datenbank/Gleise.trd").begin(),
                                        files.at("Datenbank/Gleise.trd").end()));

  const TProcessRun wrong = Shell(kxpack + " cat " + package + " a.txt --password falsch");
  EXPECT_NE(wrong.Status, 0);
  EXPECT_NE(wrong.Output.find("Falsches Kennwort"), std::string::npos) << wrong.Output;
  const TProcessRun missing = Shell(kxpack + " cat " + package + " fehlt.txt");
  EXPECT_NE(missing.Status, 0);

  // A tampered byte inside the first (by name) encrypted entry: the whole-entry check refuses it.
  std::vector<uint8_t> bytes = ReadDisk(temp / "s.kxp");
  // Flips one bit. The byte must lie beyond what the password check reads, or the error would be
  // "Falsches Kennwort" instead. It must also belong to the entry read below: 'D' sorts before 'M'
  // and 'a' in byte order, so Datenbank/Gleise.trd comes first. A new file sorting earlier would
  // need a different cat target.
  bytes[FirstDataOffset(bytes) + 19] ^= 0x40;
  WriteDisk(temp / "t.kxp", bytes);
  const TProcessRun tampered =
      Shell(kxpack + " cat " + Quote(temp / "t.kxp") + " Datenbank/Gleise.trd --password Geheim");
  EXPECT_NE(tampered.Status, 0);
  EXPECT_NE(tampered.Output.find("Prüfcode"), std::string::npos) << tampered.Output;

  EXPECT_NE(Shell(kxpack + " list " + Quote(temp / "fehlt.kxp")).Status, 0);
  // An unknown command has its own exit code, 2; the failures above only need to be nonzero.
  EXPECT_EQ(Shell(kxpack + " bogus").Status, 2);
}
