// Every catalog entry made and drawn headless from the built packages, as the program makes it
// when it is dropped into a layout; and the pictures of one locomotive and one house per track
// width that a person looks at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessScene.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXImage.h"
#include "KXMathUtils.h"
#include "KXNode.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "KXResource.h"
#include "KXStream.h"
#include "TrackHost.h"
#include "core/RRDatabase.h"
#include "core/RREntity.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "operation/RRTrackVehicle.h"
#include "scenery/RRModel.h"
#include "scenery/RRPrimitive.h"
#include "scenery/RRVehicleBuilding.h"
#include "track/RRTrack.h"
#include "track/RRTrackGeometry.h"
#include "track/RRTrackParameters.h"
#include "track/RRTrackRoute.h"
#include "track/RRTrackServices.h"

namespace fs = std::filesystem;

namespace {

constexpr int SIZE = 96;
constexpr uint32_t SKY = 0xFF0000FF;

struct TBox {
  TVector3 Min, Max;
};

TBox WorldBox(const TKXSceneNode& node) {
  TBox box{node.WorldBounds.Corners[0], node.WorldBounds.Corners[0]};
  for (const TVector3& c : node.WorldBounds.Corners) {
    box.Min = D3DXVec3Minimize(box.Min, c);
    box.Max = D3DXVec3Maximize(box.Max, c);
  }
  return box;
}

// The pixels that are not sky.
int Covered(const TKXImage& image) {
  int covered = 0;
  const std::vector<uint8_t>& p = image.Levels[0];
  for (size_t i = 0; i + 3 < p.size(); i += 4)
    if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 255)) ++covered;
  return covered;
}

// Content packages mounted as the program mounts them, a headless GL window, a manager that
// makes entities from the content, and the catalog.
class CatalogScene : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    FileSystem.SetDevice("Game", TRASSIMO_RESOURCE_DIR);
    for (const char* package : {"Datenbank", "Effekte", "Modelle", "Sounds", "Texturen"})
      FileSystem.MountPackage(std::string("Game:\\") + package + ".kxp",
                              std::string("Game:\\") + package);
    Context = std::make_unique<TKXEGLContext>();
    Core = std::make_unique<TKXRenderCore>(Resources, Context.get());
    Core->SetDevice(Context.get());
    Renderer.Parameters = Core->ParameterManager.get();
    AddSceneLight(*Core, {300, 600, -400});
    Window = std::make_unique<TKXOffscreenRenderWindow>(*Context, Width, Height);
    Viewport = Window->AddViewport(0, 0, 1, 1);
    Viewport->Scene = &Scene;
    Viewport->ClearColor = SKY;
    CameraNode = new TKXSceneNode("Kamera", Scene.Root());
    Camera = new TKXCamera(CameraNode);
    Camera->SetPerspective(0.6f, 1, 5000);
    Camera->SetAspect(static_cast<float>(Width), static_cast<float>(Height));
    Viewport->Camera = Camera;
    Root = new TKXSceneNode("Project", Scene.Root());
    Manager = std::make_unique<TRREntityManager>(Host, *Root, nullptr);
    Manager->Resources = &Resources;
    TRRTrackServices::Of(*Manager).ModelLoader = LoadTrackModel;

    Database = std::make_unique<TRRDatabase>(FileSystem);
    while (!Database->IsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(Database->LoadError(), "");
  }
  void TearDown() override {
    if (!Context) return;
    Context->MakeCurrent();
    Database.reset();
    delete Root;
    Root = nullptr;
    Manager.reset();
    Window.reset();
    Core.reset();
  }

  // Looks at the box from the front left and above, so that it fills most of the picture.
  void Frame(const TBox& box) {
    const TVector3 centre = (box.Min + box.Max) * 0.5f;
    const float radius = std::max(0.5f, Length(box.Max - box.Min) * 0.5f);
    const TVector3 towards = D3DXVec3Normalize(TVector3{-0.55f, 0.5f, -0.68f});
    const TVector3 eye = centre + towards * (radius / std::tan(0.3f) * 1.05f);
    const TVector3 forward = D3DXVec3Normalize(centre - eye);
    const TVector3 right = D3DXVec3Normalize(Cross({0, 1, 0}, forward));
    const TVector3 up = Cross(forward, right);
    CameraNode->SetPosition(eye);
    CameraNode->SetOrientation(QuaternionFromAxes(right, up, forward));
    Scene.Root()->Update(false);
  }
  TKXImage Render() {
    Scene.Root()->Update(false);
    Window->RenderFrame(Renderer);
    return Window->ReadPixels();
  }

  // Every entry below node, in tree order.
  static void Entries(TRRDatabaseNode& node, const std::string& path,
                      const std::function<void(const std::string&, TRRDatabaseNode&)>& visit) {
    for (int32_t i = 0; i < node.ChildCount(); ++i) {
      TRRDatabaseNode& child = *node.Child(i);
      if (child.IsEntry())
        visit(path + child.Name, child);
      else
        Entries(child, path + child.Name + "\\", visit);
    }
  }

  // A problem with the entity's content, empty when it has all of it.
  std::string ContentProblem(TRREntity& entity) {
    if (auto* vehicle = dynamic_cast<TRRTrackVehicle*>(&entity)) {
      if (!vehicle->ModelNode) return "kein Modell: " + vehicle->ContentError;
      if (vehicle->HasEngine) {
        if (vehicle->SoundFilename.empty()) return "Lok ohne Fahrgeräusch";
        std::vector<uint8_t> wav;
        try {
          wav = FileSystem.LoadFile(vehicle->SoundFilename)->Data();
        } catch (const std::exception& error) {
          return vehicle->SoundFilename + ": " + error.what();
        }
        if (wav.size() < 44 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
            std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
          return vehicle->SoundFilename + " ist kein WAV";
      }
      return {};
    }
    if (auto* model = dynamic_cast<TRRModel*>(&entity))
      return model->ModelNode ? "" : "kein Modell: " + model->ContentError;
    if (auto* primitive = dynamic_cast<TRRPrimitive*>(&entity)) return primitive->ContentError;
    if (auto* building = dynamic_cast<TRRVehicleBuilding*>(&entity)) return building->ContentError;
    if (dynamic_cast<TRRTrack*>(&entity)) return TRRTrackServices::Of(*Manager).TrackContentError;
    return "unbekannte Art von Eintrag";
  }

  int Width = SIZE, Height = SIZE;
  TKXFileSystem FileSystem;
  TKXResourceManager Resources{&FileSystem};
  std::unique_ptr<TKXEGLContext> Context;
  std::unique_ptr<TKXRenderCore> Core;
  std::unique_ptr<TKXOffscreenRenderWindow> Window;
  TKXViewport* Viewport = nullptr;
  TKXSceneNode* CameraNode = nullptr;
  TKXCamera* Camera = nullptr;
  TKXRenderer Renderer;
  TKXScene Scene;
  TKXSceneNode* Root = nullptr;
  TQuietHost Host;
  std::unique_ptr<TRREntityManager> Manager;
  std::unique_ptr<TRRDatabase> Database;
};

}  // namespace

TEST_F(CatalogScene, EveryEntryIsMadeWithAllItsContentAndDrawsSomething) {
  int entries = 0, made = 0;
  std::vector<std::string> problems;
  Entries(Database->Root(), "", [&](const std::string& path, TRRDatabaseNode& node) {
    ++entries;
    TRREntity* entity = Manager->CreateEntity(Root, *node.Description, true);
    if (!entity) {
      problems.push_back(path + ": nicht erzeugt");
      return;
    }
    ++made;
    const std::string problem = ContentProblem(*entity);
    if (!problem.empty()) problems.push_back(path + ": " + problem);
    Scene.Root()->Update(false);
    Frame(WorldBox(*entity));
    const int covered = Covered(Render());
    // Even a thin fence or a lamp covers a few dozen pixels when it fills the view.
    if (covered < 40) problems.push_back(path + ": leeres Bild (" + std::to_string(covered) + ")");
    Manager->DeleteEntity(*entity);
  });
  EXPECT_EQ(made, entries);
  EXPECT_GT(entries, 570);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

namespace {

class CatalogPictures : public CatalogScene {
 protected:
  CatalogPictures() {
    Width = 320;
    Height = 240;
  }
  // The first entry below a folder path ("Bahn\Loks\N"), depth first.
  TRRDatabaseNode* FirstEntry(const std::string& folder) {
    TRRDatabaseNode* node = &Database->Root();
    size_t start = 0;
    while (node && start <= folder.size()) {
      const size_t cut = folder.find('\\', start);
      node = node->FindChild(folder.substr(start, cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    TRRDatabaseNode* found = nullptr;
    if (node)
      Entries(*node, "", [&](const std::string&, TRRDatabaseNode& entry) {
        if (!found) found = &entry;
      });
    return found;
  }
  // The longest straight of the first track system of the width.
  TRRDatabaseNode* LongestStraight(const std::string& width) {
    TRRDatabaseNode* best = nullptr;
    float length = 0;
    TRRDatabaseNode* tracks = Database->TrackCatalog();
    for (int32_t m = 0; tracks && m < tracks->ChildCount() && !best; ++m)
      if (TRRDatabaseNode* w = tracks->Child(m)->FindChild(width))
        Entries(*w->Child(0), "", [&](const std::string&, TRRDatabaseNode& entry) {
          const auto* l1 = entry.Description->Find<TRREntitySingleProperty>("Route0:L1");
          if (entry.Description->EntityClass()->Name == RREntityClassName::LinearTrack && l1 &&
              l1->Value() > length) {
            length = l1->Value();
            best = &entry;
          }
        });
    return best;
  }
};

}  // namespace

// Per track width: a piece of its track, the first locomotive of its folder standing on it, and
// the first house, scaled to the width as a drop into such a layout scales it. The pictures go to
// Testing/Bilder in the build folder for a person to look at; the test checks that the locomotive
// stands on the rails of the bed the content builds.
TEST_F(CatalogPictures, ALocomotiveAndAHousePerTrackWidth) {
  fs::create_directories(PICTURE_DIR);
  for (const char* width : {"Z", "N", "TT", "H0", "1", "G"}) {
    SCOPED_TRACE(width);
    const float g = TrackWidthScale(TrackWidthIndex(width));
    TRRDatabaseNode* straight = LongestStraight(width);
    TRRDatabaseNode* loco = FirstEntry(std::string("Bahn\\Loks\\") + width);
    TRRDatabaseNode* house = FirstEntry("Gebäude");
    ASSERT_TRUE(straight && loco && house);

    auto* track =
        dynamic_cast<TRRTrack*>(Manager->CreateEntity(Root, *straight->Description, true));
    ASSERT_NE(track, nullptr);
    Scene.Root()->Update(false);
    TRRTrackRoute& route = track->Route(0);
    auto* vehicle =
        dynamic_cast<TRRTrackVehicle*>(Manager->CreateEntity(Root, *loco->Description, true));
    ASSERT_NE(vehicle, nullptr);
    // Set onto the middle of the piece, as dropping it there does.
    vehicle->TrackID = track->ID;
    vehicle->RouteIndex = 0;
    vehicle->RoutePosition = route.Length() / 2;
    vehicle->PlaceOnTrack();
    auto* building = Manager->CreateEntity(Root, *house->Description, true);
    building->SetScale({g, g, g});
    // Behind the track as the camera sees it, so that it hides nothing of the locomotive.
    building->SetPosition({13 * g, 0, route.Length() / 2 + 4 * g});
    Scene.Root()->Update(false);

    // The rail top is the bed mesh's top, and the wheels stand on it.
    EXPECT_NEAR(TrackBedBounds().Corners[6].y, 0.71f, 1e-4f);
    const TVector3 top = route.WorldRailTopAt(route.Length() / 2);
    EXPECT_NEAR(top.y, 0.71f * g, 1e-3f);
    for (const char* bogie : {"Rad0", "Rad1"}) {
      auto* node = dynamic_cast<TKXSceneNode*>(vehicle->ModelNode->FindNode(bogie));
      ASSERT_NE(node, nullptr);
      EXPECT_NEAR(WorldBox(*node).Min.y, top.y, 0.02f * g) << bogie;
    }

    TBox box = WorldBox(*vehicle);
    const TBox other = WorldBox(*building);
    box.Min = D3DXVec3Minimize(box.Min, other.Min);
    box.Max = D3DXVec3Maximize(box.Max, other.Max);
    Frame(box);
    const TKXImage image = Render();
    EXPECT_GT(Covered(image), Width * Height / 8);
    const std::vector<uint8_t> png = EncodePNG(image);
    TKXFileStream file(
        (fs::path(PICTURE_DIR) / (std::string("Lok und Haus ") + width + ".png")).string(),
        TKXFileMode::Create);
    file.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
    // And the locomotive close up, to see its running gear on the rails.
    Frame(WorldBox(*vehicle));
    const std::vector<uint8_t> close = EncodePNG(Render());
    TKXFileStream closeFile(
        (fs::path(PICTURE_DIR) / (std::string("Lok ") + width + ".png")).string(),
        TKXFileMode::Create);
    closeFile.WriteBuffer(close.data(), static_cast<int64_t>(close.size()));
    for (TRREntity* e :
         {static_cast<TRREntity*>(vehicle), building, static_cast<TRREntity*>(track)})
      Manager->DeleteEntity(*e);
  }
}

namespace {

class CatalogSheet : public CatalogPictures {
 protected:
  CatalogSheet() {
    Width = 240;
    Height = 180;
  }
};

}  // namespace

// Contact sheets of catalog entries, each drawn alone and framed as in the walk above, for a
// person to look at (Testing/Bilder/Katalog *.png): one of track pieces, one of scenery.
TEST_F(CatalogSheet, TrackPiecesAndSceneryForAPersonToLookAt) {
  fs::create_directories(PICTURE_DIR);
  const std::vector<std::pair<std::string, std::vector<std::string>>> sheets = {
      {"Gleise",
       {"24612 Weiche rechts 188,3 mm R2 24,3°", "24671 Bogenweiche links R1 30°",
        "24630 Dreiwegweiche 188,3 mm R2 24,3°", "24624 Doppelte Kreuzungsweiche 188,3 mm 24,3°",
        "24640 Kreuzung 188,3 mm 24,3°", "24977 Prellbock 77,5 mm", "7286 Drehscheibe",
        "55209 Flexgleis G940 940 mm", "24188 Gerades Gleis 188,3 mm",
        "24130 Gebogenes Gleis R1 360 mm 30°"}},
      {"Szenerie",
       {"Bahnhofsgebäude",
        "Stellwerk",
        "Lokschuppen zweiständig",
        "Dorfkirche",
        "Fabrikhalle",
        "Stadthaus",
        "Bauernhaus",
        "Stahlträgerbrücke",
        "Tunnelportal",
        "Omnibus",
        "Lastwagen",
        "Laubbaum",
        "Nadelbaum",
        "Felsen",
        "Mann",
        "Formsignal",
        "Bahnschranke",
        "Oberleitungsmast",
        "Kesselwagen",
        "Rungenwagen mit Holz",
        "Kamera"}},
  };
  for (const auto& [title, names] : sheets) {
    const int columns = 4, rows = static_cast<int>((names.size() + 3) / 4);
    TKXImage sheet;
    sheet.Width = columns * Width;
    sheet.Height = rows * Height;
    sheet.Levels.emplace_back(static_cast<size_t>(sheet.Width) * sheet.Height * 4, 255);
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      TRRDatabaseNode* entry = Database->Root().FindDescendant(names[i]);
      ASSERT_NE(entry, nullptr);
      TRREntity* entity = Manager->CreateEntity(Root, *entry->Description, true);
      ASSERT_NE(entity, nullptr);
      Scene.Root()->Update(false);
      Frame(WorldBox(*entity));
      const TKXImage tile = Render();
      const int x0 = static_cast<int>(i % columns) * Width,
                y0 = static_cast<int>(i / columns) * Height;
      for (int y = 0; y < Height; ++y)
        std::memcpy(sheet.Levels[0].data() + ((static_cast<size_t>(y0 + y) * sheet.Width) + x0) * 4,
                    tile.Levels[0].data() + static_cast<size_t>(y) * Width * 4,
                    static_cast<size_t>(Width) * 4);
      Manager->DeleteEntity(*entity);
    }
    const std::vector<uint8_t> png = EncodePNG(sheet);
    TKXFileStream file((fs::path(PICTURE_DIR) / ("Katalog " + title + ".png")).string(),
                       TKXFileMode::Create);
    file.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
  }
}
