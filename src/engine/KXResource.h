// Resources: reference-counted loadable objects (meshes, materials, effects, textures, sounds,
// videos, animations), made by factories that cache them by name hash with weak references.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KXHashString.h"
#include "KXTypes.h"

class TKXFileSystem;
class TKXMemoryStream;
class TKXResourceFactory;
class TKXResourceManager;
class TKXStream;
struct TKXModelTemplate;

// Gives the data stream of a resource that is not loaded from its name (effects only).
class IKXDataLoader {
 public:
  virtual ~IKXDataLoader() = default;
  virtual std::unique_ptr<TKXStream> GetStream() = 0;
  // The file the data comes from, so relative references inside it resolve; empty when the
  // data has no file of its own.
  virtual std::string SourceName() const { return {}; }
};

enum TKXLoadState : uint8_t { lsNotLoaded = 0, lsLoading = 1, lsLoaded = 2 };

class IKXResource {
 public:
  virtual ~IKXResource() = default;
  virtual const TKXHashString& GetName() const = 0;
  virtual bool IsManual() const = 0;
  virtual TKXLoadState GetLoadState() const = 0;
  virtual std::shared_ptr<IKXDataLoader> GetLoader() const = 0;
  virtual void SetLoader(std::shared_ptr<IKXDataLoader> loader) = 0;
  // Only from "not loaded": a load that raises leaves the state "loading", so later calls do
  // nothing.
  virtual void Load() = 0;
  // Writes the resource to its own virtual path.
  virtual void Save() = 0;
  virtual void SaveToFile(const std::string& realPath) = 0;
  virtual void SaveToStream(TKXStream& stream) = 0;
  virtual bool IsLoaded() const = 0;
  virtual bool IsNotLoaded() const = 0;
  // Compares the hashes only.
  virtual bool HasName(const TKXHashString& name) const = 0;
};

class TKXResource : public virtual IKXResource {
 public:
  TKXResource(TKXResourceFactory* factory, const TKXHashString& name, bool manual);
  ~TKXResource() override;

  const TKXHashString& GetName() const override { return FName; }
  bool IsManual() const override { return FManual; }
  TKXLoadState GetLoadState() const override { return FLoadState; }
  std::shared_ptr<IKXDataLoader> GetLoader() const override { return FLoader; }
  void SetLoader(std::shared_ptr<IKXDataLoader> loader) override { FLoader = std::move(loader); }
  void Load() override;
  void Save() override;
  void SaveToFile(const std::string& realPath) override;
  void SaveToStream(TKXStream&) override {}
  bool IsLoaded() const override { return FLoadState == lsLoaded; }
  bool IsNotLoaded() const override { return FLoadState == lsNotLoaded; }
  bool HasName(const TKXHashString& name) const override { return name.Hash() == FName.Hash(); }

  TKXResourceFactory* Factory() const { return FFactory; }
  // The engine's file system, through the factory's manager (null for a resource made without).
  TKXFileSystem* FileSystem() const;

 protected:
  // The class's load step.
  virtual void LoadData() {}

 private:
  TKXResourceFactory* FFactory;
  TKXHashString FName;
  bool FManual;
  TKXLoadState FLoadState = lsNotLoaded;
  std::shared_ptr<IKXDataLoader> FLoader;
};

// One factory per resource type. Its cache holds weak references: a resource nobody holds any
// more is freed and leaves its slot to the next new resource.
class TKXResourceFactory {
 public:
  explicit TKXResourceFactory(TKXResourceManager* manager);
  virtual ~TKXResourceFactory();
  TKXResourceFactory(const TKXResourceFactory&) = delete;
  TKXResourceFactory& operator=(const TKXResourceFactory&) = delete;

  virtual TGUID GetTypeId() const = 0;
  // A new, unloaded resource of the factory's class.
  virtual std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) = 0;

  // The cached resource of that name, or a new one (entered in the cache unless unique).
  std::shared_ptr<IKXResource> Get(const TKXHashString& name, bool unique, bool manual);
  // The cached resource of that name, or null.
  std::shared_ptr<IKXResource> Find(const TKXHashString& name) const;
  int32_t SlotCount() const { return static_cast<int32_t>(FSlots.size()); }

  TKXResourceManager* Manager = nullptr;

 private:
  std::vector<std::weak_ptr<IKXResource>> FSlots;
  // Where each name hash was last entered; the slot may have been freed or reused since.
  std::unordered_map<uint32_t, size_t> FSlotOfHash;
};

class TKXResourceManager {
 public:
  explicit TKXResourceManager(TKXFileSystem* fileSystem = nullptr) : FileSystem(fileSystem) {}
  // Unregisters the factories without freeing them.
  ~TKXResourceManager();
  TKXResourceManager(const TKXResourceManager&) = delete;
  TKXResourceManager& operator=(const TKXResourceManager&) = delete;

  // Takes the factory from its previous manager and appends it.
  void RegisterFactory(TKXResourceFactory* factory);
  void UnregisterFactory(TKXResourceFactory* factory);

  // The resource of type and name from the factory serving the type (the last factory that
  // answered is asked first); null when no factory serves the type.
  std::shared_ptr<IKXResource> GetResource(const TGUID& type, const std::string& name,
                                           bool unique = false, bool manual = false);
  std::shared_ptr<IKXResource> FindResource(const TGUID& type, const std::string& name);

  template <class T>
  std::shared_ptr<T> Get(const TGUID& type, const std::string& name, bool unique = false,
                         bool manual = false) {
    return std::dynamic_pointer_cast<T>(GetResource(type, name, unique, manual));
  }

  TKXFileSystem* FileSystem;

  // While a batch is alive (opening a layout places the same models many times), each file read
  // through LoadBatchFile is read from the file system once; outside a batch every call reads.
  // Batches nest; the files are forgotten when the outermost ends.
  class TBatch {
   public:
    explicit TBatch(TKXResourceManager& manager) : FManager(manager) { ++manager.FBatchDepth; }
    ~TBatch() {
      if (--FManager.FBatchDepth == 0) {
        FManager.FBatchFiles.clear();
        FManager.FBatchModels.clear();
        FManager.FBatchResources.clear();
      }
    }
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;

   private:
    TKXResourceManager& FManager;
  };
  // The file's bytes as a stream of its own; errors of the file system pass on.
  std::unique_ptr<TKXMemoryStream> LoadBatchFile(const std::string& path);
  // A model read completely once in the current batch, so its further placements copy it instead
  // of reading its scene again; null outside a batch or before the first complete read. Keeping
  // one outside a batch does nothing.
  std::shared_ptr<const TKXModelTemplate> FindBatchModel(const std::string& path) const;
  void KeepBatchModel(const std::string& path, std::shared_ptr<const TKXModelTemplate> model);
  // Keeps a resource loaded ahead of its users alive until the batch ends (outside a batch it
  // is not kept): the factories' caches hold resources only while someone else does.
  void KeepBatchResource(std::shared_ptr<IKXResource> resource);
  bool InBatch() const { return FBatchDepth > 0; }

 private:
  TKXResourceFactory* FactoryFor(const TGUID& type);

  int FBatchDepth = 0;
  std::unordered_map<std::string, std::vector<uint8_t>> FBatchFiles;
  std::unordered_map<std::string, std::shared_ptr<const TKXModelTemplate>> FBatchModels;
  std::vector<std::shared_ptr<IKXResource>> FBatchResources;

  std::vector<TKXResourceFactory*> FFactories;
  TKXResourceFactory* FLastFactory = nullptr;
};

// Resource type identifiers: the interfaces' GUIDs.
namespace KXResourceType {
extern const TGUID Mesh;       // {5DE53BD1-B3E7-4203-BA69-C98A0DADE64F}
extern const TGUID Material;   // {F53CB897-9829-4D06-BDA1-83FAB799A501}
extern const TGUID Effect;     // {9ECE45E0-B0BB-4E45-B5F8-88F6B3EFE1A2}
extern const TGUID Texture;    // {D393A968-D004-4247-9077-B494B604DBF1}
extern const TGUID Sound;      // {CCB28391-680B-49BC-83B7-5D43CEBFFA4E}
extern const TGUID Video;      // {8FBE1ED3-9D97-4CF8-ABB1-75ABE401F3BF}
extern const TGUID Animation;  // {D773CA58-BF65-40D5-99E6-E425DA765AD3}
}  // namespace KXResourceType
