// The global light and its presets.
#include "scenery/RRLight.h"

#include <algorithm>
#include <cstring>

#include "KXEffect.h"
#include "KXNode.h"
#include "core/RREntityDescription.h"
#include "core/RREntityManager.h"
#include "core/RRPropertyPages.h"

// Keeps a list of light presets and copies the selected one, with the light's position, into the
// effect parameters of the manager's view. The light writes them through SetSceneVector, which
// skips a null source or one under 12 bytes and sets a fourth component, if there is room, to 1.
// The constructor finds the parameters and loads the presets before it selects one, since
// selecting writes to the scene. Preview lighting overwrites the same values for a time:
// TRRPreviewLighting puts them back when destroyed, whereas UsePreviewLighting needs a later call
// to RestoreLighting.
void SetSceneVector(TKXEffectParameterSource* source, const TVector3& value) {
  if (!source || source->DataSize() < 12) return;
  std::memcpy(source->Data.data(), &value, 12);
  if (source->DataSize() >= 16) {
    const float one = 1;
    std::memcpy(source->Data.data() + 12, &one, 4);
  }
}

TRRLight::TRRLight(TKXNode* parent, int32_t id, TRREntityManager* manager,
                   const TRREntityDescription* description)
    : TRRModel(RREntityClassName::Light, parent, id, manager, description) {
  // The bulb model hangs upside down, small.
  if (ModelNode) {
    ModelNode->SetOrientation(D3DXQuaternionRotationAxis({1, 0, 0}, 3.14159265f));
    ModelNode->SetScale({0.2f, 0.2f, 0.2f});
  }
  // The scene values of the view this light's manager draws in.
  IRRRenderView* view = manager ? manager->RenderWindow : nullptr;
  // The manager, its window and the parameters may each be null; the lookup is then skipped and
  // the presets still load.
  if (TKXEffectParameterManager* scene = view ? view->EffectParameters() : nullptr) {
    LightPosition = scene->Find("LIGHTPOSITION");
    AmbientColor = scene->Find("AMBIENTCOLOR");
    LightColor = scene->Find("LIGHTCOLOR");
  }
  if (description)
    for (int32_t i = 0;; ++i) {
      // Presets are numbered from 0 and the first missing name ends the list: with names 0, 1 and
      // 3 stored, two presets are read.
      const std::string n = std::to_string(i);
      const auto* name = description->Find<TRREntityStringProperty>("ParameterName" + n);
      if (!name) break;
      // A property missing from the description leaves that field at the struct's default; only
      // the name is required.
      TRRLightParameter set;
      set.Name = name->Value();
      if (const auto* p = description->Find<TRREntityIntegerProperty>("SkyColor" + n))
        set.SkyColor = static_cast<uint32_t>(p->Value());
      if (const auto* p = description->Find<TRREntityVector3Property>("Ambient" + n))
        set.Ambient = p->Value();
      if (const auto* p = description->Find<TRREntityVector3Property>("Diffuse" + n))
        set.Diffuse = p->Value();
      if (const auto* p = description->Find<TRREntityBooleanProperty>("Spotlights" + n))
        set.Spotlights = p->Value();
      Parameters.push_back(std::move(set));
    }
  // At least one preset must exist: the clamps below use ParameterCount() - 1 as their upper
  // limit, which would be -1 for an empty list.
  if (Parameters.empty())
    Parameters.push_back(
        {RRLightText::DefaultName, 0xFFC8E1FA, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, false});
  const auto* index =
      description ? description->Find<TRREntityIntegerProperty>("ParameterIndex") : nullptr;
  // A stored index out of range falls back to the first preset instead of the nearest: with three
  // presets, 5 becomes 0, where SelectParameter alone would clamp it to 2.
  SelectParameter(index && index->Value() >= 0 && index->Value() < ParameterCount() ? index->Value()
                                                                                    : 0);
  if (description)
    if (const auto* show = description->Find<TRREntityBooleanProperty>("ShowModel"))
      SetVisible(show->Value());
  SetCADType(10);
}

bool TRRLight::Update(bool force) {
  const bool changed = TRRModel::Update(force);
  // Comes after the base update so that WorldPosition is current, and runs even when nothing
  // changed.
  SetSceneVector(LightPosition, WorldPosition);
  return changed;
}

bool TRRLight::CanDelete(std::string& message) {
  message = RRLightText::CannotDelete;
  return false;
}

bool TRRLight::GetMenuClass(int32_t index, std::string_view& menuClass) const {
  if (index == 0) {
    menuClass = RRMenuClass::Light;
    return true;
  }
  // The index is passed on unshifted, so the light's menu takes the place of the base class's
  // entry 0.
  return TRRModel::GetMenuClass(index, menuClass);
}

// Returns a copy, so changing it does not alter the preset. With two presets, index -1 gives the
// first and 7 the second.
TRRLightParameter TRRLight::Parameter(int32_t index) const {
  return Parameters[static_cast<size_t>(std::clamp(index, 0, ParameterCount() - 1))];
}

void TRRLight::SelectParameter(int32_t index) {
  const int32_t previous = ParameterIndex;
  ParameterIndex = std::clamp(index, 0, ParameterCount() - 1);
  // Written even if the index stays the same, because RestoreLighting relies on this to bring the
  // colours back. Only the notification below depends on a real change.
  SetSceneVector(AmbientColor, Current().Ambient);
  SetSceneVector(LightColor, Current().Diffuse);
  // The light page follows a preset chosen elsewhere (the night-mode action).
  if (ParameterIndex != previous && Manager)
    Manager->NotifyPages(RRPageMessage::LightPresetChanged);
}

void TRRLight::SetAmbient(const TVector3& value) {
  // The preset keeps the value for saving and later selection, while the scene parameter makes it
  // take effect now.
  Current().Ambient = value;
  SetSceneVector(AmbientColor, value);
}

void TRRLight::SetDiffuse(const TVector3& value) {
  Current().Diffuse = value;
  SetSceneVector(LightColor, value);
}

namespace {

void SetPreviewLighting(TKXEffectParameterSource* position, TKXEffectParameterSource* ambient,
                        TKXEffectParameterSource* diffuse) {
  SetSceneVector(position, {1000, 1000, -1000});
  SetSceneVector(ambient, {0.5f, 0.5f, 0.5f});
  SetSceneVector(diffuse, {0.8f, 0.8f, 0.8f});
}

}  // namespace

// Saves nothing, as RestoreLighting can rebuild all three values from WorldPosition and the
// selected preset.
void TRRLight::UsePreviewLighting() {
  SetPreviewLighting(LightPosition, AmbientColor, LightColor);
}

TRRPreviewLighting::TRRPreviewLighting(const TKXEffectParameterManager* scene) {
  if (!scene) return;
  // The order matters: the indices are passed on below as position, ambient and diffuse.
  const char* names[3] = {"LIGHTPOSITION", "AMBIENTCOLOR", "LIGHTCOLOR"};
  // The whole data is saved before the preview values go in, so the destructor can restore it
  // exactly whatever its size.
  for (int i = 0; i < 3; ++i)
    if ((FSources[i] = scene->Find(names[i]))) FSaved[i] = FSources[i]->Data;
  SetPreviewLighting(FSources[0], FSources[1], FSources[2]);
}

TRRPreviewLighting::~TRRPreviewLighting() {
  // Parameters that were not found are skipped. The sources are bare pointers, so the scene's
  // parameters must outlive this object.
  for (int i = 0; i < 3; ++i)
    if (FSources[i]) FSources[i]->Data = std::move(FSaved[i]);
}

void TRRLight::RestoreLighting() {
  SetSceneVector(LightPosition, WorldPosition);
  SelectParameter(ParameterIndex);
}

void TRRLight::WriteKindProperties(TRREntityDescription& description) const {
  // The names must match those the constructor looks up, numbered without gaps because reading
  // stops at the first missing one.
  for (size_t i = 0; i < Parameters.size(); ++i) {
    const std::string n = std::to_string(i);
    const TRRLightParameter& set = Parameters[i];
    description.Add<TRREntityStringProperty>("ParameterName" + n, set.Name);
    // Stored as a signed integer with the same bits: 0xFFC8E1FA is saved as -3612166, and the cast
    // on loading turns it back.
    description.Add<TRREntityIntegerProperty>("SkyColor" + n, static_cast<int32_t>(set.SkyColor));
    description.Add<TRREntityVector3Property>("Ambient" + n, set.Ambient);
    description.Add<TRREntityVector3Property>("Diffuse" + n, set.Diffuse);
    description.Add<TRREntityBooleanProperty>("Spotlights" + n, set.Spotlights);
  }
  description.Add<TRREntityIntegerProperty>("ParameterIndex", ParameterIndex);
  description.Add<TRREntityBooleanProperty>("ShowModel", Visible);
}
