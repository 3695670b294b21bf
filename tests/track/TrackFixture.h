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
#include "TrackHost.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "track/RRTrack.h"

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
