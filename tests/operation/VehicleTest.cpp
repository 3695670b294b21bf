// Track vehicles on real track pieces: speeding up, slopes, track ends, switches set by trains,
// coupling and pushing, crossings, sound, the events they report and signals.
#include <cmath>

#include "KXSound.h"
#include "SceneryFixture.h"
#include "operation/RREvents.h"
#include "operation/RRSignal.h"
#include "operation/RRTrackVehicle.h"
#include "track/RRTrack.h"

namespace {

constexpr float Deg30 = 0.52359878f;

// Writes what it is told into a log when it runs; for checking which events fire in what order.
class TLogAction : public TRRAction {
 public:
  TLogAction(std::vector<std::string>& log, std::string text) : FLog(log), FText(std::move(text)) {}
  std::string_view ClassName() const override { return "TLogAction"; }
  void Read(TKXStream&) override {}
  void Write(TKXStream&) const override {}
  void RemapIDs(const TRRIDTable&) override {}
  void Execute(TRREntityManager&) override { FLog.push_back(FText); }

 private:
  std::vector<std::string>& FLog;
  std::string FText;
};

// Counts how often an update reaches it; hung below a piece, it shows whether the rest of the
// layout is revisited.
class TCountingNode : public TKXSceneNode {
 public:
  using TKXSceneNode::TKXSceneNode;
  bool Update(bool force) override {
    ++Calls;
    return TKXSceneNode::Update(force);
  }
  int Calls = 0;
};

class VehicleTest : public SceneryFixture {
 protected:
  VehicleTest() : Events(Manager.get(), 7) {
    Manager->Events = &Events;
    // A 20 cm vehicle on two bogies 12 cm apart, each with a wheel.
    TKXModelSceneDecl scene;
    scene.Root.Name = "Fahrzeug";
    scene.Root.Entities.push_back({"K.kxmesh", {""}});
    for (int i = 0; i < 2; ++i) {
      TKXModelNodeDecl bogie{.Name = "Rad" + std::to_string(i),
                             .Position = {i == 0 ? 6.0f : -6.0f, 0, 0}};
      bogie.Entities.push_back({"D.kxmesh", {""}});
      TKXModelNodeDecl wheel{.Name = "RADANIM" + std::to_string(i), .Position = {0, 0.5f, 0}};
      wheel.Entities.push_back({"R.kxmesh", {""}});
      bogie.Children.push_back(wheel);
      scene.Root.Children.push_back(bogie);
      TKXModelNodeDecl lamp{.Name = "LK" + std::to_string(i),
                            .Position = {i == 0 ? 9.0f : -9.0f, 2, 0}};
      lamp.Entities.push_back({"R.kxmesh", {""}});
      scene.Root.Children.push_back(lamp);
    }
    WriteFile(Game / "Modelle/Test/Fahrzeug.kxmodel",
              ModelFile(scene, {{"K.kxmesh", BoxMesh({-10, 1, -1.5f}, {10, 4, 1.5f})},
                                {"D.kxmesh", BoxMesh({-1.5f, 0, -1}, {1.5f, 1, 1})},
                                {"R.kxmesh", BoxMesh({-0.5f, -0.5f, -1}, {0.5f, 0.5f, 1})}}));
  }
  ~VehicleTest() override {
    delete Root;
    Root = nullptr;
    Manager->Events = nullptr;
  }

  TRRTrack* Piece(const TRREntityDescription& d, const TVector3& position, float yaw = 0) {
    auto* track = dynamic_cast<TRRTrack*>(
        d.EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), &d));
    track->SetPosition(position);
    track->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, yaw));
    Scene.Root()->Update(false);
    return track;
  }
  TRRTrack* Straight(float length, const TVector3& position = {}, float yaw = 0) {
    return Piece(*DescribeTrack(RREntityClassName::LinearTrack, {{length}}), position, yaw);
  }
  // The next piece, placed at the end of route 0 of the previous one.
  TRRTrack* After(TRRTrack& previous, const TRREntityDescription& d, int32_t route = 0) {
    const TRRTrackRouteContact& end = *previous.Route(route).Contacts[1];
    const TVector3 direction = end.WorldDirection();
    return Piece(d, end.WorldPosition(), std::atan2(direction.x, direction.z));
  }
  TRRTrackVehicle* Vehicle(TRRTrack& track, float s, int32_t direction = 0, bool engine = true,
                           int32_t route = 0) {
    auto d =
        std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::TrackVehicle));
    d->Add<TRREntityStringProperty>("ModelName", "Game:\\Modelle\\Test\\Fahrzeug.kxmodel");
    d->Add<TRREntityIDRefProperty>("TrackID", track.ID);
    d->Add<TRREntityIntegerProperty>("RouteIndex", route);
    d->Add<TRREntitySingleProperty>("RoutePosition", s);
    d->Add<TRREntityIntegerProperty>("RouteDirection", direction);
    d->Add<TRREntityBooleanProperty>("HasEngine", engine);
    auto* vehicle = dynamic_cast<TRRTrackVehicle*>(
        d->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), d.get()));
    vehicle->PlaceOnTrack();
    Scene.Root()->Update(false);
    return vehicle;
  }
  void Run(float seconds, float dt = 0.04f) {
    Host.Seconds = dt;
    for (float t = 0; t < seconds - 1e-4f; t += dt) {
      Host.Frame += static_cast<int64_t>(dt * 1000);
      Manager->Update();  // animates every entity
      Scene.Root()->Update(false);
    }
  }
  TRREvent* OnEvent(std::unique_ptr<TRRCondition> condition, std::unique_ptr<TRRAction> action) {
    auto event = std::make_unique<TRREvent>();
    event->SetCondition(std::move(condition));
    event->AddAction(std::move(action));
    event->Enabled = true;
    return Events.AddEvent(std::move(event));
  }

  TRREventManager Events;
  std::vector<std::string> Log;
};

}  // namespace

TEST_F(VehicleTest, GeometryComesFromTheBogies) {
  TRRTrack* track = Straight(100);
  TRRTrackVehicle* loco = Vehicle(*track, 50);
  EXPECT_TRUE(loco->Bogies[0] && loco->Bogies[1]);
  EXPECT_EQ(loco->WheelNodes.size(), 2u);
  EXPECT_NEAR(loco->HalfLength, 6, 1e-4f);
  EXPECT_NEAR(loco->FrontCoupling.Offset, 10, 1e-4f);
  // On the straight along +z the model's length axis points along the route.
  EXPECT_NEAR(loco->Facing().z, 1, 1e-5f);
  const TVector3 centre = D3DXVec3TransformCoord(loco->Centre, loco->ModelNode->WorldMatrix);
  EXPECT_NEAR(Length(centre - track->Route(0).WorldRailTopAt(50)), 0, 1e-3f);
}

TEST_F(VehicleTest, LoadingAndRunningVehiclesLeaveTheRestOfTheLayoutAlone) {
  TRRTrack* apart = Straight(100, {-500, 0, 0});
  auto* watched = new TCountingNode("Watched", apart);
  TRRTrack* line = Straight(200);
  Scene.Root()->Update(false);
  watched->Calls = 0;

  // Loaded the way a layout file is read: through the manager, one after another.
  for (int i = 0; i < 3; ++i) {
    auto d =
        std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::TrackVehicle));
    d->Add<TRREntityIDProperty>("ID", Manager->NextID());
    d->Add<TRREntityStringProperty>("ModelName", "Game:\\Modelle\\Test\\Fahrzeug.kxmodel");
    d->Add<TRREntityIDRefProperty>("TrackID", line->ID);
    d->Add<TRREntitySingleProperty>("RoutePosition", 30.0f + 25.0f * static_cast<float>(i));
    Manager->CreateEntity(Root, *d, false);
    Scene.Root()->Update(false);
  }
  TRRTrackVehicle* loco = Vehicle(*line, 150);
  loco->SetTargetSpeed(20);
  Run(1);
  EXPECT_EQ(watched->Calls, 0);

  // The moving vehicle is still found where it went: the layout's bounds followed it.
  ASSERT_GT(loco->RoutePosition, 150);
  const TVector3 top = D3DXVec3TransformCoord(loco->Centre, loco->ModelNode->WorldMatrix);
  TVector3 normal, point;
  TKXSceneObject* object = nullptr;
  ASSERT_TRUE(Scene.Pick(top + TVector3{0, 100, 0}, {0, -1, 0}, normal, point, object));
  bool inLoco = false;
  for (TKXNode* node = object->Node; node; node = node->Parent) inLoco = inLoco || node == loco;
  EXPECT_TRUE(inLoco);
}

TEST_F(VehicleTest, ALocomotiveReachesFiftyAfterFiveSeconds) {
  TRRTrack* track = Straight(400);
  TRRTrackVehicle* loco = Vehicle(*track, 30);
  loco->SetTargetSpeed(50);
  Run(5);
  EXPECT_NEAR(loco->CurrentSpeed, 50, 1e-3f);
  // Each frame speeds up first and then moves: 0.4 · k cm/s · 0.04 s over 125 frames = 126 cm.
  EXPECT_NEAR(loco->RoutePosition, 30 + 126, 0.01f);
  loco->SetTargetSpeed(500);
  EXPECT_EQ(loco->TargetSpeed, 100);
}

TEST_F(VehicleTest, SlopesSlowTheClimbAndSpeedTheDescent) {
  // Tilted so that the route rises 0.2 per unit of length.
  TRRTrack* track = Straight(400);
  track->SetOrientation(D3DXQuaternionRotationAxis({1, 0, 0}, -std::asin(0.2f)));
  Scene.Root()->Update(false);
  for (const auto& [direction, expected] : {std::pair{0, 10.0f}, std::pair{1, 190.0f}}) {
    TRRTrackVehicle* loco = Vehicle(*track, 200, direction);
    ASSERT_NEAR(loco->Facing().y, direction == 0 ? 0.2f : -0.2f, 1e-4f);
    loco->SetTargetSpeed(100);
    loco->CurrentSpeed = expected - 0.2f;  // within one frame of the slope's target
    Run(0.04f);
    EXPECT_NEAR(loco->CurrentSpeed, expected, 1e-3f) << direction;
    delete loco;
  }
}

TEST_F(VehicleTest, AtAnOpenEndTheTrainReversesOrStops) {
  for (const bool change : {true, false}) {
    TRRTrack* track = Straight(100);
    TRRTrackVehicle* loco = Vehicle(*track, 60);
    loco->ChangeDirection = change;
    loco->SetTargetSpeed(20);
    loco->CurrentSpeed = 20;
    Run(3);
    // The front coupling (10 cm ahead of the centre) never passes the end at 100.
    EXPECT_LE(loco->RoutePosition, 90 + 1e-3f);
    if (change) {
      EXPECT_EQ(loco->TargetSpeed, -20);
      EXPECT_LT(loco->RoutePosition, 89);
    } else {
      EXPECT_EQ(loco->TargetSpeed, 0);
      EXPECT_EQ(loco->CurrentSpeed, 0);
      EXPECT_NEAR(loco->RoutePosition, 90, 0.6f);
    }
    delete loco;
    delete track;
  }
}

TEST_F(VehicleTest, ATrainSetsASwitchAgainstItAndPassesNextFrame) {
  // A switch: route 0 straight 30, route 1 bending off by 30° (radius 60). A straight leads into
  // the end of route 1; the switch lies straight.
  TRRTrack* points =
      Piece(*DescribeTrack(RREntityClassName::SwitchTrack, {{30}, {0, Deg30, 60}}), {});
  const TRRTrackRouteContact& branch = *points->Route(1).Contacts[1];
  const TVector3 out = branch.WorldDirection();
  TRRTrack* lead = Piece(*DescribeTrack(RREntityClassName::LinearTrack, {{80}}),
                         branch.WorldPosition() + out * 80, std::atan2(-out.x, -out.z));
  ASSERT_EQ(points->ActiveRoute, 0);
  auto signal = std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Signal));
  auto* sign = dynamic_cast<TRRSignal*>(
      signal->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), signal.get()));
  auto condition = std::make_unique<TRRSwitchCondition>();
  condition->TrackID = points->ID;
  auto toggle = std::make_unique<TRRSetSignalAction>();
  toggle->SignalID = sign->ID;
  toggle->State = -1;
  OnEvent(std::move(condition), std::move(toggle));

  TRRTrackVehicle* loco = Vehicle(*lead, 40);
  loco->SetTargetSpeed(30);
  loco->CurrentSpeed = 30;
  Run(1.6f);  // 48 cm: the coupling reaches the switch after 30, the centre after 40
  EXPECT_EQ(points->ActiveRoute, 1) << "the train set the switch";
  EXPECT_EQ(sign->SignalState, 1) << "one switch event";
  EXPECT_EQ(loco->TrackID, points->ID) << "and went on onto it";
  EXPECT_GT(loco->CurrentSpeed, 25);
}

TEST_F(VehicleTest, ALocomotiveCouplesToACarPushesItAndPullsItAway) {
  TRRTrack* track = Straight(300);
  TRRTrackVehicle* loco = Vehicle(*track, 50);
  TRRTrackVehicle* car = Vehicle(*track, 120, 0, false);
  loco->SetTargetSpeed(10);
  loco->CurrentSpeed = 10;
  Run(6);
  // Coupled: the couplings touch, and the car has been pushed.
  EXPECT_NEAR(car->RoutePosition - loco->RoutePosition, 20, 0.1f);
  EXPECT_GT(car->RoutePosition, 121);
  float gap = 0;
  TRRVehicleSocket* socket = nullptr;
  ASSERT_TRUE(loco->FindCoupled(0, 0.1f, gap, socket));
  EXPECT_EQ(socket, &car->BackCoupling);
  const float pushed = car->RoutePosition;
  loco->Reverse();
  loco->SetTargetSpeed(-10);
  Run(3);
  EXPECT_LT(car->RoutePosition, pushed - 5) << "pulled along";
  EXPECT_NEAR(car->RoutePosition - loco->RoutePosition, 20, 0.1f);
}

TEST_F(VehicleTest, AnOccupiedCrossingStopsTheTrainAtItsContact) {
  TRRTrack* lead = Straight(100, {0, 0, -100});
  auto crossing = DescribeTrack(RREntityClassName::CrossTrack, {{30}, {30, 0, 0, 0, 1.5707963f}});
  TRRTrack* cross = After(*lead, *crossing);
  // A car stands on the crossing's other route.
  Vehicle(*cross, 15, 0, false, 1);
  TRRTrackVehicle* loco = Vehicle(*lead, 50);
  loco->SetTargetSpeed(20);
  loco->CurrentSpeed = 20;
  Run(4);
  EXPECT_EQ(loco->TrackID, lead->ID);
  // Waiting with its coupling at the contact, at most one frame's way short of it.
  EXPECT_NEAR(loco->RoutePosition, 90, 0.81f);
  EXPECT_GT(loco->TargetSpeed, 0) << "it waits; it does not turn back";
}

TEST_F(VehicleTest, ACarDroppedNearAStandingCarCouplesToIt) {
  TRRTrack* track = Straight(300);
  TRRTrackVehicle* standing = Vehicle(*track, 150, 0, false);
  // Put down 1 cm short of coupling: its centre 21 cm behind.
  TRRTrackVehicle* dropped = Vehicle(*track, 60, 0, false);
  const TVector3 place = track->Route(0).WorldRailTopAt(129);
  dropped->SetWorldPosition(place - D3DXVec3TransformNormal(dropped->Centre, dropped->WorldMatrix));
  Scene.Root()->Update(false);
  dropped->TransformFinished();
  Scene.Root()->Update(false);
  EXPECT_NEAR(dropped->RoutePosition, 129, 0.05f);
  EXPECT_NEAR(standing->RoutePosition, 149, 0.05f) << "the standing car came to it";
}

TEST_F(VehicleTest, EnterAndExitEventsComeInTheOrderTheTrainMeetsThePieces) {
  TRRTrack* a = Straight(100);
  TRRTrack* b = After(*a, *DescribeTrack(RREntityClassName::LinearTrack, {{100}}));
  for (TRRTrack* piece : {a, b}) {
    auto enter = std::make_unique<TRRTrackEnterCondition>();
    enter->TrackID = piece->ID;
    OnEvent(std::move(enter),
            std::make_unique<TLogAction>(Log, std::string("betritt ") + (piece == a ? "a" : "b")));
    auto exit = std::make_unique<TRRTrackExitCondition>();
    exit->TrackID = piece->ID;
    OnEvent(std::move(exit),
            std::make_unique<TLogAction>(Log, std::string("verlässt ") + (piece == a ? "a" : "b")));
  }
  auto* disabled =
      OnEvent(std::make_unique<TRRTrackEnterCondition>(), std::make_unique<TLogAction>(Log, "nie"));
  dynamic_cast<TRRTrackEnterCondition*>(disabled->Condition())->TrackID = b->ID;
  disabled->Enabled = false;
  TRRTrackVehicle* loco = Vehicle(*a, 50);
  loco->SetTargetSpeed(20);
  loco->CurrentSpeed = 20;
  Run(3);
  EXPECT_EQ(Log, (std::vector<std::string>{"betritt b", "verlässt a"}));
}

// One long move, as a stalled or fast frame makes it, still meets every piece on its way.
TEST_F(VehicleTest, AMoveAcrossSeveralPiecesFiresEachPiecesEvents) {
  TRRTrack* a = Straight(100);
  TRRTrack* b = After(*a, *DescribeTrack(RREntityClassName::LinearTrack, {{30}}));
  TRRTrack* c = After(*b, *DescribeTrack(RREntityClassName::LinearTrack, {{30}}));
  TRRTrack* d = After(*c, *DescribeTrack(RREntityClassName::LinearTrack, {{200}}));
  const std::vector<std::pair<TRRTrack*, std::string>> pieces{
      {a, "a"}, {b, "b"}, {c, "c"}, {d, "d"}};
  for (const auto& [piece, name] : pieces) {
    auto enter = std::make_unique<TRRTrackEnterCondition>();
    enter->TrackID = piece->ID;
    OnEvent(std::move(enter), std::make_unique<TLogAction>(Log, "betritt " + name));
    auto exit = std::make_unique<TRRTrackExitCondition>();
    exit->TrackID = piece->ID;
    OnEvent(std::move(exit), std::make_unique<TLogAction>(Log, "verlässt " + name));
  }
  TRRTrackVehicle* loco = Vehicle(*a, 80);
  // From 80 on a to 50 on d in one move: the 20 cm vehicle's front and back cross b and c.
  loco->Move(nullptr, 130);
  Scene.Root()->Update(false);
  EXPECT_EQ(loco->TrackID, d->ID);
  EXPECT_EQ(Log, (std::vector<std::string>{"betritt b", "verlässt a", "betritt c", "verlässt b",
                                           "betritt d", "verlässt c"}));
}

TEST_F(VehicleTest, TheRunningSoundFallsOffWithDistance) {
  EXPECT_FLOAT_EQ(RunningSoundVolume(150, 80), 20);
  EXPECT_FLOAT_EQ(RunningSoundVolume(250, 80), 0);
  TRRTrack* track = Straight(100);
  TRRTrackVehicle* loco = Vehicle(*track, 50);
  auto* camera = new TRREntity(FindEntityClass(RREntityClassName::CameraTarget), Root,
                               Manager->NextID(), Manager.get(), nullptr);
  camera->SetPosition(loco->WorldPosition + TVector3{0, 150, 0});
  Scene.Root()->Update(false);
  Manager->ActiveCamera = camera;
  loco->Sound = std::make_shared<TKXSound>(nullptr, TKXHashString("Lok.ogg"), true);
  loco->SoundEnabled = true;
  SoundSettings(*Manager).Volume = 80;
  loco->Animate(false, 0.04f);
  EXPECT_FLOAT_EQ(loco->Sound->GetVolume(), 20);
  Manager->ActiveCamera = nullptr;
}

TEST_F(VehicleTest, AVehicleIsSavedWithItsPlaceAndRunningState) {
  TRRTrack* track = Straight(200);
  TRRTrackVehicle* loco = Vehicle(*track, 80, 1);
  loco->SetTargetSpeed(-40);
  loco->CurrentSpeed = -12;
  loco->ChangeDirection = false;
  loco->SoundFilename = "Game:\\Sounds\\Lok.ogg";
  const auto saved = loco->CreateDescription();
  EXPECT_TRUE(dynamic_cast<TRREntityIDRefProperty*>(saved->FindProperty("TrackID")))
      << "renumbered with the IDs";
  auto* again = dynamic_cast<TRRTrackVehicle*>(
      saved->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), saved.get()));
  EXPECT_EQ(again->TrackID, track->ID);
  EXPECT_EQ(again->RoutePosition, 80);
  EXPECT_EQ(again->RouteDirection, 1);
  EXPECT_EQ(again->TargetSpeed, -40);
  EXPECT_EQ(again->CurrentSpeed, -12);
  EXPECT_FALSE(again->ChangeDirection);
  EXPECT_EQ(again->SoundFilename, loco->SoundFilename);
  // Cars keep no sound settings.
  again->HasEngine = false;
  EXPECT_FALSE(again->CreateDescription()->FindProperty("SoundFilename"));
}

TEST_F(VehicleTest, HeadlightsShineWithTheLightsSpotlightsOutsideTheDrawing) {
  TRRTrack* track = Straight(100);
  TRRTrackVehicle* loco = Vehicle(*track, 50);
  auto* lamp = dynamic_cast<TKXSceneNode*>(loco->LightNodes[0]);
  ASSERT_TRUE(lamp && loco->LightNodes[1]);
  EXPECT_FALSE(lamp->Visible) << "hidden at creation";
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Light));
  d->Add<TRREntityStringProperty>("ParameterName0", "Nacht");
  d->Add<TRREntityBooleanProperty>("Spotlights0", true);
  d->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), d.get());
  const float wheel = loco->WheelNodes[0]->Orientation.z;
  loco->SetTargetSpeed(20);
  Run(0.4f);
  EXPECT_TRUE(lamp->Visible);
  EXPECT_NE(loco->WheelNodes[0]->Orientation.z, wheel) << "the wheels turn as it runs";
  Manager->SetDrawingMode(true);
  Run(0.04f);
  EXPECT_FALSE(lamp->Visible);
}

TEST_F(VehicleTest, SignalsToggleByKeyAndKeepTheirState) {
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass(RREntityClassName::Signal));
  d->Add<TRREntityIntegerProperty>("SignalState", 1);
  auto* signal = dynamic_cast<TRRSignal*>(
      d->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), d.get()));
  EXPECT_EQ(signal->SignalState, 1);
  EXPECT_TRUE(signal->HandleKey(nullptr, TRRInputMessage::Key(RRMessage::KeyDown, RRKey::Space)));
  EXPECT_EQ(signal->SignalState, 0);
  EXPECT_FALSE(signal->HandleKey(nullptr, TRRInputMessage::Key(RRMessage::KeyUp, RRKey::Space)));
  const auto saved = signal->CreateDescription();
  EXPECT_EQ(saved->Find<TRREntityIntegerProperty>("SignalState")->Value(), 0);
}

TEST_F(VehicleTest, AnHourOnALoopKeepsEveryVehicleOnTheTrackAndFiresTheEvents) {
  // An oval: straight, switch (main line straight on, a siding off its branch), six curves,
  // a long straight, six curves back to the start.
  auto curve = DescribeTrack(RREntityClassName::CurveTrack, {{0, Deg30, 60}});
  TRRTrack* first = Straight(100);
  TRRTrack* points =
      After(*first, *DescribeTrack(RREntityClassName::SwitchTrack, {{30}, {0, Deg30, 60}}));
  TRRTrack* siding = After(*points, *DescribeTrack(RREntityClassName::LinearTrack, {{60}}), 1);
  TRRTrack* last = points;
  TRRTrack* beyond = nullptr;  // the third curve after the switch: a train there is clear of it
  for (int i = 0; i < 6; ++i) {
    last = After(*last, *curve);
    if (i == 2) beyond = last;
  }
  TRRTrack* back = After(*last, *DescribeTrack(RREntityClassName::LinearTrack, {{130}}));
  last = back;
  for (int i = 0; i < 6; ++i) last = After(*last, *curve);
  const float loop = 2 * 130 + 2 * 3.14159265f * 60;
  ASSERT_NEAR(Length(last->Route(0).Contacts[1]->WorldPosition() -
                     first->Route(0).Contacts[0]->WorldPosition()),
              0, 0.05f);

  // A train that has passed the switch turns it to the siding behind itself; the next train
  // entering the first straight turns it back before it gets there.
  auto toSiding = std::make_unique<TRRSwitchTrackRouteAction>();
  toSiding->TrackID = points->ID;
  toSiding->RouteIndex = 1;
  auto enterBeyond = std::make_unique<TRRTrackEnterCondition>();
  enterBeyond->TrackID = beyond->ID;
  OnEvent(std::move(enterBeyond), std::move(toSiding));
  auto toMain = std::make_unique<TRRSwitchTrackRouteAction>();
  toMain->TrackID = points->ID;
  toMain->RouteIndex = 0;
  auto enterFirst = std::make_unique<TRRTrackEnterCondition>();
  enterFirst->TrackID = first->ID;
  OnEvent(std::move(enterFirst), std::move(toMain));
  auto enterPoints = std::make_unique<TRRTrackEnterCondition>();
  enterPoints->TrackID = points->ID;
  OnEvent(std::move(enterPoints), std::make_unique<TLogAction>(Log, "Weiche"));

  // Two trains of a locomotive and a car, half a loop apart, both at 30 cm/s.
  std::vector<TRRTrackVehicle*> vehicles;
  for (TRRTrack* start : {first, back}) {
    TRRTrackVehicle* loco = Vehicle(*start, 70);
    vehicles.push_back(loco);
    vehicles.push_back(Vehicle(*start, 50, 0, false));
    loco->SetTargetSpeed(30);
  }
  const float dt = 0.2f;
  int64_t frames = 0;
  for (float t = 0; t < 3600; t += dt, ++frames) {
    Host.Seconds = dt;
    Host.Frame += 200;
    Manager->Update();
    Scene.Root()->Update(false);
    if (frames % 500 != 0) continue;
    for (TRRTrackVehicle* v : vehicles) {
      ASSERT_NE(v->TrackID, 0) << "off the track after " << t << " s";
      ASSERT_NE(v->TrackID, siding->ID) << "in the siding after " << t << " s";
      const TVector3 centre = D3DXVec3TransformCoord(v->Centre, v->ModelNode->WorldMatrix);
      // On a curve the body hangs between its bogies: 0.3 cm inside a 60 cm radius.
      ASSERT_NEAR(Length(centre - v->CurrentRoute()->WorldRailTopAt(v->RoutePosition)), 0, 0.31f);
    }
  }
  // Each train passes the switch once a lap; the first lap starts before or after it.
  const double laps = 30.0 * 3600 / loop;
  EXPECT_NEAR(static_cast<double>(Log.size()), 2 * laps, 3);
  // The trains stayed coupled: each car runs 20 cm behind its locomotive.
  for (size_t i = 0; i < vehicles.size(); i += 2) {
    float gap = 1;
    TRRVehicleSocket* socket = nullptr;
    EXPECT_TRUE(vehicles[i]->FindCoupled(1, 0.1f, gap, socket));
  }
}
