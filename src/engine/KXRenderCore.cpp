// Render core: adapters, settings, filter levels, device listeners, graphics factories.
#include "KXRenderCore.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "KXEffect.h"
#include "KXException.h"
#include "KXGLContext.h"
#include "KXMaterial.h"
#include "KXMesh.h"
#include "KXTexture.h"

// Describes the graphics adapter, keeps the list of device listeners and owns the resource
// factories. The core's constructor makes a context current and builds the adapter from it, whose
// limits Enumerate turns into settings and filter levels; the factories follow only once an
// adapter exists. SetDevice later swaps the drawing context and rebuilds the parameter manager the
// effect factory points at, so that factory must exist whenever the device changes, during
// destruction too.
void TKXDeviceCallback::Register(IKXDeviceListener* listener) {
  // Duplicates are not filtered: a listener registered twice is told twice and needs two
  // Unregister calls.
  FListeners.push_back(listener);
}

void TKXDeviceCallback::Unregister(IKXDeviceListener* listener) {
  const auto it = std::find(FListeners.begin(), FListeners.end(), listener);
  if (it != FListeners.end()) FListeners.erase(it);
}

void TKXDeviceCallback::NotifyLost() {
  // The size is read again on every turn, so a listener registered from inside a callback is still
  // told in this round.
  for (size_t i = 0; i < FListeners.size(); ++i) FListeners[i]->OnLostDevice();
}

void TKXDeviceCallback::NotifyReset() {
  for (size_t i = 0; i < FListeners.size(); ++i) FListeners[i]->OnResetDevice();
}

// --- adapters

namespace {

std::string GLString(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  // Null from GL becomes an empty string, which the constructor below tests for.
  return text ? text : "";
}

}  // namespace

TKXRenderAdapter::TKXRenderAdapter(int32_t index)
    : Index(index), DesktopFormat(KXFormat::X8R8G8B8) {
  if (!KXCurrentContext()) throw EInvalidRenderAdapter("Kein OpenGL-Kontext für die Grafikkarte");
  Identifier = {GLString(GL_VERSION), GLString(GL_RENDERER), GLString(GL_VENDOR)};
  if (Identifier.Description.empty()) throw EInvalidRenderAdapter("Grafikkarte antwortet nicht");
  const bool anisotropic = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                           epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
  Caps.AnisotropicMin = Caps.AnisotropicMag = anisotropic;
  Caps.LinearMip = true;  // every OpenGL 3.3 driver filters between mip levels
  if (anisotropic) {
    GLfloat maximum = 1;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
    // Truncated to a whole number and held at 1 or more, so 16.0 gives 16.
    Caps.MaxAnisotropy = std::max(1, static_cast<int32_t>(maximum));
  }
  GLint samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &samples);
  Caps.MaxSamples = samples;
  Caps.TextureCompression = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  // Must come last, because the lists are derived from Caps.
  Enumerate();
}

TKXRenderAdapter::TKXRenderAdapter(int32_t index, TKXAdapterIdentifier identifier,
                                   TKXAdapterCaps caps, int32_t desktopFormat)
    : Index(index), Identifier(std::move(identifier)), Caps(caps), DesktopFormat(desktopFormat) {
  Enumerate();
}

void TKXRenderAdapter::Enumerate() {
  // An OpenGL context draws in every colour depth the window system offers; the settings list
  // the three display formats with the depth formats and sample counts the driver can give.
  for (int32_t format : {KXFormat::X8R8G8B8, KXFormat::R5G6B5, KXFormat::X1R5G5B5}) {
    for (bool windowed : {false, true}) {
      TKXRenderAdapterSettings settings{format, windowed, {}, {}};
      settings.DepthFormats = {KXFormat::D24X8, KXFormat::D16};
      if (format == KXFormat::X8R8G8B8)
        settings.DepthFormats.insert(settings.DepthFormats.begin(), KXFormat::D32);
      settings.MultiSampleTypes.push_back(0);
      // Every count up to the limit is listed, not just powers of two: MaxSamples 4 gives 0, 2, 3,
      // 4, while 0 or 1 leaves only 0.
      for (int32_t samples = 2; samples <= std::min(16, Caps.MaxSamples); ++samples)
        settings.MultiSampleTypes.push_back(samples);
      if (!settings.DepthFormats.empty() && !settings.MultiSampleTypes.empty())
        Settings.push_back(std::move(settings));
    }
  }
  std::sort(Modes.begin(), Modes.end(), [](const TKXDisplayMode& a, const TKXDisplayMode& b) {
    if (a.Width != b.Width) return a.Width < b.Width;
    if (a.Height != b.Height) return a.Height < b.Height;
    if (a.Format != b.Format) return a.Format < b.Format;
    return a.RefreshRate < b.RefreshRate;
  });

  constexpr int32_t Point = 1, Linear = 2, Anisotropic = 3;
  // This level needs no capability, so the default FilterLevel 0 always has an entry.
  FilterLevels.push_back({Linear, Linear, Point, 1});
  if (Caps.AnisotropicMin || Caps.AnisotropicMag || Caps.LinearMip) {
    // With all capabilities and a maximum of 16 the levels become {2,2,1,1}, {3,3,2,2} and
    // {3,3,2,16}. With linear mips alone the maximum is 1, so the second is {2,2,2,1} and no third
    // follows.
    const TKXTextureFilterLevel level{
        Caps.AnisotropicMin ? Anisotropic : Linear, Caps.AnisotropicMag ? Anisotropic : Linear,
        Caps.LinearMip ? Linear : Point, std::min(2, Caps.MaxAnisotropy)};
    FilterLevels.push_back(level);
    if (level.MaxAnisotropy < Caps.MaxAnisotropy) {
      TKXTextureFilterLevel best = level;
      best.MaxAnisotropy = Caps.MaxAnisotropy;
      FilterLevels.push_back(best);
    }
  }
}

const TKXRenderAdapterSettings* TKXRenderAdapter::FindSettings(int32_t format,
                                                               bool windowed) const {
  if (windowed && format == 0) format = DesktopFormat;
  // The result points into Settings, so it holds only while that vector is left unchanged.
  for (const TKXRenderAdapterSettings& settings : Settings)
    if (settings.Format == format && settings.Windowed == windowed) return &settings;
  return nullptr;
}

// --- core

TKXRenderCore::TKXRenderCore(TKXResourceManager& resources, IKXGLContext* probe) {
  // Declared outside the try block so that a context made here lives until the constructor ends,
  // past the creation of the factories.
  std::unique_ptr<TKXEGLContext> own;
  try {
    if (!probe) {
      own = std::make_unique<TKXEGLContext>();
      probe = own.get();
    }
    probe->MakeCurrent();
    Adapters.push_back(std::make_unique<TKXRenderAdapter>(0));
  } catch (const EInvalidRenderAdapter&) {
    // skipped: no adapter left below
  }
  if (Adapters.empty()) throw ENoD3D("Keine nutzbare Grafikkarte gefunden");
  FEffects = std::make_unique<TKXEffectFactory>(&resources);
  FMaterials = std::make_unique<TKXMaterialFactory>(&resources);
  FTextures = std::make_unique<TKXTextureFactory>(&resources);
  FMeshes = std::make_unique<TKXMeshFactory>(&resources);
}

TKXRenderCore::~TKXRenderCore() {
  // Goes first because it writes through FEffects, which is freed last below.
  SetDevice(nullptr);
  FMeshes.reset();
  FTextures.reset();
  FMaterials.reset();
  FEffects.reset();
}

void TKXRenderCore::SetDevice(IKXGLContext* device) {
  if (device == FDevice) return;
  // Cleared before the manager is destroyed, so the factory never holds a pointer to a dead one.
  FEffects->Parameters = nullptr;
  ParameterManager.reset();
  FDevice = device;
  if (!device) return;
  device->MakeCurrent();
  ParameterManager = std::make_unique<TKXEffectParameterManager>();
  FEffects->Parameters = ParameterManager.get();
}
