// Catalog tree and its loader thread.
#include "core/RRDatabase.h"

#include <algorithm>

#include "KXArray.h"
#include "KXFileSystem.h"
#include "core/RREntityDescription.h"
#include "core/RREntitySerializer.h"

TRRDatabaseNode::TRRDatabaseNode(TRRDatabaseNode* parent,
                                 std::unique_ptr<TRREntityDescription> description,
                                 std::string name)
    : Parent(nullptr), Name(std::move(name)), Description(std::move(description)) {
  if (parent) parent->AddChild(std::unique_ptr<TRRDatabaseNode>(this));
}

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
  // The engine's sort: up to 513 children it is a straight insertion, which keeps the load
  // order among folders and among entries.
  using TSlot = std::unique_ptr<TRRDatabaseNode>;
  TKXArray<TSlot> order(ChildCount());
  for (TSlot& child : FChildren) order.Add(&child);
  order.Sort([](const TSlot* a, const TSlot* b) {
    return static_cast<int>((*a)->IsEntry()) - static_cast<int>((*b)->IsEntry());
  });
  std::vector<TSlot> sorted;
  sorted.reserve(FChildren.size());
  for (TSlot* slot : order) sorted.push_back(std::move(*slot));
  FChildren = std::move(sorted);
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

bool TRRDatabase::IsLoaded() {
  if (!FFinished) return false;
  if (FLoader.joinable()) FLoader.join();
  return true;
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
  FFinished = true;
}

void TRRDatabase::LoadFile(const std::string& virtualPath) {
  std::unique_ptr<TKXMemoryStream> data = FFileSystem.LoadFile(virtualPath);
  TRREntitySerializer reader(*data, virtualPath, &FFileSystem);
  for (auto& description : reader.ReadAll()) AddEntry(std::move(description));
}

void TRRDatabase::AddEntry(std::unique_ptr<TRREntityDescription> description) {
  if (const auto* disabled = description->Find<TRREntityBooleanProperty>("Disabled"))
    if (disabled->RawValue() == 1) return;
  std::string path;
  if (const auto* p = description->Find<TRREntityStringProperty>("Path")) path = p->Value();
  TRRDatabaseNode* node = FRoot.get();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::string level = path.substr(start, end - start);
      TRRDatabaseNode* next = node->FindChild(level);
      node =
          next ? next : node->AddChild(std::make_unique<TRRDatabaseNode>(nullptr, nullptr, level));
    }
    start = end + 1;
  }
  std::string name;
  if (const auto* n = description->Find<TRREntityStringProperty>("Name")) name = n->Value();
  node->AddChild(
      std::make_unique<TRRDatabaseNode>(nullptr, std::move(description), std::move(name)));
}

TRRDatabaseNode* TRRDatabase::TrackCatalog() const {
  TRRDatabaseNode* rail = FRoot->FindChild("Bahn");
  return rail ? rail->FindChild("Gleise") : nullptr;
}
