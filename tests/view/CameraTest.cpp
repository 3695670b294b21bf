// Cameras: creation per type, the free and top-view controllers driven through the manager,
// switching the active camera, riding on a carrier, refusal to delete and the stored fields.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KXCamera.h"
#include "KXMathUtils.h"
#include "KXNode.h"
#include "KXStream.h"
#include "TrackHost.h"
#include "core/RRPropertyPages.h"
#include "view/RRCamera.h"

namespace N = RREntityClassName;

namespace {

constexpr uint32_t NumpadPlus = 107, NumpadMinus = 109;
constexpr float Pi = 3.14159265f;

// Counts the camera notifications and hands out a frame number that the test sets itself. Mouse()
// and Frame() of the fixture advance that number, while Key() and Wheel() leave it alone.
class TCameraHost : public TQuietHost {
 public:
  void CamerasChanged() override { ++CameraChanges; }
  int64_t FrameCount() override { return Frame; }
  int CameraChanges = 0;
  int64_t Frame = 0;
};

// A view that tells which way the mouse capture went.
class TCaptureView : public IRRRenderView {
 public:
  bool GetPickRay(TVector3&, TVector3&) override { return false; }
  // Keeps the whole sequence rather than the last state, so a test can also see that a release did
  // not let go of the capture too early.
  void CaptureMouse(bool on) override { Captures.push_back(on); }
  std::vector<bool> Captures;
};

// Records the message codes in order and drops the entity, so a test can check both which message
// was sent and that it was sent once.
class TPages : public IRRPropertyPages {
 public:
  void Broadcast(uint32_t message, TRREntity*) override { Messages.push_back(message); }
  std::vector<uint32_t> Messages;
};

// Compares component by component with non-fatal checks, so one failure still shows the other two
// axes. A tolerance of 0 demands exactly equal values, and a NaN component fails at any tolerance.
void ExpectNear(const TVector3& actual, const TVector3& expected, float tolerance,
                const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Returns one row of the world matrix at unit length: with the row vectors used here, row 0 is the
// side axis, row 1 the up axis and row 2 the viewing axis. Normalising removes any scale.
TVector3 AxisOf(const TKXNode& node, int row) {
  return D3DXVec3Normalize(
      {node.WorldMatrix(row, 0), node.WorldMatrix(row, 1), node.WorldMatrix(row, 2)});
}

class CameraFixture : public ::testing::Test {
 protected:
  // The manager is made in the body and not in the initialiser list, because Host and View are
  // declared after Root and are constructed only once Root exists.
  CameraFixture() : Root(new TKXSceneNode("Project", Scene.Root())) {
    Manager = std::make_unique<TRREntityManager>(Host, *Root, &View);
  }
  ~CameraFixture() override {
    // The node tree with its entities has to go first, while the manager that created them still
    // exists. Left to the implicit member destruction, the manager would go before Scene.
    delete Root;
    Manager.reset();
  }

  // Describes a camera by its type and pose alone. The caller owns the result, and further
  // properties can be added to it before it is passed to Make().
  std::unique_ptr<TRREntityDescription> Describe(uint8_t type, const TVector3& position,
                                                 const TQuaternion& rotation) {
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(N::Camera));
    d->Add<TRREntityIntegerProperty>("CameraType", type);
    d->Add<TRREntityVector3Property>("Position", position);
    d->Add<TRREntityQuaternionProperty>("Rotation", rotation);
    return d;
  }
  TRRCamera* Make(TRREntityDescription& description) {
    // The cast gives null when no entity was made or when it is not a camera, so a test that must
    // tell the difference asserts on the result.
    auto* camera =
        dynamic_cast<TRRCamera*>(Manager->CreateEntity(Root, description, /*renumber=*/true));
    // Tests read WorldPosition and WorldMatrix straight after creation, so the tree is brought up
    // to date here.
    Scene.Root()->Update(false);
    return camera;
  }
  TRRCamera* Make(uint8_t type, const TVector3& position,
                  const TQuaternion& rotation = IdentityQuaternion()) {
    // The description is a temporary that lives until the end of this statement, which is long
    // enough for the creation but no longer.
    return Make(*Describe(type, position, rotation));
  }
  // The three cameras of a new project, in its order.
  void MakePredefined() {
    // The order is relied on: tests use Predefined[0] as the free camera, [1] as the plan camera
    // and [2] as the drawing camera.
    for (uint8_t type : {RRCameraType::Free, RRCameraType::Plan, RRCameraType::Drawing})
      Predefined.push_back(Make(*DescribePredefinedCamera(type)));
  }
  TRREntity* MakeCarrier(const TVector3& position) {
    TRREntityDescription d(FindEntityClass(N::CameraTarget));
    d.Add<TRREntityVector3Property>("Position", position);
    TRREntity* carrier = Manager->CreateEntity(Root, d, true);
    Scene.Root()->Update(false);
    return carrier;
  }

  // The result tells whether the input was taken, which the tests use to check that a camera
  // without a controller leaves keys alone.
  bool Key(uint32_t key) {
    return Manager->HandleInput(&View, TRRInputMessage::Key(RRMessage::KeyDown, key));
  }
  // Advances the frame before sending, so the first message arrives in frame 1 and two presses in
  // a row carry different frame numbers. The test of the later button needs that to tell their
  // order.
  bool Mouse(uint32_t message, int x, int y, uint32_t shift = 0) {
    ++Host.Frame;
    return Manager->HandleInput(&View, TRRInputMessage::Mouse(message, x, y, shift));
  }
  bool Wheel(int delta, uint32_t shift = 0) {
    TRRInputMessage m = TRRInputMessage::Mouse(RRMessage::MouseWheel, 50, 50, shift);
    // The wheel delta travels as a signed 16-bit number in the high word. Going through uint16_t
    // stops the sign from spreading into the upper bits: -120 becomes 0xFF88 and then 0xFF880000.
    // Deltas must stay within -32768 to 32767; the largest used here is 120 * 50 = 6000.
    m.WParam = static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16;
    return Manager->HandleInput(&View, m);
  }
  // Runs one manager update, which is when a pending link takes its offset, a linked camera
  // follows its carrier and a turned top view is straightened.
  void Frame() {
    ++Host.Frame;
    Manager->Update();
  }

  // Must stay declared before Root, since the constructor's initialiser list calls Scene.Root() to
  // make that node.
  TKXScene Scene;
  // Owned by the fixture and deleted in its destructor; entities made by the helpers hang below
  // it.
  TKXSceneNode* Root;
  TCameraHost Host;
  TCaptureView View;
  std::unique_ptr<TRREntityManager> Manager;
  std::vector<TRRCamera*> Predefined;
};

}  // namespace

// What each type is made as, and the damaged position put right.
TEST_F(CameraFixture, EachTypeIsMadeWithItsProjectionAndVisibility) {
  // A single NaN component is enough to discard the whole position: the damaged case has valid y
  // and z values of 5, yet is expected at {0, 300, 0} and not at {0, 5, 5}.
  const float nan = std::nanf("");
  struct TCase {
    const char* Name;
    uint8_t Type;
    TVector3 Position;
    bool Perspective, Visible, System;
    TVector3 Placed;
  } cases[] = {
      {"user", RRCameraType::User, {1, 2, 3}, true, true, false, {1, 2, 3}},
      {"free", RRCameraType::Free, {1, 2, 3}, true, false, true, {1, 2, 3}},
      {"plan", RRCameraType::Plan, {1, 250, 3}, false, false, true, {1, 250, 3}},
      {"drawing", RRCameraType::Drawing, {1, 80, 3}, false, false, true, {1, 80, 3}},
      {"damaged", RRCameraType::Free, {nan, 5, 5}, true, false, true, {0, 300, 0}},
  };
  for (const TCase& c : cases) {
    // Sampled anew for each case, so that every creation has to notify the host exactly once, not
    // merely at least once over the loop.
    const int changes = Host.CameraChanges;
    TRRCamera* camera = Make(c.Type, c.Position);
    ASSERT_NE(camera, nullptr) << c.Name;
    EXPECT_EQ(Host.CameraChanges, changes + 1) << c.Name;
    EXPECT_EQ(camera->CameraType, c.Type) << c.Name;
    EXPECT_EQ(camera->Camera->Perspective, c.Perspective) << c.Name;
    EXPECT_EQ(camera->Visible, c.Visible) << c.Name;
    EXPECT_EQ(camera->IsSystemEntity(), c.System) << c.Name;
    ExpectNear(camera->WorldPosition, c.Placed, 1e-5f, c.Name);
    EXPECT_NEAR(camera->Camera->NearPlane, 1, 1e-6f) << c.Name;
    EXPECT_NEAR(camera->Camera->FarPlane, 5000, 1e-3f) << c.Name;
    // The field of view is in radians, Pi / 6 being 30 degrees. An orthographic camera has a view
    // height instead: the plan case at y = 250 shows 250 units, the drawing case at y = 80 shows
    // 80.
    if (c.Perspective)
      EXPECT_NEAR(camera->Camera->FieldOfView, Pi / 6, 1e-6f) << c.Name;
    else  // the view height is the height
      EXPECT_NEAR(camera->Camera->OrthoHeight, c.Placed.y, 1e-4f) << c.Name;
    // Pages are asked for by index until one is refused, so the false for index 2 is what ends the
    // list after two pages.
    std::string_view page0, page1, page2;
    EXPECT_TRUE(camera->GetMenuClass(0, page0));
    EXPECT_TRUE(camera->GetMenuClass(1, page1));
    EXPECT_FALSE(camera->GetMenuClass(2, page2));
    EXPECT_EQ(page0, "TCameraMenu");
    EXPECT_EQ(page1, "TTransformationMenu");
  }
  // Nothing is deleted between the cases, so the cameras of all five add up.
  EXPECT_EQ(Manager->Cameras.Count, 5);
}

TEST_F(CameraFixture, PredefinedCamerasRefuseDeletionUserCamerasGo) {
  MakePredefined();
  TRRCamera* user = Make(RRCameraType::User, {0, 10, 0});
  for (TRRCamera* camera : Predefined) {
    std::string message;
    // The refusal comes with a text for the user, and a fresh string per camera makes sure that
    // each call fills it in.
    EXPECT_FALSE(Manager->CanDelete(*camera, message)) << camera->Name;
    EXPECT_EQ(message, "Vordefinierte Kameras können nicht entfernt werden.");
  }
  EXPECT_EQ(Predefined[0]->Name, "Freie Kamera");
  EXPECT_EQ(Predefined[1]->Name, "2D-Kamera");
  EXPECT_EQ(Predefined[2]->Name, "2D-Kamera (technische Zeichnung)");

  std::string message;
  EXPECT_TRUE(Manager->CanDelete(*user, message));
  // Made active before it is deleted, so that the deletion also has to clear ActiveCamera instead
  // of leaving a pointer to a destroyed camera.
  ActivateCamera(*Manager, user);
  const int changes = Host.CameraChanges;
  Manager->DeleteEntity(*user);
  // The list the main window reads no longer holds it when it hears of the change.
  EXPECT_EQ(Host.CameraChanges, changes + 1);
  EXPECT_EQ(Manager->Cameras.Count, 3);
  EXPECT_EQ(Manager->ActiveCamera, nullptr);
}

// Steps of the free camera at a low and a high height: looking down by 45 degrees and turned by
// 30 degrees about the vertical, so that the horizontal axes differ from the viewing axis.
TEST_F(CameraFixture, FreeCameraStepsFollowTheHeightWithinTheirLimits) {
  const float yaw = Pi / 6, pitch = Pi / 4;
  const float s = std::sin(yaw), c = std::cos(yaw), r = std::sqrt(0.5f);
  // With yaw 30 and pitch 45 degrees, view is about (0.354, -0.707, 0.612). Forward (0.5, 0,
  // 0.866) is its level direction and side (0.866, 0, -0.5) is at right angles to that, so a step
  // along the wrong axis cannot pass by chance.
  const TVector3 view{s * r, -r, c * r}, forward{s, 0, c}, side{c, 0, -s};
  // Height 100 lies between the limits. A numpad step of 7 there would scale to 140 at 2000 and to
  // 0.07 at 1, so the expected 50 and 0.1 are the upper and lower limits. Likewise the arrow step
  // of 1.5 would scale to 30 and 0.015, and is held to 10 and 0.02.
  struct TCase {
    const char* Name;
    float Height;
    std::vector<TRRInputMessage> Input;
    TVector3 Moved;
  };
  auto key = [](uint32_t k) { return TRRInputMessage::Key(RRMessage::KeyDown, k); };
  auto mouse = [](uint32_t m, int x, int y) { return TRRInputMessage::Mouse(m, x, y, 0); };
  // Press, move and release are sent as one case because the movement is the difference between
  // two cursor positions. Ten pixels at height 100 give 1.5 units, or 0.15 per pixel.
  const std::vector<TRRInputMessage> dragRight = {mouse(RRMessage::RButtonDown, 100, 100),
                                                  mouse(RRMessage::MouseMove, 110, 100),
                                                  mouse(RRMessage::RButtonUp, 110, 100)};
  // Screen y grows downwards, so going from 100 to 90 is a drag up and moves the camera forward.
  const std::vector<TRRInputMessage> dragUp = {mouse(RRMessage::RButtonDown, 100, 100),
                                               mouse(RRMessage::MouseMove, 100, 90),
                                               mouse(RRMessage::RButtonUp, 100, 90)};
  const TCase cases[] = {
      {"numpad + at 100", 100, {key(NumpadPlus)}, view * 7},
      {"numpad - at 100", 100, {key(NumpadMinus)}, view * -7},
      {"arrow left at 100", 100, {key(RRKey::Left)}, side * -1.5f},
      {"arrow right at 100", 100, {key(RRKey::Right)}, side * 1.5f},
      {"arrow up at 100", 100, {key(RRKey::Up)}, forward * 1.5f},
      {"arrow down at 100", 100, {key(RRKey::Down)}, forward * -1.5f},
      {"drag 10 px right at 100", 100, dragRight, side * 1.5f},
      {"drag 10 px up at 100", 100, dragUp, forward * 1.5f},
      {"numpad + at 2000", 2000, {key(NumpadPlus)}, view * 50},
      {"arrow right at 2000", 2000, {key(RRKey::Right)}, side * 10},
      {"drag 10 px right at 2000", 2000, dragRight, side * 10},
      {"numpad + at 1", 1, {key(NumpadPlus)}, view * 0.1f},
      {"arrow up at 1", 1, {key(RRKey::Up)}, forward * 0.02f},
  };
  // The first factor is applied first: pitch about x, then yaw about the vertical. Swapped, the
  // pitch would act about the world x axis after the yaw and the side axis would no longer be
  // level.
  const TQuaternion rotation = D3DXQuaternionMultiply(D3DXQuaternionRotationAxis({1, 0, 0}, pitch),
                                                      D3DXQuaternionRotationAxis({0, 1, 0}, yaw));
  for (const TCase& test : cases) {
    // A new camera for each case starts from the exact pose, so rounding and height changes of
    // earlier cases do not carry over.
    TRRCamera* camera = Make(RRCameraType::Free, {20, test.Height, -30}, rotation);
    ActivateCamera(*Manager, camera);
    ExpectNear(AxisOf(*camera, 2), view, 1e-5f, "viewing axis");
    const TVector3 before = camera->WorldPosition;
    for (const TRRInputMessage& m : test.Input) {
      // Done by hand because the messages go straight to the manager and not through Mouse().
      ++Host.Frame;
      EXPECT_TRUE(Manager->HandleInput(&View, m)) << test.Name;
    }
    ExpectNear(camera->WorldPosition - before, test.Moved, 1e-3f, test.Name);
    // Moving never turns the camera.
    ExpectNear(AxisOf(*camera, 2), view, 1e-5f, test.Name);
  }
}

TEST_F(CameraFixture, WheelMovesAlongTheViewInProportionToItsDelta) {
  // Looking straight down puts the whole movement into y, so one coordinate is enough to measure
  // it.
  TRRCamera* camera = Make(RRCameraType::Free, {0, 100, 0},
                           D3DXQuaternionRotationAxis({1, 0, 0}, Pi / 2));  // straight down
  ActivateCamera(*Manager, camera);
  const float before = camera->WorldPosition.y;
  EXPECT_TRUE(Wheel(120));
  const float one = before - camera->WorldPosition.y;
  EXPECT_NEAR(one, 120 * 0.07f, 1e-3f);  // a forward notch goes towards the view
  // Every wheel message starts again from 100, so the distances can be compared. After the first
  // notch of 120 * 0.07 = 8.4 the camera is at 91.6.
  camera->SetPosition({0, 100, 0});
  camera->Update(false);
  EXPECT_TRUE(Wheel(240));
  EXPECT_NEAR(100 - camera->WorldPosition.y, 2 * one, 1e-3f);
  camera->SetPosition({0, 100, 0});
  camera->Update(false);
  EXPECT_TRUE(Wheel(-120));
  EXPECT_NEAR(camera->WorldPosition.y - 100, one, 1e-3f);

  // Ignored while the middle button orbits.
  camera->SetPosition({0, 100, 0});
  camera->Update(false);
  Mouse(RRMessage::MButtonDown, 10, 10);
  Wheel(120);
  EXPECT_NEAR(camera->WorldPosition.y, 100, 1e-5f);
  Mouse(RRMessage::MButtonUp, 10, 10);
}

// The turns go about the point the camera looks at: it keeps looking at it from the same
// distance, whichever way it turns.
TEST_F(CameraFixture, FreeCameraTurnsAboutTheGroundPointInView) {
  const TQuaternion down = D3DXQuaternionRotationAxis({1, 0, 0}, Pi / 4);
  TRRCamera* camera = Make(RRCameraType::Free, {50, 100, -100}, down);
  ActivateCamera(*Manager, camera);
  const TVector3 target{50, 0, 0};  // 100 below and 100 ahead along the 45-degree view
  // The steps run on from each other without a reset, so an error in distance or roll would add up
  // and show in a later step.
  struct TStep {
    const char* Name;
    std::vector<uint32_t> Keys;
    int DragX, DragY;
  } steps[] = {
      {"Q", {'Q'}, 0, 0},
      {"W", {'W'}, 0, 0},
      {"A", {'A'}, 0, 0},
      {"Y", {'Y'}, 0, 0},
      {"Q x5", {'Q', 'Q', 'Q', 'Q', 'Q'}, 0, 0},
      {"middle drag", {}, 40, -25},
  };
  for (const TStep& step : steps) {
    const TVector3 before = camera->WorldPosition;
    const TVector3 viewBefore = AxisOf(*camera, 2);
    for (uint32_t k : step.Keys) EXPECT_TRUE(Key(k)) << step.Name;
    if (step.DragX || step.DragY) {
      Mouse(RRMessage::MButtonDown, 200, 200);
      Mouse(RRMessage::MouseMove, 200 + step.DragX, 200 + step.DragY);
      Mouse(RRMessage::MButtonUp, 200 + step.DragX, 200 + step.DragY);
    }
    // These two lower bounds prove that the camera moved and turned at all. Without them, a camera
    // that ignored the input would pass the distance and direction checks below.
    EXPECT_GT(Length(camera->WorldPosition - before), 0.5f) << step.Name;
    EXPECT_GT(Length(AxisOf(*camera, 2) - viewBefore), 0.005f) << step.Name;
    const TVector3 toTarget = target - camera->WorldPosition;
    EXPECT_NEAR(Length(toTarget), 100 * std::sqrt(2.0f), 1e-2f) << step.Name;
    ExpectNear(AxisOf(*camera, 2), D3DXVec3Normalize(toTarget), 1e-4f, step.Name);
    // No roll creeps in: the side axis stays level.
    EXPECT_NEAR(AxisOf(*camera, 0).y, 0, 1e-4f) << step.Name;
  }
  // Q then W is no turn at all.
  const TVector3 before = camera->WorldPosition;
  Key('Q');
  Key('W');
  ExpectNear(camera->WorldPosition, before, 1e-3f, "Q then W");
}

// Capture lasts while any button is down; with both down the later press acts.
TEST_F(CameraFixture, DragCapturesTheMouseAndTheLaterButtonActs) {
  // From height 100 at 45 degrees the camera looks at the ground point (0, 0, 100). The pan of 10
  // pixels shifts this by 1.5 in x, which gives the orbit point expected further down.
  TRRCamera* camera =
      Make(RRCameraType::Free, {0, 100, 0}, D3DXQuaternionRotationAxis({1, 0, 0}, Pi / 4));
  ActivateCamera(*Manager, camera);
  auto* controller = dynamic_cast<TRRFreeCameraModifier*>(camera->CameraController());
  ASSERT_NE(controller, nullptr);

  EXPECT_TRUE(Mouse(RRMessage::MButtonDown, 100, 100));
  EXPECT_TRUE(Mouse(RRMessage::RButtonDown, 100, 100));
  // The fields hold a larger number for the later press and 0 for a button that is up, so
  // comparing them decides which of two held buttons acts.
  EXPECT_GT(controller->RightPressed, controller->MiddlePressed);
  const TVector3 view = AxisOf(*camera, 2);
  const TVector3 before = camera->WorldPosition;
  EXPECT_TRUE(Mouse(RRMessage::MouseMove, 110, 100));  // pans, does not orbit
  ExpectNear(AxisOf(*camera, 2), view, 1e-6f, "no turn while the right button acts");
  ExpectNear(camera->WorldPosition - before, {1.5f, 0, 0}, 1e-3f, "pan");
  EXPECT_EQ(controller->LastCursor.X, 110);

  // Letting go of the right button hands the drag back to the middle one, which is still down,
  // without a new press.
  EXPECT_TRUE(Mouse(RRMessage::RButtonUp, 110, 100));
  EXPECT_EQ(controller->RightPressed, 0);
  // The orbit point follows the pan.
  ExpectNear(controller->OrbitPoint, {1.5f, 0, 100}, 1e-3f, "orbit point");
  EXPECT_TRUE(Mouse(RRMessage::MouseMove, 120, 100));  // now the middle button orbits
  EXPECT_GT(Length(AxisOf(*camera, 2) - view), 0.01f);
  EXPECT_TRUE(Mouse(RRMessage::MButtonUp, 120, 100));
  // Each press asks for the capture, but the right release leaves no entry because the middle
  // button was still down. Only the last release lets go.
  EXPECT_EQ(View.Captures, (std::vector<bool>{true, true, false}));

  // A plain move with no button down is left to others but still tracked.
  EXPECT_FALSE(Mouse(RRMessage::MouseMove, 7, 8));
  EXPECT_EQ(controller->LastCursor.X, 7);
  EXPECT_EQ(controller->LastCursor.Y, 8);
  // A release without its press changes nothing.
  EXPECT_FALSE(Mouse(RRMessage::RButtonUp, 7, 8));
  // Still the three entries from before: an unmatched release must not let go of a capture that
  // this controller does not hold.
  EXPECT_EQ(View.Captures.size(), 3u);
}

// The top view: fixed straight down, height within 10..1000, view height = height.
TEST_F(CameraFixture, TopViewStepsClampsAndViewHeight) {
  MakePredefined();
  TRRCamera* plan = Predefined[1];
  // An arrow step of 3.2 equals ten pixels of dragging at the same height. The limit cases give
  // the distance left to the limit: from 100 down to 10 is -90, from 900 up to 1000 is 100, and
  // one wheel message of 6000 from height 12 moves only -2.
  struct TCase {
    const char* Name;
    float Height;
    uint32_t Key;  // 0: the wheel
    int Wheel, Times;
    TVector3 Moved;
  } cases[] = {
      {"numpad + at 100", 100, NumpadPlus, 0, 1, {0, -4.01f, 0}},
      {"numpad - at 100", 100, NumpadMinus, 0, 1, {0, 4.01f, 0}},
      {"arrow left at 100", 100, RRKey::Left, 0, 1, {-3.2f, 0, 0}},
      {"arrow right at 100", 100, RRKey::Right, 0, 1, {3.2f, 0, 0}},
      {"arrow up at 100", 100, RRKey::Up, 0, 1, {0, 0, 3.2f}},
      {"arrow down at 100", 100, RRKey::Down, 0, 1, {0, 0, -3.2f}},
      {"wheel forward at 100", 100, 0, 120, 1, {0, -120 * 0.0401f, 0}},
      {"numpad + to the floor", 100, NumpadPlus, 0, 200, {0, -90, 0}},
      {"numpad - to the ceiling", 900, NumpadMinus, 0, 200, {0, 100, 0}},
      {"wheel in to the floor", 12, 0, 120 * 50, 1, {0, -2, 0}},
      {"wheel out to the ceiling", 990, 0, -120 * 50, 1, {0, 10, 0}},
  };
  for (const TCase& c : cases) {
    // Placed after activating: activating takes the other top view's place.
    ActivateCamera(*Manager, plan);
    plan->SetPosition({5, c.Height, 5});
    plan->Update(false);
    const TVector3 before = plan->WorldPosition;
    // Input has to be reported as taken even when the height already rests on its limit, as
    // happens in the later repeats of the 200 key presses.
    for (int i = 0; i < c.Times; ++i) EXPECT_TRUE(c.Key ? Key(c.Key) : Wheel(c.Wheel)) << c.Name;
    ExpectNear(plan->WorldPosition - before, c.Moved, 2e-3f, c.Name);
    EXPECT_FLOAT_EQ(plan->Camera->OrthoHeight, plan->WorldPosition.y) << c.Name;
    // Leaves the plan camera between cases, so that the next round activates it afresh.
    ActivateCamera(*Manager, Predefined[0]);
  }

  // Right drag: (100 × 0.3 + 2) × 0.01 = 0.32 cm per pixel, mouse up is +z.
  ActivateCamera(*Manager, plan);
  plan->SetPosition({0, 100, 0});
  plan->Update(false);
  EXPECT_TRUE(Mouse(RRMessage::RButtonDown, 50, 50));
  // Ten pixels right and ten up give 10 * 0.32 = 3.2 in both x and z; a drag leaves the height
  // alone.
  EXPECT_TRUE(Mouse(RRMessage::MouseMove, 60, 40));
  EXPECT_TRUE(Mouse(RRMessage::RButtonUp, 60, 40));
  ExpectNear(plan->WorldPosition, {3.2f, 100, 3.2f}, 1e-3f, "drag");
  EXPECT_EQ(View.Captures, (std::vector<bool>{true, false}));

  // Turned by hand, it is straightened at the next frame.
  plan->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, 1));
  plan->Update(false);
  Frame();
  ExpectNear(AxisOf(*plan, 2), {0, -1, 0}, 1e-5f, "view");
  ExpectNear(AxisOf(*plan, 1), {0, 0, 1}, 1e-5f, "screen up");
  ExpectNear(AxisOf(*plan, 0), {1, 0, 0}, 1e-5f, "screen right");
}

// Activating switches controllers and the drawing mode; the two top views share their place.
TEST_F(CameraFixture, ActivatingSwitchesControllersDrawingModeAndKeepsTheTopView) {
  MakePredefined();
  TRRCamera *free = Predefined[0], *plan = Predefined[1], *drawing = Predefined[2];
  TRRCamera* user = Make(RRCameraType::User, {0, 50, 0});

  ActivateCamera(*Manager, plan);
  EXPECT_EQ(Manager->ActiveCamera, plan);
  EXPECT_TRUE(plan->IsActive);
  EXPECT_NE(dynamic_cast<TRR2DCameraModifier*>(plan->CameraController()), nullptr);
  EXPECT_FALSE(Manager->DrawingMode());
  // Moved sideways and in height first, so that the place handed to the drawing camera cannot
  // simply be the one it was created with.
  Key(RRKey::Right);
  Key(NumpadPlus);
  const TVector3 place = plan->WorldPosition;

  ActivateCamera(*Manager, drawing);
  EXPECT_FALSE(plan->IsActive);
  // The controller lasts only while its camera is active, so a pointer to it must not be kept
  // across a switch.
  EXPECT_EQ(plan->CameraController(), nullptr);
  EXPECT_TRUE(Manager->DrawingMode());
  ExpectNear(drawing->WorldPosition, place, 1e-4f, "drawing takes the top view's place");
  EXPECT_FLOAT_EQ(drawing->Camera->OrthoHeight, place.y);
  // Moves the drawing camera as well, to show that the place is handed over in both directions.
  Key(RRKey::Up);
  const TVector3 drawingPlace = drawing->WorldPosition;
  ActivateCamera(*Manager, plan);
  ExpectNear(plan->WorldPosition, drawingPlace, 1e-4f, "and back");
  EXPECT_FALSE(Manager->DrawingMode());

  ActivateCamera(*Manager, free);
  EXPECT_NE(dynamic_cast<TRRFreeCameraModifier*>(free->CameraController()), nullptr);
  EXPECT_FALSE(Manager->DrawingMode());
  // Turns the drawing mode on again, so that switching to the user camera has something to turn
  // off.
  ActivateCamera(*Manager, drawing);
  ActivateCamera(*Manager, user);  // no controller: keys are not the camera's
  EXPECT_FALSE(Manager->DrawingMode());
  EXPECT_EQ(user->CameraController(), nullptr);
  const TVector3 before = user->WorldPosition;
  EXPECT_FALSE(Key(NumpadPlus));
  ExpectNear(user->WorldPosition, before, 0, "user camera stays");
  // Counts the flags over the whole list, which would reveal a camera left marked active although
  // ActiveCamera points to another.
  int active = 0;
  for (int32_t i = 0; i < Manager->Cameras.Count; ++i)
    active += static_cast<TRRCamera*>(Manager->Cameras[i])->IsActive;
  EXPECT_EQ(active, 1);

  // Null is a valid argument and means that no camera is active; the previous one must lose its
  // flag too.
  ActivateCamera(*Manager, nullptr);
  EXPECT_EQ(Manager->ActiveCamera, nullptr);
  EXPECT_FALSE(user->IsActive);
}

// A user camera on a carrier keeps its offset and its orientation relative to the carrier; linking
// again takes the pose of that moment.
TEST_F(CameraFixture, AttachedCameraRidesWithItsCarrier) {
  TRREntity* carrier = MakeCarrier({0, 0, 0});
  const TQuaternion look = D3DXQuaternionRotationAxis({1, 0, 0}, 0.3f);
  TRRCamera* camera = Make(RRCameraType::User, {10, 20, 0}, look);
  // Linking only marks the link as pending. The offset is taken in the next frame, so both poses
  // must be in place by then. The carrier is unturned at the origin here, so the offset equals the
  // camera's own position.
  camera->SetLink(carrier);
  EXPECT_TRUE(camera->LinkPending);
  Frame();
  EXPECT_FALSE(camera->LinkPending);
  ExpectNear(camera->LinkOffset, {10, 20, 0}, 1e-5f, "offset");

  const TVector3 view = AxisOf(*camera, 2);
  // Each pose is absolute. In the turned case, yaw 1 gives c = 0.540 and s = 0.841, so the offset
  // (10, 20, 0) becomes (5.40, 20, -8.41) and the camera belongs at (105.40, 20, 41.59).
  struct TPose {
    const char* Name;
    TVector3 Position;
    float Yaw;
  } poses[] = {{"driven", {100, 0, 50}, 0}, {"turned", {100, 0, 50}, 1}, {"on", {-40, 5, 0}, -2}};
  for (const TPose& pose : poses) {
    carrier->SetPosition(pose.Position);
    carrier->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, pose.Yaw));
    Frame();
    const float s = std::sin(pose.Yaw), c = std::cos(pose.Yaw);
    // Row vectors: (x, y, z) turned by yaw about y is (x c + z s, y, -x s + z c).
    ExpectNear(camera->WorldPosition, pose.Position + TVector3{10 * c, 20, -10 * s}, 1e-3f,
               pose.Name);
    // The viewing axis is turned by the same formula but without the carrier's position, since it
    // is a direction.
    const TVector3 turned{view.x * c + view.z * s, view.y, -view.x * s + view.z * c};
    ExpectNear(AxisOf(*camera, 2), turned, 1e-4f, pose.Name);
  }

  // Placed anew by hand and linked again: the new pose counts.
  carrier->SetPosition({0, 0, 0});
  // With the carrier back at the origin and unturned, the new offset can again be read directly
  // from the camera's world position.
  carrier->ResetOrientation();
  camera->SetWorldPosition({0, 30, -15});
  camera->SetWorldOrientation(IdentityQuaternion());
  // Linking to the same carrier is not ignored: it makes the link pending again, which replaces
  // the old offset.
  camera->SetLink(carrier);
  Frame();
  ExpectNear(camera->LinkOffset, {0, 30, -15}, 1e-3f, "new offset");
  // A quarter turn has s = 1 and c = 0, so (0, 30, -15) becomes (-15, 30, 0) and the view along +z
  // becomes +x.
  carrier->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, Pi / 2));
  Frame();
  ExpectNear(camera->WorldPosition, {-15, 30, 0}, 1e-3f, "new offset turned");
  ExpectNear(AxisOf(*camera, 2), {1, 0, 0}, 1e-4f, "new orientation turned");

  // Unlinked it stays where it is; a vanished carrier is ignored.
  camera->SetLink(nullptr);
  EXPECT_EQ(camera->LinkID, 0);
  carrier->SetPosition({500, 0, 0});
  Frame();
  ExpectNear(camera->WorldPosition, {-15, 30, 0}, 1e-3f, "unlinked");
  // No frame runs between linking and deleting, so the link is still pending when its carrier
  // disappears, and the next update has to cope with an ID that leads to no entity.
  camera->SetLink(carrier);
  Manager->DeleteEntity(*carrier);
  Frame();
  ExpectNear(camera->WorldPosition, {-15, 30, 0}, 1e-3f, "carrier gone");
}

// The link tool: a click on another entity links and tells the pages; every left click is taken.
TEST_F(CameraFixture, LinkToolChoosesTheEntityUnderTheCursor) {
  TPages pages;
  Manager->Pages = &pages;
  TRREntity* carrier = MakeCarrier({0, 0, 40});
  TRRCamera* camera = Make(RRCameraType::User, {0, 10, 0});
  auto* marker = new TKXSceneObject(carrier);  // what the pick found; owned by the node
  auto* own = new TKXSceneObject(camera);
  // The test keeps ownership and the camera gets a plain pointer, so the tool has to be removed
  // from the camera before this scope ends.
  auto tool = std::make_unique<TRRCameraLinkModifier>(camera);
  camera->PushModifier(tool.get());
  const auto click = TRRInputMessage::Mouse(RRMessage::LButtonDown, 5, 5, 0);

  Manager->PickObject = nullptr;
  EXPECT_TRUE(camera->HandleMouse(&View, click, false));  // nothing under the cursor
  // A camera cannot ride on itself: the click is taken, but neither the link nor the pages change.
  Manager->PickObject = own;
  EXPECT_TRUE(camera->HandleMouse(&View, click, true));  // itself
  EXPECT_EQ(camera->LinkID, 0);
  EXPECT_TRUE(pages.Messages.empty());
  EXPECT_FALSE(
      camera->HandleMouse(&View, TRRInputMessage::Mouse(RRMessage::MouseMove, 5, 5, 0), false));

  // A double click chooses like a single one. The pick returns a scene object, and the link goes
  // to the entity that the object belongs to.
  Manager->PickObject = marker;
  EXPECT_TRUE(
      camera->HandleMouse(&View, TRRInputMessage::Mouse(RRMessage::LButtonDblClk, 5, 5, 0), false));
  EXPECT_EQ(camera->LinkID, carrier->ID);
  EXPECT_TRUE(camera->LinkPending);
  EXPECT_EQ(pages.Messages, (std::vector<uint32_t>{RRPageMessage::CarrierChosen}));
  // The tool and the pages are locals that die before the fixture is torn down, so the camera and
  // the manager must let go of them here.
  camera->RemoveModifier(tool.get());
  Manager->PickObject = nullptr;
  Manager->Pages = nullptr;
}

// "CameraType", "ActiveCamera" and "LinkID" survive writing and reading, the link renumbered with
// its carrier.
TEST_F(CameraFixture, StoredFieldsRoundTrip) {
  MakePredefined();
  TRREntity* carrier = MakeCarrier({3, 0, 0});
  TRRCamera* user = Make(RRCameraType::User, {1, 2, 3});
  user->SetLink(carrier);
  // The active camera is the third and not the first, so a reader that merely activated the first
  // camera would be noticed.
  ActivateCamera(*Manager, Predefined[2]);

  TKXMemoryStream stream;
  // Slots of the list can be empty and are skipped. Five descriptions follow each other in the
  // stream without a count: three predefined cameras, the carrier and the user camera.
  for (int32_t i = 0; i < Manager->Entities.Count; ++i)
    if (TRREntity* entity = Manager->Entities.Items[i])
      entity->CreateDescription()->WriteTo(stream);
  const auto* type = user->CreateDescription()->Find<TRREntityIntegerProperty>("CameraType");
  ASSERT_NE(type, nullptr);
  EXPECT_NE(Predefined[2]->CreateDescription()->Find<TRREntityBooleanProperty>("ActiveCamera"),
            nullptr);
  EXPECT_NE(user->CreateDescription()->Find<TRREntityIDRefProperty>("LinkID"), nullptr);

  // A second project reads them, renumbering together from a later ID.
  TKXScene scene;
  auto* root = new TKXSceneNode("Project", scene.Root());
  TCameraHost host;
  TRREntityManager manager(host, *root, &View);
  // The group serves as a container, so that the five entities are created and renumbered in one
  // call, which lets the link follow its carrier.
  TRREntityDescription batch(FindEntityClass(N::StaticGroup));
  // Writing left the position at the end, so the stream is rewound before reading.
  stream.SetPosition(0);
  for (int i = 0; i < 5; ++i) batch.AddChild(TRREntityDescription::ReadFrom(stream));
  // The children get the IDs 100 to 104 and the group 99, all distinct. The carrier is child 3 and
  // so has 103, which the link of child 4 must name before the renumbering.
  for (int i = 0; i < 5; ++i) batch.Child(i)->FindIDProperty()->SetValue(i + 100);
  batch.Child(4)->Find<TRREntityIDRefProperty>("LinkID")->SetValue(103);  // the carrier
  TRREntityDescription* group = &batch;
  group->Add<TRREntityIDProperty>("ID", 99);
  TRREntity* copy = manager.CreateEntity(root, *group, true);
  ASSERT_NE(copy, nullptr);
  // Five children but four cameras, as the carrier is not one.
  ASSERT_EQ(manager.Cameras.Count, 4);
  std::vector<uint8_t> types;
  std::vector<bool> active;
  for (int32_t i = 0; i < 4; ++i) {
    auto* camera = static_cast<TRRCamera*>(manager.Cameras[i]);
    types.push_back(camera->CameraType);
    active.push_back(camera->IsActive);
  }
  // The list keeps the order of creation: free 1, plan 2, drawing 3 and then user 0.
  EXPECT_EQ(types, (std::vector<uint8_t>{1, 2, 3, 0}));
  EXPECT_EQ(active, (std::vector<bool>{false, false, true, false}));
  auto* linked = static_cast<TRRCamera*>(manager.Cameras[3]);
  // Looked up through the stored link in the new manager: finding an entity whose parent is the
  // new group shows that the reference was renumbered along with its target.
  TRREntity* newCarrier = manager.EntityByID(linked->LinkID);
  ASSERT_NE(newCarrier, nullptr);
  EXPECT_EQ(newCarrier->Parent, copy);
  EXPECT_TRUE(linked->LinkPending);
  // Deleted while the manager still exists, in the same order as in the fixture's destructor.
  delete root;
}

// A new project frames its plate with the free and the drawing camera.
TEST_F(CameraFixture, FramingLooksAtTheCentreFromTwiceTheDiagonal) {
  MakePredefined();
  TRREntity* target = MakeCarrier({100, 0, 50});
  // A flat box of 60 x 80 about the carrier: diagonal 100.
  auto* shape = new TKXSceneObject(target);
  SetFromMinMax(shape->LocalBounds, {-30, 0, -40}, {30, 0, 40});
  // The bounds were written directly into the shape, so the node is told that they are out of
  // date.
  target->Invalidate();
  const float r = std::sqrt(0.5f);
  // The distance is 2 * 100 = 200 from the centre (100, 0, 50), measured back along the view. At
  // 45 degrees that is 141.42 up and 141.42 back, giving about (100, 141.42, -91.42); straight
  // down it is 200 in height.
  struct TCase {
    const char* Name;
    TRRCamera* Camera;
    TVector3 Placed;
  } cases[] = {
      {"free, looking down by 45 degrees", Predefined[0], {100, 200 * r, 50 - 200 * r}},
      {"drawing, straight down", Predefined[2], {100, 200, 50}},
  };
  for (const TCase& c : cases) {
    // Framing may only move the camera, so the viewing axis from before is the reference for the
    // one after.
    const TVector3 view = AxisOf(*c.Camera, 2);
    c.Camera->FrameEntity(*target);
    ExpectNear(c.Camera->WorldPosition, c.Placed, 1e-3f, c.Name);
    ExpectNear(AxisOf(*c.Camera, 2), view, 1e-6f, c.Name);
  }
  EXPECT_FLOAT_EQ(Predefined[2]->Camera->OrthoHeight, 200);
  // Nothing to look at: the camera stays.
  TRREntity* empty = MakeCarrier({0, 0, 0});
  // The carrier has no shape and thus no extent to derive a distance from. The tolerance of 0
  // below requires the position to stay exactly the same.
  const TVector3 before = Predefined[1]->WorldPosition;
  Predefined[1]->FrameEntity(*empty);
  ExpectNear(Predefined[1]->WorldPosition, before, 0, "empty target");
}
