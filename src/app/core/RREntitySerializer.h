// Object blocks: the compressed lists of description records inside project, object and catalog
// files, with the rewriting of the file paths they hold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KXSerializer.h"
#include "KXZLibStream.h"
#include "core/RREntityDescription.h"

class TKXCompressionStream;
class TKXFileSystem;
class TKXStream;
class TKXZLibReadStream;
class TRREntity;
class TRREntityIDProcessor;

class TRREntitySerializer : public TKXSerializer {
 public:
  static const TGUID FormatGUID;  // {6E266842-A940-455C-BECB-6DF07E2D3B8C}
  static constexpr int32_t Version = 65536;

  // fileName: the file's virtual or real path; its folder is the base of relative file paths.
  // fileSystem resolves "Game:\" paths; without one, file paths are not rewritten.
  TRREntitySerializer(TKXStream& stream, const std::string& fileName,
                      const TKXFileSystem* fileSystem);
  ~TRREntitySerializer();

  // Header, then a level-9 zlib stream that starts with count.
  void BeginWrite(int32_t count);
  // Rewrites the description's file paths for writing (in place) and writes its record.
  void WriteDescription(TRREntityDescription& description);
  void WriteEntity(const TRREntity& entity);
  // Ends the zlib stream (end marker and checksum).
  void FinishWrite();

  // Header, count and records; file paths rewritten for reading. Afterwards the stream stands at
  // the first byte behind the zlib stream. A damaged block raises ESerializerHeader or
  // EKXException and keeps nothing.
  std::vector<std::unique_ptr<TRREntityDescription>> ReadAll();

  // For a reader that makes each description's entity while the next is read: the header, the
  // block inflated and the IDs of all its records scanned (a damaged block fails here, before
  // any description is handed over), then planned with the record count and those IDs, which
  // must plan the renumbering in ids before it returns, then each top-level description in order
  // to take, numbered and with its file paths rewritten. When planned is called the stream stands
  // behind the block. Fails as ReadAll does.
  using TPlanned = std::function<void(int32_t count, std::vector<int32_t> oldIDs)>;
  using TTake = std::function<void(std::unique_ptr<TRREntityDescription>)>;
  void ReadEach(TRREntityIDProcessor& ids, const TPlanned& planned, const TTake& take);

  // The records of an object block, inflated and walked but not yet read, so that a reader may
  // build each description only when it is first wanted.
  struct TRecords {
    TKXByteBlock Bytes;
    std::vector<TRREntityDescription::TRecordSummary> Records;
  };
  // Header, count and the walk of every record; fails on a damaged block as ReadAll does.
  TRecords ReadRecords();
  // One bare record (no header, no compression) from the stream's position, file paths rewritten
  // for reading.
  std::unique_ptr<TRREntityDescription> ReadRecord();

  // The folder of the file, with a trailing delimiter.
  const std::string& BaseFolder() const { return FBaseFolder; }

  // File paths of filename properties, recursively: for writing "Game:\" + the path below the
  // content folder, else relative to the base folder; for reading the reverse.
  void RewritePathsForWriting(TRREntityDescription& description) const;
  void RewritePathsForReading(TRREntityDescription& description) const;
  // The same for file-name properties gathered by the reader.
  void RewritePathsForReading(const std::vector<TRREntityFilenameProperty*>& files) const;

 private:
  // Each stored path's rewritten bytes, so that it is resolved once.
  using TRewrittenPaths = std::unordered_map<std::string, std::vector<uint8_t>>;
  void RewritePathsForReading(const std::vector<TRREntityFilenameProperty*>& files,
                              TRewrittenPaths& rewritten) const;
  // The object block behind the header, inflated whole; the stream is left behind it.
  TKXByteBlock InflateBlock();
  // The count the inflated block starts with; EReadError when it is too short for one.
  static int32_t RecordCount(const TKXByteBlock& block);

  TKXStream& FStream;
  const TKXFileSystem* FFileSystem;
  std::string FBaseFolder;
  std::unique_ptr<TKXCompressionStream> FCompressor;
};
