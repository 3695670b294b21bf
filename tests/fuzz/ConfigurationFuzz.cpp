// The settings file: the tree loaded, every node's values read through each typed getter, and
// the tree written and read back.
#include "FuzzSupport.h"
#include "KXConfiguration.h"

namespace {

void Visit(TKXConfiguration& config, const IKXConfigNodeRef& node, int depth) {
  if (depth > 8) return;
  pugi::xml_node xml = node ? node->GetXMLNode() : config.Document().document_element();
  int children = 0;
  for (pugi::xml_node child : xml.children()) {
    if (child.type() != pugi::node_element || ++children > 64) continue;
    const std::string name = child.name();
    if (node) {
      node->IsInteger(name);
      node->IsBoolean(name);
      node->IsFloat(name);
      node->GetInteger(name, 7);
      node->GetBoolean(name, true);
      node->GetFloat(name, 0.5);
      node->GetString(name, "x");
    }
    Visit(config, config.GetNode(node, name), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKXConfiguration config;
  try {
    TKXMemoryStream source(Fuzz::Bytes(data, size));
    config.Load(source);
  } catch (const std::exception&) {
    return 0;
  }
  if (config.Document().document_element())
    Visit(config, config.GetNode(nullptr, config.Document().document_element().name()), 0);
  TKXMemoryStream saved;
  config.Save(saved);
  saved.Seek(0, TKXSeekOrigin::Begin);
  TKXConfiguration again;
  // What the store wrote it must read again.
  try {
    again.Load(saved);
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
