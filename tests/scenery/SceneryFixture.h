// A project-like scene with an entity manager and a content folder holding the effects and a few
// plain ground textures, for the base-plate tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KXEffect.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXImage.h"
#include "KXMaterial.h"
#include "KXNode.h"
#include "KXResource.h"
#include "KXStream.h"
#include "KXTexture.h"
#include "RRCommand.h"
#include "RREntityDescription.h"
#include "RREntityManager.h"
#include "RRPanel.h"
#include "RRPanelSurface.h"
#include "TrackHost.h"

// Keeps what the tools hand to the history.
class TPanelHost : public TQuietHost {
 public:
  void RecordCommand(std::unique_ptr<TRRCommand> command) override {
    Commands.push_back(std::move(command));
  }
  int64_t FrameCount() override { return Frame; }
  std::vector<std::unique_ptr<TRRCommand>> Commands;
  int64_t Frame = 0;
};

// A view whose pick ray the test sets.
class TFixedRayView : public IRRRenderView {
 public:
  bool GetPickRay(TVector3& origin, TVector3& direction) override {
    origin = Origin;
    direction = Direction;
    return true;
  }
  TVector3 Origin{0, 100, 0};
  TVector3 Direction{0, -1, 0};
};

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::filesystem::create_directories(path.parent_path());
  TKXFileStream file(path.string(), TKXFileMode::Create);
  file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

// A plain texture of one colour; the loader goes by content, so a PNG may be called .dds.
inline std::vector<uint8_t> PlainTexture(uint8_t r, uint8_t g, uint8_t b, int32_t size = 4) {
  TKXImage image;
  image.Width = image.Height = size;
  std::vector<uint8_t> pixels;
  for (int32_t i = 0; i < size * size; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
  image.Levels.push_back(std::move(pixels));
  return EncodePNG(image);
}

inline std::string Ground(const std::string& file) {
  return std::string(RRPanelContent::GroundFolder) + file;
}

class PanelFixture : public ::testing::Test {
 protected:
  PanelFixture() {
    Game = std::filesystem::temp_directory_path() /
           ("panel-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter()));
    std::filesystem::remove_all(Game);
    std::filesystem::create_directories(Game);
    std::filesystem::copy(std::filesystem::path(TRASSIMO_SOURCE_DIR) / "content/packages/Effekte",
                          Game / "Effekte", std::filesystem::copy_options::recursive);
    const auto ground = Game / "Texturen/Bodentexturen";
    WriteFile(ground / "Holz.dds", PlainTexture(150, 100, 50));
    WriteFile(ground / "Gras.dds", PlainTexture(0, 200, 0));
    WriteFile(ground / "Sand.dds", PlainTexture(220, 200, 120));
    WriteFile(ground / "Kies.dds", PlainTexture(128, 128, 128));
    WriteFile(ground / "Erde.dds", PlainTexture(100, 60, 20));
    WriteFile(ground / "Fels mit Moos.dds", PlainTexture(90, 110, 90));
    FileSystem.SetDevice("Game", Game.string());
    Root = new TKXSceneNode("Project", Scene.Root());
    Manager = std::make_unique<TRREntityManager>(Host, *Root, &View);
    Manager->Resources = &Resources;
  }
  ~PanelFixture() override {
    delete Root;
    Manager.reset();
    std::filesystem::remove_all(Game);
  }
  static int& Counter() {
    static int counter = 0;
    return counter;
  }

  static std::unique_ptr<TRREntityDescription> Describe(const TRRPanelParams& params) {
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Panel));
    d->Add<TRREntityMemoryProperty>("PanelParams", params.ToBytes());
    return d;
  }
  TRRPanel* Make(const TRREntityDescription& description) {
    auto* panel = dynamic_cast<TRRPanel*>(description.EntityClass()->Construct(
        Root, Manager->NextID(), Manager.get(), &description));
    Scene.Root()->Update(false);
    return panel;
  }
  TRRPanel* Make(const TRRPanelParams& params = {}) { return Make(*Describe(params)); }

  std::filesystem::path Game;
  TKXFileSystem FileSystem;
  TKXResourceManager Resources{&FileSystem};
  TKXEffectFactory Effects{&Resources};
  TKXMaterialFactory Materials{&Resources};
  TKXTextureFactory Textures{&Resources};
  TKXScene Scene;
  TKXSceneNode* Root;
  TPanelHost Host;
  TFixedRayView View;
  std::unique_ptr<TRREntityManager> Manager;
};
