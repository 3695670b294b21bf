// Zip packages: the directory of a package and the read-only streams that decode its entries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "KXArray.h"
#include "KXHashString.h"
#include "KXStream.h"
#include "KXWinZipAes.h"
#include "KXZLibStream.h"

struct z_stream_s;  // zlib's inflate state

inline constexpr uint16_t ZipMethodStored = 0;
inline constexpr uint16_t ZipMethodDeflated = 8;
inline constexpr uint16_t ZipMethodAes = 99;

// One file of a package.
struct TKXZipEntry {
  // Path inside the package with backslashes, UTF-8 (converted from code page 850 unless the
  // entry carries the UTF-8 flag), so it hashes like the program's own paths.
  TKXHashString Name;
  uint16_t Method = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t ModTime = 0;
  uint16_t ModDate = 0;
  uint32_t Crc32 = 0;
  TKXStream* Source = nullptr;  // the package's stream
  uint32_t LocalHeaderOffset = 0;
  // Absolute offset of the data in Source; -1 until the local header has been read.
  int64_t DataOffset = -1;
  // The WinZip AES extra block (id 0x9901, 11 bytes with its header), or zeros.
  std::array<uint8_t, 11> AesExtra{};

  // For AES entries the method of the decrypted data (8 deflated, anything else stored).
  uint16_t ActualMethod() const;
};

// The directory of one package. Entries are sorted by name hash and found by hash alone.
class TKXZipPackage {
 public:
  // Reads the directory of stream (owned). A package that is not a comment-free zip archive, or
  // whose directory points outside the data, raises EKXException.
  explicit TKXZipPackage(std::unique_ptr<TKXStream> stream);

  TKXStream& Stream() { return *FStream; }

  TKXZipEntry* FindEntry(uint32_t hash) const;
  TKXZipEntry* FindEntry(std::string_view name) const { return FindEntry(StringHash(name)); }

  // A read-only stream of the entry's decoded data over source (owned), or over the package's
  // own stream when source is null. A wrong password raises EKXException.
  std::unique_ptr<TKXStream> OpenEntry(TKXZipEntry& entry, std::unique_ptr<TKXStream> source,
                                       std::string_view password);

  // The whole decoded entry. Refuses entries that decode to more or fewer bytes than they
  // declare, and encrypted entries whose authentication code does not match.
  std::vector<uint8_t> LoadEntry(TKXZipEntry& entry, std::string_view password);
  // The deflated bytes of an entry that LoadEntry inflates whole, for inflating them elsewhere
  // (InflateRawExactly to UncompressedSize bytes, which must all come out); false for the other
  // kinds (stored, encrypted, very large), which only LoadEntry reads.
  bool ReadPacked(TKXZipEntry& entry, TKXByteBlock& packed);

  TKXArray<TKXZipEntry> Entries;

 private:
  void ResolveDataOffset(TKXZipEntry& entry);

  std::unique_ptr<TKXStream> FStream;
  std::vector<std::unique_ptr<TKXZipEntry>> FEntryStore;
  int64_t FSize = 0;
};

// A window of the source from the entry's data offset: CompressedSize bytes, or UncompressedSize
// for stored entries. Every read positions the source first, so streams over one source may
// interleave.
class TKXZipEntryStream : public TKXStream {
 public:
  TKXZipEntryStream(TKXStream* source, bool ownsSource, int64_t start, int64_t size);
  ~TKXZipEntryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

 private:
  TKXStream* FSource;
  bool FOwnsSource;
  int64_t FStart;
  int64_t FSize;
  int64_t FPosition = 0;
};

// WinZip AES decryption of an entry window. Reading behind the decrypted position restarts
// decryption and authentication from the start of the entry.
class TKXAESDecryptStream : public TKXStream {
 public:
  TKXAESDecryptStream(std::unique_ptr<TKXStream> source, std::string_view password);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

  // Decrypts to the end and compares the stored 10-byte authentication code.
  bool CheckAuthentication();

 private:
  void Restart();
  int64_t DecryptFromSource(uint8_t* buffer, int64_t count);

  std::unique_ptr<TKXStream> FSource;
  TKXWinZipAesKeys FKeys;
  TKXAesCtr FCipher;
  TKXHmacSha1 FMac;
  int64_t FSize = 0;
  int64_t FPosition = 0;   // logical
  int64_t FDecrypted = 0;  // how far the source has been decrypted
};

// Inflates raw deflate data of a known decoded size. Data beyond that size raises EKXException;
// a corrupt stream raises EKXException; a stream that ends early reads short. Seeking forward
// decodes, seeking backward restarts from the start of the data.
class TKXDecompressionStream : public TKXStream {
 public:
  TKXDecompressionStream(std::unique_ptr<TKXStream> source, int64_t size);
  ~TKXDecompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

  TKXStream& Source() { return *FSource; }

 private:
  int64_t Inflate(uint8_t* buffer, int64_t count);
  void Restart();

  std::unique_ptr<TKXStream> FSource;
  std::unique_ptr<z_stream_s> FZ;
  TKXByteBlock FInput;  // filled from the source before it is read
  int64_t FSize;
  int64_t FPosition = 0;
  bool FEnded = false;
};
