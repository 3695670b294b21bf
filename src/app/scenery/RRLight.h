// The one global light of a layout: a point light with lighting presets (day, night, …) that feed
// the scene-wide effect values and tell the floor, the view and the vehicles what to show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scenery/RRModel.h"

class TKXEffectParameterManager;
class TKXEffectParameterSource;

// One lighting preset.
struct TRRLightParameter {
  std::string Name;
  uint32_t SkyColor = 0;  // 0xAARRGGBB
  TVector3 Ambient{};
  TVector3 Diffuse{};
  bool Spotlights = false;  // vehicles switch their headlights on
};

namespace RRLightText {
inline constexpr const char* CannotDelete =
    "Die globale Lichtquelle kann nicht entfernt werden. Stellen Sie in den Lichteigenschaften "
    "eine schwarze Farbe ein, um das Licht zu deaktivieren.";
inline constexpr const char* DefaultName = "Tag";
}  // namespace RRLightText

class TRRLight : public TRRModel {
 public:
  TRRLight(TKXNode* parent, int32_t id, TRREntityManager* manager,
           const TRREntityDescription* description);

  // The node update, then the light's world position into "LIGHTPOSITION".
  bool Update(bool force) override;
  bool CanDelete(std::string& message) override;
  bool GetMenuClass(int32_t index, std::string_view& menuClass) const override;
  bool IsSystemEntity() const override { return true; }

  int32_t ParameterCount() const { return static_cast<int32_t>(Parameters.size()); }
  TRRLightParameter Parameter(int32_t index) const;
  // Clamps, stores and copies the preset's colours into the scene values.
  void SelectParameter(int32_t index);
  uint32_t SkyColor() const { return Current().SkyColor; }
  void SetSkyColor(uint32_t value) { Current().SkyColor = value; }
  void SetAmbient(const TVector3& value);
  void SetDiffuse(const TVector3& value);
  bool Spotlights() const { return Current().Spotlights; }
  void SetSpotlights(bool value) { Current().Spotlights = value; }
  // Fixed lighting for preview windows, and back to the light's own.
  void UsePreviewLighting();
  void RestoreLighting();

  TKXEffectParameterSource* LightPosition = nullptr;
  TKXEffectParameterSource* AmbientColor = nullptr;
  TKXEffectParameterSource* LightColor = nullptr;
  std::vector<TRRLightParameter> Parameters;  // never empty
  int32_t ParameterIndex = 0;

 protected:
  void WriteKindProperties(TRREntityDescription& description) const override;

 private:
  TRRLightParameter& Current() { return Parameters[static_cast<size_t>(ParameterIndex)]; }
  const TRRLightParameter& Current() const {
    return Parameters[static_cast<size_t>(ParameterIndex)];
  }
};

// The fixed preview lighting in the scene values for as long as it lives, and what they held put
// back after: the scene values are the engine's, shared by the project's view and a preview.
class TRRPreviewLighting {
 public:
  explicit TRRPreviewLighting(const TKXEffectParameterManager* scene);
  ~TRRPreviewLighting();
  TRRPreviewLighting(const TRRPreviewLighting&) = delete;
  TRRPreviewLighting& operator=(const TRRPreviewLighting&) = delete;

 private:
  TKXEffectParameterSource* FSources[3] = {};
  std::vector<uint8_t> FSaved[3];
};

// Writes a colour or position into an engine-wide value of three or four components (a fourth
// becomes 1); nothing for a missing source.
void SetSceneVector(TKXEffectParameterSource* source, const TVector3& value);
