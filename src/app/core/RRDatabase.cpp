// Catalog tree and its loader thread.
#include "core/RRDatabase.h"

#include <algorithm>

#include "KXArray.h"
#include "KXCodePage.h"
#include "KXFileSystem.h"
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

TRRDatabase::TRRDatabase(TKXFileSystem& fileSystem, bool startLoader)
    : FFileSystem(fileSystem),
      FRoot(std::make_unique<TRRDatabaseNode>(nullptr, nullptr, "Katalog")) {
  if (!startLoader) return;
  FFinished = false;
  FLoader = std::thread([this] { LoaderBody(); });
}

TRRDatabase::~TRRDatabase() {
  FTerminate = true;
  if (FLoader.joinable()) FLoader.join();
}

// The tree is ready once the loader says so; its thread ends by itself and is joined when the
// catalog goes, so that nobody waits for a thread's teardown to use the catalog.
bool TRRDatabase::IsLoaded() {
  return FFinished.load(std::memory_order_acquire);
}

void TRRDatabase::WaitUntilLoaded() {
  FFinished.wait(false, std::memory_order_acquire);
}

void TRRDatabase::LoaderBody() {
  try {
    size_t loaded = 0;
    for (const std::string& file : CatalogFiles()) {
      if (FTerminate) break;
      LoadFile(file);
      ++loaded;
    }
    if (loaded == CatalogFiles().size()) FRoot->Sort();
  } catch (const std::exception& error) {
    // A missing or damaged file ends loading quietly; what was filed stays.
    FLoadError = error.what();
  } catch (...) {
    FLoadError = "Unbekannter Fehler";
  }
  FFinished.store(true, std::memory_order_release);
  FFinished.notify_all();
}

void TRRDatabase::LoadFile(const std::string& virtualPath) {
  std::unique_ptr<TKXMemoryStream> data = FFileSystem.LoadFile(virtualPath);
  TRREntitySerializer::TRecords records =
      TRREntitySerializer(*data, virtualPath, &FFileSystem).ReadRecords();
  auto block = std::make_shared<TRRCatalogBlock>();
  block->Bytes = std::move(records.Bytes);
  block->FileName = virtualPath;
  block->FileSystem = &FFileSystem;
  // Entries come in runs of one folder, and neighbouring folders share most of their path: the
  // levels of the last stored path and the folders they led to save the walk down to where the
  // paths part. A path leads to the same folder all through loading, as children are only
  // appended; stored levels convert alone as backslashes stay themselves in UTF-8.
  std::vector<std::pair<std::string_view, TRRDatabaseNode*>> levels;
  const auto walk = [&](std::string_view path) {
    size_t depth = 0, start = 0;
    TRRDatabaseNode* folder = FRoot.get();
    while (start <= path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string_view::npos) end = path.size();
      if (end > start) {
        const std::string_view level = path.substr(start, end - start);
        if (depth < levels.size() && levels[depth].first == level) {
          folder = levels[depth].second;
        } else {
          levels.resize(depth);
          const std::string name = Cp1252ToUtf8(level);
          TRRDatabaseNode* next = folder->FindChild(name);
          folder =
              next ? next
                   : folder->AddChild(std::make_unique<TRRDatabaseNode>(nullptr, nullptr, name));
          levels.emplace_back(level, folder);
        }
        ++depth;
      }
      start = end + 1;
    }
    levels.resize(depth);
    return folder;
  };
  std::string_view lastPath;  // the empty path: the root
  TRRDatabaseNode* folder = FRoot.get();
  for (const TRREntityDescription::TRecordSummary& record : records.Records) {
    if (record.Rewritten) {
      TRRDatabaseNode whole(block, record.Offset, record.Size, {});
      AddEntry(whole.Description->Clone());
      continue;
    }
    if (record.Disabled == 1) continue;
    if (lastPath != record.Path)
      folder = FolderDepth(record.Path) > MaxFolderDepth ? nullptr : walk(record.Path);
    lastPath = record.Path;
    if (!folder) continue;
    folder->AddChild(std::make_unique<TRRDatabaseNode>(block, record.Offset, record.Size,
                                                       Cp1252ToUtf8(record.Name)));
  }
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
