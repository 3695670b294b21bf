// Resource caching by name hash, factory lookup across types, and the load state machine.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXResource.h"
#include "KXSerializer.h"
#include "KXStream.h"
#include "PackageFixture.h"

namespace {

const TGUID ProbeType = ParseGUID("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

// A resource whose load step is counted and can be made to fail; Serial tells objects apart
// even when a new one reuses a freed one's address.
class TProbeResource : public TKXResource {
 public:
  // Serial is fixed at construction from the factory's count, so it stays a valid identity after
  // the object's memory has been handed out again.
  TProbeResource(TKXResourceFactory* factory, const TKXHashString& name, bool manual, int serial)
      : TKXResource(factory, name, manual), Serial(serial) {}

  int Serial;
  int Loads = 0;
  // Read at the moment of loading, so a test can make one attempt fail and clear the flag before
  // the next.
  bool FailLoad = false;

 protected:
  // Counts before it may throw, so Loads holds attempts and not successes; a failed load still
  // shows up as 1.
  void LoadData() override {
    ++Loads;
    if (FailLoad) throw std::runtime_error("load failed");
  }
};

class TProbeFactory : public TKXResourceFactory {
 public:
  // A null manager is allowed: the factory then answers nobody until it is passed to
  // RegisterFactory.
  TProbeFactory(TKXResourceManager* manager, const TGUID& type)
      : TKXResourceFactory(manager), Type(type) {}

  TGUID GetTypeId() const override { return Type; }
  // Serials start at 1 and rise with each object made, cached or unique. A request answered from
  // the cache never gets here and uses up no number.
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override {
    return std::make_shared<TProbeResource>(this, name, manual, ++Created);
  }

  TGUID Type;
  int Created = 0;
};

// The result shares ownership, so holding a probe keeps the resource alive; null, or a resource of
// another class, gives null.
std::shared_ptr<TProbeResource> Probe(const std::shared_ptr<IKXResource>& resource) {
  return std::dynamic_pointer_cast<TProbeResource>(resource);
}

// Serves only as a cache key: the probe's load step reads no file, so nothing has to exist under
// this name.
const std::string EffectName = "Game:\\Effekte\\Standard.fx";

}  // namespace

TEST(KXResource, SameNameGivesTheSameObjectWhileHeldAndReusesTheFreedSlot) {
  TKXResourceManager manager;
  TProbeFactory factory(&manager, ProbeType);
  auto first = Probe(manager.GetResource(ProbeType, EffectName));
  auto second = Probe(manager.GetResource(ProbeType, EffectName));
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(manager.FindResource(ProbeType, EffectName), first);
  auto other = Probe(manager.GetResource(ProbeType, "Game:\\Effekte\\Wasser.fx"));
  EXPECT_NE(other->Serial, first->Serial);
  EXPECT_EQ(factory.SlotCount(), 2);

  // Both handles have to go, since either one would keep the object alive and findable. The other
  // resource stays held and keeps its slot occupied.
  first.reset();
  second.reset();
  EXPECT_EQ(manager.FindResource(ProbeType, EffectName), nullptr);  // released means gone
  auto third = Probe(manager.GetResource(ProbeType, EffectName));
  // Serial 1 went to the first object and 2 to the other; the repeated request made none, so a new
  // object must be 3. Comparing addresses would prove nothing here.
  EXPECT_EQ(third->Serial, 3);
  EXPECT_EQ(factory.SlotCount(), 2);  // took the freed slot instead of appending one
  EXPECT_EQ(manager.FindResource(ProbeType, EffectName), third);
}

TEST(KXResource, UniqueRequestsAreNeverCached) {
  TKXResourceManager manager;
  TProbeFactory factory(&manager, ProbeType);
  auto cached = Probe(manager.GetResource(ProbeType, EffectName));
  auto unique1 = Probe(manager.GetResource(ProbeType, EffectName, true));
  auto unique2 = Probe(manager.GetResource(ProbeType, EffectName, true));
  EXPECT_NE(unique1, cached);
  EXPECT_NE(unique1, unique2);
  // Three objects exist, but only the cached one takes a slot.
  EXPECT_EQ(factory.SlotCount(), 1);
  EXPECT_EQ(manager.FindResource(ProbeType, EffectName), cached);
  cached.reset();
  EXPECT_EQ(manager.FindResource(ProbeType, EffectName), nullptr);  // the unique ones stay hidden
}

TEST(KXResource, ManualIsGivenOnlyToNewResources) {
  TKXResourceManager manager;
  TProbeFactory factory(&manager, ProbeType);
  auto manual = manager.GetResource(ProbeType, EffectName, false, true);
  EXPECT_TRUE(manual->IsManual());
  // Asks for a non-manual resource, but the one held above already has the name, so the argument
  // has no effect.
  EXPECT_TRUE(manager.GetResource(ProbeType, EffectName, false, false)->IsManual());
  EXPECT_FALSE(manager.GetResource(ProbeType, "Game:\\x", false, false)->IsManual());
}

TEST(KXResource, TheLastAnsweringFactoryDoesNotHideOtherTypes) {
  const TGUID meshType = KXResourceType::Mesh;
  const TGUID textureType = KXResourceType::Texture;
  TKXResourceManager manager;
  TProbeFactory meshes(&manager, meshType);
  TProbeFactory textures(&manager, textureType);
  auto mesh = manager.GetResource(meshType, "Game:\\a");
  auto texture = manager.GetResource(textureType, "Game:\\a");
  ASSERT_TRUE(mesh && texture);
  EXPECT_EQ(Probe(mesh)->Factory(), &meshes);
  EXPECT_EQ(Probe(texture)->Factory(), &textures);
  // The texture factory answered last, so this request has to get past it to the mesh factory
  // although both hold the same name.
  EXPECT_EQ(Probe(manager.GetResource(meshType, "Game:\\a"))->Factory(), &meshes);
  EXPECT_EQ(manager.GetResource(KXResourceType::Sound, "Game:\\a"), nullptr);
  EXPECT_EQ(manager.FindResource(textureType, "Game:\\b"), nullptr);  // find creates nothing
  EXPECT_EQ(textures.SlotCount(), 1);
}

TEST(KXResource, FactoriesAndManagerForgetEachOtherWhenDestroyed) {
  TKXResourceManager manager;
  {
    TProbeFactory factory(&manager, ProbeType);
    // The returned resource is not kept, so it is freed before its factory goes out of scope.
    ASSERT_TRUE(manager.GetResource(ProbeType, EffectName));  // becomes the last factory
  }
  EXPECT_EQ(manager.GetResource(ProbeType, EffectName), nullptr);

  // Declared outside the block so that it outlives the manager it is registered with there.
  TProbeFactory survivor(nullptr, ProbeType);
  {
    TKXResourceManager shortLived;
    shortLived.RegisterFactory(&survivor);
    EXPECT_EQ(survivor.Manager, &shortLived);
    manager.RegisterFactory(&survivor);  // moves over
    EXPECT_EQ(shortLived.GetResource(ProbeType, EffectName), nullptr);
    // Moved back so that shortLived is its manager when the block ends; that manager's destruction
    // must clear the pointer checked below.
    shortLived.RegisterFactory(&survivor);
  }
  EXPECT_EQ(survivor.Manager, nullptr);
}

TEST(KXResource, LoadRunsTheLoadStepOnceEvenAfterAFailure) {
  TKXResourceManager manager;
  TProbeFactory factory(&manager, ProbeType);
  auto good = Probe(manager.GetResource(ProbeType, "Game:\\gut"));
  EXPECT_TRUE(good->IsNotLoaded());
  good->Load();
  good->Load();
  EXPECT_EQ(good->Loads, 1);
  EXPECT_TRUE(good->IsLoaded());
  EXPECT_EQ(good->GetLoadState(), lsLoaded);

  auto bad = Probe(manager.GetResource(ProbeType, "Game:\\schlecht"));
  bad->FailLoad = true;
  EXPECT_THROW(bad->Load(), std::runtime_error);
  // The exception leaves the state at lsLoading. A later Load starts only from the not-loaded
  // state, so it returns without another attempt even though FailLoad is now off, and Loads stays
  // at 1.
  EXPECT_EQ(bad->GetLoadState(), lsLoading);
  bad->FailLoad = false;
  bad->Load();
  EXPECT_EQ(bad->Loads, 1);
  EXPECT_EQ(bad->GetLoadState(), lsLoading);
  EXPECT_FALSE(bad->IsLoaded());
  EXPECT_FALSE(bad->IsNotLoaded());
}

TEST(KXResource, NamesAreComparedByHashOnly) {
  // StringHash starts from zero, so leading zero bytes do not change it: two different names
  // with one hash.
  const std::string plain = "Game:\\a.fx";
  // Built by length, because a literal beginning with a zero byte would end right there when
  // converted to a string.
  const std::string padded = std::string(1, '\0') + plain;
  ASSERT_EQ(TKXHashString(plain).Hash(), TKXHashString(padded).Hash());

  TKXResourceManager manager;
  TProbeFactory factory(&manager, ProbeType);
  auto resource = manager.GetResource(ProbeType, plain);
  EXPECT_TRUE(resource->HasName(TKXHashString(padded)));
  EXPECT_FALSE(resource->HasName(TKXHashString("Game:\\b.fx")));
  EXPECT_EQ(manager.GetResource(ProbeType, padded), resource);
  // The resource keeps the text it was created with, even after being requested under the other
  // name.
  EXPECT_EQ(resource->GetName().Text(), plain);
}

// Inside a batch a file is read once, so many loads of one model read its scene once; a failed
// read is not remembered, and the batch's end forgets what it read.
TEST(KXResourceManagerBatch, ReadsEachFileOnceWhileABatchLives) {
  TTempFolder folder;
  TKXFileSystem fileSystem;
  fileSystem.SetDevice("Game", folder.Path().string());
  TKXResourceManager resources(&fileSystem);
  // Takes over the stream and copies its bytes out, so each call consumes one result of
  // LoadBatchFile.
  const auto text = [](std::unique_ptr<TKXMemoryStream> stream) {
    return std::string(stream->Data().begin(), stream->Data().end());
  };
  WriteDisk(folder / "a.scene", {'e', 'i', 'n', 's'});
  {
    TKXResourceManager::TBatch batch(resources);
    EXPECT_EQ(text(resources.LoadBatchFile("Game:\\a.scene")), "eins");
    // Disk and batch now differ, which tells a remembered read ("eins") from a fresh one ("zwei").
    WriteDisk(folder / "a.scene", {'z', 'w', 'e', 'i'});
    {
      // Batches nest: the inner one sees what the outer one has read, and its end must not discard
      // it.
      TKXResourceManager::TBatch inner(resources);
      EXPECT_EQ(text(resources.LoadBatchFile("Game:\\a.scene")), "eins");
    }
    EXPECT_EQ(text(resources.LoadBatchFile("Game:\\a.scene")), "eins");  // the outer one lives
    // The file is missing at first and written afterwards; had the failure been remembered, the
    // next load would throw too.
    EXPECT_THROW(resources.LoadBatchFile("Game:\\b.scene"), EFOpenError);
    WriteDisk(folder / "b.scene", {'b'});
    EXPECT_EQ(text(resources.LoadBatchFile("Game:\\b.scene")), "b");
  }
  // With the outer batch gone, the read goes to disk again and finds the new content.
  EXPECT_EQ(text(resources.LoadBatchFile("Game:\\a.scene")), "zwei");
  // Without a file system there is nothing to read from, which is reported as an exception and not
  // as a null stream.
  TKXResourceManager without;
  EXPECT_THROW(without.LoadBatchFile("Game:\\a.scene"), EKXException);
}
