// Entities from descriptions: the records of an inflated object block (count, then records),
// each made into its kind by the entity manager as opening a layout does once the file is read,
// the scene updated, and everything freed again. Kinds read their own values here: track routes,
// plate grids and terrain data, vehicles, signals, cameras, groups.
#include "../track/TrackHost.h"
#include "FuzzContent.h"
#include "KXNode.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"

namespace {

constexpr int32_t MaxRecords = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Effects stay parsed for the whole run; models and textures the content would have are
  // missing, which the kinds must take as they take any missing content.
  static Fuzz::TContent content;
  TKXMemoryStream source(Fuzz::Bytes(data, size));
  std::vector<std::unique_ptr<TRREntityDescription>> list;
  try {
    const auto count = source.ReadValue<int32_t>();
    for (int32_t i = 0; i < count && i < MaxRecords; ++i)
      list.push_back(TRREntityDescription::ReadFrom(source));
  } catch (const std::exception&) {
  }
  if (list.empty()) return 0;
  TKXScene scene;
  auto* root = new TKXSceneNode("Project", scene.Root());
  TQuietHost host;
  auto manager = std::make_unique<TRREntityManager>(host, *root, nullptr);
  manager->Resources = &content.Resources;
  for (auto& description : list) {
    try {
      manager->CreateEntity(root, *description, true);
    } catch (const std::exception&) {
    }
  }
  scene.Root()->Update(false);
  // The entities go before their manager, as when a project closes.
  delete root;
  manager.reset();
  return 0;
}
