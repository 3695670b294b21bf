// Mesh files through the mesh resource: header, vertex layout, buffers, sub-meshes and their
// bounds; a mesh that loads is written back.
#include "FuzzContent.h"
#include "KXMath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzz::TContent content;
  Fuzz::TScratch::Instance().Write("Modelle/Fuzz.kxmesh", data, size);
  try {
    auto mesh =
        content.Resources.Get<TKXMesh>(KXResourceType::Mesh, "Game:\\Modelle\\Fuzz.kxmesh", true);
    mesh->Load();
    mesh->UpdateBounds();
    TKXMemoryStream written;
    mesh->SaveToStream(written);
  } catch (const std::exception&) {
  }
  return 0;
}
