// Routes: geometry, connections, walking along connected routes, bending, and the contact index.
#include <cmath>
#include <cstring>
#include <random>

#include "KXException.h"
#include "KXMathUtils.h"
#include "TrackFixture.h"
#include "track/RRContactIndex.h"

namespace N = RREntityClassName;

namespace {

constexpr float Deg30 = 0.5235988f;

using RouteTest = TrackFixture;

TEST_F(RouteTest, FixedGeometry) {
  struct Case {
    const char* Name;
    std::vector<TFixedRoute> Routes;
    int32_t Route;
    float S;  // < -100: the route's end
    TVector3 Position;
    TVector3 Tangent;
  };
  const TVector3 heading30{0.5f, 0, 0.8660254f};
  const Case cases[] = {
      {"right curve end", {{0, Deg30, 36}}, 0, -1000, {4.82f, 0, 18.0f}, heading30},
      {"left curve end", {{0, -Deg30, -36}}, 0, -1000, {-4.82f, 0, 18.0f}, {-0.5f, 0, 0.8660254f}},
      {"before the start", {{10}}, 0, -2, {0, 0, -2}, {0, 0, 1}},
      {"past the curve end",
       {{0, Deg30, 36}},
       0,
       18.8496f + 3,
       {4.82f + 1.5f, 0, 18.0f + 2.598f},
       heading30},
      {"straight, arc, straight",
       {{5, Deg30, 36, 4}},
       0,
       -1000,
       {4.82f + 2, 0, 23.0f + 3.464f},
       heading30},
      // Route 1 of a crossing turned by 90° about route 0's mid-point (0, 0, 5).
      {"crossing start", {{10}, {10, 0, 0, 0, 1.5708f}}, 1, 0, {-5, 0, 5}, {1, 0, 0}},
      {"crossing middle", {{10}, {10, 0, 0, 0, 1.5708f}}, 1, 5, {0, 0, 5}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    TRRTrack* track = Make(*DescribeTrack(N::CrossTrack, c.Routes));
    const TRRTrackRoute& r = track->Route(c.Route);
    const float s = c.S < -100 ? r.Length() : c.S;
    ExpectNear(r.PositionAt(s), c.Position, 0.005f, c.Name);
    ExpectNear(r.TangentAt(s), c.Tangent, 1e-4f, c.Name);
    delete track;
  }
  TRRTrack* curve = Make(*DescribeTrack(N::CurveTrack, {{0, Deg30, 36}}));
  EXPECT_NEAR(curve->Route(0).Length(), 18.85f, 0.005f);
  // The contact at the curve's end points away along the heading, its side to the right.
  ExpectNear(curve->Route(0).Contacts[1]->LocalSide(), {0.8660254f, 0, -0.5f}, 1e-4f);
  ExpectNear(curve->Route(0).Contacts[0]->LocalDirection(), {0, 0, -1}, 0);
}

TEST_F(RouteTest, FrameIsThePositionAndTangentBitForBit) {
  // The frame is worked out in one pass over the shape; the bed swept along it and the drawing
  // must agree exactly with the positions and tangents that vehicles and contacts read.
  const std::vector<std::vector<TFixedRoute>> shapes = {
      {{10}},
      {{0, Deg30, 36}},
      {{5, -Deg30, -36, 4}},
      {{10}, {10, 0, 0, 0, 1.5708f}},
      {{3, Deg30, 36, 2}, {3, Deg30, 36, 2, 0.7f}},
  };
  for (const auto& routes : shapes) {
    TRRTrack* track = Make(*DescribeTrack(N::CrossTrack, routes));
    for (int32_t i = 0; i < track->RouteCount(); ++i) {
      const TRRTrackRoute& r = track->Route(i);
      std::vector<float> places = {0, r.L1, r.L1 + r.Angle * r.Radius, r.Length()};
      for (float s = -2; s < r.Length() + 3; s += 0.37f) places.push_back(s);
      for (const float s : places) {
        const TVector3 t = r.TangentAt(s), p = r.PositionAt(s), up = r.UpAt(s);
        TMatrix expected = MatrixFromAxes(Cross(up, t), up, t);
        expected.m41 = p.x;
        expected.m42 = p.y;
        expected.m43 = p.z;
        const TMatrix frame = r.FrameAt(s);
        EXPECT_EQ(std::memcmp(&frame, &expected, sizeof frame), 0) << "route " << i << " at " << s;
      }
    }
    delete track;
  }
}

TEST_F(RouteTest, ClosestDistanceAndHiddenSpan) {
  TRRTrack* curve = Make(*DescribeTrack(N::CurveTrack, {{2, Deg30, 36}}));
  TRRTrackRoute& r = curve->Route(0);
  for (float s : {0.0f, 3.3f, 11.0f, 20.0f}) {
    const TVector3 beside = r.PositionAt(s) + r.SideAt(s) * 0.5f;
    EXPECT_NEAR(r.ClosestDistance(beside), s, 0.01f) << s;
  }
  r.SetHiddenSpan(5, 10);
  EXPECT_EQ(r.ClosestDistance(r.PositionAt(7)), TRRTrackRoute::Unreachable);
  EXPECT_NEAR(r.ClosestDistance(r.PositionAt(4)), 4, 0.01f);
  // A route shorter than half a segment has no segments: no pick box, distance 0.
  TRRTrack* stub = Straight(0.4f);
  EXPECT_EQ(stub->Route(0).ClosestDistance({0, 0, 0.3f}), 0);
  EXPECT_TRUE(stub->Route(0).PickBoxes.empty());
  // One box for each straight and one per arc segment.
  EXPECT_EQ(r.PickBoxes.size(), 1u + 19u);
}

// Pieces of the same shape share its computed boxes; what one piece changes stays its own.
TEST_F(RouteTest, EqualShapesShareNothingMutable) {
  const std::vector<TFixedRoute> crossing{{10}, {10, 0, 0, 0, 1.5708f}};
  const float h = 0.5f * (TrackBedBounds().Corners[0].y + TrackBedBounds().Corners[6].y);
  TRRTrack* a = Make(*DescribeTrack(N::CrossTrack, crossing));
  TRRTrack* b = Make(*DescribeTrack(N::CrossTrack, crossing));
  ASSERT_EQ(b->Route(1).PickBoxes.size(), 1u);
  ExpectNear(b->Route(1).PickBoxes[0].Center, {0, h, 5}, 1e-4f);
  // Route 1 twice as long: its box centre turns about route 0's mid-point to (5, h, 5).
  a->Route(1).SetFixedShape(20, 0, 0, 0, 1.5708f);
  ExpectNear(a->Route(1).PickBoxes[0].Center, {5, h, 5}, 1e-4f);
  ExpectNear(b->Route(1).PickBoxes[0].Center, {0, h, 5}, 1e-4f);
  ExpectNear(b->Route(1).PositionAt(0), {-5, 0, 5}, 1e-4f);
  // A later piece of the first shape still gets the first shape.
  TRRTrack* c = Make(*DescribeTrack(N::CrossTrack, crossing));
  ExpectNear(c->Route(1).PickBoxes[0].Center, {0, h, 5}, 1e-4f);
  // The same turned route beside a longer route 0 turns about another point.
  TRRTrack* d = Make(*DescribeTrack(N::CrossTrack, {{20}, {10, 0, 0, 0, 1.5708f}}));
  ExpectNear(d->Route(1).PositionAt(0), {-10, 0, 10}, 1e-4f);
  ExpectNear(d->Route(1).PickBoxes[0].Center, {-5, h, 10}, 1e-4f);
}

// Flexible pieces read alike share their shape too; a bent one gets its own, and a piece whose
// stored points differ gets the shape of its points.
TEST_F(RouteTest, EqualFlexibleShapesShareNothingMutable) {
  auto describe = [](const std::vector<TFlexPoint>& points) {
    auto d = std::make_unique<TRREntityDescription>(FindEntityClass(N::FlexibleTrack));
    d->Add<TRREntitySingleProperty>("Route0:FlexL", 20.0f);
    if (!points.empty()) {
      std::vector<uint8_t> bytes(points.size() * sizeof(TFlexPoint));
      std::memcpy(bytes.data(), points.data(), bytes.size());
      d->Add<TRREntityMemoryProperty>("Route0:FlexPoints", std::move(bytes));
    }
    return d;
  };
  TRRTrackRoute& a = Make(*describe({}))->Route(0);
  TRRTrackRoute& b = Make(*describe({}))->Route(0);
  ASSERT_EQ(b.PickBoxes.size(), 20u);
  const TKXBoundingBox straightBounds = b.LocalBounds;
  const TVector3 lastCentre = b.PickBoxes[19].Center;
  ASSERT_TRUE(a.BendFlex({0, 0, 0}, {0, 0, -1}, {1, 0, 0}, {30, 0, 20}));
  EXPECT_GT(a.LocalBounds.Corners[6].x, 10);
  ExpectNear(b.PickBoxes[19].Center, lastCentre, 0);
  ExpectNear(b.LocalBounds.Corners[6], straightBounds.Corners[6], 0);
  EXPECT_LT(b.LocalBounds.Corners[6].x, 5);

  // Stored bent points make a bent piece; the same points again share its shape.
  TRRTrackRoute& c = Make(*describe(a.FlexPoints))->Route(0);
  TRRTrackRoute& d = Make(*describe(a.FlexPoints))->Route(0);
  for (const TRRTrackRoute* r : {&c, &d}) {
    ASSERT_EQ(r->PickBoxes.size(), a.FlexPoints.size() - 1);
    EXPECT_GT(r->LocalBounds.Corners[6].x, 10);
    ExpectNear(r->PickBoxes[0].Center, Make(*describe(a.FlexPoints))->Route(0).PickBoxes[0].Center,
               0);
  }
  // A straight piece made after all of them is still straight.
  ExpectNear(Make(*describe({}))->Route(0).PickBoxes[19].Center, lastCentre, 0);
}

TEST_F(RouteTest, ShapeChangesValidateFirst) {
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass(N::FlexibleTrack));
  d->Add<TRREntitySingleProperty>("Route0:FlexL", 12.0f);
  TRRTrack* flex = Make(*d);
  TRRTrackRoute& r = flex->Route(0);
  ASSERT_EQ(r.Kind, TRRTrackRoute::rkFlexible);
  EXPECT_EQ(r.FlexPoints.size(), 13u);
  ExpectNear(r.Contacts[1]->LocalPosition(), {0, 0, 12}, 1e-5f);
  EXPECT_THROW(r.SetFixedShape(10, 0, 0, 0, 0), EInvalidArgument);
  EXPECT_THROW(r.SetFlexShape({}, 0.4f), EInvalidArgument);
  EXPECT_EQ(r.FlexPoints.size(), 13u);
  EXPECT_FLOAT_EQ(r.FlexL, 12);
  EXPECT_THROW(Straight(10)->Route(0).SetFlexShape({}, 10), EInvalidArgument);
}

TEST_F(RouteTest, BendFlexFailures) {
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass(N::FlexibleTrack));
  d->Add<TRREntitySingleProperty>("Route0:FlexL", 20.0f);
  TRRTrackRoute& r = Make(*d)->Route(0);
  struct Case {
    const char* Name;
    TVector3 P0, D0, D1, P1;
  };
  const Case cases[] = {
      {"ends 5 cm apart", {0, 0, 0}, {0, 0, -1}, {0, 0, 1}, {0, 0, 5}},
      {"ends exactly 10 cm apart", {0, 0, 0}, {0, 0, -1}, {0, 0, 1}, {0, 0, 10}},
      {"hairpin", {0, 0, 0}, {0, 0, -1}, {0, 0, -1}, {10.5f, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(r.BendFlex(c.P0, c.D0, c.D1, c.P1)) << c.Name;
    EXPECT_EQ(r.FlexPoints.size(), 21u) << c.Name;
    EXPECT_EQ(r.FlexOffset, 0) << c.Name;
  }
  EXPECT_FALSE(Straight(20)->Route(0).BendFlex({0, 0, 0}, {0, 0, -1}, {0, 0, 1}, {0, 0, 30}));
}

TEST_F(RouteTest, BendFlexFollowsTheEnds) {
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass(N::FlexibleTrack));
  d->Add<TRREntitySingleProperty>("Route0:FlexL", 20.0f);
  // The piece stands elsewhere: the ends are given in world space.
  TRRTrack* flex = Make(*d, {100, 0, 50}, 1.0f);
  TRRTrackRoute& r = flex->Route(0);
  const TVector3 start{100, 0, 50}, end{130, 0, 70};
  const TVector3 out{0, 0, -1}, along{1, 0, 0};
  for (int pass = 0; pass < 2; ++pass) {  // a second bend starts from a route with an offset
    ASSERT_TRUE(r.BendFlex(start, out, along, end)) << pass;
    ExpectNear(r.Contacts[0]->WorldPosition(), start, 1e-3f);
    ExpectNear(r.Contacts[1]->WorldPosition(), end, 0.02f);
    ExpectNear(r.Contacts[0]->WorldDirection(), out, 1e-3f);
    ExpectNear(r.Contacts[1]->WorldDirection(), along, 1e-2f);
    const float step = r.SegmentStep();
    EXPECT_GE(r.FlexOffset, 0);
    for (size_t i = 1; i < r.FlexPoints.size(); ++i) {
      const TFlexPoint &a = r.FlexPoints[i - 1], &b = r.FlexPoints[i];
      EXPECT_NEAR(std::hypot(b.X - a.X, b.Z - a.Z), step, 0.01f) << i;
    }
    EXPECT_FLOAT_EQ(r.FlexL, 20);
  }
}

TEST_F(RouteTest, ADamagedLengthKeepsItsValuesButFewSegments) {
  // A stored radius of -1.55e11 cm once made 10 million boxes for one switch route.
  TRRTrack* piece =
      Make(*DescribeTrack(N::SwitchTrack, {{18.83f}, {1.65f, -0.4241f, -1.55e11f, 1.65f}}));
  const TRRTrackRoute& damaged = piece->Route(1);
  EXPECT_FLOAT_EQ(damaged.Radius, -1.55e11f);
  EXPECT_EQ(damaged.SegmentCount(damaged.Length()), TRRTrackRoute::MaxSegmentCount);
  EXPECT_LE(damaged.PickBoxes.size(), static_cast<size_t>(TRRTrackRoute::MaxSegmentCount) + 2);
  // Ordinary pieces keep one segment per step.
  EXPECT_EQ(piece->Route(0).SegmentCount(18.83f), 19);
}

TEST_F(RouteTest, ConnectionTolerance) {
  struct Case {
    const char* Width;
    float Gap;
    bool Connected;
  };
  // 0.2 cm at H0, scaled with the gauge: 0.10875 cm at N.
  const Case cases[] = {{"H0", 0.19f, true},  {"H0", 0.21f, false}, {"N", 0.105f, true},
                        {"N", 0.112f, false}, {"G", 0.75f, true},   {"G", 0.8f, false}};
  for (const Case& c : cases) {
    TRRTrack* a = Straight(10, {}, 0, N::LinearTrack, c.Width);
    TRRTrack* b = Straight(10, {c.Gap, 0, 10}, 0, N::LinearTrack, c.Width);
    bool inactive = true;
    TRRTrackRouteContact* found = a->Route(0).Contacts[1]->FindConnection(inactive);
    EXPECT_EQ(found == b->Route(0).Contacts[0].get(), c.Connected) << c.Width << " " << c.Gap;
    EXPECT_EQ(found != nullptr, c.Connected) << c.Width << " " << c.Gap;
    EXPECT_FALSE(inactive);
    EXPECT_EQ(a->Route(0).Contacts[1]->Marker->Connected, c.Connected);
    EXPECT_EQ(a->Route(0).Contacts[1]->LastConnection, c.Connected ? b->ID : 0);
    delete a;
    delete b;
  }
}

TEST_F(RouteTest, AdvanceAcrossJoints) {
  struct Case {
    const char* Name;
    TVector3 NextAt;  // a straight of 8 cm, placed here
    float NextYaw;
    int32_t Direction;
    float S, Ds;
    float WorldZ;        // where the walk ends, on the next piece
    float FacingZ;       // +1 or -1: the world direction it then faces
    int32_t Direction2;  // the direction value on the next piece
  };
  const float pi = 3.14159265f;
  const Case cases[] = {
      {"contact 1 into contact 0", {0, 0, 10}, 0, 0, 9, 3, 12, 1, 0},
      {"contact 1 into contact 1", {0, 0, 18}, pi, 0, 9, 3, 12, 1, 1},
      {"backwards, 0 into 1", {0, 0, -8}, 0, 1, 1, 3, -2, -1, 1},
      {"negative step, 0 into 1", {0, 0, -8}, 0, 0, 1, -3, -2, 1, 0},
      {"backwards, 0 into 0", {0, 0, 0}, pi, 1, 1, 3, -2, -1, 0},
  };
  for (const Case& c : cases) {
    TRRTrack* a = Straight(10);
    TRRTrack* b = Straight(8, c.NextAt, c.NextYaw);
    const TRoutePosition p = a->Route(0).Advance(c.Direction, c.Ds, c.S);
    ASSERT_EQ(p.Route, &b->Route(0)) << c.Name;
    EXPECT_EQ(p.Status, 0) << c.Name;
    EXPECT_EQ(p.Direction, c.Direction2) << c.Name;
    ExpectNear(WorldAt(p), {0, 0, c.WorldZ}, 1e-4f, c.Name);
    ExpectNear(Facing(p), {0, 0, c.FacingZ}, 1e-4f, c.Name);
    delete a;
    delete b;
  }
}

TEST_F(RouteTest, AdvanceAcrossSeveralPiecesAndStops) {
  TRRTrack* a = Straight(10);
  Straight(1, {0, 0, 10});
  Straight(1, {0, 0, 12}, 3.14159265f);  // joined 1 to 1
  TRRTrack* last = Straight(5, {0, 0, 12});
  const TRoutePosition p = a->Route(0).Advance(0, 15, 0);
  EXPECT_EQ(p.Route, &last->Route(0));
  EXPECT_EQ(p.Status, 0);
  EXPECT_NEAR(p.Distance, 3, 1e-4f);
  // Past the open end of the last piece: stopped at its end.
  const TRoutePosition end = a->Route(0).Advance(0, 30, 0);
  EXPECT_EQ(end.Route, &last->Route(0));
  EXPECT_EQ(end.Status, 1);
  EXPECT_FLOAT_EQ(end.Distance, 5);
}

TEST_F(RouteTest, BufferStopEndsTheLine) {
  TRRTrack* stop = Make(*DescribeTrack(N::StopTrack, {{8}}));
  TRRTrack* beyond = Straight(5, {0, 0, -5});  // touches the closed end
  const TRoutePosition p = stop->Route(0).Advance(1, 5, 2);
  EXPECT_EQ(p.Route, &stop->Route(0));
  EXPECT_EQ(p.Status, 1);
  EXPECT_EQ(p.Distance, 0);
  bool inactive = false;
  EXPECT_EQ(beyond->Route(0).Contacts[1]->FindConnection(inactive), nullptr);
}

TEST_F(RouteTest, SwitchStatusAndActiveRoute) {
  TRRTrack* sw = Make(*DescribeTrack(N::SwitchTrack, {{18.8496f}, {0, Deg30, 36}}));
  TRRTrack* before = Straight(5, {0, 0, -5});
  const TVector3 divergingEnd = sw->Route(1).PositionAt(sw->Route(1).Length());
  TRRTrack* diverging = Straight(5, divergingEnd, Deg30);

  // Into the diverging end while the switch lies straight: stopped, on the diverging route.
  const TRoutePosition blocked = diverging->Route(0).Advance(1, 3, 1);
  EXPECT_EQ(blocked.Status, 2);
  EXPECT_EQ(blocked.Route, &sw->Route(1));
  EXPECT_NEAR(blocked.Distance, sw->Route(1).Length(), 1e-5f);
  EXPECT_EQ(blocked.Direction, 1);
  float toEnd = 0;
  const TRoutePosition step = diverging->Route(0).StepToNextRoute(1, 1, toEnd);
  EXPECT_EQ(step.Status, 2);
  EXPECT_EQ(step.Route, &diverging->Route(0));
  EXPECT_FLOAT_EQ(toEnd, 1);

  // Onto the common end: the active route is followed.
  for (int32_t active : {0, 1}) {
    sw->SetActiveRoute(active);
    const TRoutePosition p = before->Route(0).Advance(0, 3, 4);
    EXPECT_EQ(p.Route, &sw->Route(active)) << active;
    EXPECT_EQ(p.Status, 0);
    EXPECT_NEAR(p.Distance, 2, 1e-4f);
    const TRoutePosition next = before->Route(0).StepToNextRoute(0, 4, toEnd);
    EXPECT_EQ(next.Route, &sw->Route(active));
    EXPECT_EQ(next.Distance, 0);
    EXPECT_FLOAT_EQ(toEnd, 1);
  }
  sw->SetActiveRoute(1);
  EXPECT_EQ(diverging->Route(0).Advance(1, 3, 1).Status, 0);
}

TEST_F(RouteTest, MarkersAndRays) {
  TRRTrack* track = Straight(10, {5, 1, 0}, 1.5708f);
  TRRTrackRouteContact& end = *track->Route(0).Contacts[1];
  ExpectNear(end.WorldPosition(), {15, 1, 0}, 1e-4f);
  // The marker line lies across the track at the contact, 0.23 above it.
  const TMatrix m = end.Marker->MarkerMatrix();
  ExpectNear(D3DXVec3TransformCoord(RRContactLine::LineStart, m), {15, 1.23f, 4.5f}, 1e-3f);
  ExpectNear(D3DXVec3TransformCoord(RRContactLine::LineEnd, m), {15, 1.23f, -4.5f}, 1e-3f);
  EXPECT_FALSE(end.Marker->Enabled);
  track->UpdateDrawingMode(true);
  EXPECT_TRUE(end.Marker->Enabled);
  ExpectNear(end.Marker->Colour(), RRContactLine::OpenColour, 0);

  EXPECT_TRUE(end.HitByRay({15.5f, 20, 1}, {0, -1, 0}));
  EXPECT_FALSE(end.HitByRay({15.5f, 20, 1.6f}, {0, -1, 0}));
  EXPECT_FALSE(end.HitByRay({15, -5, 0}, {0, 1, 0}));  // from below
  EXPECT_FALSE(end.HitByRay({15, 0, 0}, {0, -1, 0}));  // plane behind the origin
}

// The plain search the index must reproduce: the hint's piece first, then the manager's list.
TRRTrackRouteContact* Scan(TRREntityManager& manager, TRRTrackRouteContact& contact,
                           bool& inactive) {
  const TRRTrack& own = contact.Route.Track;
  const float tolerance = 0.2f * contact.Route.GaugeScale;
  const TVector3 p = contact.WorldPosition();
  auto search = [&](const TRRTrack& piece) -> TRRTrackRouteContact* {
    std::vector<int32_t> order;
    if (piece.IsSwitch) order.push_back(piece.ActiveRoute);
    for (int32_t i = 0; i < piece.RouteCount(); ++i)
      if (!piece.IsSwitch || i != piece.ActiveRoute) order.push_back(i);
    for (int32_t i : order)
      for (const auto& c : piece.Route(i).Contacts)
        if (c->Connectable && DistanceSquared(p, c->WorldPosition()) < tolerance * tolerance) {
          inactive = piece.IsSwitch && i != piece.ActiveRoute;
          return c.get();
        }
    return nullptr;
  };
  inactive = false;
  if (!contact.Connectable) return nullptr;
  if (auto* hint = dynamic_cast<TRRTrack*>(manager.EntityByID(contact.LastConnection));
      hint && hint != &own)
    if (auto* hit = search(*hint)) return hit;
  for (TRREntity* entity : manager.Tracks)
    if (entity != &own)
      if (auto* hit = search(*dynamic_cast<TRRTrack*>(entity))) return hit;
  return nullptr;
}

TEST_F(RouteTest, ContactIndexAnswersAsTheScan) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 20240611u}) {
    std::mt19937 random(seed);
    auto uniform = [&](float lo, float hi) {
      return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const char* widths[] = {"H0", "N", "G"};
    std::vector<TRRTrack*> tracks;
    auto place = [&] {
      // Crowded on purpose: most contacts have several neighbours within the tolerance.
      const TVector3 at{uniform(0, 3), pick(4) == 0 ? 0.1f : 0.0f, uniform(0, 3)};
      const float yaw = pick(2) == 0 ? 1.5708f * static_cast<float>(pick(4)) : uniform(0, 6.3f);
      const char* width = widths[pick(3)];
      const float len = 0.5f * static_cast<float>(1 + pick(4));
      switch (pick(3)) {
        case 0: {
          auto d =
              DescribeTrack(N::SwitchTrack, {{len}, {0, 0.3f, 2}, {len, 0, 0, 0, 1.0f}}, width);
          d->Add<TRREntityIntegerProperty>("ActiveRoute", pick(3));
          return Make(*d, at, yaw);
        }
        case 1:
          return Make(*DescribeTrack(N::StopTrack, {{len}}, width), at, yaw);
        default:
          return Straight(len, at, yaw, N::LinearTrack, width);
      }
    };
    auto compareAll = [&](const char* phase) {
      for (TRRTrack* track : tracks)
        for (const auto& route : track->Routes)
          for (const auto& contact : route->Contacts) {
            if (pick(3) == 0) contact->LastConnection = tracks[pick(tracks.size())]->ID;
            bool scanInactive = false, indexInactive = false;
            TRRTrackRouteContact* expected = Scan(*Manager, *contact, scanInactive);
            TRRTrackRouteContact* actual = contact->FindConnection(indexInactive);
            ASSERT_EQ(actual, expected)
                << "seed " << seed << ", " << phase << ", track " << track->ID;
            ASSERT_EQ(indexInactive, scanInactive) << "seed " << seed << ", " << phase;
          }
    };
    for (int i = 0; i < 80; ++i) tracks.push_back(place());
    compareAll("placed");
    for (int i = 0; i < 30; ++i) {
      TRRTrack* t = tracks[pick(tracks.size())];
      t->SetPosition({uniform(0, 3), 0, uniform(0, 3)});
      t->SetActiveRoute(pick(3));
    }
    for (int i = 0; i < 10; ++i) {
      const size_t k = pick(tracks.size());
      delete tracks[k];
      tracks.erase(tracks.begin() + static_cast<long>(k));
    }
    for (int i = 0; i < 10; ++i) tracks.push_back(place());
    Scene.Root()->Update(false);
    compareAll("moved");
    // Pieces that were never updated: a lookup must still find them where they stand, and one
    // removed before it was ever filed must leave nothing behind.
    for (int i = 0; i < 6; ++i) {
      auto d = DescribeTrack(N::LinearTrack, {{0.5f * static_cast<float>(1 + pick(4))}}, "H0");
      tracks.push_back(dynamic_cast<TRRTrack*>(
          d->EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), d.get())));
    }
    delete tracks.back();
    tracks.pop_back();
    compareAll("not yet updated");
    Scene.Root()->Update(false);
    compareAll("updated at last");
    for (TRRTrack* t : tracks) delete t;
    EXPECT_EQ(TRRContactIndex::Of(Manager.get()), nullptr) << "seed " << seed;
  }
}

}  // namespace
