// Entity test fixtures.
#include "EntityFixture.h"

#include "view/RRCameraTarget.h"

namespace {

// Gives a node extent without any geometry: only the local bounds are set, as a cube centred on
// the origin, so size 2 spans -1 to 1 on each axis.
class TBoxObject : public TKXSceneObject {
 public:
  TBoxObject(TKXSceneNode* node, float size) : TKXSceneObject(node) {
    const float h = size / 2;
    SetFromMinMax(LocalBounds, TVector3{-h, -h, -h}, TVector3{h, h, h});
    node->Invalidate();
  }
};

}  // namespace

// An id of 0 means "take the next one from the manager"; any other value is used as given, which
// lets a test fix the ID.
TTestEntity::TTestEntity(std::string_view cls, TKXNode* parent, TRREntityManager* manager,
                         float size, int32_t id)
    : TRREntity(FindEntityClass(cls), parent, id != 0 ? id : manager->NextID(), manager, nullptr) {
  new TBoxObject(this, size);
}

// An empty Refusal permits deletion. The message is overwritten in both cases, so it comes back
// empty on success.
bool TTestEntity::CanDelete(std::string& message) {
  message = Refusal;
  return Refusal.empty();
}

TProbeModifier::TProbeModifier(TRREntity* entity, std::vector<std::string>& log, std::string name,
                               bool exclusive, bool handles)
    : TRREntityModifier(entity),
      FLog(log),
      FName(std::move(name)),
      FExclusive(exclusive),
      FHandles(handles) {}

// The destructor still writes to the log, so the log must outlive the modifier.
TProbeModifier::~TProbeModifier() {
  FLog.push_back(FName + " freed");
}
void TProbeModifier::Activate() {
  FLog.push_back(FName + " on");
}
void TProbeModifier::Deactivate() {
  FLog.push_back(FName + " off");
}

// The call is logged before the preset answer is returned, so declined input shows up too.
bool TProbeModifier::HandleMouse(IRRRenderView*, const TRRInputMessage&, bool hit) {
  FLog.push_back(FName + (hit ? " mouse hit" : " mouse"));
  return FHandles;
}

bool TProbeModifier::HandleKey(IRRRenderView*, const TRRInputMessage&) {
  FLog.push_back(FName + " key");
  return FHandles;
}

// Clearing first means that copying a system entity leaves the clipboard empty instead of keeping
// the previous copy.
void TRecordingHost::CopyToClipboard(TRREntity& entity) {
  Clipboard.reset();
  if (entity.IsSystemEntity()) return;
  Clipboard = entity.CreateDescription();
  Clipboard->RemoveSystemEntities();
}

// Hands out a clone, so the stored description survives repeated pastes; null when nothing was
// copied.
std::unique_ptr<TRREntityDescription> TRecordingHost::ClipboardCopy() {
  return Clipboard ? Clipboard->Clone() : nullptr;
}

EntityFixture::EntityFixture() : Root(new TKXSceneNode("Project", Scene.Root())) {
  Manager = std::make_unique<TRREntityManager>(Host, *Root, &View);
}

// The scene's entities go before their manager, as when a project closes.
EntityFixture::~EntityFixture() {
  delete Root;
  Manager.reset();
}

TTestEntity* EntityFixture::Add(std::string_view cls, float x, float z, float size) {
  auto* entity = new TTestEntity(cls, Root, Manager.get(), size);
  entity->SetPosition({x, 0, z});
  Scene.Root()->Update(false);
  return entity;
}

TRREntity* EntityFixture::AddTarget(float x, float z) {
  auto* target = new TRRCameraTarget(Root, Manager->NextID(), Manager.get(), nullptr);
  target->SetPosition({x, 0, z});
  Scene.Root()->Update(false);
  return target;
}

// The message carries position 0, 0; the target comes from aiming the view, which must happen
// before the input is handled.
bool EntityFixture::Click(float x, float z, uint32_t shift, uint32_t message) {
  View.AimAt(x, z);
  ++Host.Frame;
  return Manager->HandleInput(&View, TRRInputMessage::Mouse(message, 0, 0, shift));
}

// Does not aim, so the view stays as the last Click left it.
bool EntityFixture::Key(uint32_t virtualKey) {
  ++Host.Frame;
  return Manager->HandleInput(&View, TRRInputMessage::Key(RRMessage::KeyDown, virtualKey));
}
