// Camera entities and switching the active camera.
#include "view/RRCamera.h"

#include "KXCamera.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"

TRRCamera::TRRCamera(TKXNode* parent, int32_t id, TRREntityManager* manager,
                     const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Camera, parent, id, manager, description) {
  Camera = new TKXCamera(this);
}

TRRCamera::~TRRCamera() {
  Controller.reset();
}

std::unique_ptr<TRREntityDescription> TRRCamera::CreateDescription() const {
  return TRRModel::CreateDescription();
}

bool TRRCamera::CanDelete(std::string& message) {
  return TRRModel::CanDelete(message);
}

bool TRRCamera::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  return TRRModel::GetMenuClass(index, menuClass);
}

bool TRRCamera::Update(bool force) {
  return TRRModel::Update(force);
}

void TRRCamera::Animate(bool animationsOn, float elapsedSeconds) {
  TRRModel::Animate(animationsOn, elapsedSeconds);
}

void TRRCamera::FrameEntity(TRREntity&) {}

void TRRCamera::SetLink(TRREntity* carrier) {
  LinkID = carrier ? carrier->ID : 0;
  LinkPending = carrier != nullptr;
}

void TRRCamera::SetActive(bool flag) {
  Controller.reset();
  IsActive = flag;
}

void TRRCamera::SetFieldOfView(float) {}

void TRRCamera::WriteKindProperties(TRREntityDescription&) const {}

std::unique_ptr<TRREntityDescription> DescribePredefinedCamera(uint8_t) {
  return nullptr;
}

void ActivateCamera(TRREntityManager&, TRRCamera*) {}
