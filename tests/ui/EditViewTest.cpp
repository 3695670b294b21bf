// Editing in the real view under Xvfb: dragging pieces until they snap, the gizmo's ring, the
// rubber band and the edit menu's clipboard and group actions, each checked against the history.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <functional>

#include "../project/ProjectFixture.h"
#include "../track/TrackHost.h"
#include "DesktopBusLeak.h"
#include "KXCamera.h"
#include "KXMathUtils.h"
#include "KXRenderTarget.h"
#include "StartHelpers.h"
#include "core/RREntityGroup.h"
#include "core/RRHistory.h"
#include "track/RRTrack.h"
#include "track/RRTrackRoute.h"
#include "ui/RRApplication.h"
#include "ui/RRMainWindow.h"
#include "ui/RRProjectRuler.h"
#include "ui/RRViewWidget.h"
#include "view/RRCamera.h"
#include "view/RROverlay.h"
#include "view/RRRuler.h"
#include "view/RRTransformationModifier.h"

namespace N = RREntityClassName;

namespace {

TRRApplication* App = nullptr;

QString PictureFile(const char* name) {
  fs::create_directories(PICTURE_DIR);
  return QString::fromStdString((fs::path(PICTURE_DIR) / name).string());
}

// The yaw of an orientation about world Y (0 for the piece's own +z).
float Yaw(const TQuaternion& q) {
  const TVector3 forward = RotateVector(q, {0, 0, 1});
  return std::atan2(forward.x, forward.z);
}

class EditViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    User = FreshUserFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Global = std::make_unique<TRRGlobal>(TestStartOptions(true));
    Global->Platform = App;
    App->QuietErrors = true;
    App->ErrorCount = 0;
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Window = std::make_unique<TMainWindow>(*Project);
    CloseWelcomeAtStart(*Window);
    AcceptAssistantDefaults(*Window);
    Window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->property("started").toBool(); }, 60000));
    Window->Action("NewProjectActn")->trigger();
    ASSERT_TRUE(Project->IsOpen);
    Manager = Project->EntityManager.get();
    View = Window->View();
    Frames();
  }
  void TearDown() override {
    if (Window) {
      Project->CloseProject();
      Window->close();
    }
    Window.reset();
    Project.reset();
    Global.reset();
    if (!User.empty()) fs::remove_all(User);
    if (App) {
      EXPECT_EQ(App->ErrorCount, 0);
    }
  }

  void Frames(int count = 2) {
    const int64_t target = Project->RenderWindow->FramesDrawn + count;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Project->RenderWindow->FramesDrawn >= target; }, 10000));
  }
  void Trigger(const char* name) {
    QAction* action = Window->Action(name);
    ASSERT_NE(action, nullptr) << name;
    ASSERT_TRUE(action->isEnabled()) << name;
    action->trigger();
  }
  TRRTrack* Straight(const TVector3& position, const char* width = "H0", float length = 20) {
    auto description = DescribeTrack(N::LinearTrack, {{length}}, width);
    auto* track = dynamic_cast<TRRTrack*>(description->EntityClass()->Construct(
        Project->RootNode, Manager->NextID(), Manager, description.get()));
    track->SetPosition(position);
    Project->Scene->Root()->Update(false);
    return track;
  }
  // The free camera above eye's height over target, looking at it.
  void LookAt(const TVector3& eye, const TVector3& target) {
    auto* camera = dynamic_cast<TRRCamera*>(Project->ActiveCamera);
    ASSERT_NE(camera, nullptr);
    const TVector3 z = D3DXVec3Normalize(target - eye);
    const TVector3 x = D3DXVec3Normalize(Cross({0, 1, 0}, z));
    camera->SetPosition(eye);
    camera->SetOrientation(QuaternionFromAxes(x, Cross(z, x), z));
    Project->Scene->Root()->Update(false);
    Frames();
  }
  // The client pixel at which a world point appears.
  QPoint Pixel(const TVector3& point) {
    TVector3 origin, direction;
    Project->RenderWindow->RayThrough(0, 0, origin, direction);  // brings the camera up to date
    TKXViewport* viewport = Project->RenderWindow->Viewport;
    const TViewport pixels{0,
                           0,
                           static_cast<uint32_t>(viewport->PixelWidth),
                           static_cast<uint32_t>(viewport->PixelHeight),
                           0,
                           1};
    const TVector3 s = D3DXVec3Project(point, pixels, *viewport->Camera->GetProjection(),
                                       *viewport->Camera->GetView());
    return {static_cast<int>(std::lround(s.x)), static_cast<int>(std::lround(s.y))};
  }
  // Hovers at from, presses, moves to to in steps (with keys held), releases; a frame between.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QTest::mouseMove(View, from);
    Frames();
    QTest::mousePress(View, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 4; ++i) {
      QMouseEvent move(QEvent::MouseMove, QPointF(from + (to - from) * i / 4),
                       QPointF(View->mapToGlobal(from + (to - from) * i / 4)), Qt::NoButton,
                       Qt::LeftButton, keys);
      QApplication::sendEvent(View, &move);
      Frames(1);
    }
    QTest::mouseRelease(View, Qt::LeftButton, keys, to);
    Frames(1);
  }
  TRRTransformationModifier* Tool() {
    return Manager->Selection ? TRRProject::TransformationModifierOf(*Manager->Selection) : nullptr;
  }
  static TVector3 ContactAt(TRRTrack& track, int contact) {
    return track.Route(0).Contacts[contact]->WorldPosition();
  }
  int EntityCount() {
    int count = 0;
    for (int32_t i = 0; i < Manager->Entities.Count; ++i)
      count += Manager->Entities.Items[i] != nullptr;
    return count;
  }

  fs::path User;
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TMainWindow> Window;
  TRREntityManager* Manager = nullptr;
  TRRViewWidget* View = nullptr;
};

// A straight dragged towards the open end of another: within the snapping radius it clicks onto
// it, outside it stays where the mouse left it, and a piece of another gauge never snaps. Each
// drag is one history entry whose undo puts the piece back exactly.
TEST_F(EditViewTest, DraggedStraightSnapsOntoItsNeighbourOnlyWithinTheRadiusAndTheGauge) {
  struct TCase {
    const char* Name;
    const char* Width;
    float Gap;  // between the open ends after the mouse's move
    bool Snaps;
  };
  const TCase cases[] = {
      {"H0 at 1.5 cm", "H0", 1.5f, true},
      {"H0 at 2.5 cm", "H0", 2.5f, false},
      {"N at 0.5 cm of H0", "N", 0.5f, false},
  };
  const TVector3 joint{150, 0, -60};
  TRRTrack* fixed = Straight(joint - TVector3{0, 0, 20});
  LookAt(joint + TVector3{0, 45, -35}, joint);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const float startGap = 6;
    TRRTrack* moved = Straight(joint + TVector3{0, 0, startGap}, c.Width);
    Frames();
    const int32_t historyBefore = Project->History->Current();
    const TVector3 start = moved->WorldPosition;

    // Grab the piece in its middle, then find where the grabbed point must go.
    const QPoint grab = Pixel(moved->WorldBounds.Center);
    QTest::mouseMove(View, grab);
    Frames();
    QTest::mousePress(View, Qt::LeftButton, Qt::NoModifier, grab);
    ASSERT_EQ(Manager->Selection, moved);
    TRRTransformationModifier* tool = Tool();
    ASSERT_NE(tool, nullptr);
    ASSERT_EQ(tool->DragMode, RRDragMode::Free);
    const TVector3 grabbed = tool->StartPosition + tool->GrabOffset;
    const QPoint target = Pixel(grabbed - TVector3{0, 0, startGap - c.Gap});
    for (int i = 1; i <= 4; ++i) {
      QTest::mouseMove(View, grab + (target - grab) * i / 4);
      Frames(1);
    }
    QTest::mouseRelease(View, Qt::LeftButton, Qt::NoModifier, target);
    Frames(1);

    const float gap = Length(ContactAt(*moved, 0) - ContactAt(*fixed, 1));
    if (c.Snaps) {
      EXPECT_LT(gap, 0.01f);
    } else {
      // Where the mouse left it, to the pixel's resolution.
      EXPECT_NEAR(gap, c.Gap, 0.25f);
    }
    EXPECT_EQ(Project->History->Current(), historyBefore + 1);
    EXPECT_FALSE(Project->History->CanRedo());
    Trigger("UndoActn");
    EXPECT_LT(Length(moved->WorldPosition - start), 1e-4f);
    EXPECT_NEAR(Yaw(moved->WorldOrientation), 0, 1e-5f);
    Manager->Select(nullptr, false);
    delete moved;
    Frames();
  }
}

// A press and release without moving records nothing; Esc in the middle of a drag puts the piece
// back and records nothing either.
TEST_F(EditViewTest, StillClickAndEscapeRecordNothing) {
  const TVector3 at{150, 0, -60};
  TRRTrack* piece = Straight(at);
  LookAt(at + TVector3{0, 45, -35}, at);
  const QPoint grab = Pixel(piece->WorldBounds.Center);
  Drag(grab, grab);
  EXPECT_EQ(Manager->Selection, piece);
  EXPECT_EQ(Project->History->Count(), 0);

  QTest::mouseMove(View, grab);
  Frames();
  QTest::mousePress(View, Qt::LeftButton, Qt::NoModifier, grab);
  QTest::mouseMove(View, grab + QPoint(60, 30));
  Frames(1);
  EXPECT_GT(Length(piece->WorldPosition - at), 1.0f);
  QTest::keyClick(View, Qt::Key_Escape);
  EXPECT_LT(Length(piece->WorldPosition - at), 1e-4f);
  QTest::mouseRelease(View, Qt::LeftButton, Qt::NoModifier, grab + QPoint(60, 30));
  Frames(1);
  EXPECT_LT(Length(piece->WorldPosition - at), 1e-4f);
  EXPECT_EQ(Project->History->Count(), 0);

  // The keys nudge by a millimetre and record nothing.
  QTest::keyClick(View, Qt::Key_D);
  QTest::keyClick(View, Qt::Key_W);
  QTest::keyClick(View, Qt::Key_Q);
  EXPECT_NEAR(piece->WorldPosition.x, at.x + 0.1f, 1e-4f);
  EXPECT_NEAR(piece->WorldPosition.z, at.z + 0.1f, 1e-4f);
  EXPECT_NEAR(piece->WorldPosition.y, at.y + 0.1f, 1e-4f);
  EXPECT_EQ(Project->History->Count(), 0);
}

// Turning with the vertical ring: 157 pixels to the right give −1.57 rad about the pivot, one
// history entry, and undo turns it back.
TEST_F(EditViewTest, VerticalRingTurnsAQuarterInOneHistoryEntry) {
  const TVector3 at{150, 0, -60};
  TRRTrack* piece = Straight(at);
  LookAt(at + TVector3{0, 80, -60}, at);
  Manager->Select(piece, false);
  Frames();
  TRRTransformationGizmo& gizmo = Project->Overlay->Gizmo;
  ASSERT_TRUE(gizmo.Shown);
  EXPECT_NEAR(gizmo.Size, 0.1f * Length(Project->ActiveCamera->WorldPosition - gizmo.Position),
              1e-3f);
  // A point of the horizontal ring on the camera's side.
  const TVector3 onRing = gizmo.Position + D3DXVec3Normalize(TVector3{1, 0, -1}) * gizmo.Size;
  const QPoint from = Pixel(onRing);
  QTest::mouseMove(View, from);
  Frames();
  EXPECT_EQ(gizmo.HandleState(9), RRGizmo::StateHighlight);
  Window->grab().save(PictureFile("edit-gizmo.png"));
  const TVector3 pivot = gizmo.Position;
  QTest::mousePress(View, Qt::LeftButton, Qt::NoModifier, from);
  ASSERT_EQ(Tool()->DragMode, RRDragMode::AboutY);
  EXPECT_EQ(gizmo.HandleState(9), RRGizmo::StateHighlight);
  EXPECT_EQ(gizmo.HandleState(1), RRGizmo::StateDimmed);
  QTest::mouseMove(View, from + QPoint(157, 0));
  Frames(1);
  QTest::mouseRelease(View, Qt::LeftButton, Qt::NoModifier, from + QPoint(157, 0));
  Frames(1);
  EXPECT_NEAR(Yaw(piece->WorldOrientation), -1.57f, 0.011f);
  // The pivot stays where it was.
  EXPECT_LT(Length(piece->TransformPoint(piece->Pivot, tsWorld) - pivot), 1e-3f);
  EXPECT_EQ(Project->History->Count(), 1);
  Trigger("UndoActn");
  EXPECT_NEAR(Yaw(piece->WorldOrientation), 0, 1e-5f);
  EXPECT_LT(Length(piece->WorldPosition - at), 1e-4f);
}

// The rubber band selects the pieces inside it whichever way it is drawn, never the plate nor a
// locked piece; a band over the plate alone selects nothing; Escape drops it without selecting.
TEST_F(EditViewTest, RubberBandSelectsTheSamePiecesInBothDirections) {
  const TVector3 centre{150, 0, -75};
  TRRTrack* left = Straight(centre + TVector3{-30, 0, -10});
  TRRTrack* right = Straight(centre + TVector3{30, 0, -10});
  TRRTrack* outside = Straight(centre + TVector3{110, 0, -10});
  TRRTrack* locked = Straight(centre + TVector3{0, 0, -10});
  locked->SetLocked(true);
  LookAt(centre + TVector3{0, 250, -1}, centre);
  // Corners on the plate, around the first two pieces only.
  const QPoint topLeft = Pixel(centre + TVector3{-45, 0, 25});
  const QPoint bottomRight = Pixel(centre + TVector3{45, 0, -25});
  ASSERT_LT(topLeft.x(), bottomRight.x());
  ASSERT_LT(topLeft.y(), bottomRight.y());
  for (const bool forwards : {true, false}) {
    SCOPED_TRACE(forwards ? "left to right" : "right to left");
    Manager->Select(nullptr, false);
    Frames();
    if (forwards)
      Drag(topLeft, bottomRight);
    else
      Drag(bottomRight, topLeft);
    auto* group = dynamic_cast<TRRSelectionGroup*>(Manager->Selection);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->ChildCount(), 2);
    EXPECT_TRUE(left->Selected);
    EXPECT_TRUE(right->Selected);
    EXPECT_FALSE(outside->Selected);
    EXPECT_FALSE(locked->Selected);
  }
  Window->grab().save(PictureFile("edit-brackets.png"));

  // Over the plate only.
  Manager->Select(nullptr, false);
  Frames();
  Drag(Pixel(centre + TVector3{-60, 0, -30}), Pixel(centre + TVector3{-50, 0, -40}));
  EXPECT_EQ(Manager->Selection, nullptr);

  Manager->Select(nullptr, false);
  Frames();
  QTest::mouseMove(View, topLeft);
  Frames();
  QTest::mousePress(View, Qt::LeftButton, Qt::NoModifier, topLeft);
  QTest::mouseMove(View, bottomRight);
  EXPECT_TRUE(Project->Overlay->Border.Enabled);
  Frames();
  Window->grab().save(PictureFile("edit-rubberband.png"));
  QTest::keyClick(View, Qt::Key_Escape);
  EXPECT_FALSE(Project->Overlay->Border.Enabled);
  QTest::mouseRelease(View, Qt::LeftButton, Qt::NoModifier, bottomRight);
  EXPECT_EQ(Manager->Selection, nullptr);
}

// Cut, paste, group and ungroup through the edit menu, each undone.
TEST_F(EditViewTest, ClipboardAndGroupActionsUndoCleanly) {
  const TVector3 at{150, 0, -60};
  TRRTrack* first = Straight(at);
  TRRTrack* second = Straight(at + TVector3{60, 0, 0});
  const int before = EntityCount();
  const int32_t firstID = first->ID;

  Manager->Select(first, false);
  Trigger("CutActn");
  EXPECT_EQ(EntityCount(), before - 1);
  EXPECT_TRUE(Window->Action("PasteActn")->isEnabled());
  Trigger("UndoActn");
  EXPECT_EQ(EntityCount(), before);

  // Paste lands 5 cm along +X and −Z of the copied place and is not recorded.
  const int32_t history = Project->History->Count();
  Trigger("PasteActn");
  EXPECT_EQ(EntityCount(), before + 1);
  ASSERT_NE(Manager->Selection, nullptr);
  EXPECT_LT(Length(Manager->Selection->WorldPosition - (at + TVector3{5, 0, -5})), 1e-3f);
  EXPECT_EQ(Project->History->Count(), history);
  TRREntity* pasted = Manager->Selection;
  Manager->Select(nullptr, false);
  delete pasted;

  first = dynamic_cast<TRRTrack*>(Manager->EntityByID(firstID));
  ASSERT_NE(first, nullptr);
  Manager->Select(first, false);
  Manager->Select(second, true);
  Trigger("GroupActn");
  auto* group = dynamic_cast<TRRStaticGroup*>(Manager->Selection);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(first->Parent, group);
  Trigger("UndoActn");
  // The former members come back selected together, in no lasting group.
  EXPECT_EQ(dynamic_cast<TRRStaticGroup*>(first->Parent), nullptr);
  EXPECT_EQ(dynamic_cast<TRRStaticGroup*>(second->Parent), nullptr);
  Trigger("RedoActn");
  group = nullptr;
  for (int32_t i = 0; i < Project->RootNode->ChildCount(); ++i)
    if (auto* found = dynamic_cast<TRRStaticGroup*>(Project->RootNode->Child(i))) group = found;
  ASSERT_NE(group, nullptr);
  Manager->Select(group, false);
  Trigger("ReleaseGroupActn");
  EXPECT_EQ(dynamic_cast<TRRStaticGroup*>(first->Parent), nullptr);
  Trigger("UndoActn");
  EXPECT_NE(dynamic_cast<TRRStaticGroup*>(first->Parent), nullptr);
  EXPECT_EQ(first->Parent, second->Parent);
  EXPECT_LT(Length(first->WorldPosition - at), 1e-3f);
}

// In the technical drawing the rulers show the plate's extent in the chosen length unit: the
// ticks labelled 0 and the plate's length sit over the plate's edges; switching to cm relabels.
TEST_F(EditViewTest, RulersInDrawingModeMeasureThePlateInTheLengthUnit) {
  TRRProjectRuler* ruler = Window->Ruler();
  ASSERT_NE(ruler, nullptr);
  EXPECT_FALSE(ruler->Visible());
  auto* cameras = Window->findChild<QMenu*>("CameraMenu");
  ASSERT_NE(cameras, nullptr);
  cameras->actions()[2]->trigger();
  ASSERT_TRUE(Manager->DrawingMode());
  Frames();
  ASSERT_TRUE(ruler->Visible());
  EXPECT_EQ(ruler->TopStrip->width(), View->width());
  EXPECT_EQ(ruler->LeftStrip->height(), View->height());

  // A selected piece shows only the gizmo's X and "Y" lines and its vertical ring here.
  TRRTrack* piece = Straight({150, 0, -75});
  Manager->Select(piece, false);
  Frames();
  EXPECT_TRUE(Project->Overlay->Gizmo.Shown);
  EXPECT_TRUE(Project->Overlay->Gizmo.DrawingMode);

  ASSERT_GT(Manager->Panels.Count, 0);
  const TKXBoundingBox& plate = Manager->Panels[0]->WorldBounds;
  const float left = plate.Corners[0].x, right = plate.Corners[6].x;
  const float nearEdge = plate.Corners[0].z, farEdge = plate.Corners[6].z;
  // The tick for a value, or −1.
  auto tickAt = [](const std::vector<TRRRulerTick>& ticks, int64_t value) {
    for (const TRRRulerTick& tick : ticks)
      if (tick.Value == value) return tick.Pixel;
    return -1;
  };
  struct TUnit {
    const char* Name;
    float Factor;
  };
  for (const TUnit unit : {TUnit{"mm", 10}, TUnit{"cm", 1}}) {
    SCOPED_TRACE(unit.Name);
    Global->LengthUnitName = unit.Name;
    Global->LengthFactor = unit.Factor;
    ruler->Redraw();
    float x0 = 0, w = 0, z0 = 0, h = 0;
    TKXSceneCamera* camera = Project->RenderWindow->Viewport->Camera;
    ASSERT_TRUE(RulerSpans(View->width(), View->height(), *camera->GetProjection(),
                           *camera->GetView(), unit.Factor, x0, w, z0, h));
    const TRRRulerScale scale = RulerTicks(x0, w, View->width(), z0, h, View->height());
    ASSERT_GT(scale.Step, 0);
    const auto value = [&](float cm) {
      return static_cast<int64_t>(std::lround(cm * unit.Factor));
    };
    const int atLeft = tickAt(scale.Top, value(left));
    const int atRight = tickAt(scale.Top, value(right));
    ASSERT_GE(atLeft, 0);
    ASSERT_GE(atRight, 0);
    EXPECT_NEAR(atLeft, Pixel({left, 0, nearEdge}).x(), 1);
    EXPECT_NEAR(atRight, Pixel({right, 0, nearEdge}).x(), 1);
    const int atFar = tickAt(scale.Left, value(farEdge));
    ASSERT_GE(atFar, 0);
    EXPECT_NEAR(atFar, Pixel({left, 0, farEdge}).y(), 1);
    Window->grab().save(
        PictureFile(unit.Factor == 10 ? "edit-rulers-mm.png" : "edit-rulers-cm.png"));
  }
}

// A catalog straight dragged into the view next to a piece's open end clicks onto it while it is
// dragged, and the drop is one history entry that takes it away again.
TEST_F(EditViewTest, CatalogStraightDraggedIntoTheViewSnapsOntoAnOpenEnd) {
  std::function<const TRRDatabaseNode*(const TRRDatabaseNode*)> findStraight =
      [&](const TRRDatabaseNode* node) -> const TRRDatabaseNode* {
    if (node->IsEntry() && node->Description->EntityClass()->Name == N::LinearTrack) return node;
    for (int32_t i = 0; i < node->ChildCount(); ++i)
      if (const TRRDatabaseNode* found = findStraight(node->Child(i))) return found;
    return nullptr;
  };
  const TRRDatabaseNode* entry = findStraight(&Global->Database->Root());
  ASSERT_NE(entry, nullptr);
  QStringList parts;
  for (const TRRDatabaseNode* node = entry; node && node->Parent; node = node->Parent)
    parts.prepend(QString::fromStdString(node->Name));
  const QString path = parts.join('\\');

  // The same piece from the catalog lies fixed with its open end at the joint.
  std::unique_ptr<TRREntityDescription> copy = entry->Description->Clone();
  auto* fixed = dynamic_cast<TRRTrack*>(
      copy->EntityClass()->Construct(Project->RootNode, Manager->NextID(), Manager, copy.get()));
  ASSERT_NE(fixed, nullptr);
  fixed->SetPosition({150, 0, -100});
  Project->Scene->Root()->Update(false);
  const TVector3 joint = ContactAt(*fixed, 1);
  LookAt(joint + TVector3{0, 60, -45}, joint);

  QMimeData data;
  data.setData(RRDragMime::CatalogEntry, path.toUtf8());
  const QPoint far = Pixel(joint + TVector3{0, 0, 40});
  QDragEnterEvent enter(far, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(View, &enter);
  auto* dragged = dynamic_cast<TRRTrack*>(Manager->Selection);
  ASSERT_NE(dragged, nullptr);
  EXPECT_GT(Length(ContactAt(*dragged, 0) - joint), 10.0f);
  // The cursor carries the piece by its pivot: aim so that its open end comes 1.1 cm short.
  TVector3 carry = dragged->TransformPoint(dragged->Pivot, tsWorld) - ContactAt(*dragged, 0);
  carry.y = 0;
  const QPoint near = Pixel(joint + carry + TVector3{0.5f, 0, 1});
  QDragMoveEvent move(near, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(View, &move);
  EXPECT_LT(Length(ContactAt(*dragged, 0) - joint), 0.01f);
  QDropEvent drop(QPointF(near), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(View, &drop);
  Frames();
  EXPECT_LT(Length(ContactAt(*dragged, 0) - joint), 0.01f);
  EXPECT_EQ(Project->History->Count(), 1);
  const int32_t id = dragged->ID;
  Trigger("UndoActn");
  EXPECT_EQ(Manager->EntityByID(id), nullptr);
}

// With terrain alignment switched on, a piece dragged over the plate comes to rest on it; Ctrl
// held keeps it at the height of the drag.
TEST_F(EditViewTest, TerrainAlignmentPutsADraggedPieceOnThePlateUnlessCtrlIsHeld) {
  EXPECT_FALSE(Window->Action("AutoTerrainAlignActn")->isChecked());
  Trigger("AutoTerrainAlignActn");
  EXPECT_TRUE(TRRTransformationModifier::AutoTerrainAlign);
  const TVector3 at{150, 30, -75};
  for (const bool ctrl : {false, true}) {
    SCOPED_TRACE(ctrl ? "Ctrl held" : "plain");
    TRRTrack* piece = Straight(at);
    LookAt(at + TVector3{0, 80, -60}, at);
    const float lowest = piece->WorldBounds.Corners[0].y;
    const QPoint grab = Pixel(piece->WorldBounds.Center);
    Drag(grab, grab + QPoint(40, 0), ctrl ? Qt::ControlModifier : Qt::NoModifier);
    ASSERT_EQ(Manager->Selection, piece);
    EXPECT_GT(std::fabs(piece->WorldPosition.x - at.x), 1.0f) << "the piece did not move";
    if (ctrl)
      EXPECT_NEAR(piece->WorldBounds.Corners[0].y, lowest, 0.01f);
    else
      EXPECT_NEAR(piece->WorldBounds.Corners[0].y, 0, 0.05f);
    Manager->Select(nullptr, false);
    delete piece;
  }
  // A new project starts without it.
  Project->CloseProject();
  Trigger("NewProjectActn");
  ASSERT_TRUE(Project->IsOpen);
  EXPECT_FALSE(TRRTransformationModifier::AutoTerrainAlign);
  EXPECT_FALSE(Window->Action("AutoTerrainAlignActn")->isChecked());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  TRRApplication application(argc, argv);
  App = &application;
  return RUN_ALL_TESTS();
}
