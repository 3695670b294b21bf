// A project-like scene with an entity manager and helpers that describe and place track pieces.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXMathUtils.h"
#include "KXNode.h"
#include "KXStream.h"
#include "RREntityDescription.h"
#include "RREntityManager.h"
#include "RRTrack.h"

// What the manager needs from a project; nothing here is observed by the track tests.
class TQuietHost : public IRREntityManagerHost {
 public:
  void SelectionChanged(TRREntity*) override {}
  void HoverChanged(TRREntity*) override {}
  void ShowMessage(const std::string&, const std::string&) override {}
  void RecordDelete(TRREntity&) override {}
  void RecordGroup(TRRStaticGroup&) override {}
  void RecordUngroup(TRRStaticGroup&) override {}
  void CopyToClipboard(TRREntity&) override {}
  std::unique_ptr<TRREntityDescription> ClipboardCopy() override { return nullptr; }
  TRREntityModifier* CreateTransformationModifier(TRREntity&) override { return nullptr; }
  void StartMoving(TRREntity&, const TVector3&, const TVector3&) override {}
  int64_t FrameCount() override { return 0; }
  int64_t FrameFrequency() override { return 1000; }
  float FrameSeconds() override { return 0.04f; }
  bool AnimationsOn() override { return true; }
};

// One fixed route as a catalog describes it.
struct TFixedRoute {
  float L1 = 0, Angle = 0, Radius = 0, L2 = 0, Rotation = 0;
};

inline std::string RouteKey(int32_t route, const char* name) {
  return "Route" + std::to_string(route) + ":" + name;
}

inline std::unique_ptr<TRREntityDescription> DescribeTrack(std::string_view cls,
                                                           const std::vector<TFixedRoute>& routes,
                                                           const char* width = "H0") {
  auto d = std::make_unique<TRREntityDescription>(FindEntityClass(cls));
  d->Add<TRREntityStringProperty>("Manufacturer", "Maker");
  d->Add<TRREntityStringProperty>("TrackSystem", "System");
  d->Add<TRREntityStringProperty>("TrackWidth", width);
  for (size_t i = 0; i < routes.size(); ++i) {
    const auto r = static_cast<int32_t>(i);
    d->Add<TRREntitySingleProperty>(RouteKey(r, "L1"), routes[i].L1);
    d->Add<TRREntitySingleProperty>(RouteKey(r, "Radius"), routes[i].Radius);
    d->Add<TRREntitySingleProperty>(RouteKey(r, "Angle"), routes[i].Angle);
    d->Add<TRREntitySingleProperty>(RouteKey(r, "L2"), routes[i].L2);
    d->Add<TRREntitySingleProperty>(RouteKey(r, "Rotation"), routes[i].Rotation);
  }
  return d;
}

// The bytes a description writes.
inline std::vector<uint8_t> Bytes(const TRREntityDescription& description) {
  TKXMemoryStream stream;
  description.WriteTo(stream);
  return stream.Data();
}

inline void ExpectNear(const TVector3& actual, const TVector3& expected, float tolerance,
                       const std::string& what = "") {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

class TrackFixture : public ::testing::Test {
 protected:
  TrackFixture() : Root(new TKXSceneNode("Project", Scene.Root())) {
    Manager = std::make_unique<TRREntityManager>(Host, *Root, nullptr);
  }
  // The pieces go before their manager, as when a project closes.
  ~TrackFixture() override {
    delete Root;
    Manager.reset();
  }

  // Makes the piece through the class registry, places it (turned by yaw about y) and updates.
  TRRTrack* Make(const TRREntityDescription& description, const TVector3& position = {},
                 float yaw = 0) {
    auto* track = dynamic_cast<TRRTrack*>(
        description.EntityClass()->Construct(Root, Manager->NextID(), Manager.get(), &description));
    track->SetPosition(position);
    track->SetOrientation(D3DXQuaternionRotationAxis({0, 1, 0}, yaw));
    Scene.Root()->Update(false);
    return track;
  }
  TRRTrack* Straight(float length, const TVector3& position = {}, float yaw = 0,
                     std::string_view cls = RREntityClassName::LinearTrack,
                     const char* width = "H0") {
    return Make(*DescribeTrack(cls, {{length}}, width), position, yaw);
  }
  // World position and facing (unit direction of travel) of a walk's result.
  static TVector3 WorldAt(const TRoutePosition& p) {
    return D3DXVec3TransformCoord(p.Route->PositionAt(p.Distance), p.Route->Track.WorldMatrix);
  }
  static TVector3 Facing(const TRoutePosition& p) {
    const TVector3 t = p.Route->WorldTangentAt(p.Distance);
    return p.Direction == 0 ? t : -t;
  }

  TKXScene Scene;
  TKXSceneNode* Root;
  TQuietHost Host;
  std::unique_ptr<TRREntityManager> Manager;
};
