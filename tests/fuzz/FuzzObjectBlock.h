// Object blocks for the targets that read them. A compressed block breaks under almost every
// mutation, so an input that does not start like an object file is taken as the inflated block
// (count and records) and deflated behind a valid header: mutations then reach the records.
#pragma once

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "KXSerializer.h"
#include "KXZLibStream.h"
#include "core/RREntitySerializer.h"

namespace Fuzz {

inline std::vector<uint8_t> ObjectFile(const uint8_t* data, size_t size) {
  const TKXSerializer format(TRREntitySerializer::FormatGUID, TRREntitySerializer::Version);
  TKXMemoryStream file;
  format.WriteHeader(file);
  // Magic and format GUID open the file; the version after them may be mutated like any byte.
  constexpr size_t Opening = 18;
  if (size >= Opening && std::memcmp(data, file.Data().data(), Opening) == 0)
    return Bytes(data, size);
  TKXCompressionStream packed(file, 1);
  packed.Write(data, static_cast<int64_t>(size));
  packed.Finish();
  return file.TakeData();
}

}  // namespace Fuzz
