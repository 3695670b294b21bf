// The camera controllers and the carrier-picking tool.
#include "view/RRCameraModifier.h"

#include "view/RRCamera.h"

TRRFreeCameraModifier::TRRFreeCameraModifier(TRRCamera* camera) : TRREntityModifier(camera) {}

bool TRRFreeCameraModifier::HandleKey(IRRRenderView*, const TRRInputMessage&) {
  return false;
}

bool TRRFreeCameraModifier::HandleMouse(IRRRenderView*, const TRRInputMessage&, bool) {
  return false;
}

TRR2DCameraModifier::TRR2DCameraModifier(TRRCamera* camera) : TRREntityModifier(camera) {}

bool TRR2DCameraModifier::HandleKey(IRRRenderView*, const TRRInputMessage&) {
  return false;
}

bool TRR2DCameraModifier::HandleMouse(IRRRenderView*, const TRRInputMessage&, bool) {
  return false;
}

void TRR2DCameraModifier::Update() {}

TRRCameraLinkModifier::TRRCameraLinkModifier(TRRCamera* camera) : TRREntityModifier(camera) {}

bool TRRCameraLinkModifier::HandleMouse(IRRRenderView*, const TRRInputMessage&, bool) {
  return false;
}
