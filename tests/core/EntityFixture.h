// A project-like scene with an entity manager, a recording host and a pick ray the test aims.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXNode.h"
#include "core/RRCommand.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "core/RREntityGroup.h"
#include "core/RREntityManager.h"
#include "core/RRHistory.h"

// Component-wise comparison of world positions and directions.
inline void ExpectNear(const TVector3& actual, const TVector3& expected, const char* what = "") {
  EXPECT_NEAR(actual.x, expected.x, 1e-3) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-3) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-3) << what;
}

// An entity with a solid box of the given size around its origin, so it can be picked and has
// bounds. cls decides which kind list it joins.
class TTestEntity : public TRREntity {
 public:
  TTestEntity(std::string_view cls, TKXNode* parent, TRREntityManager* manager, float size = 10,
              int32_t id = 0);
  bool CanDelete(std::string& message) override;
  bool IsSystemEntity() const override { return System; }

  std::string Refusal;  // non-empty: deletion is refused with this text
  bool System = false;
};

// A modifier that records what it was offered and answers as told.
class TProbeModifier : public TRREntityModifier {
 public:
  TProbeModifier(TRREntity* entity, std::vector<std::string>& log, std::string name, bool exclusive,
                 bool handles);
  ~TProbeModifier() override;
  void Activate() override;
  void Deactivate() override;
  bool IsExclusive() const override { return FExclusive; }
  bool HandleMouse(IRRRenderView*, const TRRInputMessage&, bool hit) override;
  bool HandleKey(IRRRenderView*, const TRRInputMessage&) override;

 private:
  std::vector<std::string>& FLog;
  std::string FName;
  bool FExclusive;
  bool FHandles;
};

class TRecordingHost : public IRREntityManagerHost {
 public:
  void SelectionChanged(TRREntity* selection) override { Reports.push_back(selection); }
  void HoverChanged(TRREntity* hovered) override { Hovers.push_back(hovered); }
  void ShowMessage(const std::string& caption, const std::string& text) override {
    Messages.push_back(caption + ": " + text);
  }
  void RecordDelete(TRREntity& entity) override {
    Records.push_back("delete " + std::to_string(entity.ID));
    if (OnRecordDelete) OnRecordDelete(entity);
  }
  void RecordGroup(TRRStaticGroup& group) override {
    Records.push_back("group " + std::to_string(group.ID));
    if (OnRecordGroup) OnRecordGroup(group);
  }
  void RecordUngroup(TRRStaticGroup& group) override {
    Records.push_back("ungroup " + std::to_string(group.ID));
    if (OnRecordUngroup) OnRecordUngroup(group);
  }
  void RecordCommand(std::unique_ptr<TRRCommand> command) override {
    Records.push_back("command " + std::to_string(command ? command->EntityID : 0));
    if (OnRecordCommand) OnRecordCommand(std::move(command));
  }
  void CopyToClipboard(TRREntity& entity) override;
  std::unique_ptr<TRREntityDescription> ClipboardCopy() override;
  TRREntityModifier* CreateTransformationModifier(TRREntity&) override { return nullptr; }
  void StartMoving(TRREntity& entity, const TVector3& normal, const TVector3& point) override {
    Moving = &entity;
    MoveNormal = normal;
    MovePoint = point;
  }
  int64_t FrameCount() override { return Frame; }
  int64_t FrameFrequency() override { return 1000; }
  float FrameSeconds() override { return 0.04f; }
  bool AnimationsOn() override { return true; }

  std::vector<TRREntity*> Reports;
  std::vector<TRREntity*> Hovers;
  std::vector<std::string> Messages;
  std::vector<std::string> Records;
  std::unique_ptr<TRREntityDescription> Clipboard;
  TRREntity* Moving = nullptr;
  TVector3 MoveNormal{}, MovePoint{};
  int64_t Frame = 0;
  // Optional: what a project does with the records (a test hands them to a history).
  std::function<void(TRREntity&)> OnRecordDelete;
  std::function<void(TRRStaticGroup&)> OnRecordGroup, OnRecordUngroup;
  std::function<void(std::unique_ptr<TRRCommand>)> OnRecordCommand;
};

// An action of the main window as the model sees it.
class TFakeAction : public IRRAction {
 public:
  void SetEnabled(bool enabled) override { Enabled = enabled; }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  bool Enabled = true;
  std::string Caption = "?";
};

class TAimedView : public IRRRenderView {
 public:
  bool GetPickRay(TVector3& origin, TVector3& direction) override {
    origin = Origin;
    direction = Direction;
    return true;
  }
  // Straight down onto (x, z) from high above.
  void AimAt(float x, float z) {
    Origin = {x, 1000, z};
    Direction = {0, -1, 0};
  }
  TVector3 Origin{0, 1000, 0};
  TVector3 Direction{0, -1, 0};
};

class EntityFixture : public ::testing::Test {
 protected:
  EntityFixture();
  ~EntityFixture() override;

  TTestEntity* Add(std::string_view cls = "TRRModel", float x = 0, float z = 0, float size = 10);
  // An entity of a class the registry can make again from its description (a camera target; it
  // has no box).
  TRREntity* AddTarget(float x = 0, float z = 0);
  // Brings the world values of the whole scene up to date.
  void UpdateScene() { Scene.Root()->Update(false); }
  // A click (or other mouse message) where the view is aimed, in a new frame.
  bool Click(float x, float z, uint32_t shift = 0, uint32_t message = RRMessage::LButtonDown);
  bool Key(uint32_t virtualKey);

  TKXScene Scene;
  TKXSceneNode* Root;
  TRecordingHost Host;
  TAimedView View;
  std::unique_ptr<TRREntityManager> Manager;
};
