// Objects that share mesh and material are drawn together; through the project's own render
// window the pictures equal those drawn object by object: the example layout and a made-up one of
// many primitives and pieces, in the ordinary view, the technical drawing and with a selection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../track/TrackHost.h"
#include "KXImage.h"
#include "KXRenderer.h"
#include "ProjectFixture.h"
#include "scenery/RRPrimitive.h"
#include "track/RRTrack.h"
#include "view/RRCamera.h"
#include "view/RRProjectRenderWindow.h"

namespace {

struct TFrame {
  TKXImage Image;
  int32_t DrawCalls = 0;
};

class DrawingTogether : public CatalogProjectFixture {
 protected:
  // One frame of the project's view as it stands; the scene does not move in between.
  TFrame Render(bool together) {
    TKXRenderer& renderer = Project->RenderWindow->Renderer();
    renderer.Batching = together;
    Project->RenderWindow->Render(Project->EntityManager.get(), 0);
    return {Project->RenderWindow->LastFrame(), renderer.State.Stats.DrawCalls};
  }

  // Draws the scene both ways and compares; returns the draw calls {one by one, together}.
  std::pair<int32_t, int32_t> CompareBothWays() {
    // A few ticks let the scene settle (markers, bounds, floor), as the batch rendering does.
    for (int frame = 0; frame < 3; ++frame) Project->Tick();
    const TFrame alone = Render(false);
    const TFrame together = Render(true);
    EXPECT_EQ(alone.Image.Width, together.Image.Width);
    if (alone.Image.Levels.empty() || together.Image.Levels.empty() ||
        alone.Image.Levels[0].size() != together.Image.Levels[0].size()) {
      ADD_FAILURE() << "no picture";
      return {0, 0};
    }
    const std::vector<uint8_t>& a = alone.Image.Levels[0];
    const std::vector<uint8_t>& b = together.Image.Levels[0];
    int differing = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      bool differs = false;
      for (size_t k = 0; k < 3; ++k) differs = differs || std::abs(a[i + k] - b[i + k]) > 2;
      differing += differs ? 1 : 0;
    }
    EXPECT_EQ(differing, 0) << "of " << a.size() / 4 << " pixels";
    return {alone.DrawCalls, together.DrawCalls};
  }

  TRRCamera* CameraOfType(int32_t type) {
    TRREntityManager& manager = *Project->EntityManager;
    for (int32_t i = 0; i < manager.Cameras.Count; ++i)
      if (auto* camera = dynamic_cast<TRRCamera*>(manager.Cameras.Items[i]))
        if (camera->CameraType == type) return camera;
    return nullptr;
  }

  template <class T>
  T* Construct(const TRREntityDescription& description) {
    TRREntityManager& manager = *Project->EntityManager;
    return dynamic_cast<T*>(description.EntityClass()->Construct(
        Project->RootNode, manager.NextID(), &manager, &description));
  }
};

}  // namespace

TEST_F(DrawingTogether, TheExampleLayoutLooksTheSame) {
  const fs::path layout =
      fs::path(TRASSIMO_RESOURCE_DIR).parent_path() / "Beispielanlagen" / "Märklin H0 klein.trp";
  ASSERT_TRUE(fs::exists(layout)) << layout;
  ASSERT_TRUE(Project->OpenProject(layout.string()));
  TRREntityManager& manager = *Project->EntityManager;
  ASSERT_GE(manager.Tracks.Count, 10);

  struct Case {
    const char* Name;
    int32_t Camera;  // 0: the layout's own
    bool Select;
  };
  const Case cases[] = {
      {"the layout's camera", 0, false},
      {"a piece selected", 0, true},
      {"technical drawing", RRCameraType::Drawing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Camera) Project->SetActiveCamera(CameraOfType(c.Camera));
    manager.Select(c.Select ? manager.Tracks.Items[0] : nullptr, false);
    const auto [alone, together] = CompareBothWays();
    EXPECT_LT(together, alone);
  }
  EXPECT_TRUE(Errors.Texts.empty()) << (Errors.Texts.empty() ? "" : Errors.Texts[0]);
}

TEST_F(DrawingTogether, ManyPrimitivesAndPiecesLookTheSameWithFarFewerDrawCalls) {
  ASSERT_TRUE(Project->NewProject(nullptr, TRRPanelParams{}));
  Project->Tick();
  ASSERT_EQ(Project->EntityManager->Panels.Count, 1);
  const TKXBoundingBox plate = Project->EntityManager->Panels.Items[0]->WorldBounds;
  ASSERT_FALSE(plate.Empty);
  const TVector3 low = plate.Corners[0];
  const TVector3 high = plate.Corners[6];
  const auto at = [&](float u, float v) {
    return TVector3{low.x + (high.x - low.x) * u, high.y, low.z + (high.z - low.z) * v};
  };

  // Primitives in four kinds and three colours, each its own size.
  const TVector3 colours[3] = {{1, 0.2f, 0.2f}, {0.2f, 0.8f, 0.2f}, {0.3f, 0.3f, 1}};
  for (int i = 0; i < 120; ++i) {
    TRREntityDescription description(FindEntityClass(RREntityClassName::Primitive));
    description.Add<TRREntityIntegerProperty>("PrimitiveType", i % 4);
    description.Add<TRREntityVector3Property>("Color", colours[i % 3]);
    description.Add<TRREntityVector3Property>("PrimitiveScale",
                                              TVector3{3.f + i % 5, 2.f + i % 3, 3});
    auto* primitive = Construct<TRRPrimitive>(description);
    ASSERT_NE(primitive, nullptr);
    ASSERT_EQ(primitive->ContentError, "");
    primitive->SetPosition(at(0.05f + (i % 12) * 0.075f, 0.05f + (i / 12) * 0.04f));
  }
  // Straights of two lengths and curves, spread over the other half of the plate.
  const auto straight = DescribeTrack(RREntityClassName::LinearTrack, {{18}});
  const auto shorter = DescribeTrack(RREntityClassName::LinearTrack, {{9}});
  const auto curve = DescribeTrack(RREntityClassName::CurveTrack, {{0, 0.5235988f, 36}});
  for (int i = 0; i < 90; ++i) {
    const TRREntityDescription& d = i % 3 == 0 ? *curve : i % 3 == 1 ? *straight : *shorter;
    auto* track = Construct<TRRTrack>(d);
    ASSERT_NE(track, nullptr);
    track->SetPosition(at(0.05f + (i % 10) * 0.09f, 0.55f + (i / 10) * 0.045f));
    track->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, i * 0.7f));
  }

  // Most of the 210 objects are in view; together they take a few calls per look and shape.
  const auto [alone, together] = CompareBothWays();
  EXPECT_GT(alone, 150);
  EXPECT_LE(together * 8, alone);
  Project->SetActiveCamera(CameraOfType(RRCameraType::Drawing));
  const auto [drawingAlone, drawingTogether] = CompareBothWays();
  EXPECT_LE(drawingTogether * 8, drawingAlone);
}
