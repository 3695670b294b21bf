// Object block reading and writing.
#include "core/RREntitySerializer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "KXFileSystem.h"
#include "KXHashString.h"
#include "KXStream.h"
#include "KXZLibStream.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntityIDProcessor.h"

// Turns entity descriptions into compressed object blocks and back. A block is written by
// BeginWrite, then one write call per announced record, then FinishWrite; the compressor exists
// only between the first and the last of these. The block readers check the header, inflate the
// rest in memory and walk the records by a running offset, because a record's start is known only
// from the size of those before it. File paths are held relative to the content folder or to
// FBaseFolder in the block, and are rewritten on the way in and out when a file system was given.
const TGUID TRREntitySerializer::FormatGUID = ParseGUID("{6E266842-A940-455C-BECB-6DF07E2D3B8C}");

namespace {

// The first backslash must follow a colon with at least one character before it, so "Game:\a" and
// "C:\a" have a device, while ":\a" and "/home/a" have none.
bool HasDevice(const std::string& path) {
  const size_t slash = path.find('\\');
  return slash != std::string::npos && slash >= 2 && path[slash - 1] == ':';
}

// Empty segments are dropped: "/a//b/" gives "a" and "b", so a trailing slash on a folder adds no
// level.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// The path of target seen from the folder base (both absolute and canonical), with ".." levels
// where needed and backslashes between levels, as the files store it.
std::string RelativePath(const std::string& base, const std::string& target) {
  const std::vector<std::string> from = Segments(base);
  const std::vector<std::string> to = Segments(target);
  // From base "/p/layouts/a" to "/p/tex/w.png" only "p" is common: two levels are left in from,
  // and the result is "..\..\tex\w.png".
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string result;
  for (size_t i = common; i < from.size(); ++i) result += "..\\";
  for (size_t i = common; i < to.size(); ++i) {
    result += to[i];
    if (i + 1 < to.size()) result += '\\';
  }
  return result;
}

template <class TVisit>
void ForEachFilename(TRREntityDescription& description, const TVisit& visit) {
  // By the mark the kind sets: a cast, or even a type comparison (which compares names), per
  // property is costly on large layouts.
  for (int32_t i = 0; i < description.PropertyCount(); ++i)
    if (TRREntityProperty* property = description.Property(i); property->IsFilenameKind())
      visit(*static_cast<TRREntityFilenameProperty*>(property));
  for (int32_t i = 0; i < description.ChildCount(); ++i)
    ForEachFilename(*description.Child(i), visit);
}

}  // namespace

TRREntitySerializer::TRREntitySerializer(TKXStream& stream, const std::string& fileName,
                                         const TKXFileSystem* fileSystem)
    : TKXSerializer(FormatGUID, Version), FStream(stream), FFileSystem(fileSystem) {
  // Behind a device only the backslash separates levels. The delimiter stays in FBaseFolder, since
  // reading appends the stored path directly to it; a bare file name leaves it empty.
  const size_t slash = fileName.find_last_of(HasDevice(fileName) ? "\\" : "/\\");
  FBaseFolder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

TRREntitySerializer::~TRREntitySerializer() = default;

// The header stays uncompressed; count is the first value inside the compressed data, where
// RecordCount looks for it. Nothing compares it with the records that follow, so the caller must
// write exactly count of them.
void TRREntitySerializer::BeginWrite(int32_t count) {
  WriteHeader(FStream);
  FCompressor = std::make_unique<TKXCompressionStream>(FStream, 9);
  FCompressor->WriteValue(count);
}

// Needs a preceding BeginWrite, as FCompressor is null otherwise. The caller's description keeps
// the stored form of its paths afterwards.
void TRREntitySerializer::WriteDescription(TRREntityDescription& description) {
  RewritePathsForWriting(description);
  description.WriteTo(*FCompressor);
}

void TRREntitySerializer::WriteEntity(const TRREntity& entity) {
  std::unique_ptr<TRREntityDescription> description = entity.CreateDescription();
  WriteDescription(*description);
}

// Without an open block, or when called a second time, this does nothing.
void TRREntitySerializer::FinishWrite() {
  if (!FCompressor) return;
  FCompressor->Finish();
  FCompressor.reset();
}

TKXByteBlock TRREntitySerializer::InflateBlock() {
  // The block is inflated whole, straight from the file's bytes, and its records are read in
  // memory: taking them field by field from a decompressing stream costs more than the inflate.
  const int64_t start = FStream.Position();
  // A position behind the end counts as zero bytes; a negative size would become a huge one in the
  // casts to size_t.
  const int64_t packedSize = std::max<int64_t>(FStream.Size() - start, 0);
  std::vector<uint8_t> copy;
  const uint8_t* packed = nullptr;
  // A memory stream's bytes are used in place, which saves the copy.
  if (auto* memory = dynamic_cast<TKXMemoryStream*>(&FStream)) {
    packed = memory->Memory() + start;
  } else {
    copy.resize(static_cast<size_t>(packedSize));
    FStream.ReadBuffer(copy.data(), packedSize);
    packed = copy.data();
  }
  // Object blocks inflate to about fifteen times their size; the block grows past that.
  size_t consumed = 0;
  // The size hint is capped at 64 MiB, reached from 4 MiB of packed data on; 100,000 packed bytes
  // give a hint of 1,600,000.
  TKXByteBlock block =
      InflateWhole(packed, static_cast<size_t>(packedSize),
                   static_cast<size_t>(std::min<int64_t>(packedSize * 16, 1 << 26)), consumed);
  // The packed range runs to the end of the stream and may include data behind the block. Only
  // consumed tells where the block ended: from start 20 with 500 bytes consumed, the stream goes
  // to 520.
  FStream.Seek(start + static_cast<int64_t>(consumed), TKXSeekOrigin::Begin);
  return block;
}

// A negative count is returned as it stands; the callers' loops then run zero times.
int32_t TRREntitySerializer::RecordCount(const TKXByteBlock& block) {
  if (block.size() < sizeof(int32_t)) throw EReadError("Unerwartetes Ende der Daten");
  int32_t count = 0;
  std::memcpy(&count, block.data(), sizeof count);
  return count;
}

std::vector<std::unique_ptr<TRREntityDescription>> TRREntitySerializer::ReadAll() {
  ReadHeader(FStream);
  std::vector<std::unique_ptr<TRREntityDescription>> list;
  try {
    const TKXByteBlock block = InflateBlock();
    const uint8_t* const bytes = block.data();
    const size_t size = block.size();
    const int32_t count = RecordCount(block);
    size_t offset = sizeof count;
    // The count comes from the file, so it reserves at most 65,536 slots; a larger count still
    // reads on while the list grows.
    list.reserve(static_cast<size_t>(std::clamp(count, 0, 1 << 16)));
    // The reader hands over the file-name properties as it makes them: the paths are rewritten
    // without a walk over every property.
    std::vector<TRREntityFilenameProperty*> filenames;
    for (int32_t i = 0; i < count; ++i)
      list.push_back(TRREntityDescription::ReadFrom(bytes, size, offset, filenames));
    // The gathered pointers are still valid here, because list owns the descriptions and growing
    // it moves only the unique_ptrs.
    RewritePathsForReading(filenames);
  } catch (const EStreamError& error) {
    throw EKXException(std::string("Objektdaten unvollständig oder beschädigt (") + error.what() +
                       ")");
  }
  return list;
}

void TRREntitySerializer::ReadEach(TRREntityIDProcessor& ids, const TPlanned& plan,
                                   const TTake& take) {
  ReadHeader(FStream);
  try {
    const TKXByteBlock block = InflateBlock();
    const uint8_t* const bytes = block.data();
    const size_t size = block.size();
    const int32_t count = RecordCount(block);
    // The walk fails where reading the records would, before the first is handed over.
    std::vector<int32_t> oldIDs;
    oldIDs.reserve(static_cast<size_t>(std::clamp(count, 0, 1 << 16)));
    size_t offset = sizeof count;
    for (int32_t i = 0; i < count; ++i)
      offset += TRREntityDescription::ScanRecordIDs(bytes + offset, size - offset, oldIDs);
    // Must come before the loop below, whose Number call relies on the renumbering planned here.
    plan(std::max(count, 0), std::move(oldIDs));
    // The second pass starts again at the first record, behind the four bytes of the count.
    offset = sizeof count;
    std::vector<TRREntityFilenameProperty*> filenames;
    TRewrittenPaths rewritten;
    for (int32_t i = 0; i < count; ++i) {
      // The previous pointers belong to a description already given to take, which may have
      // destroyed it. The rewritten paths are copies and serve the whole block.
      filenames.clear();
      std::unique_ptr<TRREntityDescription> description =
          TRREntityDescription::ReadFrom(bytes, size, offset, filenames);
      ids.Number(*description);
      RewritePathsForReading(filenames, rewritten);
      take(std::move(description));
    }
  } catch (const EStreamError& error) {
    throw EKXException(std::string("Objektdaten unvollständig oder beschädigt (") + error.what() +
                       ")");
  }
}

// Paths stay as stored here; whoever builds a description from a record has to rewrite them.
TRREntitySerializer::TRecords TRREntitySerializer::ReadRecords() {
  ReadHeader(FStream);
  TRecords result;
  try {
    result.Bytes = InflateBlock();
    const uint8_t* const bytes = result.Bytes.data();
    const size_t size = result.Bytes.size();
    if (size < sizeof(int32_t)) throw EReadError("Daten reichen über das Ende hinaus");
    int32_t count = 0;
    std::memcpy(&count, bytes, sizeof count);
    size_t offset = sizeof count;
    result.Records.reserve(static_cast<size_t>(std::clamp(count, 0, 1 << 16)));
    for (int32_t i = 0; i < count; ++i) {
      TRREntityDescription::TRecordSummary record =
          TRREntityDescription::ScanRecord(bytes + offset, size - offset);
      // ScanRecord sees only the bytes from its record on, so the position in the whole block is
      // set here: a first record at 4 with size 120 puts the next at 124.
      record.Offset = offset;
      offset += record.Size;
      result.Records.push_back(record);
    }
  } catch (const EStreamError& error) {
    throw EKXException(std::string("Objektdaten unvollständig oder beschädigt (") + error.what() +
                       ")");
  }
  return result;
}

// Stream errors leave here as they are, without the conversion to EKXException that the block
// readers make.
std::unique_ptr<TRREntityDescription> TRREntitySerializer::ReadRecord() {
  std::unique_ptr<TRREntityDescription> description = TRREntityDescription::ReadFrom(FStream);
  RewritePathsForReading(*description);
  return description;
}

void TRREntitySerializer::RewritePathsForWriting(TRREntityDescription& description) const {
  if (!FFileSystem) return;
  const std::string game = FFileSystem->GetDevice("Game");
  // Canonical like the targets, since RelativePath compares segments as plain text.
  const std::string base =
      CanonicalizePath(FBaseFolder.empty() ? std::filesystem::current_path().string()
                                           : FFileSystem->ResolvePath(FBaseFolder));
  ForEachFilename(description, [&](TRREntityFilenameProperty& file) {
    const std::string value = file.Value();
    if (value.empty()) return;
    const std::string real = CanonicalizePath(FFileSystem->ResolvePath(value));
    if (real.empty() || real.front() != '/') {
      // Already relative: stored as it is, with the stored separators.
      std::string relative = value;
      std::replace(relative.begin(), relative.end(), '/', '\\');
      file.SetValue(relative);
      return;
    }
    // Case is ignored only for the comparison; the rest keeps its spelling. With game
    // "/data/content/", "/Data/Content/Tex/w.dds" becomes "Game:\Tex\w.dds".
    if (!game.empty() && AsciiLowerCase(real).starts_with(AsciiLowerCase(game))) {
      std::string inside = real.substr(game.size());
      std::replace(inside.begin(), inside.end(), '/', '\\');
      file.SetValue("Game:\\" + inside);
    } else {
      file.SetValue(RelativePath(base, real));
    }
  });
}

void TRREntitySerializer::RewritePathsForReading(TRREntityDescription& description) const {
  std::vector<TRREntityFilenameProperty*> files;
  ForEachFilename(description, [&](TRREntityFilenameProperty& file) { files.push_back(&file); });
  RewritePathsForReading(files);
}

void TRREntitySerializer::RewritePathsForReading(
    const std::vector<TRREntityFilenameProperty*>& files) const {
  TRewrittenPaths rewritten;
  RewritePathsForReading(files, rewritten);
}

void TRREntitySerializer::RewritePathsForReading(
    const std::vector<TRREntityFilenameProperty*>& files, TRewrittenPaths& rewritten) const {
  if (!FFileSystem || files.empty()) return;
  // A base with a device keeps the stored backslashes; otherwise they become slashes to match a
  // real path.
  const bool virtualBase = HasDevice(FBaseFolder);
  // A layout names the same few textures and models again and again: each stored path is
  // resolved once, and its rewritten bytes are copied to the others.
  for (TRREntityFilenameProperty* file : files) {
    // The key is copied before SetValue replaces the property's bytes.
    const std::string stored(reinterpret_cast<const char*>(file->Data()),
                             static_cast<size_t>(file->Size()));
    if (const auto known = rewritten.find(stored); known != rewritten.end()) {
      // Resized before Data is asked for, as the rewritten path usually differs in length from the
      // stored one.
      file->Resize(static_cast<int32_t>(known->second.size()));
      if (!known->second.empty())
        std::memcpy(file->Data(), known->second.data(), known->second.size());
      continue;
    }
    std::string value = file->Value();
    if (!value.empty()) {
      if (AsciiLowerCase(value.substr(0, 6)) == "game:\\") {
        file->SetValue(FFileSystem->ResolvePath(value));
      } else {
        if (!virtualBase) std::replace(value.begin(), value.end(), '\\', '/');
        // Base "/p/layouts/" and stored "..\tex\w.png" give "/p/layouts/../tex/w.png"; the ".." is
        // not folded here.
        file->SetValue(FBaseFolder + value);
      }
    }
    // Data now holds the rewritten bytes, filed under the stored ones. Empty paths are entered
    // too, unchanged.
    rewritten.emplace(stored, std::vector<uint8_t>(file->Data(), file->Data() + file->Size()));
  }
}
