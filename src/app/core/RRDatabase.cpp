// Catalog tree and its loader thread.
#include "core/RRDatabase.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>

#include "KXArray.h"
#include "KXCodePage.h"
#include "KXFileSystem.h"
#include "KXSerializer.h"
#include "KXStream.h"
#include "core/RREntityDescription.h"
#include "core/RREntitySerializer.h"

TRRCatalogDescription::TRRCatalogDescription(std::unique_ptr<TRREntityDescription> description)
    : FDescription(std::move(description)) {}

TRRCatalogDescription::TRRCatalogDescription(std::shared_ptr<const TRRCatalogBlock> block,
                                             size_t offset, size_t size)
    : FBlock(std::move(block)), FOffset(offset), FSize(size) {}

TRRCatalogDescription::~TRRCatalogDescription() = default;

TRREntityDescription* TRRCatalogDescription::get() const {
  if (!FBlock) return FDescription.get();
  std::call_once(FBuilt, [this] {
    // The loader walked this record already, so reading it cannot run short.
    TKXMemoryStreamAdapter record(const_cast<uint8_t*>(FBlock->Bytes.data() + FOffset),
                                  static_cast<int64_t>(FSize));
    try {
      FDescription = TRREntitySerializer(record, FBlock->FileName, FBlock->FileSystem).ReadRecord();
    } catch (const std::exception&) {
      FDescription = std::make_unique<TRREntityDescription>(nullptr);
    }
  });
  return FDescription.get();
}

TRRDatabaseNode::TRRDatabaseNode(TRRDatabaseNode* parent,
                                 std::unique_ptr<TRREntityDescription> description,
                                 std::string name)
    : Parent(nullptr), Name(std::move(name)), Description(std::move(description)) {
  if (parent) parent->AddChild(std::unique_ptr<TRRDatabaseNode>(this));
}

TRRDatabaseNode::TRRDatabaseNode(std::shared_ptr<const TRRCatalogBlock> block, size_t offset,
                                 size_t size, std::string name)
    : Parent(nullptr), Name(std::move(name)), Description(std::move(block), offset, size) {}

TRRDatabaseNode::~TRRDatabaseNode() = default;

TRRDatabaseNode* TRRDatabaseNode::AddChild(std::unique_ptr<TRRDatabaseNode> child) {
  if (child->Parent && child->Parent != this) child->Parent->RemoveChild(child.get()).release();
  child->Parent = this;
  FChildren.push_back(std::move(child));
  return FChildren.back().get();
}

std::unique_ptr<TRRDatabaseNode> TRRDatabaseNode::RemoveChild(TRRDatabaseNode* child) {
  const auto it = std::find_if(FChildren.begin(), FChildren.end(),
                               [&](const auto& c) { return c.get() == child; });
  if (it == FChildren.end()) return nullptr;
  std::unique_ptr<TRRDatabaseNode> removed = std::move(*it);
  FChildren.erase(it);
  removed->Parent = nullptr;
  return removed;
}

TRRDatabaseNode* TRRDatabaseNode::FindChild(std::string_view name) const {
  for (const auto& child : FChildren)
    if (child->Name == name) return child.get();
  return nullptr;
}

TRRDatabaseNode* TRRDatabaseNode::FindDescendant(std::string_view name) const {
  for (const auto& child : FChildren) {
    if (child->Name == name) return child.get();
    if (TRRDatabaseNode* found = child->FindDescendant(name)) return found;
  }
  return nullptr;
}

void TRRDatabaseNode::Sort() {
  if (FChildren.empty()) return;
  using TSlot = std::unique_ptr<TRRDatabaseNode>;
  const auto isFolder = [](const TSlot& child) { return !child->IsEntry(); };
  if (FChildren.size() <= 513) {
    // Up to 513 children the engine's sort is a straight insertion, which keeps the load order
    // among folders and among entries: a stable partition, and nothing to move when the folders
    // already come first, as in most folders.
    if (!std::is_partitioned(FChildren.begin(), FChildren.end(), isFolder))
      std::stable_partition(FChildren.begin(), FChildren.end(), isFolder);
  } else {
    // Beyond that the engine's sort partitions first and does not keep the order; do as it does.
    TKXArray<TSlot> order(ChildCount());
    for (TSlot& child : FChildren) order.Add(&child);
    order.Sort([](const TSlot* a, const TSlot* b) {
      return static_cast<int>((*a)->IsEntry()) - static_cast<int>((*b)->IsEntry());
    });
    std::vector<TSlot> sorted;
    sorted.reserve(FChildren.size());
    for (TSlot* slot : order) sorted.push_back(std::move(*slot));
    FChildren = std::move(sorted);
  }
  for (const auto& child : FChildren) child->Sort();
}

// --- database

const std::vector<std::string>& TRRDatabase::CatalogFiles() {
  static const std::vector<std::string> files = {
      "Game:\\Datenbank\\Gleise.trd",     "Game:\\Datenbank\\Bahn.trd",
      "Game:\\Datenbank\\Gebaeude.trd",   "Game:\\Datenbank\\Strasse.trd",
      "Game:\\Datenbank\\Landschaft.trd", "Game:\\Datenbank\\Sonstiges.trd"};
  return files;
}

namespace {

// Checks of a hand-over before the loader sleeps on it: about a tenth of a millisecond.
constexpr int SpinChecks = 4000;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

// Files the records of one catalog file under their paths, in file order.
class TRRDatabase::TFiler {
 public:
  TFiler(TRRDatabase& database, std::shared_ptr<const TRRCatalogBlock> block)
      : FDatabase(database), FBlock(std::move(block)), FFolder(database.FRoot.get()) {}

  // The records' bytes moved: the stored path levels no longer point into them.
  void Moved() {
    FLevels.clear();
    FLastPathValid = false;
  }

  void File(const TRREntityDescription::TRecordSummary& record) {
    if (record.Rewritten) {
      TRRDatabaseNode whole(FBlock, record.Offset, record.Size, {});
      FDatabase.AddEntry(whole.Description->Clone());
      return;
    }
    if (record.Disabled == 1) return;
    if (!FLastPathValid || FLastPath != record.Path)
      FFolder = FolderDepth(record.Path) > MaxFolderDepth ? nullptr : Walk(record.Path);
    FLastPath = record.Path;
    FLastPathValid = true;
    if (!FFolder) return;
    FFolder->AddChild(std::make_unique<TRRDatabaseNode>(FBlock, record.Offset, record.Size,
                                                        Cp1252ToUtf8(record.Name)));
  }

 private:
  // Entries come in runs of one folder, and neighbouring folders share most of their path: the
  // levels of the last stored path and the folders they led to save the walk down to where the
  // paths part. A path leads to the same folder all through loading, as children are only
  // appended; stored levels convert alone as backslashes stay themselves in UTF-8.
  TRRDatabaseNode* Walk(std::string_view path) {
    size_t depth = 0, start = 0;
    TRRDatabaseNode* folder = FDatabase.FRoot.get();
    while (start <= path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string_view::npos) end = path.size();
      if (end > start) {
        const std::string_view level = path.substr(start, end - start);
        if (depth < FLevels.size() && FLevels[depth].first == level) {
          folder = FLevels[depth].second;
        } else {
          FLevels.resize(depth);
          const std::string name = Cp1252ToUtf8(level);
          TRRDatabaseNode* next = folder->FindChild(name);
          folder =
              next ? next
                   : folder->AddChild(std::make_unique<TRRDatabaseNode>(nullptr, nullptr, name));
          FLevels.emplace_back(level, folder);
        }
        ++depth;
      }
      start = end + 1;
    }
    FLevels.resize(depth);
    return folder;
  }

  TRRDatabase& FDatabase;
  std::shared_ptr<const TRRCatalogBlock> FBlock;
  std::vector<std::pair<std::string_view, TRRDatabaseNode*>> FLevels;
  // The empty path is the root's, where filing starts.
  std::string_view FLastPath;
  bool FLastPathValid = true;
  TRRDatabaseNode* FFolder;
};

// The catalog files are inflated on a thread of their own while the loader files the records
// inflated so far: walking and filing cost about as much as the inflating, so side by side the
// catalog is in about the time of inflating it.
struct TRRDatabase::TPipeline {
  struct TFile {
    std::shared_ptr<TRRCatalogBlock> Block;  // set before anything is handed over
    std::atomic<size_t> Filled{0};           // bytes of the block that are final
    std::atomic<bool> Ended{false};          // the whole file, or an error, or a stop
    std::exception_ptr Error;
  };
  // Bytes inflated between hand-overs: a few hand-overs per file, each well worth the wake-up.
  static constexpr size_t StepBytes = 64 * 1024;

  explicit TPipeline(size_t files) : Files(files) {}

  // Hands the bytes inflated so far over to the loader.
  void Publish(TFile& file, size_t filled, bool ended) {
    {
      std::lock_guard<std::mutex> lock(ProgressMutex);
      file.Filled.store(filled, std::memory_order_release);
      if (ended) file.Ended.store(true, std::memory_order_release);
    }
    Progress.notify_one();
  }

  std::vector<TFile> Files;
  std::mutex ProgressMutex;
  std::condition_variable Progress;
  // Held by the loader while it reads a block, and by the inflater while it moves one.
  std::mutex MoveMutex;
  std::thread Inflater;
};

TRRDatabase::TRRDatabase(TKXFileSystem& fileSystem, bool startLoader)
    : FFileSystem(fileSystem),
      FRoot(std::make_unique<TRRDatabaseNode>(nullptr, nullptr, "Katalog")) {
  if (!startLoader) return;
  FFinished = false;
  FPipeline = std::make_unique<TPipeline>(CatalogFiles().size());
  FPipeline->Inflater = std::thread([this] { InflaterBody(); });
  try {
    FLoader = std::thread([this] { LoaderBody(); });
  } catch (...) {
    FTerminate = true;
    FPipeline->Inflater.join();
    throw;
  }
}

TRRDatabase::~TRRDatabase() {
  FTerminate = true;
  if (FPipeline) {
    { std::lock_guard<std::mutex> lock(FPipeline->ProgressMutex); }
    FPipeline->Progress.notify_all();
  }
  if (FLoader.joinable()) FLoader.join();
}

bool TRRDatabase::IsLoaded() {
  if (!FFinished) return false;
  if (FLoader.joinable()) FLoader.join();
  return true;
}

void TRRDatabase::WaitUntilLoaded() {
  if (FLoader.joinable()) FLoader.join();
}

void TRRDatabase::InflaterBody() {
  const std::vector<std::string>& files = CatalogFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    TPipeline::TFile& file = FPipeline->Files[i];
    try {
      const std::unique_ptr<TKXMemoryStream> data = FFileSystem.LoadFile(files[i]);
      TKXSerializer(TRREntitySerializer::FormatGUID, TRREntitySerializer::Version)
          .ReadHeader(*data);
      auto block = std::make_shared<TRRCatalogBlock>();
      block->FileName = files[i];
      block->FileSystem = &FFileSystem;
      file.Block = block;
      try {
        const uint8_t* const packed = data->Memory() + data->Position();
        const auto packedSize =
            static_cast<size_t>(std::max<int64_t>(data->Size() - data->Position(), 0));
        // Object blocks inflate to about fifteen times their size; the block grows past that.
        TKXBlockInflater inflater(block->Bytes, packed, packedSize,
                                  std::min<size_t>(packedSize * 16, size_t{1} << 26));
        for (bool ended = false; !ended;) {
          if (FTerminate) {
            FPipeline->Publish(file, inflater.Filled(), true);
            return;
          }
          if (inflater.Room() == 0) {
            std::lock_guard<std::mutex> lock(FPipeline->MoveMutex);
            inflater.Grow();
          }
          ended = inflater.Step(TPipeline::StepBytes);
          if (ended) {
            std::lock_guard<std::mutex> lock(FPipeline->MoveMutex);
            inflater.Trim();
          }
          FPipeline->Publish(file, inflater.Filled(), ended);
        }
      } catch (const EStreamError& error) {
        throw EKXException(std::string("Objektdaten unvollständig oder beschädigt (") +
                           error.what() + ")");
      }
    } catch (...) {
      // Loading ends at the first file that fails; the loader reports it.
      file.Error = std::current_exception();
      FPipeline->Publish(file, file.Filled.load(), true);
      return;
    }
  }
}

bool TRRDatabase::FileInflated(size_t index) {
  TPipeline& pipeline = *FPipeline;
  TPipeline::TFile& file = pipeline.Files[index];
  std::unique_ptr<TFiler> filer;
  const uint8_t* base = nullptr;
  size_t seen = 0, offset = 0;
  int32_t count = -1, next = 0;
  for (;;) {
    const auto ready = [&] {
      return FTerminate || file.Ended.load(std::memory_order_acquire) ||
             file.Filled.load(std::memory_order_acquire) > seen;
    };
    // The next hand-over is mostly a few microseconds away, far less than waking a sleeping
    // thread takes: wait briefly on the spot before sleeping.
    for (int spin = 0; spin < SpinChecks && !ready(); ++spin) Pause();
    if (!ready()) {
      std::unique_lock<std::mutex> lock(pipeline.ProgressMutex);
      pipeline.Progress.wait(lock, ready);
    }
    if (FTerminate) return false;
    // Ended first: once it holds, the filled count read after it is the last.
    const bool ended = file.Ended.load(std::memory_order_acquire);
    const size_t filled = file.Filled.load(std::memory_order_acquire);
    if (file.Error) std::rethrow_exception(file.Error);
    seen = filled;
    std::lock_guard<std::mutex> lock(pipeline.MoveMutex);
    if (!filer) filer = std::make_unique<TFiler>(*this, file.Block);
    const uint8_t* const bytes = file.Block->Bytes.data();
    if (base && bytes != base) filer->Moved();
    base = bytes;
    try {
      if (count < 0) {
        if (filled < sizeof count) {
          if (ended) throw EReadError("Daten reichen über das Ende hinaus");
          continue;
        }
        std::memcpy(&count, bytes, sizeof count);
        offset = sizeof count;
      }
      for (; next < count; ++next) {
        TRREntityDescription::TRecordSummary record;
        try {
          record = TRREntityDescription::ScanRecord(bytes + offset, filled - offset);
        } catch (const EReadError&) {
          // A record that runs past the bytes inflated so far is walked again with more.
          if (ended) throw;
          break;
        }
        record.Offset = offset;
        offset += record.Size;
        filer->File(record);
      }
    } catch (const EStreamError& error) {
      throw EKXException(std::string("Objektdaten unvollständig oder beschädigt (") + error.what() +
                         ")");
    }
    // Done only at the end of the stream: the checksum comes last.
    if (ended) return true;
  }
}

void TRRDatabase::LoaderBody() {
  try {
    size_t loaded = 0;
    for (size_t i = 0; i < FPipeline->Files.size(); ++i) {
      if (FTerminate || !FileInflated(i)) break;
      ++loaded;
    }
    if (loaded == CatalogFiles().size()) FRoot->Sort();
  } catch (const std::exception& error) {
    // A missing or damaged file ends loading quietly; what was filed stays.
    FLoadError = error.what();
  } catch (...) {
    FLoadError = "Unbekannter Fehler";
  }
  // The inflater has ended every file it started, or stops within a step once told to.
  FTerminate = FTerminate || !FLoadError.empty();
  FPipeline->Inflater.join();
  FFinished = true;
}

void TRRDatabase::LoadFile(const std::string& virtualPath) {
  std::unique_ptr<TKXMemoryStream> data = FFileSystem.LoadFile(virtualPath);
  TRREntitySerializer::TRecords records =
      TRREntitySerializer(*data, virtualPath, &FFileSystem).ReadRecords();
  auto block = std::make_shared<TRRCatalogBlock>();
  block->Bytes = std::move(records.Bytes);
  block->FileName = virtualPath;
  block->FileSystem = &FFileSystem;
  TFiler filer(*this, block);
  for (const TRREntityDescription::TRecordSummary& record : records.Records) filer.File(record);
}

void TRRDatabase::AddEntry(std::unique_ptr<TRREntityDescription> description) {
  if (const auto* disabled = description->Find<TRREntityBooleanProperty>("Disabled"))
    if (disabled->RawValue() == 1) return;
  std::string path;
  if (const auto* p = description->Find<TRREntityStringProperty>("Path")) path = p->Value();
  if (FolderDepth(path) > MaxFolderDepth) return;
  std::string name;
  if (const auto* n = description->Find<TRREntityStringProperty>("Name")) name = n->Value();
  Folder(path)->AddChild(
      std::make_unique<TRRDatabaseNode>(nullptr, std::move(description), std::move(name)));
}

size_t TRRDatabase::FolderDepth(std::string_view path) {
  size_t depth = 0;
  bool inLevel = false;
  for (const char c : path) {
    if (c == '\\') {
      inLevel = false;
    } else if (!inLevel) {
      inLevel = true;
      ++depth;
    }
  }
  return depth;
}

TRRDatabaseNode* TRRDatabase::Folder(const std::string& path) {
  TRRDatabaseNode* node = FRoot.get();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::string_view level(path.data() + start, end - start);
      TRRDatabaseNode* next = node->FindChild(level);
      node = next ? next
                  : node->AddChild(
                        std::make_unique<TRRDatabaseNode>(nullptr, nullptr, std::string(level)));
    }
    start = end + 1;
  }
  return node;
}

TRRDatabaseNode* TRRDatabase::TrackCatalog() const {
  TRRDatabaseNode* rail = FRoot->FindChild("Bahn");
  return rail ? rail->FindChild("Gleise") : nullptr;
}
