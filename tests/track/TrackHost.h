// A manager host that ignores everything, and track descriptions as a catalog writes them; shared
// by the track tests, the benchmarks and the entity fuzz target.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/RRCommand.h"
#include "core/RREntityClass.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"

// What the manager needs from a project; nothing here is observed by the track tests.
class TQuietHost : public IRREntityManagerHost {
 public:
  void SelectionChanged(TRREntity*) override {}
  void HoverChanged(TRREntity*) override {}
  void ShowMessage(const std::string&, const std::string&) override {}
  void RecordDelete(TRREntity&) override {}
  void RecordGroup(TRRStaticGroup&) override {}
  void RecordUngroup(TRRStaticGroup&) override {}
  void RecordCommand(std::unique_ptr<TRRCommand>) override {}
  void CopyToClipboard(TRREntity&) override {}
  std::unique_ptr<TRREntityDescription> ClipboardCopy() override { return nullptr; }
  TRREntityModifier* CreateTransformationModifier(TRREntity&) override { return nullptr; }
  void StartMoving(TRREntity&, const TVector3&, const TVector3&) override {}
  int64_t FrameCount() override { return 0; }
  int64_t FrameFrequency() override { return 1000; }
  float FrameSeconds() override { return 0.04f; }
  bool AnimationsOn() override { return true; }
};

// A host whose frames advance, so that the manager picks anew each frame.
class TFrameHost : public TQuietHost {
 public:
  int64_t FrameCount() override { return Frame; }
  int64_t Frame = 0;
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
