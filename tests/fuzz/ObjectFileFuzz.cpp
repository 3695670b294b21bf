// Object blocks as object and catalog files hold them (or inflated, see FuzzObjectBlock.h): read
// whole as an import reads them, and walked first with each record read later as the catalog reads
// them. A block that walks must give every record it walked.
#include "FuzzObjectBlock.h"
#include "KXFileSystem.h"
#include "core/RREntitySerializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz::TGameFiles game;
  TKXFileSystem& files = game.Files;
  const std::string name = "Game:\\Objekte\\Fuzz.tro";
  const std::vector<uint8_t> file = Fuzz::ObjectFile(data, size);
  {
    TKXMemoryStream source(file);
    try {
      TRREntitySerializer(source, name, &files).ReadAll();
    } catch (const std::exception&) {
    }
  }
  TKXMemoryStream source(file);
  TRREntitySerializer::TRecords records;
  try {
    records = TRREntitySerializer(source, name, &files).ReadRecords();
  } catch (const std::exception&) {
    return 0;
  }
  for (const auto& record : records.Records) {
    if (record.Offset + record.Size > records.Bytes.size()) std::abort();
    TKXMemoryStreamAdapter bytes(records.Bytes.data() + record.Offset,
                                 static_cast<int64_t>(record.Size));
    try {
      TRREntitySerializer(bytes, name, &files).ReadRecord();
    } catch (const std::exception&) {
      std::abort();
    }
  }
  return 0;
}
