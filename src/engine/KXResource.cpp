// Resource base, factories and the resource manager.
#include "KXResource.h"

#include <algorithm>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXSerializer.h"
#include "KXStream.h"

namespace KXResourceType {
// A GUID passed to GetResource or FindResource selects the factory whose GetTypeId() equals it.
const TGUID Mesh = ParseGUID("{5DE53BD1-B3E7-4203-BA69-C98A0DADE64F}");
const TGUID Material = ParseGUID("{F53CB897-9829-4D06-BDA1-83FAB799A501}");
const TGUID Effect = ParseGUID("{9ECE45E0-B0BB-4E45-B5F8-88F6B3EFE1A2}");
const TGUID Texture = ParseGUID("{D393A968-D004-4247-9077-B494B604DBF1}");
const TGUID Sound = ParseGUID("{CCB28391-680B-49BC-83B7-5D43CEBFFA4E}");
const TGUID Video = ParseGUID("{8FBE1ED3-9D97-4CF8-ABB1-75ABE401F3BF}");
const TGUID Animation = ParseGUID("{D773CA58-BF65-40D5-99E6-E425DA765AD3}");
}  // namespace KXResourceType

TKXResource::TKXResource(TKXResourceFactory* factory, const TKXHashString& name, bool manual)
    : FFactory(factory), FName(name), FManual(manual) {}

TKXResource::~TKXResource() = default;

// Null for a resource without a factory and for one whose factory has no manager, so callers must
// check the result, as Save does.
TKXFileSystem* TKXResource::FileSystem() const {
  return FFactory && FFactory->Manager ? FFactory->Manager->FileSystem : nullptr;
}

// Does nothing unless the state is lsNotLoaded. The state becomes lsLoading before LoadData runs,
// so a nested Load of the same resource returns at once instead of recursing. The loader is
// released only after LoadData has returned.
void TKXResource::Load() {
  if (FLoadState != lsNotLoaded) return;
  FLoadState = lsLoading;
  LoadData();
  FLoadState = lsLoaded;
  FLoader.reset();
}

void TKXResource::Save() {
  TKXFileSystem* fileSystem = FileSystem();
  if (!fileSystem) throw EKXException("Kein Dateisystem für " + FName.Text());
  std::unique_ptr<TKXSaveFileStream> file = fileSystem->CreateSaveFile(FName.Text());
  SaveToStream(*file);
  // Commit comes last, so an exception from SaveToStream leaves the file uncommitted.
  file->Commit();
}

// Takes a real path and bypasses the file system, so it also works for a resource without a
// factory or manager.
void TKXResource::SaveToFile(const std::string& realPath) {
  TKXSaveFileStream file(realPath);
  SaveToStream(file);
  file.Commit();
}

// --- factories

TKXResourceFactory::TKXResourceFactory(TKXResourceManager* manager) {
  if (manager) manager->RegisterFactory(this);
}

TKXResourceFactory::~TKXResourceFactory() {
  // Manager is null here if the manager was destroyed first, because its destructor clears the
  // pointer.
  if (Manager) Manager->UnregisterFactory(this);
}

std::shared_ptr<IKXResource> TKXResourceFactory::Get(const TKXHashString& name, bool unique,
                                                     bool manual) {
  // A unique resource is never entered in the slots, so Find cannot return it and later calls do
  // not share it.
  if (unique) return CreateResource(name, manual);
  // A live resource is returned as it is; the manual flag counts only when a new one is created.
  if (std::shared_ptr<IKXResource> live = Find(name)) return live;
  // The first free slot is reused, so the cache never grows past the resources alive at once.
  size_t freeSlot = 0;
  while (freeSlot < FSlots.size() && !FSlots[freeSlot].expired()) ++freeSlot;
  std::shared_ptr<IKXResource> created = CreateResource(name, manual);
  if (freeSlot == FSlots.size())
    FSlots.push_back(created);
  else
    FSlots[freeSlot] = created;
  FSlotOfHash[name.Hash()] = freeSlot;
  return created;
}

std::shared_ptr<IKXResource> TKXResourceFactory::Find(const TKXHashString& name) const {
  // A name is entered only while no live resource has it, so the slot it was last entered in
  // is the only place a live one can be.
  const auto it = FSlotOfHash.find(name.Hash());
  if (it == FSlotOfHash.end() || it->second >= FSlots.size()) return nullptr;
  std::shared_ptr<IKXResource> live = FSlots[it->second].lock();
  // Entries in FSlotOfHash outlive their resources, so the name must be checked. If "a" expires in
  // slot 0 and "b" reuses it, looking up "a" still reaches slot 0, finds "b" and returns null.
  return live && live->HasName(name) ? live : nullptr;
}

// --- manager

std::unique_ptr<TKXMemoryStream> TKXResourceManager::LoadBatchFile(const std::string& path) {
  if (!FileSystem) throw EKXException("Kein Dateisystem für " + path);
  // Outside a batch every call reads the file anew. Within one, the first call for a path stores
  // the data in FBatchFiles, and each call gets a stream of its own over that entry.
  if (FBatchDepth == 0) return FileSystem->LoadFile(path);
  auto found = FBatchFiles.find(path);
  if (found == FBatchFiles.end())
    found = FBatchFiles.emplace(path, FileSystem->LoadFile(path)->Data()).first;
  return std::make_unique<TKXMemoryStream>(found->second);
}

// Null means either that no batch is open or that no model was kept for this path.
std::shared_ptr<const TKXModelTemplate> TKXResourceManager::FindBatchModel(
    const std::string& path) const {
  if (FBatchDepth == 0) return nullptr;
  const auto found = FBatchModels.find(path);
  return found == FBatchModels.end() ? nullptr : found->second;
}

void TKXResourceManager::KeepBatchModel(const std::string& path,
                                        std::shared_ptr<const TKXModelTemplate> model) {
  if (FBatchDepth > 0) FBatchModels[path] = std::move(model);
}

// The factories' slots hold only weak references, so this strong one keeps a resource alive and
// findable between its uses in a batch. Outside a batch the call has no effect.
void TKXResourceManager::KeepBatchResource(std::shared_ptr<IKXResource> resource) {
  if (FBatchDepth > 0 && resource) FBatchResources.push_back(std::move(resource));
}

TKXResourceManager::~TKXResourceManager() {
  // Factories may outlive the manager; clearing their pointers keeps their destructors from
  // calling into a destroyed object.
  for (TKXResourceFactory* factory : FFactories) factory->Manager = nullptr;
}

void TKXResourceManager::RegisterFactory(TKXResourceFactory* factory) {
  // A factory belongs to one manager at a time. Unregistering also sets Manager to null, so the
  // new pointer must be assigned afterwards.
  if (factory->Manager) factory->Manager->UnregisterFactory(factory);
  FFactories.push_back(factory);
  factory->Manager = this;
}

void TKXResourceManager::UnregisterFactory(TKXResourceFactory* factory) {
  const auto it = std::find(FFactories.begin(), FFactories.end(), factory);
  if (it == FFactories.end()) return;
  *it = FFactories.back();
  // The last factory fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
  FFactories.pop_back();
  // Without this, FactoryFor could call GetTypeId() on a factory that has since been destroyed.
  if (FLastFactory == factory) FLastFactory = nullptr;
  factory->Manager = nullptr;
}

TKXResourceFactory* TKXResourceManager::FactoryFor(const TGUID& type) {
  // Repeated requests for one type skip the search. A failed search leaves FLastFactory unchanged.
  if (FLastFactory && FLastFactory->GetTypeId() == type) return FLastFactory;
  for (TKXResourceFactory* factory : FFactories)
    if (factory->GetTypeId() == type) {
      FLastFactory = factory;
      return factory;
    }
  return nullptr;
}

std::shared_ptr<IKXResource> TKXResourceManager::GetResource(const TGUID& type,
                                                             const std::string& name, bool unique,
                                                             bool manual) {
  TKXResourceFactory* factory = FactoryFor(type);
  // An unregistered type yields null rather than an exception.
  return factory ? factory->Get(TKXHashString(name), unique, manual) : nullptr;
}

// Unlike GetResource, this never creates anything: null means no factory for the type or no live
// shared resource of that name.
std::shared_ptr<IKXResource> TKXResourceManager::FindResource(const TGUID& type,
                                                              const std::string& name) {
  TKXResourceFactory* factory = FactoryFor(type);
  return factory ? factory->Find(TKXHashString(name)) : nullptr;
}
