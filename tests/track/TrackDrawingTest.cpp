// Track pieces drawn for real on a headless OpenGL context: the segment copies are bent along the
// routes on the graphics card, so track shows where the routes run and nowhere else.
#include "TrackFixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "HeadlessScene.h"
#include "KXEffect.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXImage.h"
#include "KXMesh.h"
#include "KXModelSerializer.h"
#include "KXPackWriter.h"
#include "KXRenderCore.h"
#include "KXRenderer.h"
#include "KXResource.h"
#include "OffscreenGL.h"
#include "track/RRTrackGeometry.h"
#include "track/RRTrackRoute.h"
#include "track/RRTrackServices.h"

namespace fs = std::filesystem;

namespace {

constexpr float Deg30 = 0.52359878f;

// One segment: a flat strip of the given half width on top of its height, z from 0 to 1, in
// the segment contract (position with the copy number in w, packed normal, texture coordinates).
std::vector<uint8_t> SegmentMesh(float halfWidth, float height) {
  auto mesh = std::make_shared<TKXMesh>(nullptr, TKXHashString("Segment"), true);
  TKXVertexLayoutDecl decl;
  decl.AddElement(0, dtFloat4, duPosition, 0);
  decl.AddElement(0, dtShort4N, duNormal, 0);
  decl.AddElement(0, dtFloat2, duTexCoord, 0);
  TKXVertexGeometry& geometry = *mesh->GetGeometry();
  geometry.Layout = mesh->GetLayout(decl);
  std::vector<uint8_t> bytes;
  const float corners[4][2] = {{-halfWidth, 0}, {-halfWidth, 1}, {halfWidth, 1}, {halfWidth, 0}};
  for (const auto& c : corners) {
    const float position[4] = {c[0], height, c[1], 0};
    const int16_t normal[4] = {0, 32767, 0, 0};
    const float uv[2] = {c[0] > 0 ? 1.0f : 0.0f, c[1]};
    const auto* p = reinterpret_cast<const uint8_t*>(position);
    bytes.insert(bytes.end(), p, p + 16);
    p = reinterpret_cast<const uint8_t*>(normal);
    bytes.insert(bytes.end(), p, p + 8);
    p = reinterpret_cast<const uint8_t*>(uv);
    bytes.insert(bytes.end(), p, p + 8);
  }
  geometry.VertexBuffers.push_back(std::make_shared<TKXBuffer>(std::move(bytes), 8, 1));
  geometry.Strides.push_back(32);
  geometry.VertexCount = 4;
  TKXSubMesh* sub = mesh->AddSubMesh();
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};  // clockwise seen from above
  std::vector<uint8_t> indexBytes(sizeof indices);
  std::memcpy(indexBytes.data(), indices, sizeof indices);
  sub->Indices.IndexBuffer = std::make_shared<TKXBuffer>(std::move(indexBytes), 8, 1);
  sub->Indices.IndexCount = 6;
  sub->BoundsMin = {-halfWidth, 0, 0};
  sub->BoundsMax = {halfWidth, height, 1};
  mesh->UpdateBounds();
  TKXMemoryStream out;
  mesh->SaveToStream(out);
  return out.TakeData();
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
  fs::create_directories(path.parent_path());
  TKXFileStream file(path.string(), TKXFileMode::Create);
  file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

class TrackDrawing : public TrackFixture {
 protected:
  void SetUp() override {
    if (!TOffscreenGL::Available()) GTEST_SKIP() << "no headless OpenGL here";
    Game = fs::temp_directory_path() / ("trackdraw-" + std::to_string(::getpid()));
    fs::remove_all(Game);
    fs::create_directories(Game);
    fs::copy(fs::path(TRASSIMO_SOURCE_DIR) / "content/packages/Effekte", Game / "Effekte",
             fs::copy_options::recursive);
    const fs::path tracks = Game / "Modelle/Eisenbahnobjekte/Gleise";
    WriteFile(tracks / "Track.kxmesh", SegmentMesh(1.2f, 0.3f));
    WriteFile(tracks / "TrackBed.kxmesh", SegmentMesh(2.2f, 0.2f));
    TKXImage white;
    white.Width = white.Height = 2;
    white.Levels.push_back(std::vector<uint8_t>(16, 255));
    WriteFile(tracks / "DefaultTrack.dds", EncodePNG(white));  // the loader goes by content
    FileSystem.SetDevice("Game", Game.string());

    GL.Start(Resources, Scene, 128, 128, 0xFF0000FF);
    AddSceneValue(*GL.Core, "AMBIENTCOLOR", {1, 1, 1, 1}, 4);
    Manager->Resources = &Resources;

    // Looking straight down onto x -30..30, z -15..45; screen up is +z.
    LookStraightDown(*GL.Viewport, Scene, {0, 100, 15}, 60, 500);
  }

  void TearDown() override {
    if (!GL.Context) return;
    GL.MakeCurrent();
    delete Root;
    Root = nullptr;
    Manager.reset();
    GL.Stop();
    fs::remove_all(Game);
  }

  TKXImage Frame() { return GL.Frame(); }

  // The pixel that shows world point (x, z), or {-1, -1} outside the image.
  static std::array<int, 2> PixelOf(const TVector3& p) {
    const int x = static_cast<int>(std::floor((p.x + 30) / 60 * 128));
    const int y = static_cast<int>(std::floor((45 - p.z) / 60 * 128));
    if (x < 0 || x >= 128 || y < 0 || y >= 128) return {-1, -1};
    return {x, y};
  }

  static bool IsBackground(const TKXImage& image, const TVector3& p) {
    const auto [x, y] = PixelOf(p);
    const uint8_t* c = image.Levels[0].data() + (static_cast<size_t>(y) * 128 + x) * 4;
    return c[0] == 0 && c[1] == 0 && c[2] == 255;
  }

  static std::array<int, 3> Colour(const TKXImage& image, const TVector3& p) {
    const auto [x, y] = PixelOf(p);
    const uint8_t* c = image.Levels[0].data() + (static_cast<size_t>(y) * 128 + x) * 4;
    return {c[0], c[1], c[2]};
  }

  // Points along every route of the piece, in the world: on the route, and beside it.
  static std::vector<TVector3> Along(TRRTrack& track, int32_t route, float side) {
    std::vector<TVector3> points;
    TRRTrackRoute& r = *track.Routes[route];
    for (float f = 0.1f; f < 0.95f; f += 0.1f) {
      const float s = r.Length() * f;
      const TVector3 local = r.PositionAt(s) + r.SideAt(s) * side;
      points.push_back(D3DXVec3TransformCoord(local, track.WorldMatrix));
    }
    return points;
  }

  fs::path Game;
  TKXFileSystem FileSystem;
  TKXResourceManager Resources{&FileSystem};
  TOffscreenGL GL;
};

}  // namespace

TEST_F(TrackDrawing, RailsLieWhereTheRoutesRun) {
  TRRTrack* straight = Straight(23, {-20, 0, 0});
  TRRTrack* curve =
      Make(*DescribeTrack(RREntityClassName::CurveTrack, {{0, Deg30, 36}}), {0, 0, 0});
  TRRTrack* points =
      Make(*DescribeTrack(RREntityClassName::SwitchTrack, {{30}, {0, Deg30, 36}}), {15, 0, -10});
  TRRTrack* flex = Straight(30, {-25, 0, 30}, 1.5707963f, RREntityClassName::FlexibleTrack);
  for (TRRTrack* t : {straight, curve, points, flex}) t->SetHasBed(false);
  const TKXImage image = Frame();
  ASSERT_EQ(TRRTrackServices::Of(*Manager).TrackContentError, "");
  for (TRRTrack* track : {straight, curve, points, flex})
    for (int32_t route = 0; route < static_cast<int32_t>(track->Routes.size()); ++route) {
      for (const TVector3& p : Along(*track, route, 0))
        EXPECT_FALSE(IsBackground(image, p)) << "route " << route << " at " << p.x << ", " << p.z;
      if (track == points) continue;  // its routes lie side by side near the blades
      for (const TVector3& p : Along(*track, route, 3.5f))
        EXPECT_TRUE(IsBackground(image, p))
            << "beside route " << route << " at " << p.x << ", " << p.z;
    }
  // The curve really bends: its end (4.82, 18) shows track, the straight continuation does not.
  EXPECT_FALSE(IsBackground(image, {4.6f, 0, 17.5f}));
  EXPECT_TRUE(IsBackground(image, {0, 0, 17.5f}));
  // Seven primitives at most: the long straight of 30 cm is one, the curve is one.
  EXPECT_EQ(straight->Routes[0]->Primitives.size(), 1u);
  EXPECT_EQ(curve->Routes[0]->Primitives.size(), 1u);
}

TEST_F(TrackDrawing, BedsAndTheTechnicalDrawing) {
  TRRTrack* straight = Straight(23, {0, 0, 0});
  const TKXImage withBed = Frame();
  // The bed is wider than the rails' strip: 1.9 cm beside the route shows the bed.
  EXPECT_FALSE(IsBackground(withBed, {1.9f, 0, 10}));
  straight->SetHasBed(false);
  const TKXImage noBed = Frame();
  EXPECT_TRUE(IsBackground(noBed, {1.9f, 0, 10}));
  EXPECT_FALSE(IsBackground(noBed, {0.5f, 0, 10}));
  EXPECT_EQ(Colour(noBed, {0, 0, 10}), (std::array<int, 3>{255, 255, 255}));
  Manager->SetDrawingMode(true);
  const std::array<int, 3> cad = Colour(Frame(), {0, 0, 10});
  EXPECT_NEAR(cad[0], 38, 2);  // the flat drawing colour
  EXPECT_EQ(cad[0], cad[2]);
}

TEST_F(TrackDrawing, TurntableAndBufferStopModelsComeFromTheContent) {
  TKXModelSceneDecl scene;
  scene.Root.Children.push_back({.Name = "Rad"});
  scene.Root.Children.push_back({.Name = "Haus"});
  TKXMemoryStream sceneFile;
  TKXModelSerializer::WriteModelScene(sceneFile, scene);
  TKXMemoryStream package;
  TKXPackWriter writer(package);
  writer.Add({.Name = "Model.scene", .Data = sceneFile.TakeData()});
  writer.Finish();
  WriteFile(Game / "Modelle/Eisenbahnobjekte/Drehscheibe/Drehscheibe.kxmodel", package.TakeData());

  TRRTrackServices::Of(*Manager).ModelLoader = LoadTrackModel;
  auto* table = dynamic_cast<TRRTurntableTrack*>(
      Make(*DescribeTrack(RREntityClassName::TurntableTrack, {{30}, {30, 0, 0, 0, 1.5f}})));
  // The buffer stop's models are missing: the piece comes without them and says why.
  auto* stop =
      dynamic_cast<TRRStopTrack*>(Make(*DescribeTrack(RREntityClassName::StopTrack, {{10}})));
  const std::string error = TRRTrackServices::Of(*Manager).TrackContentError;
  // A second one does not read the missing files again.
  TRRTrackServices::Of(*Manager).TrackContentError.clear();
  auto* second =
      dynamic_cast<TRRStopTrack*>(Make(*DescribeTrack(RREntityClassName::StopTrack, {{10}})));
  TRRTrackServices::Of(*Manager).ModelLoader = nullptr;

  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->Model, nullptr);
  EXPECT_EQ(table->Model->Parent, table);
  EXPECT_NE(table->Model->FindNode("Rad"), nullptr);
  EXPECT_NE(table->Model->FindNode("Haus"), nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->BufferWithBed, nullptr);
  EXPECT_EQ(stop->BufferWithoutBed, nullptr);
  EXPECT_NE(error.find("Prellbock_ob.kxmodel"), std::string::npos) << error;
  EXPECT_FALSE(stop->Route(0).Contacts[0]->Connectable);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->BufferWithoutBed, nullptr);
  EXPECT_EQ(TRRTrackServices::Of(*Manager).TrackContentError, "");
  EXPECT_EQ(TRRTrackServices::Of(*Manager).MissingTrackModels.size(), 2u);
}

// Pieces of one kind and length share geometry and material and go out together, each bent by
// its own parameters and tinted by its own highlight; the picture is the one drawn piece by
// piece, with and without beds and in the technical drawing.
TEST_F(TrackDrawing, PiecesDrawnTogetherLookAsDrawnOneByOne) {
  LookStraightDown(*GL.Viewport, Scene, {0, 200, 0}, 120, 500);
  std::vector<TRRTrack*> pieces;
  for (int i = 0; i < 24; ++i)  // straights of two lengths, each turned its own way
    pieces.push_back(
        Straight(i % 2 ? 10.f : 16.f, {(i % 6) * 18 - 50.f, 0, (i / 6) * 18 - 55.f}, i * 0.4f));
  for (int i = 0; i < 12; ++i)  // curves of two radii: the same segments, bent differently
    pieces.push_back(
        Make(*DescribeTrack(RREntityClassName::CurveTrack, {{0, Deg30, i % 2 ? 36.f : 43.f}}),
             {(i % 6) * 18 - 50.f, 0, (i / 6) * 22 + 20.f}, i * 0.5f));
  for (int i = 0; i < 3; ++i)  // flexible pieces carry their polyline as an array
    pieces.push_back(
        Straight(20, {i * 25 - 25.f, 0, 50}, 0.3f * i, RREntityClassName::FlexibleTrack));
  pieces[3]->SetHighlight(1);
  pieces[30]->SetHighlight(2);
  for (size_t i = 0; i < pieces.size(); i += 4) pieces[i]->SetHasBed(false);

  struct Case {
    const char* Name;
    bool Drawing;
  };
  for (const Case c : {Case{"ordinary view", false}, Case{"technical drawing", true}}) {
    SCOPED_TRACE(c.Name);
    Manager->SetDrawingMode(c.Drawing);
    GL.Renderer.Batching = false;
    const TKXImage alone = Frame();
    const int32_t drawsAlone = GL.Renderer.State.Stats.DrawCalls;
    GL.Renderer.Batching = true;
    const TKXImage together = Frame();
    const int32_t drawsTogether = GL.Renderer.State.Stats.DrawCalls;
    GL.Expect(alone);
    EXPECT_GE(drawsAlone, static_cast<int32_t>(pieces.size()));
    EXPECT_LE(drawsTogether * 3, drawsAlone);
    int differing = 0;
    for (size_t i = 0; i < alone.Levels[0].size(); ++i)
      differing += std::abs(alone.Levels[0][i] - together.Levels[0][i]) > 2 ? 1 : 0;
    EXPECT_EQ(differing, 0);
  }
}

TEST(TrackPrimitives, RoutesAreCutIntoPrimitivesOfAtMost64Segments) {
  // Built without drawing: only the cutting is checked here.
  TKXScene scene;
  auto* root = new TKXSceneNode("Project", scene.Root());
  TQuietHost host;
  TRREntityManager manager(host, *root, nullptr);
  auto make = [&](const TRREntityDescription& d) {
    auto* t =
        dynamic_cast<TRRTrack*>(d.EntityClass()->Construct(root, manager.NextID(), &manager, &d));
    scene.Root()->Update(false);
    return t;
  };
  TRRTrack* longStraight = make(*DescribeTrack(RREntityClassName::LinearTrack, {{150}}));
  BuildTrackPrimitives(*longStraight->Routes[0]);
  ASSERT_EQ(longStraight->Routes[0]->Primitives.size(), 3u);
  const int32_t expected[] = {64, 64, 22};
  for (int i = 0; i < 3; ++i) {
    auto* p = static_cast<TRRTrackPrimitive*>(longStraight->Routes[0]->Primitives[i].get());
    EXPECT_EQ(p->SegmentCount, expected[i]);
    EXPECT_NEAR(p->StartMatrix.m43, i * 64.0f, 1e-4);  // starts at 0, 64 and 128 cm
  }
  TRRTrack* nCurve = make(*DescribeTrack(RREntityClassName::CurveTrack, {{0, Deg30, 19.25f}}, "N"));
  BuildTrackPrimitives(*nCurve->Routes[0]);
  auto* curved = dynamic_cast<TRRCurvedTrackPrimitive*>(nCurve->Routes[0]->Primitives[0].get());
  ASSERT_NE(curved, nullptr);
  EXPECT_NEAR(curved->Radius, 35.4f, 0.01f);
  delete root;
}
