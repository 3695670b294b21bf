// Exception classes that carry data.
#include "KXException.h"

#include <cstdio>

// Builds the messages of the exceptions that carry data: the numeric result code or both file
// headers go into the text, while the raw values stay in public fields for handlers.
EDirect3D::EDirect3D(int32_t resultCode, const std::string& message)
    : EKXException(message + " (" + std::to_string(resultCode) + ")"), ResultCode(resultCode) {}

EEffectCreate::EEffectCreate(int32_t resultCode, const std::string& message)
    : EKXException(message + " (" + std::to_string(resultCode) + ")"), ResultCode(resultCode) {}

namespace {

std::string HeaderText(const TKXSerializerHeader& h) {
  // A full text takes 56 characters when the version needs eleven, as -2147483648 does, so it fits
  // with its terminator; snprintf would cut a longer one instead of overrunning the buffer.
  char text[96];
  std::snprintf(text, sizeof text, "%04X {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} v%d",
                h.HeaderMagic, h.FormatId.D1, h.FormatId.D2, h.FormatId.D3, h.FormatId.D4[0],
                h.FormatId.D4[1], h.FormatId.D4[2], h.FormatId.D4[3], h.FormatId.D4[4],
                h.FormatId.D4[5], h.FormatId.D4[6], h.FormatId.D4[7], h.FormatVersion);
  return text;
}

}  // namespace

ESerializerHeader::ESerializerHeader(const TKXSerializerHeader& found,
                                     const TKXSerializerHeader& expected)
    : EKXException("Unbekanntes Dateiformat: gefunden " + HeaderText(found) + ", erwartet " +
                   HeaderText(expected)),
      Found(found),
      Expected(expected) {}
