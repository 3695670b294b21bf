// Package directory, entry decoding, AES, and refusal of damaged or lying archives.
#include <gtest/gtest.h>

#include <functional>

#include "KXException.h"
#include "PackageFixture.h"

namespace {

// One way to store an entry. The two flags are independent and MakeEntry copies them into the pack
// entry; Name only labels the failing case in the test output.
struct TEncoding {
  const char* Name;
  bool Deflate;
  bool Encrypt;
};

// The damage tests pick from this table by index: 0 stored, 1 deflated, 2 aes-stored, 3
// aes-deflated. Reordering it would aim their byte offsets at the wrong layout.
constexpr TEncoding Encodings[] = {
    {"stored", false, false},
    {"deflated", true, false},
    {"aes-stored", false, true},
    {"aes-deflated", true, true},
};

// The password is set only for encrypted entries. Its default is the one the tests pass when they
// read, so a test that needs another must give it here and at the read.
TKXPackEntry MakeEntry(const std::string& name, std::vector<uint8_t> data, const TEncoding& e,
                       const std::string& password = "geheim") {
  TKXPackEntry entry;
  entry.Name = name;
  entry.Data = std::move(data);
  entry.Deflate = e.Deflate;
  entry.Encrypt = e.Encrypt;
  if (e.Encrypt) entry.Password = password;
  return entry;
}

}  // namespace

TEST(KXZipPackage, EveryEncodingDecodesWholeAndInPieces) {
  // The sizes pick out edge cases for the 1000-byte reads below: 300000 ends exactly on a piece,
  // while 70001 leaves a last piece of one byte. The random bytes give deflate nothing to shrink.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> contents = {
      {"empty", {}},
      {"short", Bytes("Gleis")},
      {"text", TextBytes(300000)},
      {"random", RandomBytes(70001, 7)},
  };
  for (const TEncoding& encoding : Encodings) {
    for (const auto& [label, data] : contents) {
      SCOPED_TRACE(std::string(encoding.Name) + "/" + label);
      auto package = OpenMemoryPackage(BuildPackage({MakeEntry("a/b.bin", data, encoding)}));
      // The entry was written with a slash but is looked up with a backslash, the form in which
      // the directory keeps names.
      TKXZipEntry* entry = package->FindEntry("a\\b.bin");
      ASSERT_NE(entry, nullptr);
      // The password is passed for unencrypted entries too and must make no difference there.
      EXPECT_EQ(package->LoadEntry(*entry, "geheim"), data);
      auto stream = package->OpenEntry(*entry, nullptr, "geheim");
      EXPECT_EQ(stream->Size(), static_cast<int64_t>(data.size()));
      EXPECT_EQ(ReadAll(*stream, 1000), data);
    }
  }
}

TEST(KXZipPackage, SeeksBackwardAndForwardInEncodedEntries) {
  const std::vector<uint8_t> data = TextBytes(200000);
  for (const TEncoding& encoding : Encodings) {
    SCOPED_TRACE(encoding.Name);
    auto package = OpenMemoryPackage(BuildPackage({MakeEntry("x", data, encoding)}));
    auto stream = package->OpenEntry(*package->FindEntry("x"), nullptr, "geheim");
    ASSERT_EQ(ReadAll(*stream), data);
    // Back to the start after reading to the end: the same bytes again.
    ASSERT_EQ(stream->Seek(0, TKXSeekOrigin::Begin), 0);
    // Pieces of 777 bytes instead of the default 4096 put the read boundaries elsewhere, so state
    // left over from the first pass would show as different bytes.
    EXPECT_EQ(ReadAll(*stream, 777), data);
    // Forward skip, then backward into the middle.
    for (int64_t at : {150000, 1234, 199999}) {
      // Reading to the end left the position at 200000, so 150000 and 1234 both lie behind the
      // current position. 199999, the last byte, is then a long skip forward from 1235.
      ASSERT_EQ(stream->Seek(at, TKXSeekOrigin::Begin), at);
      uint8_t byte = 0;
      ASSERT_EQ(stream->Read(&byte, 1), 1);
      EXPECT_EQ(byte, data[at]) << "at " << at;
    }
    // A target outside the entry is reported as -1, not by an exception; writing to an entry does
    // throw.
    EXPECT_EQ(stream->Seek(1, TKXSeekOrigin::End), -1);
    EXPECT_EQ(stream->Seek(-1, TKXSeekOrigin::Begin), -1);
    EXPECT_THROW(stream->Write("x", 1), EWriteError);
  }
}

TEST(KXZipPackage, NamesAreConvertedAndLookedUpByHashCaseSensitively) {
  TKXPackEntry oem;  // "Märklin/Gleis.trd" in code page 850, no UTF-8 flag
  // 0x84 is "ä" in code page 850. The lookup below uses the UTF-8 spelling, so it succeeds only if
  // the reader converted the name.
  oem.Name = "M\x84rklin/Gleis.trd";
  oem.RawName = true;
  oem.Data = Bytes("oem");
  TKXPackEntry utf8;
  utf8.Name = "Gebäude/Haus.kxmesh";
  utf8.Data = Bytes("utf8");
  TKXPackEntry folder;
  folder.Name = "Leer";
  folder.Folder = true;
  TKXPackEntry shrunk;  // a method the reader does not know
  shrunk.Name = "alt.bin";
  shrunk.RawMethod = 12;
  shrunk.Data = Bytes("BZh");
  auto package = OpenMemoryPackage(BuildPackage({oem, utf8, folder, shrunk}));

  // Four records were written, but the folder and the entry with the unknown method are left out
  // of the list. Neither makes the package as a whole unreadable.
  EXPECT_EQ(package->Entries.Count, 2);
  ASSERT_NE(package->FindEntry("Märklin\\Gleis.trd"), nullptr);
  EXPECT_EQ(package->LoadEntry(*package->FindEntry("Märklin\\Gleis.trd"), ""), Bytes("oem"));
  ASSERT_NE(package->FindEntry("Gebäude\\Haus.kxmesh"), nullptr);
  EXPECT_EQ(package->FindEntry("Gebäude/Haus.kxmesh"), nullptr);  // names hold backslashes
  EXPECT_EQ(package->FindEntry("gebäude\\haus.kxmesh"), nullptr);
  EXPECT_EQ(package->FindEntry("alt.bin"), nullptr);
  // Zip marks a folder by a slash at the end of its name, so this is the spelling under which it
  // would appear if it were listed.
  EXPECT_EQ(package->FindEntry("Leer\\"), nullptr);
}

TEST(KXZipPackage, FindsEveryEntryOfALargeDirectory) {
  std::vector<TKXPackEntry> entries;
  for (int i = 0; i < 1500; ++i) {
    TKXPackEntry entry;
    entry.Name = "Texturen/t" + std::to_string(i) + ".dds";
    entry.Data = Bytes(std::to_string(i));
    entries.push_back(entry);
  }
  auto package = OpenMemoryPackage(BuildPackage(entries));
  ASSERT_EQ(package->Entries.Count, 1500);
  // Entries must be in order of name hash, not in the order written. Equal neighbours are allowed
  // because two names may share a hash.
  for (int i = 1; i < package->Entries.Count; ++i)
    ASSERT_LE(package->Entries[i - 1]->Name.Hash(), package->Entries[i]->Name.Hash());
  // Each entry contains its own number, so a lookup that lands on a neighbour fails on the content
  // even though it returned an entry.
  for (int i = 0; i < 1500; ++i) {
    TKXZipEntry* entry = package->FindEntry("Texturen\\t" + std::to_string(i) + ".dds");
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(package->LoadEntry(*entry, ""), Bytes(std::to_string(i)));
  }
  EXPECT_EQ(package->FindEntry("Texturen\\t1500.dds"), nullptr);
}

TEST(KXZipPackage, AesEntryWithActualMethodStoredAndPasswords) {
  auto package = OpenMemoryPackage(
      BuildPackage({MakeEntry("s", Bytes("klartext"), {"aes-stored", false, true}, "richtig"),
                    MakeEntry("e", Bytes("leeres Kennwort"), {"aes-stored", false, true}, "")}));
  TKXZipEntry* entry = package->FindEntry("s");
  ASSERT_NE(entry, nullptr);
  // Method shows only that the entry is encrypted; how the data was packed before encryption comes
  // from ActualMethod.
  EXPECT_EQ(entry->Method, ZipMethodAes);
  EXPECT_EQ(entry->ActualMethod(), ZipMethodStored);
  EXPECT_EQ(package->LoadEntry(*entry, "richtig"), Bytes("klartext"));
  // A wrong password is refused when the entry is opened, before a byte is read. The 129-character
  // one ends in the same exception type.
  EXPECT_THROW(package->OpenEntry(*entry, nullptr, "falsch"), EKXException);
  EXPECT_THROW(package->OpenEntry(*entry, nullptr, std::string(129, 'x')), EKXException);
  // The file system opens entries with an empty password.
  EXPECT_EQ(package->LoadEntry(*package->FindEntry("e"), ""), Bytes("leeres Kennwort"));
}

// Every damage must end in an exception, never in a crash, a read outside the data or a
// wrong result; and at the stage it belongs to: a damaged directory when the package is opened,
// a damaged entry when that entry, still listed, is read. An entry that silently went missing
// is a fault of its own, not a refusal.
TEST(KXZipPackage, DamagedPackagesAreRefused) {
  const std::vector<uint8_t> data = TextBytes(5000);
  // Each package holds the single entry "f", so its local header starts at offset 0 and the
  // directory has exactly one record. The cases rely on both.
  const std::vector<uint8_t> stored = BuildPackage({MakeEntry("f", data, Encodings[0])});
  const std::vector<uint8_t> deflated = BuildPackage({MakeEntry("f", data, Encodings[1])});
  // The encrypted data starts with 16 bytes of salt and a 2-byte password verifier and ends with a
  // 10-byte authentication code. Offset 16 therefore hits the verifier and offset 20 the third
  // encrypted byte, and a packed size of 20 is below the 28 bytes these parts need.
  const std::vector<uint8_t> aes = BuildPackage({MakeEntry("f", data, Encodings[3])});
  using TDamage = std::function<void(std::vector<uint8_t>&)>;
  enum TStage { atOpen, atLoad };
  struct TCase {
    const char* Name;
    const std::vector<uint8_t>* Package;
    TStage Stage;
    TDamage Damage;
  };
  // Without an archive comment the end record is the last 22 bytes: the record count lies at +8,
  // the directory offset at +16. In a directory record the packed size is at +20, the unpacked
  // size at +24, the name length at +28 and the local header offset at +42.
  const TCase cases[] = {
      {"empty file", &stored, atOpen, [](auto& p) { p.clear(); }},
      {"shorter than an end record", &stored, atOpen, [](auto& p) { p.resize(21); }},
      {"truncated in the middle", &stored, atOpen, [](auto& p) { p.resize(p.size() / 2); }},
      {"archive comment", &stored, atOpen,
       [](auto& p) {
         // The comment length fills the last two bytes of the end record. Setting it to 3 and
         // appending three bytes keeps the archive consistent, but the record no longer ends the
         // file, and the reader must refuse that.
         Put16(p, p.size() - 2, 3);
         p.insert(p.end(), {'a', 'b', 'c'});
       }},
      {"bad end signature", &stored, atOpen, [](auto& p) { p[p.size() - 22] ^= 0xFF; }},
      {"directory offset past the end", &stored, atOpen,
       [](auto& p) { Put32(p, p.size() - 22 + 16, 0x7FFFFFF0); }},
      {"more records announced than present", &stored, atOpen,
       [](auto& p) { Put16(p, p.size() - 22 + 8, 2); }},
      {"bad directory signature", &stored, atOpen,
       [](auto& p) { p[CentralDirectoryOffset(p)] ^= 1; }},
      {"name length past the directory", &stored, atOpen,
       [](auto& p) { Put16(p, CentralDirectoryOffset(p) + 28, 60000); }},
      {"local header offset past the end", &stored, atLoad,
       [](auto& p) { Put32(p, CentralDirectoryOffset(p) + 42, 0x7FFFFF00); }},
      {"bad local signature", &stored, atLoad, [](auto& p) { p[0] ^= 1; }},
      {"stored size past the end", &stored, atLoad,
       [](auto& p) {
         // Both sizes change together, so they still agree as a stored entry requires; only their
         // reach past the end of the file is wrong.
         Put32(p, CentralDirectoryOffset(p) + 20, 900000);
         Put32(p, CentralDirectoryOffset(p) + 24, 900000);
       }},
      {"stored size larger than the data", &stored, atLoad,
       [](auto& p) { Put32(p, CentralDirectoryOffset(p) + 24, 5001); }},
      {"corrupt deflate data", &deflated, atLoad,
       [](auto& p) {
         // The low bits of 0xFF announce a last block of type 3, which deflate reserves, so
         // decoding fails at the first block.
         for (size_t i = FirstDataOffset(p); i < FirstDataOffset(p) + 8; ++i) p[i] = 0xFF;
       }},
      {"inflates past its declared size", &deflated, atLoad,
       [](auto& p) { Put32(p, CentralDirectoryOffset(p) + 24, 4000); }},
      {"inflates to less than declared", &deflated, atLoad,
       [](auto& p) { Put32(p, CentralDirectoryOffset(p) + 24, 6000); }},
      {"declares far more than deflate can give", &deflated, atLoad,
       [](auto& p) { Put32(p, CentralDirectoryOffset(p) + 24, 0xFFFFFFF0); }},
      {"wrong password verifier", &aes, atLoad,
       [](auto& p) { p[FirstDataOffset(p) + 16] ^= 0x5A; }},
      {"tampered encrypted byte", &aes, atLoad,
       [](auto& p) { p[FirstDataOffset(p) + 20] ^= 0x01; }},
      {"tampered authentication code", &aes, atLoad,
       [](auto& p) { p[CentralDirectoryOffset(p) - 1] ^= 0x01; }},
      {"encrypted entry shorter than its header", &aes, atLoad,
       [](auto& p) { Put32(p, CentralDirectoryOffset(p) + 20, 20); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Work on a copy, since several cases share one source package.
    std::vector<uint8_t> bytes = *c.Package;
    c.Damage(bytes);
    if (c.Stage == atOpen) {
      EXPECT_THROW(OpenMemoryPackage(bytes), EKXException);
      continue;
    }
    std::unique_ptr<TKXZipPackage> package;
    // An unexpected exception leaves package null; the checks below allow for that, so the
    // remaining cases still run.
    EXPECT_NO_THROW(package = OpenMemoryPackage(bytes));
    TKXZipEntry* entry = package ? package->FindEntry("f") : nullptr;
    EXPECT_NE(entry, nullptr) << "the damaged entry must stay listed";
    if (entry) {
      EXPECT_THROW(package->LoadEntry(*entry, "geheim"), EKXException);
    }
  }
}

TEST(KXZipPackage, TamperedAesDataStillStreamsButIsRefusedWhole) {
  std::vector<uint8_t> bytes = BuildPackage({MakeEntry("f", TextBytes(1000), Encodings[2])});
  // Offset 18 is the first encrypted byte, just after salt and verifier. The cipher runs in
  // counter mode, so the flipped bit changes only that one byte of the text, "G" to "F".
  bytes[FirstDataOffset(bytes) + 18] ^= 0x01;
  auto package = OpenMemoryPackage(bytes);
  auto stream = package->OpenEntry(*package->FindEntry("f"), nullptr, "geheim");
  std::vector<uint8_t> streamed = ReadAll(*stream);
  ASSERT_EQ(streamed.size(), 1000u);
  EXPECT_NE(streamed[0], TextBytes(1)[0]);
  // The stream hands out bytes as it decrypts them and lets the change through; loading the whole
  // entry refuses it.
  EXPECT_THROW(package->LoadEntry(*package->FindEntry("f"), "geheim"), EKXException);
}
