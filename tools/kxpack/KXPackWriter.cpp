// Zip writing for packages.
#include "KXPackWriter.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "KXException.h"
#include "KXWinZipAes.h"

namespace {

// Packages carry a fixed time stamp (1980-01-01 00:00) so the same input gives the same bytes.
constexpr uint16_t FixedTime = 0;
// A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below, which
// gives 0x0021 here. Month and day count from 1, so a plain 0 would be no valid date.
constexpr uint16_t FixedDate = (0 << 9) | (1 << 5) | 1;

// Zip fields are little-endian, so the low byte goes first; bits above the lower 16 are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first: 0x04034B50 comes out as 50 4B 03 04, the "PK" that starts a local header.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// The salt must differ between entries (each entry gets its own keys) yet be reproducible:
// it is taken from a digest of password, name and content.
std::array<uint8_t, WinZipAesSaltSize> DeterministicSalt(const std::string& password,
                                                         const std::string& name,
                                                         const std::vector<uint8_t>& data) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The zero byte keeps the fields apart; without it "ab" with "c" and "a" with "bc" would feed
  // the same bytes to the digest.
  const unsigned char zero = 0;
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, password.data(), password.size());
  EVP_DigestUpdate(context, &zero, 1);
  EVP_DigestUpdate(context, name.data(), name.size());
  EVP_DigestUpdate(context, &zero, 1);
  EVP_DigestUpdate(context, data.data(), data.size());
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::array<uint8_t, WinZipAesSaltSize> salt{};
  std::memcpy(salt.data(), digest, salt.size());
  return salt;
}

}  // namespace

std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& data) {
  z_stream z{};
  // Negative window bits select raw deflate without zlib's header and checksum, the form that zip
  // method 8 expects.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EKXException("zlib nicht verfügbar");
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
  // the stream.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Tested only after deflateEnd, so zlib's state is released on failure too.
  if (result != Z_STREAM_END) throw EKXException("Komprimieren fehlgeschlagen");
  return out;
}

// Writes the local header and the payload at the stream's current position and keeps a record,
// from which Finish later builds the directory.
void TKXPackWriter::Add(const TKXPackEntry& entry) {
  if (entry.Data.size() > 0xFFFF0000u)
    throw EKXException("Datei zu groß für ein Paket: " + entry.Name);
  TRecord record{};
  record.Name = entry.Name;
  std::replace(record.Name.begin(), record.Name.end(), '\\', '/');
  if (entry.Folder && (record.Name.empty() || record.Name.back() != '/')) record.Name += '/';
  // Flag 0x0800 declares the name as UTF-8. ASCII names do not need it, and RawName leaves it off
  // for any name.
  record.Flags = (!entry.RawName && !IsAscii(record.Name)) ? 0x0800 : 0;
  record.Time = FixedTime;
  record.Date = FixedDate;
  record.Attributes = entry.Folder ? 0x10 : 0x20;
  record.UncompressedSize = static_cast<uint32_t>(entry.Data.size());
  record.Crc =
      static_cast<uint32_t>(crc32(0, entry.Data.data(), static_cast<uInt>(entry.Data.size())));

  uint16_t method = entry.Deflate ? 8 : 0;
  std::vector<uint8_t> payload = entry.Deflate ? DeflateRaw(entry.Data) : entry.Data;
  // A RawMethod of 0 or more overrides Deflate: the data is written as given, under that method
  // number.
  if (entry.RawMethod >= 0) {
    method = static_cast<uint16_t>(entry.RawMethod);
    payload = entry.Data;
  }
  record.Method = method;
  // Encrypt alone is enough, so an entry can also be encrypted with an empty password.
  if (entry.Encrypt || !entry.Password.empty()) {
    const auto salt = DeterministicSalt(entry.Password, record.Name, entry.Data);
    const TKXWinZipAesKeys keys = DeriveWinZipAesKeys(entry.Password, salt.data());
    TKXAesCtr cipher(keys.EncryptionKey);
    TKXHmacSha1 mac(keys.MacKey);
    // The cipher runs before the MAC, because the WinZip format authenticates the encrypted bytes,
    // not the plain ones.
    cipher.Apply(payload.data(), payload.size());
    mac.Update(payload.data(), payload.size());
    const std::array<uint8_t, 20> code = mac.Final();
    // The sealed payload is salt, password verifier, encrypted data and shortened MAC, in this
    // order; CompressedSize below counts all four.
    std::vector<uint8_t> sealed(salt.begin(), salt.end());
    sealed.insert(sealed.end(), keys.Verifier.begin(), keys.Verifier.end());
    sealed.insert(sealed.end(), payload.begin(), payload.end());
    sealed.insert(sealed.end(), code.begin(), code.begin() + WinZipAesMacSize);
    payload = std::move(sealed);
    // AE-1: vendor version 1 keeps the CRC, strength 3 = AES-256, then the real method.
    record.Extra = {0x01, 0x99, 0x07, 0x00, 0x01, 0x00, 'A', 'E', 0x03};
    // These two bytes complete the 7 announced in the extra field: version 2, "AE" 2, strength 1,
    // method 2. The header itself shows 99, so the real method is found only here.
    Put16(record.Extra, method);
    record.Method = 99;
    record.Flags |= 0x0001;
  }
  record.CompressedSize = static_cast<uint32_t>(payload.size());
  // Must be taken before the header is written, as the directory points to the start of the local
  // header.
  record.Offset = static_cast<uint32_t>(FOut.Position());

  std::vector<uint8_t> header;
  Put32(header, 0x04034B50);
  // Version needed to extract: 5.1 for AES, otherwise 2.0.
  Put16(header, record.Method == 99 ? 51 : 20);
  Put16(header, record.Flags);
  Put16(header, record.Method);
  Put16(header, record.Time);
  Put16(header, record.Date);
  Put32(header, record.Crc);
  Put32(header, record.CompressedSize);
  Put32(header, record.UncompressedSize);
  Put16(header, static_cast<uint32_t>(record.Name.size()));
  Put16(header, static_cast<uint32_t>(record.Extra.size()));
  header.insert(header.end(), record.Name.begin(), record.Name.end());
  header.insert(header.end(), record.Extra.begin(), record.Extra.end());
  FOut.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
  FOut.WriteBuffer(payload.data(), static_cast<int64_t>(payload.size()));
  // Offsets are 32-bit fields, so the limit is tested after each entry; by then the entry's bytes
  // are already in the stream.
  if (FOut.Position() > 0xFFFFFFFFll) throw EKXException("Paket größer als 4 GB");
  FRecords.push_back(std::move(record));
}

// Writes the central directory and the end record. It belongs after the last Add, as entries added
// later would be missing from the directory.
void TKXPackWriter::Finish() {
  // The end record has only 16 bits for the number of entries.
  if (FRecords.size() > 0xFFFF) throw EKXException("Zu viele Dateien für ein Paket");
  const auto start = static_cast<uint32_t>(FOut.Position());
  std::vector<uint8_t> directory;
  for (const TRecord& r : FRecords) {
    Put32(directory, 0x02014B50);
    Put16(directory, 20);  // made by MS-DOS-compatible 2.0: attributes are DOS attributes
    Put16(directory, r.Method == 99 ? 51 : 20);
    Put16(directory, r.Flags);
    Put16(directory, r.Method);
    Put16(directory, r.Time);
    Put16(directory, r.Date);
    Put32(directory, r.Crc);
    Put32(directory, r.CompressedSize);
    Put32(directory, r.UncompressedSize);
    Put16(directory, static_cast<uint32_t>(r.Name.size()));
    Put16(directory, static_cast<uint32_t>(r.Extra.size()));
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, r.Attributes);
    Put32(directory, r.Offset);
    directory.insert(directory.end(), r.Name.begin(), r.Name.end());
    directory.insert(directory.end(), r.Extra.begin(), r.Extra.end());
  }
  // Taken before the end record is appended to the same buffer, since the size must cover the
  // directory alone.
  const auto directorySize = static_cast<uint32_t>(directory.size());
  Put32(directory, 0x06054B50);
  Put16(directory, 0);  // this disk
  Put16(directory, 0);  // disk of the directory
  // The count appears twice: entries on this disk and entries in total, equal in a single-part
  // archive.
  Put16(directory, static_cast<uint32_t>(FRecords.size()));
  Put16(directory, static_cast<uint32_t>(FRecords.size()));
  Put32(directory, directorySize);
  Put32(directory, start);
  Put16(directory, 0);  // no comment: the reader finds the end record in the last 22 bytes
  FOut.WriteBuffer(directory.data(), static_cast<int64_t>(directory.size()));
}
