// Catenary masts, their linking tool and unlinking.
#include "scenery/RRCatenary.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "KXException.h"
#include "KXNode.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "core/RRSelectionBox.h"

namespace {

// World values are those of the last update: bring the whole tree up to date before reading them.
void UpdateTree(TKXNode& node) {
  TKXNode* top = &node;
  while (top->Parent) top = top->Parent;
  top->Update(false);
}

bool Near(const TVector3& a, const TVector3& b, float tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
         std::fabs(a.z - b.z) <= tolerance;
}

// Small drifts (rounding while dragging a group) must not re-lay every wire each frame.
bool PoseDiffers(const TRRTransformState& now, const TRRTransformState& laid) {
  const TQuaternion& q = now.Rotation;
  const TQuaternion& r = laid.Rotation;
  const bool sameRotation = std::fabs(q.x - r.x) <= 0.001f && std::fabs(q.y - r.y) <= 0.001f &&
                            std::fabs(q.z - r.z) <= 0.001f && std::fabs(q.w - r.w) <= 0.001f;
  return !Near(now.Position, laid.Position, 0.01f) || !sameRotation ||
         !Near(now.Scale, laid.Scale, 0.01f);
}

// The rotation turning the unit vector from into the unit vector to.
TQuaternion TurnBetween(const TVector3& from, const TVector3& to) {
  const float c = Dot(from, to);
  const TVector3 axis = Cross(from, to);
  if (LengthSquared(axis) > 1e-12f && c > -1 && c < 1)
    return D3DXQuaternionRotationAxis(axis, std::acos(c));
  if (c > 0) return IdentityQuaternion();
  // Opposite: half a turn about any axis across from.
  TVector3 across = Cross(from, TVector3{1, 0, 0});
  if (LengthSquared(across) < 1e-6f) across = Cross(from, TVector3{0, 0, 1});
  return D3DXQuaternionRotationAxis(across, std::numbers::pi_v<float>);
}

}  // namespace

// --- masts

TRRCatenary::TRRCatenary(TKXNode* parent, int32_t id, TRREntityManager* manager,
                         const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Catenary, parent, id, manager, description) {
  if (ModelNode) {
    MastNode = dynamic_cast<TKXSceneNode*>(ModelNode->FindNode(RRCatenaryNode::Mast));
    WireNode = dynamic_cast<TKXSceneNode*>(ModelNode->FindNode(RRCatenaryNode::Wire));
    if (!MastNode || !WireNode)
      throw EKXException(ModelName +
                         ": Ein Oberleitungsmast braucht die Knoten \"Mast\" und \"Kabel\".");
    WireAxis = {0, 1, 0};
    const TKXBoundingBox& wire = WireNode->LocalBounds;
    WireLength = wire.Empty ? 0 : wire.Corners[6].y - wire.Corners[0].y;
    // The wire is stretched by dividing by its height: a flat one cannot be stretched.
    if (!(WireLength > 1e-6f))
      throw EKXException(ModelName + ": Das Kabel des Oberleitungsmasts hat keine Höhe.");
    WireNode->SetVisible(false);
  }
  if (description)
    if (const auto* p = description->Find<TRREntityIDProperty>("ConnectionID"))
      if (p->Value() > 0) ConnectionID = p->Value();
  // The linked mast may be read after this one: the first frame that finds it lays the wire,
  // wherever the two stand.
  NeedsLayout = ConnectionID != 0;
  SetCADType(5);
}

void TRRCatenary::WriteKindProperties(TRREntityDescription& description) const {
  if (LinkedMast()) description.Add<TRREntityIDRefProperty>("ConnectionID", ConnectionID);
}

bool TRRCatenary::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::Catenary;
    return true;
  }
  if (index == 1) {
    menuClass = RRMenuClass::Transformation;
    return true;
  }
  return false;
}

void TRRCatenary::AddSelectionMarks() {
  if (!MastNode) {
    TRRModel::AddSelectionMarks();
    return;
  }
  SelectionMarks.push_back(new TRRSelectionBox(MastNode));
}

bool TRRCatenary::IntersectsVolume(const TKXFrustum& volume) {
  if (!MastNode) return TRRModel::IntersectsVolume(volume);
  if (!Visible || MastNode->LocalBounds.Empty) return false;
  return FrustumIntersectsBox(volume, Transform(MastNode->LocalBounds, MastNode->WorldMatrix));
}

TRRCatenary* TRRCatenary::LinkedMast() const {
  if (!Manager || ConnectionID == 0) return nullptr;
  return dynamic_cast<TRRCatenary*>(Manager->EntityByID(ConnectionID));
}

void TRRCatenary::LinkTo(TRREntity* mast) {
  SetLink(dynamic_cast<TRRCatenary*>(mast));
}

void TRRCatenary::SetLink(TRRCatenary* mast) {
  Unlink();
  if (!mast) return;
  ConnectionID = mast->ID;
  if (WireNode) WireNode->SetVisible(true);
  LayOutWire();
}

void TRRCatenary::Unlink() {
  ConnectionID = 0;
  if (WireNode) WireNode->SetVisible(false);
}

void TRRCatenary::Animate(bool animationsOn, float elapsedSeconds) {
  TRRModel::Animate(animationsOn, elapsedSeconds);
  if (!WireNode) return;
  TRRCatenary* other = LinkedMast();
  // The linked mast may have been deleted, or brought back by undo.
  WireNode->SetVisible(other != nullptr);
  if (!other) return;
  if (PoseDiffers(TRRTransformState::Of(*this), OwnPose) ||
      PoseDiffers(TRRTransformState::Of(*other), OtherPose))
    NeedsLayout = true;
  if (NeedsLayout) LayOutWire();
}

void TRRCatenary::LayOutWire() {
  TRRCatenary* other = LinkedMast();
  if (!other || !WireNode || !WireNode->Parent) return;
  UpdateTree(*this);
  UpdateTree(*other);
  // A mast whose model is missing has no wire point: the wire then ends at its origin.
  const TVector3 target = other->WireNode ? other->WireNode->WorldPosition : other->WorldPosition;
  // The wire's position, scale and turn are all taken in its parent's space.
  const TVector3 local = D3DXVec3TransformCoord(target, WireNode->Parent->InverseWorldMatrix);
  const TVector3 v = local - WireNode->Position;
  const float distance = Length(v);
  WireNode->SetScale({0.5f, WireLength > 0 ? distance / WireLength : 0, 0.5f});
  // A wire of no length has no direction: it keeps the rest direction.
  WireNode->SetOrientation(distance > 0 ? TurnBetween(D3DXVec3Normalize(WireAxis), v / distance)
                                        : IdentityQuaternion());
  WireNode->Update(false);
  NeedsLayout = false;
  OwnPose = TRRTransformState::Of(*this);
  OtherPose = TRRTransformState::Of(*other);
}

// --- the linking tool

TRRCatenaryModifier::TRRCatenaryModifier(TRRCatenary& mast, bool connectMode)
    : TRREntityModifier(&mast), ConnectMode(connectMode) {}

TRRCatenaryModifier* TRRCatenaryModifier::Create(TRRCatenary& mast, bool connectMode) {
  auto* modifier = new TRRCatenaryModifier(mast, connectMode);
  mast.PushModifier(modifier);
  return modifier;
}

bool TRRCatenaryModifier::HandleMouse(IRRRenderView*, const TRRInputMessage& message, bool) {
  if (message.Message != RRMessage::LButtonDown && message.Message != RRMessage::LButtonDblClk)
    return false;
  // Kept on the stack: selecting the next mast frees this tool.
  const bool connectMode = ConnectMode;
  auto* mast = dynamic_cast<TRRCatenary*>(Entity);
  TRREntityManager* manager = mast ? mast->Manager : nullptr;

  TRRCatenary* other = nullptr;
  if (manager && manager->PickObject)
    for (TKXNode* node = manager->PickObject->Node; node && !other; node = node->Parent)
      other = dynamic_cast<TRRCatenary*>(node);

  if (other && other != mast && mast->LinkedMast() != other && other->LinkedMast() != mast) {
    // Each mast holds one link: a linked mast keeps its own and is linked to instead, unless the
    // other one is linked as well.
    TRRCatenary* from = (!mast->LinkedMast() || other->LinkedMast()) ? mast : other;
    TRRCatenary* to = from == mast ? other : mast;
    auto command = std::make_unique<TRRCommand>();
    auto link = std::make_unique<TRRCatenaryCommand>(*from);
    TRRCatenaryCommand& recorded = *link;
    command->AddSubCommand(std::move(link));
    from->SetLink(to);
    recorded.CaptureAfter();
    manager->Host().RecordCommand(std::move(command));
    if (connectMode) {
      manager->Select(other, false);
      manager->NotifyPages(RRPageMessage::PressConnect);
      return true;
    }
  }
  if (manager) manager->NotifyPages(RRPageMessage::ReleaseConnect);
  return true;
}

// --- unlinking

void UnlinkMastAndIncoming(TRRCatenary& mast) {
  auto command = std::make_unique<TRRCommand>();
  command->AddSubCommand(std::make_unique<TRRCatenaryCommand>(mast));
  mast.Unlink();
  TRREntityManager* manager = mast.Manager;
  if (!manager) return;
  for (int32_t i = 0; i < manager->Entities.Count; ++i) {
    auto* other = dynamic_cast<TRRCatenary*>(manager->Entities.Items[i]);
    if (!other || other->LinkedMast() != &mast) continue;
    command->AddSubCommand(std::make_unique<TRRCatenaryCommand>(*other));
    other->Unlink();
  }
  manager->Host().RecordCommand(std::move(command));
}
