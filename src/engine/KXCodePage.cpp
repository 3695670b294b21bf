// Code page tables and UTF-8 coding.
#include "KXCodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Windows-1252 0x80..0x9F; 0xA0..0xFF equal Latin-1.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code page 850, 0x80..0xFF.
constexpr char16_t Cp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. Malformed input gives U+FFFD.
char32_t NextUtf8(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t c;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return c;
}

}  // namespace

namespace {

// The UTF-8 form of every Windows-1252 byte.
struct TUtf8Byte {
  char Bytes[3];
  uint8_t Length;
};

constexpr std::array<TUtf8Byte, 256> MakeCp1252Table() {
  std::array<TUtf8Byte, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const char32_t c = b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : static_cast<char32_t>(b);
    TUtf8Byte& e = table[static_cast<size_t>(b)];
    if (c < 0x80) {
      e = {{static_cast<char>(c), 0, 0}, 1};
    } else if (c < 0x800) {
      e = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
    } else {
      e = {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))},
           3};
    }
  }
  return table;
}

constexpr std::array<TUtf8Byte, 256> Cp1252Table = MakeCp1252Table();

char* PutUtf8(char* at, char stored) {
  const TUtf8Byte& e = Cp1252Table[static_cast<unsigned char>(stored)];
  at[0] = e.Bytes[0];
  if (e.Length > 1) at[1] = e.Bytes[1];
  if (e.Length > 2) at[2] = e.Bytes[2];
  return at + e.Length;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  // Most stored texts are plain ASCII, the same in both encodings, and the others mostly so:
  // eight bytes are taken at a time, and the text is made in one allocation (entities convert
  // their texts by the ten thousand on opening a layout). A long text is measured first: every
  // byte from 0x80 takes one byte more in UTF-8; of those, only 0x80..0x9F can take two more.
  constexpr uint64_t HighBits = 0x8080808080808080u;
  const char* const data = bytes.data();
  const size_t size = bytes.size();
  constexpr size_t Short = 160;
  if (size <= Short) {
    // A short text in one pass into a buffer that holds its longest form.
    char buffer[3 * Short];
    char* at = buffer;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if ((word & HighBits) == 0) {
        std::memcpy(at, &word, 8);
        at += 8;
        continue;
      }
      for (size_t k = i; k < i + 8; ++k) at = PutUtf8(at, data[k]);
    }
    for (; i < size; ++i) at = PutUtf8(at, data[i]);
    return std::string(buffer, static_cast<size_t>(at - buffer));
  }
  size_t extra = 0, i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    const uint64_t high = word & HighBits;
    if (high == 0) continue;
    extra += static_cast<size_t>(__builtin_popcountll(high));
    if (high & ~(word << 1) & ~(word << 2))  // a byte 0x80..0x9F
      for (size_t k = i; k < i + 8; ++k)
        if ((static_cast<unsigned char>(data[k]) & 0xE0) == 0x80)
          extra += Cp1252Table[static_cast<unsigned char>(data[k])].Length - 2u;
  }
  for (; i < size; ++i) extra += Cp1252Table[static_cast<unsigned char>(data[i])].Length - 1u;
  if (extra == 0) return std::string(bytes);
  std::string out(size + extra, '\0');
  char* at = out.data();
  i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if ((word & HighBits) == 0) {
      std::memcpy(at, data + i, 8);
      at += 8;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) at = PutUtf8(at, data[k]);
  }
  for (; i < size; ++i) at = PutUtf8(at, data[i]);
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = NextUtf8(text, i);
    char byte = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      byte = static_cast<char>(c);
    } else {
      for (int k = 0; k < 32; ++k)
        if (Cp1252High[k] == c) byte = static_cast<char>(0x80 + k);
    }
    out += byte;
  }
  return out;
}

std::string Cp850ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) AppendUtf8(out, b < 0x80 ? b : Cp850High[b - 0x80]);
  return out;
}
