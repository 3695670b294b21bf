// Track pieces: construction from descriptions, switching, colours and biases, the kinds' extras.
#include "track/RRTrack.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "KXMathUtils.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "track/RRContactIndex.h"
#include "track/RRTrackServices.h"

namespace {

// The manager's track service when it has a model loader: pieces with models load them then.
TRRTrackServices* ModelServices(TRREntityManager* manager) {
  TRRTrackServices* services = TRRTrackServices::Find(manager);
  return services && services->ModelLoader ? services : nullptr;
}

int32_t ValidWidth(int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(TrackWidths.size()) ? index : DefaultTrackWidth;
}

constexpr float DepthBiasStep = -2e-6f;

template <class TKind>
const TKind* As(const TRREntityProperty* property) {
  return property ? property->As<TKind>() : nullptr;
}

// A text's stored bytes up to the first zero. Compared with a plain ASCII name, they match
// exactly when the converted text would: Windows-1252 keeps ASCII as it is and turns every other
// byte into bytes above it.
std::string_view StoredText(const TRREntityStringProperty& property) {
  const auto* data = reinterpret_cast<const char*>(property.Data());
  const size_t size = static_cast<size_t>(property.Size());
  const void* zero = size > 0 ? std::memchr(data, 0, size) : nullptr;
  return {data, zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size};
}

}  // namespace

int32_t TrackWidthIndex(std::string_view name) {
  for (size_t i = 0; i < TrackWidths.size(); ++i)
    if (TrackWidths[i].Name == name) return static_cast<int32_t>(i);
  return DefaultTrackWidth;
}

std::string_view TrackWidthName(int32_t index) {
  return TrackWidths[ValidWidth(index)].Name;
}

float TrackWidthScale(int32_t index) {
  return TrackWidths[ValidWidth(index)].Scale;
}

float TrackWidthKey(int32_t index) {
  return TrackWidths[ValidWidth(index)].Key;
}

namespace {

// The route numbers that names contain, as CountDescribedRoutes counts them: numbers below 64 as
// bits, the others listed.
struct TRouteNumbers {
  uint64_t Low = 0;
  std::vector<int64_t> High;

  // Each "Route" in a name followed by digits names every number its digits begin with (none
  // beyond a leading 0). from: where to start looking.
  void Mark(std::string_view name) {
    for (size_t at = name.find("Route"); at != std::string_view::npos;
         at = name.find("Route", at + 1))
      MarkAt(name, at);
  }
  // The numbers of the "Route" at at.
  void MarkAt(std::string_view name, size_t at) {
    int64_t number = 0;
    for (size_t d = at + 5; d < name.size() && d - at - 5 < 12 && name[d] >= '0' && name[d] <= '9';
         ++d) {
      number = number * 10 + (name[d] - '0');
      if (number < 64)
        Low |= uint64_t{1} << number;
      else
        High.push_back(number);
      if (d == at + 5 && name[d] == '0') break;
    }
  }
  // The first number no name contains.
  int32_t Count() {
    int32_t count = std::countr_one(Low);
    if (count < 64) return count;
    std::sort(High.begin(), High.end());
    for (const int64_t number : High) {
      if (number > count) break;
      if (number == count) ++count;
    }
    return count;
  }
};

}  // namespace

int32_t CountDescribedRoutes(const TRREntityDescription& description) {
  // Route n is described when some property name contains "Route<n>" anywhere; the count is the
  // first number no name contains.
  TRouteNumbers numbers;
  for (int32_t i = 0; i < description.PropertyCount(); ++i)
    numbers.Mark(description.Property(i)->Name());
  return numbers.Count();
}

TRRDescribedTrack::TRRDescribedTrack(const TRREntityDescription& description) {
  TRouteNumbers numbers;
  for (int32_t i = 0; i < description.PropertyCount(); ++i) {
    const TRREntityProperty* property = description.Property(i);
    const std::string_view name = property->Name();
    // The names every piece has are told apart first. None of them names a route number (the
    // "Route" in "ActiveRoute" is followed by no digit), so they need no search for one.
    const TRREntityProperty** own = nullptr;
    bool common = false;
    switch (name.size()) {
      case 2:
        common = name == "ID";
        break;
      case 4:
        common = name == "Name";
        break;
      case 5:
        common = name == "Pivot" || name == "Scale";
        break;
      case 6:
        if (name == "HasBed")
          own = &HasBed;
        else
          common = name == "Locked";
        break;
      case 8:
        common = name == "Position" || name == "Rotation";
        break;
      case 10:
        if (name == "TrackWidth") own = &TrackWidth;
        break;
      case 11:
        if (name == "TrackSystem")
          own = &TrackSystem;
        else if (name == "ActiveRoute")
          own = &ActiveRoute;
        else
          common = name == "Description";
        break;
      case 12:
        if (name == "Manufacturer") own = &Manufacturer;
        break;
      default:
        break;
    }
    if (own) {
      if (!*own) *own = property;  // the first of a name counts, as a search finds it
      continue;
    }
    if (common) continue;
    int64_t index = 0;
    const int32_t field = DescribedRouteField(name, index);
    if (field < 0) {
      numbers.Mark(name);
      continue;
    }
    // A route's own name holds "Route" only at its start, and a one-digit number names itself.
    if (index < 10)
      numbers.Low |= uint64_t{1} << index;
    else
      numbers.MarkAt(name, 0);
    if (index < InlineRoutes) {
      const TRREntityProperty*& slot = FInline[index].Slot(field);
      if (!slot) slot = property;
    }
  }
  RouteCount = numbers.Count();
  // More routes than kept here (a turntable's) are found again once their count is known.
  if (RouteCount > InlineRoutes) FMore = DescribedRoutes(description, RouteCount);
}

const TRRDescribedRoute& TRRDescribedTrack::Route(int32_t index) const {
  return RouteCount > InlineRoutes ? FMore[static_cast<size_t>(index)] : FInline[index];
}

// --- common track

TRRTrack::TRRTrack(std::string_view className, bool isSwitch, TKXNode* parent, int32_t id,
                   TRREntityManager* manager, const TRREntityDescription* description)
    : TRRTrack(FindEntityClass(className), isSwitch, parent, id, manager, description) {}

TRRTrack::TRRTrack(const TRREntityClass* entityClass, bool isSwitch, TKXNode* parent, int32_t id,
                   TRREntityManager* manager, const TRREntityDescription* description)
    : TRREntity(entityClass, parent, id, manager, description), IsSwitch(isSwitch) {
  std::optional<TRRDescribedTrack> described;
  if (description) {
    described.emplace(*description);
    if (const auto* p = As<TRREntityStringProperty>(described->Manufacturer))
      Manufacturer = p->Value();
    if (const auto* p = As<TRREntityStringProperty>(described->TrackSystem))
      TrackSystem = p->Value();
    if (const auto* p = As<TRREntityStringProperty>(described->TrackWidth))
      TrackWidth = static_cast<uint8_t>(TrackWidthIndex(StoredText(*p)));
  }
  SetScale({1, 1, 1});
  // The bed mesh's bounds shape the routes' boxes and the rail top, so they are fetched before
  // the first route is made (once per manager; later pieces find them loaded).
  if (manager && manager->ContentResources())
    TRRTrackServices::Of(*manager).TrackGeometry(tgBedLow);
  try {
    if (described) {
      const int32_t count = described->RouteCount;
      if (count > 0) Routes.SetRoom(FRouteBlock.Allocate(static_cast<size_t>(count)));
      // Each route and its two contact markers attach to this node.
      SceneObjects.SetCapacity(SceneObjects.Count + 3 * count);
      for (int32_t i = 0; i < count; ++i) Routes.emplace_back(*this, i, &described->Route(i));
      if (IsSwitch)
        if (const auto* p = As<TRREntityIntegerProperty>(described->ActiveRoute))
          ActiveRoute = std::clamp(p->Value(), 0, std::max(0, RouteCount() - 1));
      if (const auto* p = As<TRREntityBooleanProperty>(described->HasBed)) HasBed = p->Value();
    }
  } catch (...) {
    // The routes go before the node they are attached to.
    Routes.clear();
    throw;
  }
  FRoutesMade = true;
  UpdateDepthBias();
  UpdateRouteColours();
  UpdatePivot();
  TRRContactIndex::Join(*this);
}

TRRTrack::~TRRTrack() {
  TRRContactIndex::Leave(*this);
  // Routes and their markers are attached to this node: they detach before the node goes.
  Routes.clear();
}

void TRRTrack::RouteShapeChanged() {
  // During construction the routes are still being made; the constructor finishes the job.
  if (!FRoutesMade) return;
  UpdatePivot();
  if (auto* index = TRRContactIndex::Of(Manager)) index->Place(*this);
}

void TRRTrack::SetActiveRoute(int32_t index) {
  if (!IsSwitch || index == ActiveRoute || RouteCount() == 0) return;
  index = std::clamp(index, 0, RouteCount() - 1);
  // A clamped request for the route already active changes nothing and reports nothing.
  if (index == ActiveRoute) return;
  ActiveRoute = index;
  ActiveRouteChanged(*Routes[ActiveRoute]);
  UpdateDepthBias();
  UpdateRouteColours();
  // Last: the events may set this switch again, and each report must see a finished change.
  if (Manager && Manager->Events) Manager->Events->Fire(ckSwitch, ID, ActiveRoute);
}

void TRRTrack::SetHighlight(uint8_t state) {
  if (state == Highlight || state >= HighlightColours.size()) return;
  Highlight = state;
  UpdateRouteColours();
}

void TRRTrack::SetHasBed(bool flag) {
  if (flag == HasBed) return;
  HasBed = flag;
  BedChanged(flag);
}

void TRRTrack::UpdateRouteColours() {
  const TVector4 colour = HighlightColours[Highlight];
  for (const auto& route : Routes) {
    if (IsSwitch && route->Index != ActiveRoute)
      route->Colour = {colour.x * 0.65f, colour.y * 0.65f, colour.z * 0.65f, 1};
    else
      route->Colour = colour;
  }
}

void TRRTrack::UpdateDepthBias() {
  // The active route gets the most negative bias so that it is drawn over the others.
  int32_t slot = 0;
  for (const auto& route : Routes)
    if (route->Index != ActiveRoute) route->DepthBias = DepthBiasStep * static_cast<float>(slot++);
  if (ActiveRoute < RouteCount())
    Routes[ActiveRoute]->DepthBias = DepthBiasStep * static_cast<float>(RouteCount() - 1);
}

void TRRTrack::UpdatePivot() {
  TVector3 sum{};
  for (const auto& route : Routes) sum += route->PositionAt(route->Length() / 2);
  Pivot = Routes.empty() ? TVector3{} : sum / static_cast<float>(RouteCount());
}

bool TRRTrack::Update(bool force) {
  const bool moves = force || NeedsUpdate;
  bool updated = TRREntity::Update(force);
  if (std::fabs(WorldScale.x - 1) > 0.001f) {
    // A track is never scaled, whoever set the scale.
    SetWorldScale({1, 1, 1});
    updated = TRREntity::Update(true) || updated;
  }
  if (moves)
    if (auto* index = TRRContactIndex::Of(Manager)) index->Place(*this);
  return updated;
}

bool TRRTrack::HandleKey(IRRRenderView* context, const TRRInputMessage& message) {
  if (TRREntity::HandleKey(context, message)) return true;
  if (!IsSwitch || RouteCount() == 0 || message.Message != RRMessage::KeyDown ||
      message.WParam != RRKey::Space)
    return false;
  SetActiveRoute((ActiveRoute + 1) % RouteCount());
  return true;
}

void TRRTrack::UpdateDrawingMode(bool drawingMode) {
  for (const auto& route : Routes) route->ShowMarkers(drawingMode);
}

void TRRTrack::RefreshDrawingMarks() {
  for (const auto& route : Routes) route->RefreshConnections();
}

std::unique_ptr<TRREntityDescription> TRRTrack::CreateDescription() const {
  auto description = std::make_unique<TRREntityDescription>(EntityClass());
  WriteCommonProperties(*description);
  description->Add<TRREntityStringProperty>("Manufacturer", Manufacturer);
  description->Add<TRREntityStringProperty>("TrackSystem", TrackSystem);
  description->Add<TRREntityStringProperty>("TrackWidth", std::string(TrackWidthName(TrackWidth)));
  if (IsSwitch) description->Add<TRREntityIntegerProperty>("ActiveRoute", ActiveRoute);
  description->Add<TRREntityBooleanProperty>("HasBed", HasBed);
  for (const auto& route : Routes) route->WriteTo(*description);
  WriteChildDescriptions(*description);
  return description;
}

bool TRRTrack::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::Track;
    return true;
  }
  if (index == 1) {
    menuClass = RRMenuClass::Transformation;
    return true;
  }
  return false;
}

bool TRRTrack::IntersectsVolume(const TKXFrustum& volume) {
  if (!TRREntity::IntersectsVolume(volume)) return false;
  for (const auto& route : Routes)
    for (const TKXBoundingBox& box : route->PickBoxes)
      if (FrustumIntersectsBox(volume, Transform(box, WorldMatrix))) return true;
  for (const TKXSceneNode* model : Models)
    if (model->Visible && FrustumIntersectsBox(volume, model->WorldBounds)) return true;
  return false;
}

// --- snapping

TSnapPose SnapTransform(const TRRTrackRouteContact& own, const TRRTrackRouteContact& target) {
  const TVector3 side = own.WorldSide();
  const TVector3 up = own.WorldUp();
  const TQuaternion from = QuaternionFromAxes(side, up, own.WorldDirection());
  const TVector3 x = -target.WorldSide();
  // An up nearly along the new side cannot fix the frame; the own side can.
  TVector3 hint = Dot(up, x) > 0.9f ? side : up;
  if (hint.y * target.WorldUp().y < 0) hint = -hint;
  const TVector3 z = D3DXVec3Normalize(Cross(x, hint));
  const TVector3 y = D3DXVec3Normalize(Cross(z, x));
  const TQuaternion to = QuaternionFromAxes(x, y, z);
  TSnapPose pose;
  pose.Rotation = D3DXQuaternionNormalize(
      D3DXQuaternionMultiply(own.Route.Track.WorldOrientation, QuaternionDelta(from, to)));
  pose.Position = target.WorldPosition() - RotateVector(pose.Rotation, own.LocalPosition());
  return pose;
}

bool TRRTrack::FindSnap(bool& found, TVector3& position, TQuaternion& rotation) {
  found = false;
  if (!Manager) return false;
  const float radius = 2 * GaugeScale();
  float best = radius * radius;
  TRREntity* outermost = OutermostEntity();
  const bool grouped = outermost != this;
  const TRRTrackRouteContact* bestOwn = nullptr;
  const TRRTrackRouteContact* bestTarget = nullptr;
  // Only pieces with a contact within reach of one of ours can answer; the contact index names
  // them in list order, so a large layout is not searched piece by piece while a piece is dragged.
  std::vector<TRRTrack*> candidates;
  if (const TRRContactIndex* index = TRRContactIndex::Of(Manager)) {
    std::vector<TVector3> own;
    for (const auto& route : Routes)
      for (const auto& mine : route->Contacts)
        if (mine->Connectable) own.push_back(mine->WorldPosition());
    index->PiecesNear(*this, own, best * 1.0001f, candidates);
  } else {
    for (int32_t i = 0; i < Manager->Tracks.Count; ++i)
      if (auto* other = dynamic_cast<TRRTrack*>(Manager->Tracks[i])) candidates.push_back(other);
  }
  for (TRRTrack* other : candidates) {
    if (other == this) continue;
    // Pieces moved together keep their places relative to each other.
    if (grouped && other->OutermostEntity() == outermost) continue;
    if (std::fabs(GaugeScale() - other->GaugeScale()) > 0.1f ||
        std::fabs(TrackWidthKey(TrackWidth) - TrackWidthKey(other->TrackWidth)) > 0.1f)
      continue;
    for (const auto& route : Routes)
      for (const auto& otherRoute : other->Routes)
        for (const auto& theirs : otherRoute->Contacts) {
          if (!theirs->Connectable) continue;
          const TVector3 at = theirs->WorldPosition();
          for (const auto& mine : route->Contacts) {
            if (!mine->Connectable) continue;
            const float d = DistanceSquared(mine->WorldPosition(), at);
            if (d < best) {
              best = d;
              bestOwn = mine.get();
              bestTarget = theirs.get();
            }
          }
        }
  }
  if (!bestOwn) return false;
  const TSnapPose pose = SnapTransform(*bestOwn, *bestTarget);
  found = true;
  position = pose.Position;
  rotation = pose.Rotation;
  return true;
}

// --- kinds

namespace N = RREntityClassName;

namespace {

// A kind's registered class, looked up once: the registry's classes never move.
template <const std::string_view& Name>
const TRREntityClass* KindClass() {
  static const TRREntityClass* const entityClass = FindEntityClass(Name);
  return entityClass;
}

}  // namespace

#define RR_TRACK_KIND_CONSTRUCTOR(Kind, Name, Switch)                \
  Kind::Kind(TKXNode* parent, int32_t id, TRREntityManager* manager, \
             const TRREntityDescription* description)                \
      : TRRTrack(KindClass<Name>(), Switch, parent, id, manager, description) {}
RR_TRACK_KIND_CONSTRUCTOR(TRRLinearTrack, N::LinearTrack, false)
RR_TRACK_KIND_CONSTRUCTOR(TRRCurveTrack, N::CurveTrack, false)
RR_TRACK_KIND_CONSTRUCTOR(TRRFlexibleTrack, N::FlexibleTrack, false)
RR_TRACK_KIND_CONSTRUCTOR(TRRSwitchTrack, N::SwitchTrack, true)
RR_TRACK_KIND_CONSTRUCTOR(TRRThreeWaySwitchTrack, N::ThreeWaySwitchTrack, true)
RR_TRACK_KIND_CONSTRUCTOR(TRRCrossTrack, N::CrossTrack, false)
RR_TRACK_KIND_CONSTRUCTOR(TRRCrossSwitchTrack, N::CrossSwitchTrack, true)
#undef RR_TRACK_KIND_CONSTRUCTOR

TRRStopTrack::TRRStopTrack(TKXNode* parent, int32_t id, TRREntityManager* manager,
                           const TRREntityDescription* description)
    : TRRTrack(KindClass<N::StopTrack>(), false, parent, id, manager, description) {
  if (TRRTrackServices* services = ModelServices(Manager)) {
    const float g = GaugeScale();
    BufferWithBed = services->LoadModel(*this, RRStopTrackModel::WithBed);
    BufferWithoutBed = services->LoadModel(*this, RRStopTrackModel::WithoutBed);
    for (TKXSceneNode* buffer : {BufferWithBed, BufferWithoutBed})
      if (buffer) {
        buffer->SetScale({g, g, g});
        Models.push_back(buffer);
      }
    BedChanged(HasBed);
  }
  // The closed end joins nothing, shows no marker and ends the line for vehicles.
  if (!Routes.empty()) Routes[0]->Contacts[0]->Connectable = false;
}

void TRRStopTrack::BedChanged(bool flag) {
  if (BufferWithBed) BufferWithBed->SetVisible(flag);
  if (BufferWithoutBed) BufferWithoutBed->SetVisible(!flag);
}

TRRTurntableTrack::TRRTurntableTrack(TKXNode* parent, int32_t id, TRREntityManager* manager,
                                     const TRREntityDescription* description)
    : TRRTrack(KindClass<N::TurntableTrack>(), true, parent, id, manager, description) {
  // The common constructor ran the base biases; a turntable has its own.
  UpdateDepthBias();
  const float length0 = Routes.empty() ? 0 : Routes[0]->Length();
  BridgeScale = (length0 + 0.2f) / RRTurntableModel::BridgeLength;
  if (TRRTrackServices* services = ModelServices(Manager))
    Model = services->LoadModel(*this, RRTurntableModel::File);
  if (Model) {
    const float g = GaugeScale();
    Model->SetScale({BridgeScale, g, BridgeScale});
    Model->SetPosition({0, 0, length0 / 2});
    Model->Update(true);
    BridgeNode = Model->FindNode(std::string(RRTurntableModel::Bridge));
    // The house keeps its proportions inside the stretched model.
    if (TKXNode* house = Model->FindNode(std::string(RRTurntableModel::House)))
      house->SetWorldScale({g, g, g});
    Models.push_back(Model);
  }
  for (const auto& route : Routes) HideInPit(*route);
  BridgeRoute = 0;
  if (!Routes.empty()) ActiveRouteChanged(*Routes[ActiveRoute]);
}

void TRRTurntableTrack::HideInPit(TRRTrackRoute& route) const {
  route.SetHiddenSpan(3 * BridgeScale - 0.1f, route.Length() - 3 * BridgeScale + 0.1f);
}

void TRRTurntableTrack::UpdateDepthBias() {
  for (const auto& route : Routes) route->DepthBias = 0;
}

void TRRTurntableTrack::ActiveRouteChanged(TRRTrackRoute& route) {
  TRRTrackRoute& previous = *Routes[BridgeRoute];
  HideInPit(previous);
  if (BridgeNode) {
    const float turn = route.Rotation - previous.Rotation;
    BridgeNode->RotateAround(D3DXQuaternionRotationAxis({0, 1, 0}, turn), {0, 0, 0}, tsParent);
  }
  route.SetHiddenSpan(0, 0);
  BridgeRoute = route.Index;
}
