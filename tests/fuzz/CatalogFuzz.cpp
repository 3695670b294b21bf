// Catalog files (or inflated blocks, see FuzzObjectBlock.h) as the catalog loader reads them: the
// block walked, each entry filed under its "Path", the tree sorted, and every entry's description
// built from its record on first use.
#include "FuzzObjectBlock.h"
#include "core/RRDatabase.h"
#include "core/RREntityDescription.h"

namespace {

void Visit(const TRRDatabaseNode& node, int depth) {
  if (node.IsEntry() && node.Description.get() == nullptr) std::abort();
  for (int32_t i = 0; i < node.ChildCount(); ++i) {
    const TRRDatabaseNode* child = node.Child(i);
    if (child->Parent != &node) std::abort();
    Visit(*child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz::TGameFiles game;
  const std::vector<uint8_t> file = Fuzz::ObjectFile(data, size);
  Fuzz::TScratch::Instance().Write("Datenbank/Fuzz.trd", file.data(), file.size());
  TRRDatabase catalog(game.Files, false);
  try {
    catalog.LoadFile("Game:\\Datenbank\\Fuzz.trd");
  } catch (const std::exception&) {
  }
  catalog.Root().Sort();
  catalog.TrackCatalog();
  Visit(catalog.Root(), 0);
  return 0;
}
