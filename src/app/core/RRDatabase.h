// The catalog: the read-only tree of everything the user can place, loaded from the catalog
// files by a background thread at start-up.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KXZLibStream.h"

class TKXFileSystem;
class TRREntityDescription;

// One catalog file's records, inflated, with what building them needs.
struct TRRCatalogBlock {
  TKXByteBlock Bytes;
  std::string FileName;
  const TKXFileSystem* FileSystem = nullptr;
};

// An entry's description, built from its catalog record when it is first used: most entries are
// never placed, and building all of them at start-up cost several times inflating the files.
// Reads like the owning pointer it replaces; safe to first use from several threads.
class TRRCatalogDescription {
 public:
  TRRCatalogDescription() = default;
  explicit TRRCatalogDescription(std::unique_ptr<TRREntityDescription> description);
  TRRCatalogDescription(std::shared_ptr<const TRRCatalogBlock> block, size_t offset, size_t size);
  ~TRRCatalogDescription();

  explicit operator bool() const { return FBlock || FDescription; }
  TRREntityDescription* get() const;
  TRREntityDescription& operator*() const { return *get(); }
  TRREntityDescription* operator->() const { return get(); }

 private:
  std::shared_ptr<const TRRCatalogBlock> FBlock;
  size_t FOffset = 0, FSize = 0;
  mutable std::once_flag FBuilt;
  mutable std::unique_ptr<TRREntityDescription> FDescription;
};

// A folder (no description) or an entry (owns the description of what it places).
class TRRDatabaseNode {
 public:
  TRRDatabaseNode(TRRDatabaseNode* parent, std::unique_ptr<TRREntityDescription> description,
                  std::string name);
  // An entry whose description is built from its record on first use.
  TRRDatabaseNode(std::shared_ptr<const TRRCatalogBlock> block, size_t offset, size_t size,
                  std::string name);
  ~TRRDatabaseNode();
  TRRDatabaseNode(const TRRDatabaseNode&) = delete;
  TRRDatabaseNode& operator=(const TRRDatabaseNode&) = delete;

  bool IsEntry() const { return static_cast<bool>(Description); }
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  TRRDatabaseNode* Child(int32_t index) const { return FChildren[index].get(); }
  TRRDatabaseNode* AddChild(std::unique_ptr<TRRDatabaseNode> child);
  std::unique_ptr<TRRDatabaseNode> RemoveChild(TRRDatabaseNode* child);
  // The first direct child called exactly name.
  TRRDatabaseNode* FindChild(std::string_view name) const;
  // Depth-first in child order: a child, then its subtree, then the next child.
  TRRDatabaseNode* FindDescendant(std::string_view name) const;
  // Folders before entries, otherwise in load order, at every level.
  void Sort();

  TRRDatabaseNode* Parent;
  std::string Name;
  TRRCatalogDescription Description;

 private:
  std::vector<std::unique_ptr<TRRDatabaseNode>> FChildren;
};

class TRRDatabase {
 public:
  // The catalog files, in load order.
  static const std::vector<std::string>& CatalogFiles();

  // Creates the root "Katalog" and, with startLoader, starts the loader thread at once. The file
  // system is shared with the main thread; it serialises the accesses itself.
  explicit TRRDatabase(TKXFileSystem& fileSystem, bool startLoader = true);
  // Asks a running loader to stop (it checks between files) and waits for it.
  ~TRRDatabase();
  TRRDatabase(const TRRDatabase&) = delete;
  TRRDatabase& operator=(const TRRDatabase&) = delete;

  // True once the loader has finished (for whatever reason); the tree may be read from then on.
  bool IsLoaded();
  // Blocks until the loader has finished, without taking the processor from it.
  void WaitUntilLoaded();
  // Loads one catalog file and files its entries. Errors pass on.
  void LoadFile(const std::string& virtualPath);
  // Files one description under its "Path" (dropped when "Disabled" holds exactly 1, or when
  // the path is deeper than MaxFolderDepth).
  void AddEntry(std::unique_ptr<TRREntityDescription> description);
  // No catalog nests its folders this deep; a damaged file's deeper path would build a tree that
  // sorting, searching and freeing walk recursively until the stack runs out.
  static constexpr size_t MaxFolderDepth = 64;
  // The folders a "Path" value names (empty levels do not count).
  static size_t FolderDepth(std::string_view path);
  // The folder for a "Path" value, made where missing.
  TRRDatabaseNode* Folder(const std::string& path);
  // The folder "Gleise" below the top-level folder "Bahn", or null.
  TRRDatabaseNode* TrackCatalog() const;

  TRRDatabaseNode& Root() const { return *FRoot; }
  // The error that ended loading early, empty when every file loaded.
  const std::string& LoadError() const { return FLoadError; }

 private:
  void LoaderBody();

  TKXFileSystem& FFileSystem;
  std::unique_ptr<TRRDatabaseNode> FRoot;
  std::thread FLoader;
  std::atomic<bool> FFinished{true};
  std::atomic<bool> FTerminate{false};
  std::string FLoadError;
};
