// Track pieces: the gauge table, descriptions, switching, biases, colours and the kinds' extras.
#include <cmath>
#include <cstring>
#include <numbers>

#include "TrackFixture.h"
#include "core/RREventSink.h"
#include "core/RRInput.h"
#include "track/RRTrackServices.h"

namespace N = RREntityClassName;

namespace {

constexpr float Deg30 = 0.5235988f;

TEST(TrackWidthTest, NamesScalesAndKeys) {
  struct Case {
    const char* Name;
    int32_t Index;
  };
  // Exact, case-sensitive names; everything else is H0.
  const Case cases[] = {{"Z", 0},   {"N", 1}, {"TT", 2}, {"H0", 3}, {"0", 4}, {"1", 5},
                        {"Ilm", 6}, {"G", 7}, {"h0", 3}, {"HO", 3}, {"", 3},  {"N ", 3}};
  for (const Case& c : cases) EXPECT_EQ(TrackWidthIndex(c.Name), c.Index) << c.Name;
  EXPECT_NEAR(TrackWidthScale(TrackWidthIndex("N")), 0.54375f, 1e-6f);
  EXPECT_NEAR(TrackWidthScale(TrackWidthIndex("Z")), 0.39545455f, 1e-6f);
  // Ilm and G may join (same scale and key); H0 and N never.
  EXPECT_EQ(TrackWidthScale(6), TrackWidthScale(7));
  EXPECT_EQ(TrackWidthKey(6), TrackWidthKey(7));
  EXPECT_FLOAT_EQ(TrackWidthKey(6), 9.4f);
  EXPECT_NE(TrackWidthScale(1), TrackWidthScale(3));
  // A damaged stored index reads as H0.
  EXPECT_EQ(TrackWidthName(200), "H0");
}

TEST(RouteCountTest, CountsRouteTagsUntilTheFirstGap) {
  struct Case {
    const char* Name;
    std::vector<const char*> Properties;
    int32_t Count;
  };
  const Case cases[] = {
      {"none", {"Name", "TrackWidth"}, 0},
      {"two", {"Route0:L1", "Route1:Angle"}, 2},
      {"gap at 0", {"Route1:L1"}, 0},
      {"gap at 1", {"Route0:L1", "Route2:L1"}, 1},
      // "Route1" is contained in "Route12:L1": route 1 exists (with default values).
      {"substring", {"Route0:L1", "Route12:L1"}, 2},
      {"any property kind or position", {"xRoute0", "Route1:LastConnection0"}, 2},
  };
  for (const Case& c : cases) {
    TRREntityDescription d(FindEntityClass(N::LinearTrack));
    for (const char* name : c.Properties) d.Add<TRREntitySingleProperty>(name, 1.0f);
    EXPECT_EQ(CountDescribedRoutes(d), c.Count) << c.Name;
  }
  // Past 64 routes, and a gap there.
  TRREntityDescription many(FindEntityClass(N::LinearTrack));
  for (int i = 0; i < 70; ++i)
    if (i != 66) many.Add<TRREntitySingleProperty>("Route" + std::to_string(i) + ":L1", 1.0f);
  EXPECT_EQ(CountDescribedRoutes(many), 66);
  many.Add<TRREntitySingleProperty>("Route66:L1", 1.0f);
  EXPECT_EQ(CountDescribedRoutes(many), 70);
}

// A route finds the first property of each of its names, whatever its kind, as a search by name
// would: a name that only looks like a route's, or a later duplicate, is not taken.
TEST(RouteCountTest, DescribedRoutesTakeTheFirstPropertyOfEachExactName) {
  TRREntityDescription d(FindEntityClass(N::LinearTrack));
  const auto* first = d.Add<TRREntitySingleProperty>("Route0:L1", 10.0f);
  d.Add<TRREntitySingleProperty>("Route0:L1", 20.0f);
  const auto* angle = d.Add<TRREntityIntegerProperty>("Route1:Angle", 3);
  d.Add<TRREntitySingleProperty>("Route01:L2", 1.0f);
  d.Add<TRREntitySingleProperty>("xRoute1:L2", 1.0f);
  d.Add<TRREntitySingleProperty>("Route1:L2x", 1.0f);
  d.Add<TRREntitySingleProperty>("Route1L2", 1.0f);
  const auto* flex = d.Add<TRREntityMemoryProperty>("Route1:FlexPoints", std::vector<uint8_t>(4));
  const auto* last = d.Add<TRREntityIDRefProperty>("Route1:LastConnection1", 7);
  d.Add<TRREntitySingleProperty>("Route2:L1", 1.0f);  // beyond the count asked for
  const std::vector<TRRDescribedRoute> routes = DescribedRoutes(d, 2);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].L1, first);
  EXPECT_EQ(routes[0].L2, nullptr);
  EXPECT_EQ(routes[1].Angle, angle);
  EXPECT_EQ(routes[1].L2, nullptr);
  EXPECT_EQ(routes[1].L1, nullptr);
  EXPECT_EQ(routes[1].FlexPoints, flex);
  EXPECT_EQ(routes[1].LastConnection[0], nullptr);
  EXPECT_EQ(routes[1].LastConnection[1], last);
  EXPECT_EQ(CountDescribedRoutes(d), 3);
}

// The constructor's single walk must find what the separate searches find: the count, every
// route's properties and the piece's own ones (the first of a name, whatever its kind).
TEST(RouteCountTest, OneWalkAgreesWithTheSearches) {
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"Name", "Manufacturer", "TrackSystem", "TrackWidth", "ActiveRoute", "HasBed", "Route0:L1",
       "Route0:Radius", "Route0:Angle", "Route0:L2", "Route0:Rotation", "Route0:LastConnection0",
       "Route0:LastConnection1", "Route1:FlexL", "Route1:FlexPoints", "Route1:FlexOffset"},
      // Duplicates and look-alikes: only the first of an exact name counts.
      {"HasBed", "HasBed", "Route0:L1", "Route0:L1", "Route01:L2", "xRoute1:L2", "Route1:L2x",
       "Route1L2", "ActiveRoute0", "Route00:L1"},
      // Numbers named only inside other names, and more routes than are kept inline.
      {"Route0Route1Route2Route3Route4Route5", "Route3:L1"},
      {"Route0:L1", "Route1:L1", "Route2:L1", "Route3:L1", "Route4:L1", "Route5:Angle",
       "Route12:L2", "Route5:L1"},
      {"Route0:L1", "Route99999999999:L1", "Route1:L1", "Route4294967296:L1"},
  };
  std::vector<std::vector<const char*>> all = cases;
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("Route" + std::to_string(i) + ":L1");
  all.emplace_back();
  for (const std::string& name : many) all.back().push_back(name.c_str());
  for (size_t c = 0; c < all.size(); ++c) {
    TRREntityDescription d(FindEntityClass(N::SwitchTrack));
    int kind = 0;
    // Kinds alternate, so that a kind test belongs to the reader, not to the walk.
    for (const char* name : all[c]) {
      if (kind++ % 2)
        d.Add<TRREntitySingleProperty>(name, 1.0f);
      else
        d.Add<TRREntityStringProperty>(name, "H0");
    }
    const TRRDescribedTrack walk(d);
    const int32_t count = CountDescribedRoutes(d);
    ASSERT_EQ(walk.RouteCount, count) << c;
    const std::vector<TRRDescribedRoute> routes = DescribedRoutes(d, count);
    for (int32_t r = 0; r < count; ++r)
      for (int32_t field = TRRDescribedRoute::fLastConnection0;
           field <= TRRDescribedRoute::fFlexPoints; ++field)
        EXPECT_EQ(const_cast<TRRDescribedRoute&>(walk.Route(r)).Slot(field),
                  const_cast<TRRDescribedRoute&>(routes[r]).Slot(field))
            << c << " route " << r << " field " << field;
    EXPECT_EQ(walk.Manufacturer, d.FindProperty("Manufacturer")) << c;
    EXPECT_EQ(walk.TrackSystem, d.FindProperty("TrackSystem")) << c;
    EXPECT_EQ(walk.TrackWidth, d.FindProperty("TrackWidth")) << c;
    EXPECT_EQ(walk.ActiveRoute, d.FindProperty("ActiveRoute")) << c;
    EXPECT_EQ(walk.HasBed, d.FindProperty("HasBed")) << c;
  }
}

using TrackTest = TrackFixture;

TEST_F(TrackTest, ReadsDefaultsAndClampsTheActiveRoute) {
  TRREntityDescription bare(FindEntityClass(N::SwitchTrack));
  bare.Add<TRREntityStringProperty>("TrackWidth", "OO");
  bare.Add<TRREntityIntegerProperty>("ActiveRoute", 3);
  TRRTrack* empty = Make(bare);
  EXPECT_EQ(empty->TrackWidth, 3);
  EXPECT_TRUE(empty->HasBed);
  EXPECT_EQ(empty->RouteCount(), 0);
  EXPECT_EQ(empty->ActiveRoute, 0);
  ExpectNear(empty->Pivot, {0, 0, 0}, 0);

  auto clamped = DescribeTrack(N::SwitchTrack, {{10}, {0, Deg30, 36}});
  clamped->Add<TRREntityIntegerProperty>("ActiveRoute", 7);
  clamped->Add<TRREntityBooleanProperty>("HasBed", false);
  TRRTrack* sw = Make(*clamped);
  EXPECT_EQ(sw->ActiveRoute, 1);
  EXPECT_FALSE(sw->HasBed);

  // Only switches read an active route.
  auto straight = DescribeTrack(N::LinearTrack, {{10}});
  straight->Add<TRREntityIntegerProperty>("ActiveRoute", 1);
  EXPECT_EQ(Make(*straight)->ActiveRoute, 0);
}

// The width is compared with the table's names as the stored text reads: up to its first zero,
// either text kind, a non-ASCII text or one of another kind naming none.
TEST_F(TrackTest, ReadsTheWidthFromTheStoredText) {
  struct Case {
    const char* What;
    std::vector<uint8_t> Bytes;
    bool Filename;
    int32_t Width;
  };
  const Case cases[] = {
      {"plain", {'N', 0}, false, 1},
      {"file-name kind", {'G', 0}, true, 7},
      {"up to the first zero", {'T', 'T', 0, 'x', 0}, false, 2},
      {"no zero at all", {'Z'}, false, 0},
      {"Windows-1252 byte", {'H', 0xD8, 0}, false, 3},
      {"empty block", {}, false, 3},
  };
  for (const Case& c : cases) {
    TRREntityDescription d(FindEntityClass(N::LinearTrack));
    TRREntityStringProperty* p = c.Filename ? d.Add<TRREntityFilenameProperty>("TrackWidth", "")
                                            : d.Add<TRREntityStringProperty>("TrackWidth", "");
    p->Resize(static_cast<int32_t>(c.Bytes.size()));
    if (!c.Bytes.empty()) std::memcpy(p->Data(), c.Bytes.data(), c.Bytes.size());
    EXPECT_EQ(Make(d)->TrackWidth, c.Width) << c.What;
  }
  TRREntityDescription other(FindEntityClass(N::LinearTrack));
  other.Add<TRREntityIntegerProperty>("TrackWidth", 1);
  other.Add<TRREntityStringProperty>("TrackWidth", "N");  // a later one is not looked at
  EXPECT_EQ(Make(other)->TrackWidth, 3);
}

TEST_F(TrackTest, DescriptionRoundTripIsByteIdentical) {
  auto sw = DescribeTrack(N::SwitchTrack, {{10, 0, 0, 2}, {0, Deg30, 36, 0, 0.3f}}, "N");
  sw->Add<TRREntityIntegerProperty>("ActiveRoute", 1);
  sw->Add<TRREntityBooleanProperty>("HasBed", false);
  sw->Add<TRREntityIDRefProperty>("Route1:LastConnection1", 17);

  auto flex = std::make_unique<TRREntityDescription>(FindEntityClass(N::FlexibleTrack));
  flex->Add<TRREntityStringProperty>("Name", "Flexgleis");
  flex->Add<TRREntitySingleProperty>("Route0:FlexL", 30.0f);
  flex->Add<TRREntitySingleProperty>("Route0:FlexOffset", 0.25f);

  const std::unique_ptr<TRREntityDescription> sources[] = {std::move(sw), std::move(flex),
                                                           DescribeTrack(N::StopTrack, {{8}}, "G")};
  for (const auto& source : sources) {
    TRRTrack* first = Make(*source, {1, 2, 3}, 0.7f);
    const auto written = first->CreateDescription();
    // Read again without a manager, as a file reader builds a piece, under the same ID.
    TRRTrack* second = dynamic_cast<TRRTrack*>(
        written->EntityClass()->Construct(Root, first->ID, nullptr, written.get()));
    const auto rewritten = second->CreateDescription();
    EXPECT_EQ(Bytes(*written), Bytes(*rewritten)) << source->EntityClass()->Name;
    delete second;
  }
}

TEST_F(TrackTest, DescriptionKeyOrder) {
  auto source = DescribeTrack(N::SwitchTrack, {{10}});
  source->Add<TRREntitySingleProperty>("Route1:FlexL", 5.0f);
  const auto d = Make(*source)->CreateDescription();
  std::vector<std::string> names;
  for (int32_t i = 0; i < d->PropertyCount(); ++i) names.push_back(d->Property(i)->Name());
  const std::vector<std::string> expected = {"ID",
                                             "Name",
                                             "Description",
                                             "Locked",
                                             "Pivot",
                                             "Position",
                                             "Rotation",
                                             "Scale",
                                             "Manufacturer",
                                             "TrackSystem",
                                             "TrackWidth",
                                             "ActiveRoute",
                                             "HasBed",
                                             "Route0:L1",
                                             "Route0:Radius",
                                             "Route0:Angle",
                                             "Route0:L2",
                                             "Route0:Rotation",
                                             "Route0:LastConnection0",
                                             "Route0:LastConnection1",
                                             "Route1:FlexL",
                                             "Route1:FlexPoints",
                                             "Route1:FlexOffset",
                                             "Route1:LastConnection0",
                                             "Route1:LastConnection1"};
  EXPECT_EQ(names, expected);
}

// A switch with a straight and a diverging route, reporting its changes.
class SwitchTest : public TrackFixture {
 protected:
  SwitchTest() { Manager->Events = &Recorder; }
  // Keeps what the manager's events are told of switch changes.
  struct TRecorder : IRREventSink {
    explicit TRecorder(std::vector<std::pair<int32_t, int32_t>>& events) : Events(events) {}
    void Fire(TRRConditionKind kind, int32_t id, int32_t route) override {
      if (kind == ckSwitch) Events.push_back({id, route});
    }
    std::vector<std::pair<int32_t, int32_t>>& Events;
  };
  bool Space(TRRTrack& track) {
    return track.HandleKey(nullptr, TRRInputMessage::Key(RRMessage::KeyDown, 32));
  }
  std::vector<std::pair<int32_t, int32_t>> Events;
  TRecorder Recorder{Events};
};

TEST_F(SwitchTest, SpaceTogglesASwitch) {
  TRRTrack* sw = Make(*DescribeTrack(N::SwitchTrack, {{10}, {0, Deg30, 36}}));
  EXPECT_EQ(sw->Route(0).DepthBias, -2e-6f);
  EXPECT_EQ(sw->Route(1).DepthBias, 0);

  EXPECT_TRUE(Space(*sw));
  EXPECT_EQ(sw->ActiveRoute, 1);
  EXPECT_EQ(Events, (std::vector<std::pair<int32_t, int32_t>>{{sw->ID, 1}}));
  EXPECT_EQ(sw->Route(0).DepthBias, 0);
  EXPECT_EQ(sw->Route(1).DepthBias, -2e-6f);
  EXPECT_FLOAT_EQ(sw->Route(0).Colour.x, 0.65f);
  EXPECT_FLOAT_EQ(sw->Route(0).Colour.w, 1);
  EXPECT_FLOAT_EQ(sw->Route(1).Colour.x, 1);

  EXPECT_TRUE(Space(*sw));  // wraps round
  EXPECT_EQ(sw->ActiveRoute, 0);
  // The same index, or one that clamps to it, reports nothing.
  sw->SetActiveRoute(0);
  sw->SetActiveRoute(-4);
  EXPECT_EQ(Events.size(), 2u);
}

TEST_F(SwitchTest, SpaceLeavesOtherPiecesAlone) {
  for (const auto cls : {N::CrossTrack, N::LinearTrack}) {
    TRRTrack* track = Make(*DescribeTrack(cls, {{10}, {10, 0, 0, 0, 1.5708f}}));
    EXPECT_FALSE(Space(*track)) << cls;
    track->SetActiveRoute(1);
    EXPECT_EQ(track->ActiveRoute, 0) << cls;
    EXPECT_FLOAT_EQ(track->Route(1).Colour.x, 1) << cls;  // all routes usable: none darkened
  }
  EXPECT_TRUE(Events.empty());
}

TEST_F(SwitchTest, BiasesAndHighlightColours) {
  auto d = DescribeTrack(N::ThreeWaySwitchTrack, {{10}, {0, Deg30, 36}, {0, -Deg30, -36}});
  d->Add<TRREntityIntegerProperty>("ActiveRoute", 1);
  TRRTrack* sw = Make(*d);
  EXPECT_EQ(sw->Route(0).DepthBias, 0);
  EXPECT_EQ(sw->Route(2).DepthBias, -2e-6f);
  EXPECT_EQ(sw->Route(1).DepthBias, -4e-6f);

  sw->SetHighlight(2);
  EXPECT_FLOAT_EQ(sw->Route(1).Colour.x, 0.5f);
  EXPECT_FLOAT_EQ(sw->Route(0).Colour.x, 0.5f * 0.65f);
  EXPECT_FLOAT_EQ(sw->Route(0).Colour.y, 0.65f);
}

TEST_F(TrackTest, PivotMenusAndScale) {
  // Mid-points (0, 0, 5) and, for the curve of 36 cm through 30°, its point at 15°.
  TRRTrack* sw = Make(*DescribeTrack(N::SwitchTrack, {{10}, {0, Deg30, 36}}));
  const float a = Deg30 / 2;
  ExpectNear(sw->Pivot, {(36 - 36 * std::cos(a)) / 2, 0, (5 + 36 * std::sin(a)) / 2}, 1e-4f);

  std::string_view page;
  ASSERT_TRUE(sw->GetMenuClass(0, page));
  EXPECT_EQ(page, "TTrackMenu");
  ASSERT_TRUE(sw->GetMenuClass(1, page));
  EXPECT_EQ(page, RRMenuClass::Transformation);
  EXPECT_FALSE(sw->GetMenuClass(2, page));
  EXPECT_FALSE(sw->IsScalable());

  sw->SetScale({2, 2, 2});
  Scene.Root()->Update(false);
  ExpectNear(sw->WorldScale, {1, 1, 1}, 1e-6f);
  ExpectNear(sw->Route(0).Contacts[1]->WorldPosition(), {0, 0, 10}, 1e-5f);
}

TEST_F(TrackTest, TurntableBridgeFollowsTheActiveRoute) {
  std::vector<TFixedRoute> routes;
  for (int i = 0; i < 6; ++i) routes.push_back({30, 0, 0, 0, static_cast<float>(i) * 0.5f});
  auto d = DescribeTrack(N::TurntableTrack, routes);
  d->Add<TRREntityIntegerProperty>("ActiveRoute", 4);
  // A stand-in model with the bridge and house nodes.
  TRRTrackServices::Of(*Manager).ModelLoader = [](TRRTrack& track, std::string_view) {
    auto* model = new TKXSceneNode("Drehscheibe", &track);
    new TKXSceneNode("Rad", model);
    new TKXSceneNode("Haus", model);
    return model;
  };
  auto* table = dynamic_cast<TRRTurntableTrack*>(Make(*d));
  TRRTrackServices::Of(*Manager).ModelLoader = nullptr;
  ASSERT_NE(table, nullptr);

  const float bridge = (30 + 0.2f) / 26;
  EXPECT_FLOAT_EQ(table->BridgeScale, bridge);
  EXPECT_EQ(table->BridgeRoute, 4);
  for (int i = 0; i < 6; ++i) {
    const TRRTrackRoute& r = table->Route(i);
    EXPECT_EQ(r.DepthBias, 0) << i;
    EXPECT_FLOAT_EQ(r.HiddenStart, i == 4 ? 0 : 3 * bridge - 0.1f) << i;
    EXPECT_FLOAT_EQ(r.HiddenEnd, i == 4 ? 0 : 30 - 3 * bridge + 0.1f) << i;
  }
  // Vehicles cannot stand in the pit of a route the bridge does not serve.
  EXPECT_EQ(table->Route(0).ClosestDistance({0, 0, 15}), TRRTrackRoute::Unreachable);
  EXPECT_NEAR(table->Route(4).ClosestDistance(table->Route(4).PositionAt(15)), 15, 1e-3f);
  // The bridge turned from route 0's direction to route 4's: 2 rad about y.
  const TKXNode* rad = table->Model->FindNode("Rad");
  const TVector3 along = RotateVector(rad->Orientation, {0, 0, 1});
  ExpectNear(along, {std::sin(2.0f), 0, std::cos(2.0f)}, 1e-5f);
  ExpectNear(table->Model->FindNode("Haus")->WorldScale, {1, 1, 1}, 1e-5f);

  table->SetActiveRoute(1);
  EXPECT_EQ(table->BridgeRoute, 1);
  EXPECT_FLOAT_EQ(table->Route(4).HiddenStart, 3 * bridge - 0.1f);
  EXPECT_EQ(table->Route(1).HiddenEnd, 0);
  ExpectNear(RotateVector(rad->Orientation, {0, 0, 1}), {std::sin(0.5f), 0, std::cos(0.5f)}, 1e-5f);
}

TEST_F(TrackTest, StopTrackWithoutModelsClosesItsEnd) {
  auto* stop = dynamic_cast<TRRStopTrack*>(Make(*DescribeTrack(N::StopTrack, {{8}})));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->BufferWithBed, nullptr);
  EXPECT_FALSE(stop->Route(0).Contacts[0]->Connectable);
  EXPECT_TRUE(stop->Route(0).Contacts[1]->Connectable);
  stop->UpdateDrawingMode(true);
  EXPECT_FALSE(stop->Route(0).Contacts[0]->Marker->Enabled);
  EXPECT_TRUE(stop->Route(0).Contacts[1]->Marker->Enabled);
  stop->SetHasBed(false);  // no models: nothing to switch, nothing fails
  EXPECT_FALSE(stop->HasBed);
}

}  // namespace
