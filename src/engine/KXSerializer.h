// The header every engine binary file starts with: magic 0x2305, a format GUID, an exact version.
#pragma once

#include <cstdint>
#include <string_view>

#include "KXException.h"
#include "KXTypes.h"

class TKXStream;

// "{C6E7B3C7-D72C-4451-8C41-032323E8F90D}" → GUID; EInvalidArgument when malformed.
TGUID ParseGUID(std::string_view text);

class TKXSerializer {
 public:
  static constexpr uint16_t HeaderMagic = 0x2305;

  TKXSerializer(const TGUID& formatId, int32_t formatVersion)
      : FormatId(formatId), FormatVersion(formatVersion) {}

  void WriteHeader(TKXStream& stream) const;
  // Positions the stream after a matching header. Any mismatch, or a stream that ends inside the
  // header, raises ESerializerHeader with what was read (parts not read stay zero).
  void ReadHeader(TKXStream& stream) const;

  TKXSerializerHeader Expected() const { return {HeaderMagic, FormatId, FormatVersion}; }

  TGUID FormatId;
  int32_t FormatVersion;
};

void WriteGUID(TKXStream& stream, const TGUID& guid);
