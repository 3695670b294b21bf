// Serializer header.
#include "KXSerializer.h"

#include <cstring>

#include "KXStream.h"

namespace {

// Returns -1 for a character that is no hex digit, so a caller can test a pair by sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly count bytes or reports that the stream ended.
bool ReadExactly(TKXStream& stream, void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Read may deliver less than asked, so the rest is requested until count is reached. On false
  // the buffer may be partly filled.
  while (done < count) {
    const int64_t n = stream.Read(out + done, count - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

TGUID ParseGUID(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}')
    throw EInvalidArgument("Ungültige GUID");
  uint8_t bytes[16];
  int count = 0;
  // Hyphens are skipped wherever they stand. A closing brace taken as the low digit gives -1 and
  // is refused.
  for (size_t i = 1; i + 1 < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    // The count test comes before the store: 36 digits without hyphens would otherwise give 18
    // bytes for 16 places.
    if (high < 0 || low < 0 || count >= 16) throw EInvalidArgument("Ungültige GUID");
    bytes[count++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  if (count != 16) throw EInvalidArgument("Ungültige GUID");
  TGUID guid;
  // The text has the highest byte first: "5DE53BD1" becomes 5D E5 3B D1 and D1 = 0x5DE53BD1.
  guid.D1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
            bytes[3];
  guid.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid.D4, bytes + 8, 8);
  return guid;
}

void WriteGUID(TKXStream& stream, const TGUID& guid) {
  stream.WriteValue(guid.D1);
  stream.WriteValue(guid.D2);
  stream.WriteValue(guid.D3);
  stream.WriteBuffer(guid.D4, 8);
}

// Field order must match ReadHeader, which expects 2 + 16 + 4 = 22 bytes.
void TKXSerializer::WriteHeader(TKXStream& stream) const {
  stream.WriteValue(HeaderMagic);
  WriteGUID(stream, FormatId);
  stream.WriteValue(FormatVersion);
}

void TKXSerializer::ReadHeader(TKXStream& stream) const {
  // Filled step by step, so the exception carries what was read before the failure.
  TKXSerializerHeader found;
  uint8_t magic[2];
  if (!ReadExactly(stream, magic, 2)) throw ESerializerHeader(found, Expected());
  // The low byte comes first: 05 23 gives 0x2305.
  found.HeaderMagic = static_cast<uint16_t>(magic[0] | (magic[1] << 8));
  if (found.HeaderMagic != HeaderMagic) throw ESerializerHeader(found, Expected());
  uint8_t guid[16];
  if (!ReadExactly(stream, guid, 16)) throw ESerializerHeader(found, Expected());
  std::memcpy(&found.FormatId.D1, guid, 4);
  std::memcpy(&found.FormatId.D2, guid + 4, 2);
  std::memcpy(&found.FormatId.D3, guid + 6, 2);
  std::memcpy(found.FormatId.D4, guid + 8, 8);
  if (!(found.FormatId == FormatId)) throw ESerializerHeader(found, Expected());
  int32_t version = 0;
  if (!ReadExactly(stream, &version, 4)) throw ESerializerHeader(found, Expected());
  // Copied only after a full read, so a cut-off version is reported as 0.
  found.FormatVersion = version;
  if (version != FormatVersion) throw ESerializerHeader(found, Expected());
}
