// The track tool that bends and raises laid track, its chain solver, and terrain adaptation.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "KXMath.h"
#include "core/RREntity.h"
#include "core/RRTerrain.h"

class TRRTrack;
class TRRTrackRouteContact;

// Cyclic coordinate descent in one plane. Joint 0 sits at the anchor (the far end of the chain),
// the last joint next to the effector (the grabbed end).
class TRRTrackIKSolver {
 public:
  struct TJoint {
    TVector3 Offset{};    // joint 0: world position; the others: relative to the previous joint
    TVector3 Position{};  // world position from the forward kinematics
    float Angle = 0;      // about Axis, radians
  };

  // Each joint may turn this far either way from the pose the chain had at Setup.
  static constexpr float AngleLimit = 0.2f;
  static constexpr int32_t MaxIterations = 101;

  // chain: entry k is the far contact of piece k, entry 0 belonging to the grabbed piece (whose
  // other contact is the effector), the last entry the anchor.
  void Setup(const std::vector<TRRTrackRouteContact*>& chain, const TVector3& axis);
  void Solve(const TVector3& target);
  // k counts from the anchor.
  float JointAngle(int32_t k) const { return Joints[static_cast<size_t>(k)].Angle; }
  int32_t JointCount() const { return static_cast<int32_t>(Joints.size()); }

  std::vector<TJoint> Joints;
  TJoint Effector;
  TVector3 Axis{0, 1, 0};
  float GaugeScale = 1;

 private:
  void ForwardKinematics();
};

// The tool of the track and group pages that reshapes the selected pieces while the left button
// drags one end of them.
class TRRTrackModifier : public TRREntityModifier {
 public:
  enum : uint8_t { mdNone = 0, mdBendFlex = 1, mdBendChain = 2, mdRaiseChain = 3 };

  // A saved world pose of a chain piece.
  struct TPose {
    TVector3 Position;
    TQuaternion Rotation;
    TVector3 Scale;
  };

  TRRTrackModifier(TRREntity* entity, uint8_t mode);
  ~TRRTrackModifier() override;

  // Highlights the eligible pieces while the tool is active.
  void Activate() override;
  void Deactivate() override;
  // Whatever the tool does not take goes on to the tools below, such as moving the selection.
  bool IsExclusive() const override { return false; }
  bool HandleMouse(IRRRenderView* context, const TRRInputMessage& message, bool hit) override;
  void Update() override;

  // The nearest end under the ray that may be grabbed (inner joints of the selection cannot be);
  // null when none.
  TRRTrackRouteContact* ChooseContact(const TVector3& origin, const TVector3& direction) const;
  // The first connectable contact, outside the grabbed piece, closer to p than its gauge scale.
  TRRTrackRouteContact* SnapTarget(const TVector3& p) const;

  // The last mode other than none that was chosen; the pages pre-select it.
  static inline uint8_t LastMode = mdNone;

  const uint8_t Mode;
  bool Dragging = false;
  std::vector<TRRTrack*> EligiblePieces;
  std::vector<TRRTrackRouteContact*> Chain;
  std::vector<TPose> SavedTransforms;
  TRRTrackRouteContact* GrabbedContact = nullptr;
  TPlane DragPlane{};
  TRRTrackIKSolver Solver;
  TVector3 FixedEndPosition{};
  TVector3 FixedEndDirection{};

 private:
  void BuildChain();
  void RestoreChain();
  bool PickRay(TVector3& origin, TVector3& direction) const;
  void BendFlexible(const TVector3& hit);
  void BendChain(const TVector3& hit);
  void RaiseChain(const TVector3& hit);
  void RefreshGroup();

  bool FOnOwnPiece = false;  // attached to a single track rather than a group
  // The view that holds the mouse for the drag. It tells where its camera looks (for the upright
  // plane of raising); a view that cannot tell leaves the pick ray's direction standing in.
  IRRRenderView* FCaptureView = nullptr;
};

// Every track of the entity and of the groups inside it, turntables excluded.
std::vector<TRRTrack*> CollectTracks(TRREntity& entity);

// Lifts the terrain under the tracks to the underside of their beds, widened so the ground
// slopes away from the rails.
void AdaptTerrain(const std::vector<TRRTrack*>& tracks, const std::vector<IRRTerrain*>& terrains);
