// Stream helpers: length-prefixed Windows-1252 strings, memory and disk streams.
#include <gtest/gtest.h>

#include "KXCodePage.h"
#include "KXStream.h"
#include "PackageFixture.h"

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

TEST(KXCodePage, OemNamesConvertToUtf8) {
  EXPECT_EQ(Cp850ToUtf8("M\x84rklin \x81\x94\x8E\xE1"), "Märklin üöÄß");
  EXPECT_EQ(Cp1252ToUtf8("\x81\x8D"), "\xC2\x81\xC2\x8D");
  EXPECT_EQ(Utf8ToCp1252("a\xFF\xC3"), "a??");  // broken UTF-8 is not passed on
}
