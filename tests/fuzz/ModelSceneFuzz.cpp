// Model.scene alone: the node tree with its transforms, entities and material names, and the
// animation names; what was read is written and must read again.
#include "FuzzSupport.h"
#include "KXModelSerializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The number of material names after a mesh name comes from the mesh; here from its name, so
  // that the input decides it.
  const auto subMeshes = [](const std::string& mesh) {
    return static_cast<int32_t>(mesh.size() % 4);
  };
  TKXMemoryStream source(Fuzz::Bytes(data, size));
  TKXModelSceneDecl scene;
  try {
    scene = TKXModelSerializer::ReadModelScene(source, subMeshes);
  } catch (const std::exception&) {
    return 0;
  }
  TKXMemoryStream written;
  TKXModelSerializer::WriteModelScene(written, scene);
  written.Seek(0, TKXSeekOrigin::Begin);
  try {
    TKXModelSerializer::ReadModelScene(written, subMeshes);
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
