// Model packages through the model loader: Model.scene, and the meshes, materials (with the
// program's effects) and animations it names inside the same package.
#include "FuzzContent.h"
#include "KXModelSerializer.h"
#include "KXNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::TScratch::Instance().Write("Modelle/Fuzz.kxmodel", data, size);
  // Everything anew: the file system keeps a package file's directory once it has read it.
  Fuzz::TContent content;
  TKXSceneNode* root = nullptr;
  try {
    TKXModelSerializer serializer(&content.Resources);
    serializer.Load("Game:\\Modelle\\Fuzz.kxmodel", root);
    for (const auto& animation : serializer.Animations) animation->Load();
  } catch (const std::exception&) {
  }
  delete root;
  return 0;
}
