// Model packages through the model loader: Model.scene, and the meshes, materials (with the
// program's effects) and animations it names inside the same package; loaded twice in one batch,
// as opening a layout does, so that the second placement copies what the first read.
#include "FuzzContent.h"
#include "KXModelSerializer.h"
#include "KXNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::TScratch::Instance().Write("Modelle/Fuzz.kxmodel", data, size);
  // Everything anew: the file system keeps a package file's directory once it has read it.
  Fuzz::TContent content;
  TKXResourceManager::TBatch batch(content.Resources);
  for (int placement = 0; placement < 2; ++placement) {
    TKXSceneNode* root = nullptr;
    try {
      TKXModelSerializer serializer(&content.Resources);
      serializer.Load("Game:\\Modelle\\Fuzz.kxmodel", root);
      for (const auto& animation : serializer.Animations) animation->Load();
    } catch (const std::exception& error) {
      Fuzz::Refused(error);
    }
    delete root;
  }
  return 0;
}
