// Zip package directory and entry streams: stored, deflated and WinZip-AES entries.
#include "KXZipPackage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "KXCodePage.h"
#include "KXException.h"
#include "KXZLibStream.h"

namespace {

// Get32 reads these low byte first, so the value 0x06054B50 stands in the file as the bytes 50 4B
// 05 06.
constexpr uint32_t EndRecordSignature = 0x06054B50;
constexpr uint32_t CentralRecordSignature = 0x02014B50;
constexpr uint32_t LocalHeaderSignature = 0x04034B50;
// The three sizes cover only the fixed part of each record; name, extra field and comment follow
// it and are measured by length fields inside it.
constexpr int EndRecordSize = 22;
constexpr int CentralRecordSize = 46;
constexpr int LocalHeaderSize = 30;
constexpr uint16_t AesExtraId = 0x9901;
constexpr uint16_t Utf8NameFlag = 0x0800;
// Deflate cannot expand data by more than about 1032:1; an entry that claims more lies.
constexpr int64_t MaxDeflateRatio = 1032;
// The bytes an encrypted entry carries besides its ciphertext: salt and verifier in front,
// authentication code behind. An AES entry packed smaller than this is rejected before the
// subtraction could go negative.
constexpr int64_t AesOverhead = WinZipAesSaltSize + WinZipAesVerifierSize + WinZipAesMacSize;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to unsigned before it is shifted: a promoted int would overflow when a top
// byte of 0x80 or more moves up 24 bits.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

[[noreturn]] void Damaged(const std::string& what) {
  throw EKXException("Beschädigtes Paket: " + what);
}

// Reads exactly count bytes at an absolute offset. A failed seek and a short read both end in the
// same EKXException, so callers need no error path of their own. It moves the stream's position,
// which entry streams may share.
void ReadAt(TKXStream& stream, int64_t offset, void* buffer, int64_t count) {
  if (stream.Seek(offset, TKXSeekOrigin::Begin) != offset) Damaged("Position nicht lesbar");
  try {
    stream.ReadBuffer(buffer, count);
  } catch (const EReadError&) {
    Damaged("Daten unvollständig");
  }
}

// Finds the AES block among the (id, size, data) blocks of an extra field.
bool FindAesExtra(const uint8_t* extra, size_t length, std::array<uint8_t, 11>& result) {
  // Each block is a 2-byte id, a 2-byte size and then size bytes of data. A block that claims to
  // reach past the field ends the search, and the first match wins.
  size_t at = 0;
  while (at + 4 <= length) {
    const uint16_t id = Get16(extra + at);
    const uint16_t size = Get16(extra + at + 2);
    if (at + 4 + size > length) break;
    if (id == AesExtraId && size == 7) {
      // The copy includes the 4 bytes of id and size ahead of the 7 data bytes, so offsets into
      // the result count from the block's start.
      std::memcpy(result.data(), extra + at, 11);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

// A negative count, or a position already past the end, gives 0 rather than a negative length.
int64_t ClampedCount(int64_t count, int64_t left) {
  return std::max<int64_t>(0, std::min(count, left));
}

// Up to this declared size a deflated entry is inflated whole, into a block of that size.
constexpr uint32_t WholeInflateLimit = 16u << 20;

// Refuses a declared size that deflate could not reach from the packed bytes, before anything is
// sized by it. 100 packed bytes may claim up to 100 * 1032 + 64 = 103264; the extra 64 leaves room
// for tiny entries.
void CheckDeflateRatio(const TKXZipEntry& entry, int64_t deflatedSize) {
  if (entry.UncompressedSize > deflatedSize * MaxDeflateRatio + 64)
    Damaged("Eintrag " + entry.Name.Text() + " gibt eine unmögliche Größe an");
}

}  // namespace

// The method used beneath the encryption, as the entry's own Method just says AES. It sits in the
// last two of the 11 bytes: 4 of block header plus 5 of data precede it. Meaningful only when
// FindAesExtra has filled the array.
uint16_t TKXZipEntry::ActualMethod() const {
  return Get16(AesExtra.data() + 9);
}

// --- directory

TKXZipPackage::TKXZipPackage(std::unique_ptr<TKXStream> stream) : FStream(std::move(stream)) {
  FSize = FStream->Size();
  if (FSize < EndRecordSize) Damaged("zu kurz für ein Zip-Archiv");
  uint8_t end[EndRecordSize];
  // The end record is expected in exactly the last 22 bytes. An archive comment would stand behind
  // it and shift it forward, so such archives are refused instead of searched.
  ReadAt(*FStream, FSize - EndRecordSize, end, EndRecordSize);
  if (Get32(end) != EndRecordSignature) Damaged("kein Endeintrag (Archiv mit Kommentar?)");
  const uint16_t count = Get16(end + 8);
  const int64_t directoryEnd = FSize - EndRecordSize;
  // Held in 64 bits and checked against the end record's start, so that the directory size
  // computed from it cannot be negative.
  int64_t at = Get32(end + 16);
  if (at > directoryEnd) Damaged("Verzeichnis liegt außerhalb der Datei");

  // The directory is read in one piece; records are checked against its end.
  std::vector<uint8_t> directory(static_cast<size_t>(directoryEnd - at));
  ReadAt(*FStream, at, directory.data(), static_cast<int64_t>(directory.size()));
  const uint8_t* const base = directory.data();
  size_t pos = 0;
  FEntryStore.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The fixed part must fit before its length fields may be read; once they are known, the whole
    // record is checked again. pos therefore never passes the end of the directory.
    if (pos + CentralRecordSize > directory.size()) Damaged("Verzeichnis unvollständig");
    const uint8_t* record = base + pos;
    if (Get32(record) != CentralRecordSignature) Damaged("falsche Signatur im Verzeichnis");
    const uint16_t nameLength = Get16(record + 28);
    const uint16_t extraLength = Get16(record + 30);
    const uint16_t commentLength = Get16(record + 32);
    const size_t recordSize = CentralRecordSize + nameLength + extraLength + commentLength;
    if (pos + recordSize > directory.size()) Damaged("Verzeichnis unvollständig");
    // Advanced before the filter below, so that a skipped record still leads on to the next one.
    pos += recordSize;

    const uint16_t method = Get16(record + 10);
    const uint32_t attributes = Get32(record + 38);
    // Bit 0x10 is the DOS directory attribute. Folders and entries packed by other methods are
    // left out, so later code meets just three methods, and Entries may hold fewer than count.
    if ((attributes & 0x10) != 0 ||
        (method != ZipMethodStored && method != ZipMethodDeflated && method != ZipMethodAes))
      continue;

    auto entry = std::make_unique<TKXZipEntry>();
    const std::string_view rawName(reinterpret_cast<const char*>(record + CentralRecordSize),
                                   nameLength);
    // Without the UTF-8 flag the name is taken as code page 850, the DOS character set.
    std::string name =
        (Get16(record + 8) & Utf8NameFlag) ? std::string(rawName) : Cp850ToUtf8(rawName);
    // Done before the name is assigned, since entries are found by the hash of their name:
    // "a/b.txt" is stored as "a\b.txt", and a lookup has to hash that form.
    std::replace(name.begin(), name.end(), '/', '\\');
    entry->Name = std::move(name);
    entry->Method = method;
    entry->ModTime = Get16(record + 12);
    entry->ModDate = Get16(record + 14);
    entry->Crc32 = Get32(record + 16);
    entry->CompressedSize = Get32(record + 20);
    entry->UncompressedSize = Get32(record + 24);
    entry->LocalHeaderOffset = Get32(record + 42);
    // A borrowed pointer: the package keeps ownership of its stream.
    entry->Source = FStream.get();
    FindAesExtra(record + CentralRecordSize + nameLength, extraLength, entry->AesExtra);
    // Entries holds bare pointers for sorting and searching, while FEntryStore owns the objects.
    // Sorting one does not disturb the other.
    Entries.Add(entry.get());
    FEntryStore.push_back(std::move(entry));
  }
  Entries.SetCapacity(Entries.Count);
  // FindEntry's binary search depends on this ascending order. The hashes are compared rather than
  // subtracted, because the difference of two unsigned 32-bit values need not fit an int.
  Entries.Sort([](const TKXZipEntry* a, const TKXZipEntry* b) {
    return a->Name.Hash() < b->Name.Hash() ? -1 : a->Name.Hash() > b->Name.Hash() ? 1 : 0;
  });
}

// Binary search by name hash; null when there is none. With hashes 10, 20, 30, 40 and 40 wanted,
// mid goes 1, 2, then lo = hi = 3 ends the loop and the last line tests that entry. Names are not
// compared, so with equal hashes whichever entry is hit first is returned.
TKXZipEntry* TKXZipPackage::FindEntry(uint32_t hash) const {
  // An empty list would leave hi at -1, which the final line would use as an index.
  if (Entries.Count == 0) return nullptr;
  int32_t lo = 0;
  int32_t hi = Entries.Count - 1;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    const uint32_t h = Entries[mid]->Name.Hash();
    if (h < hash)
      lo = mid + 1;
    else if (h == hash)
      return Entries[mid];
    else
      hi = mid;
  }
  return Entries[hi]->Name.Hash() == hash ? Entries[hi] : nullptr;
}

// The data starts behind the local header, whose own name and extra lengths count: some tools
// write a different extra field there than in the directory.
void TKXZipPackage::ResolveDataOffset(TKXZipEntry& entry) {
  // A negative DataOffset means not resolved yet. The result is cached, so the local header is
  // read and checked once per entry.
  if (entry.DataOffset >= 0) return;
  uint8_t header[LocalHeaderSize];
  // Widened first: an offset near 4 GiB plus 30 would wrap round in 32 bits and pass the check.
  if (int64_t{entry.LocalHeaderOffset} + LocalHeaderSize > FSize)
    Damaged("Eintrag " + entry.Name.Text() + " liegt außerhalb der Datei");
  ReadAt(*FStream, entry.LocalHeaderOffset, header, LocalHeaderSize);
  if (Get32(header) != LocalHeaderSignature)
    Damaged("falsche Signatur vor Eintrag " + entry.Name.Text());
  // A header at 100 with an 8-byte name and a 20-byte extra field puts the data at 100 + 30 + 8 +
  // 20 = 158.
  const int64_t offset =
      int64_t{entry.LocalHeaderOffset} + LocalHeaderSize + Get16(header + 26) + Get16(header + 28);
  const int64_t window =
      entry.Method == ZipMethodStored ? entry.UncompressedSize : entry.CompressedSize;
  // Both sizes must fit, whichever the reader goes by; a later read within the window then stays
  // inside the file as measured at opening.
  if (offset + std::max<int64_t>(window, entry.CompressedSize) > FSize)
    Damaged("Eintrag " + entry.Name.Text() + " reicht über das Dateiende hinaus");
  entry.DataOffset = offset;
}

std::unique_ptr<TKXStream> TKXZipPackage::OpenEntry(TKXZipEntry& entry,
                                                    std::unique_ptr<TKXStream> source,
                                                    std::string_view password) {
  // Must come first: the window streams below are built on DataOffset.
  ResolveDataOffset(entry);
  const bool stored = entry.Method == ZipMethodStored;
  // A stored entry holds exactly its bytes; differing sizes mean a damaged directory.
  if (stored && entry.CompressedSize != entry.UncompressedSize)
    Damaged("Größenangaben von " + entry.Name.Text() + " widersprechen sich");
  // Length of the data as it lies in the file; it shrinks below as the encryption layer is taken
  // off.
  int64_t encodedSize = stored ? entry.UncompressedSize : entry.CompressedSize;
  std::unique_ptr<TKXStream> stream;
  // With a source of its own the returned stream owns it and is independent of the package's
  // stream. Without one it borrows FStream, so it must not outlive the package.
  if (source)
    stream =
        std::make_unique<TKXZipEntryStream>(source.release(), true, entry.DataOffset, encodedSize);
  else
    stream =
        std::make_unique<TKXZipEntryStream>(FStream.get(), false, entry.DataOffset, encodedSize);
  uint16_t method = entry.Method;
  if (method == ZipMethodAes) {
    if (encodedSize < AesOverhead)
      Damaged("verschlüsselter Eintrag " + entry.Name.Text() + " zu kurz");
    // Layers are stacked from the file outwards: window, then decryption, then inflating. Each
    // takes ownership of the one beneath, so the caller frees the whole chain through one pointer.
    // A wrong password already raises here, because the decrypter's constructor reads the header.
    stream = std::make_unique<TKXAESDecryptStream>(std::move(stream), password);
    encodedSize -= AesOverhead;
    method = entry.ActualMethod() == ZipMethodDeflated ? ZipMethodDeflated : ZipMethodStored;
  }
  if (method == ZipMethodDeflated) {
    // For an AES entry encodedSize is by now the ciphertext alone, so the overhead does not loosen
    // the limit.
    CheckDeflateRatio(entry, encodedSize);
    stream = std::make_unique<TKXDecompressionStream>(std::move(stream), entry.UncompressedSize);
  }
  return stream;
}

// Loads the packed bytes of a deflated entry of at most 16 MiB declared size. False means only
// that the entry does not qualify, and packed is then untouched; damage raises EKXException
// instead.
bool TKXZipPackage::ReadPacked(TKXZipEntry& entry, TKXByteBlock& packed) {
  if (entry.Method != ZipMethodDeflated || entry.UncompressedSize > WholeInflateLimit) return false;
  ResolveDataOffset(entry);
  CheckDeflateRatio(entry, entry.CompressedSize);
  // Read over at once: no zeroing first.
  packed.Resize(entry.CompressedSize);
  ReadAt(*FStream, entry.DataOffset, packed.data(), static_cast<int64_t>(packed.size()));
  return true;
}

std::vector<uint8_t> TKXZipPackage::LoadEntry(TKXZipEntry& entry, std::string_view password) {
  std::unique_ptr<TKXStream> stream;
  if (entry.Method == ZipMethodAes) {
    // Authenticate before decoding: damaged or tampered data never reaches the inflater, and
    // the error names the real cause.
    ResolveDataOffset(entry);
    // Checked before the decrypter is built, which reads salt and verifier and subtracts the
    // code's size.
    if (entry.CompressedSize < AesOverhead)
      Damaged("verschlüsselter Eintrag " + entry.Name.Text() + " zu kurz");
    TKXAESDecryptStream decrypter(std::make_unique<TKXZipEntryStream>(
                                      FStream.get(), false, entry.DataOffset, entry.CompressedSize),
                                  password);
    std::vector<uint8_t> plain(static_cast<size_t>(decrypter.Size()));
    decrypter.ReadBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    // Everything was decrypted by the read above, so this only has to fetch the stored code and
    // compare. It has to stay ahead of any use of plain.
    if (!decrypter.CheckAuthentication())
      Damaged("Prüfcode von " + entry.Name.Text() + " stimmt nicht (Daten verändert)");
    // From here the decrypted bytes take the common path at the end, where their count is held
    // against the declared size, also when they were merely stored.
    stream = std::make_unique<TKXMemoryStream>(std::move(plain));
    if (entry.ActualMethod() == ZipMethodDeflated) {
      CheckDeflateRatio(entry, stream->Size());
      stream = std::make_unique<TKXDecompressionStream>(std::move(stream), entry.UncompressedSize);
    }
  } else if (entry.Method == ZipMethodStored) {
    // A stored entry is its bytes, and its window was checked against the file's size: read
    // them straight into the result.
    ResolveDataOffset(entry);
    if (entry.CompressedSize != entry.UncompressedSize)
      Damaged("Größenangaben von " + entry.Name.Text() + " widersprechen sich");
    std::vector<uint8_t> data(entry.UncompressedSize);
    ReadAt(*FStream, entry.DataOffset, data.data(), static_cast<int64_t>(data.size()));
    return data;
  } else if (TKXByteBlock packed; ReadPacked(entry, packed)) {
    // Whole and in memory, the entry inflates in one call, in about half the stream's time. An
    // entry that does not decode to exactly its declared size goes the stream's way below,
    // which names the fault; so do very large ones, whose declared size is not trusted up front.
    std::vector<uint8_t> data(entry.UncompressedSize);
    // On failure data is thrown away and the entry is decoded again from the file.
    if (InflateRawExactly(packed.data(), packed.size(), data.data(), data.size())) return data;
    stream = OpenEntry(entry, nullptr, password);
  } else {
    stream = OpenEntry(entry, nullptr, password);
  }

  const int64_t size = entry.UncompressedSize;
  // Grow with the data actually decoded rather than trusting the declared size up front.
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(std::min<int64_t>(size, int64_t{16} << 20)));
  uint8_t chunk[65536];
  // Asks for no more than is still due: an entry of 100000 bytes is read as 65536 and then 34464.
  // An empty entry skips the loop and goes straight to the test for surplus data.
  while (static_cast<int64_t>(data.size()) < size) {
    const int64_t n = stream->Read(chunk, std::min<int64_t>(sizeof chunk, size - data.size()));
    if (n <= 0) Damaged("Eintrag " + entry.Name.Text() + " ist unvollständig");
    data.insert(data.end(), chunk, chunk + n);
  }
  // The read past the declared end shows whether the data stops there. An inflating stream raises
  // its own error at this point; a plain one returns the surplus byte.
  if (stream->Read(chunk, 1) != 0)
    Damaged("Eintrag " + entry.Name.Text() + " enthält mehr Daten als angegeben");
  return data;
}

// --- entry window

TKXZipEntryStream::TKXZipEntryStream(TKXStream* source, bool ownsSource, int64_t start,
                                     int64_t size)
    : FSource(source), FOwnsSource(ownsSource), FStart(start), FSize(size) {}

TKXZipEntryStream::~TKXZipEntryStream() {
  if (FOwnsSource) delete FSource;
}

// Seeks before each read, because the source may be shared with the package and other entry
// streams that move it. FPosition, counted from the window's start, is the only position relied
// on.
int64_t TKXZipEntryStream::Read(void* buffer, int64_t count) {
  const int64_t n = ClampedCount(count, FSize - FPosition);
  if (n == 0) return 0;
  if (FSource->Seek(FStart + FPosition, TKXSeekOrigin::Begin) != FStart + FPosition) return 0;
  int64_t done = 0;
  // A source may deliver less than asked, so reading goes on until the count is met or nothing
  // more comes. The position advances by what really arrived.
  while (done < n) {
    const int64_t got = FSource->Read(static_cast<uint8_t*>(buffer) + done, n - done);
    if (got <= 0) break;
    done += got;
  }
  FPosition += done;
  return done;
}

int64_t TKXZipEntryStream::Write(const void*, int64_t) {
  throw EWriteError("Paketeinträge sind schreibgeschützt");
}

// Just sets the position; the source is moved by the next read. The end itself is allowed, while a
// target outside the window gives -1 and changes nothing.
int64_t TKXZipEntryStream::Seek(int64_t offset, TKXSeekOrigin origin) {
  const int64_t base = origin == TKXSeekOrigin::Begin     ? 0
                       : origin == TKXSeekOrigin::Current ? FPosition
                                                          : FSize;
  const int64_t target = base + offset;
  if (target < 0 || target > FSize) return -1;
  FPosition = target;
  return FPosition;
}

// --- WinZip AES

namespace {

// Reads salt and verifier, derives the keys and compares the verifier, so that a wrong password is
// reported before any data is decrypted. It leaves the source at the first ciphertext byte, which
// the constructor relies on.
TKXWinZipAesKeys ReadAesHeader(TKXStream& source, std::string_view password) {
  uint8_t header[WinZipAesSaltSize + WinZipAesVerifierSize];
  source.SetPosition(0);
  try {
    source.ReadBuffer(header, sizeof header);
  } catch (const EReadError&) {
    Damaged("verschlüsselter Eintrag unvollständig");
  }
  TKXWinZipAesKeys keys = DeriveWinZipAesKeys(password, header);
  if (std::memcmp(keys.Verifier.data(), header + WinZipAesSaltSize, WinZipAesVerifierSize) != 0)
    throw EKXException("Falsches Kennwort für verschlüsselten Paketeintrag");
  return keys;
}

}  // namespace

TKXAESDecryptStream::TKXAESDecryptStream(std::unique_ptr<TKXStream> source,
                                         std::string_view password)
    : FSource(std::move(source)),
      FKeys(ReadAesHeader(*FSource, password)),
      FCipher(FKeys.EncryptionKey),
      FMac(FKeys.MacKey) {
  // What remains between the header just read and the authentication code at the end is
  // ciphertext, and it decrypts to the same number of bytes.
  FSize = std::max<int64_t>(0, FSource->Size() - FSource->Position() - WinZipAesMacSize);
}

// The keys are kept, so a restart only rewinds the cipher and the authentication state.
void TKXAESDecryptStream::Restart() {
  FMac.Final();
  FMac.Reset();
  FCipher.Reset();
  // Source, cipher, authentication state and FDecrypted must all return to the first ciphertext
  // byte together. FPosition is left alone, so that Read can work forward to it again.
  FSource->SetPosition(WinZipAesSaltSize + WinZipAesVerifierSize);
  FDecrypted = 0;
}

// The one place that takes ciphertext from the source. It moves source, cipher, authentication
// state and FDecrypted on by the same number of bytes, strictly in order.
int64_t TKXAESDecryptStream::DecryptFromSource(uint8_t* buffer, int64_t count) {
  const int64_t n = ClampedCount(count, FSize - FDecrypted);
  int64_t done = 0;
  while (done < n) {
    const int64_t got = FSource->Read(buffer + done, n - done);
    if (got <= 0) break;
    done += got;
  }
  // The code is computed over the ciphertext, so it has to see the buffer before Apply decrypts it
  // in place.
  FMac.Update(buffer, static_cast<size_t>(done));
  FCipher.Apply(buffer, static_cast<size_t>(done));
  FDecrypted += done;
  return done;
}

// FPosition is where the caller wants to read, FDecrypted how far the cipher has come. After 1000
// decrypted bytes, a seek to 400 and a read of 100 restart the cipher, decrypt and drop 400 bytes,
// then deliver 100; both stand at 500.
int64_t TKXAESDecryptStream::Read(void* buffer, int64_t count) {
  if (FPosition < FDecrypted) Restart();
  // Skipped bytes are decrypted too, not jumped over: the authentication state needs every
  // ciphertext byte in order.
  if (FPosition > FDecrypted) {
    std::vector<uint8_t> scratch(
        static_cast<size_t>(std::min<int64_t>(65536, FPosition - FDecrypted)));
    while (FDecrypted < FPosition) {
      const int64_t step =
          std::min<int64_t>(static_cast<int64_t>(scratch.size()), FPosition - FDecrypted);
      if (DecryptFromSource(scratch.data(), step) < step) {
        // The source ended before the wanted position, so the position falls back to where the
        // data stops.
        FPosition = FDecrypted;
        return 0;
      }
    }
  }
  const int64_t done = DecryptFromSource(static_cast<uint8_t*>(buffer), count);
  FPosition = FDecrypted;
  return done;
}

int64_t TKXAESDecryptStream::Write(const void*, int64_t) {
  throw EWriteError("Paketeinträge sind schreibgeschützt");
}

// Costs nothing by itself: the next Read does the restart or the skipping.
int64_t TKXAESDecryptStream::Seek(int64_t offset, TKXSeekOrigin origin) {
  const int64_t base = origin == TKXSeekOrigin::Begin     ? 0
                       : origin == TKXSeekOrigin::Current ? FPosition
                                                          : FSize;
  const int64_t target = base + offset;
  if (target < 0 || target > FSize) return -1;
  FPosition = target;
  return FPosition;
}

// Decrypts whatever has not been read yet, then compares the authentication code. It may be called
// at any point, but moves the position to the end, so a caller who wants to read on must seek
// first.
bool TKXAESDecryptStream::CheckAuthentication() {
  uint8_t scratch[4096];
  // FDecrypted beyond FSize marks a state used up by an earlier check; the code must then be
  // computed afresh from the start.
  if (FDecrypted > FSize) Restart();
  while (FDecrypted < FSize)
    if (DecryptFromSource(scratch, sizeof scratch) <= 0) return false;
  FPosition = FDecrypted;
  uint8_t stored[WinZipAesMacSize];
  // With all ciphertext consumed, the source stands exactly at the stored code.
  if (FSource->Read(stored, WinZipAesMacSize) != WinZipAesMacSize) return false;
  const std::array<uint8_t, 20> computed = FMac.Final();
  FMac.Reset();
  // The state is spent: the next read starts over.
  FDecrypted = FSize + 1;
  // Only the leading WinZipAesMacSize bytes of the 20 computed are stored in the entry, so only
  // those are compared.
  return std::memcmp(stored, computed.data(), WinZipAesMacSize) == 0;
}

// --- inflate

TKXDecompressionStream::TKXDecompressionStream(std::unique_ptr<TKXStream> source, int64_t size)
    : FSource(std::move(source)), FZ(std::make_unique<z_stream_s>()), FSize(size) {
  // Most entries are small: an input buffer no larger than the packed data is enough, and it is
  // never cleared, since it is filled from the source before it is read.
  const int64_t packed = FSource->Size();
  // Packed data of 300 bytes gets a 300-byte buffer, 200000 bytes get 65536. A source that reports
  // no size gets the full 65536, as an empty buffer could never be filled.
  FInput.Resize(static_cast<size_t>(packed > 0 ? std::min<int64_t>(packed, 65536) : 65536));
  // zlib reads the allocator and input fields during initialisation; null there selects its own
  // allocator and says that no input is waiting.
  std::memset(FZ.get(), 0, sizeof(z_stream_s));
  // Negative window bits select raw deflate: zip entries carry neither the zlib header nor its
  // checksum.
  if (inflateInit2(FZ.get(), -MAX_WBITS) != Z_OK) throw EKXException("zlib nicht verfügbar");
  FSource->SetPosition(0);
}

TKXDecompressionStream::~TKXDecompressionStream() {
  inflateEnd(FZ.get());
}

// Back to the first byte, keeping zlib's memory. Input still waiting in FInput belongs to the old
// position and must be dropped, or it would be decoded ahead of the rewound source.
void TKXDecompressionStream::Restart() {
  inflateReset(FZ.get());
  FZ->next_in = nullptr;
  FZ->avail_in = 0;
  FSource->SetPosition(0);
  FPosition = 0;
  FEnded = false;
}

// Does not touch FPosition; the callers add what was produced. The probe in Read deliberately does
// not count.
int64_t TKXDecompressionStream::Inflate(uint8_t* buffer, int64_t count) {
  return InflateFrom(*FZ, *FSource, FInput, buffer, count, FEnded);
}

int64_t TKXDecompressionStream::Read(void* buffer, int64_t count) {
  const int64_t n = ClampedCount(count, FSize - FPosition);
  if (n == 0) {
    // At the declared end the data must end too: anything more is refused, not delivered.
    uint8_t probe;
    // A read of zero bytes must not probe, as the probe consumes decoded data.
    if (count > 0 && Inflate(&probe, 1) > 0)
      throw EKXException("Komprimierte Daten sind länger als angegeben");
    return 0;
  }
  const int64_t done = Inflate(static_cast<uint8_t*>(buffer), n);
  FPosition += done;
  return done;
}

int64_t TKXDecompressionStream::Write(const void*, int64_t) {
  throw EWriteError("Paketeinträge sind schreibgeschützt");
}

// Deflate data can only be decoded forwards. Going from 50000 back to 10000 restarts and decodes
// 10000 bytes again; going ahead decodes and discards the bytes between.
int64_t TKXDecompressionStream::Seek(int64_t offset, TKXSeekOrigin origin) {
  const int64_t base = origin == TKXSeekOrigin::Begin     ? 0
                       : origin == TKXSeekOrigin::Current ? FPosition
                                                          : FSize;
  const int64_t target = base + offset;
  if (target < 0 || target > FSize) return -1;
  if (target < FPosition) Restart();
  uint8_t scratch[16384];
  while (FPosition < target) {
    const int64_t done = Inflate(scratch, std::min<int64_t>(sizeof scratch, target - FPosition));
    // The data ended before the target. The position stays at the last decoded byte, not where it
    // was before the call.
    if (done <= 0) return -1;
    FPosition += done;
  }
  return FPosition;
}
