// A model whose parts refer to what the archive lacks stops the content build, naming the model
// and the part.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "MeshBuilder.h"
#include "ModelPackage.h"

namespace {

// Message of the refusal, or "" when the model was written.
std::string Refusal(const std::function<void(TModelPackage&, TKXModelSceneDecl&)>& build) {
  TModelPackage model("Modelle/Test/Kaputt.kxmodel");
  TKXModelSceneDecl scene;
  scene.Root.Name = "Kaputt";
  build(model, scene);
  try {
    model.Write(scene);
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return {};
}

TMeshBuilder Cube(const std::string& material) {
  TMeshBuilder mesh;
  mesh.Box(material, {0, 0, 0}, {1, 1, 1});
  return mesh;
}

}  // namespace

TEST(ModelPackage, RefusesPartsThatReferToWhatTheArchiveLacks) {
  EXPECT_EQ(
      Refusal([](TModelPackage& model, TKXModelSceneDecl& scene) {
        scene.Root.Entities = {model.Mesh("Wuerfel", Cube(model.Material("Putz", {1, 1, 1})))};
      }),
      "");
  // A material naming a texture entry that was never added.
  EXPECT_EQ(Refusal([](TModelPackage& model, TKXModelSceneDecl& scene) {
              const std::string putz = model.Material("Putz", {1, 1, 1}, "Putz.png");
              scene.Root.Entities = {model.Mesh("Wuerfel", Cube(putz))};
            }),
            "Game:\\Modelle\\Test\\Kaputt.kxmodel: Putz.mat: Textur Putz.png fehlt");
  // A mesh whose material was never added.
  const std::string missing = Refusal([](TModelPackage& model, TKXModelSceneDecl& scene) {
    scene.Root.Entities = {model.Mesh("Wuerfel", Cube("Lack.mat"))};
  });
  EXPECT_NE(missing.find("Kaputt.kxmodel: Material Lack.mat fehlt"), std::string::npos) << missing;
}
