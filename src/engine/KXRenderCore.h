// The render core: the graphics adapters and what they offer, the device (the OpenGL context the
// render windows draw with), the device listeners, and the graphics resource factories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KXArray.h"

class IKXGLContext;
class TKXEffectFactory;
class TKXEffectParameterManager;
class TKXMaterialFactory;
class TKXMeshFactory;
class TKXResourceManager;
class TKXTextureFactory;
class TKXVertexLayoutFactory;

// Told when the device loses and regains its memory (render targets, effects, textures).
class IKXDeviceListener {
 public:
  virtual ~IKXDeviceListener() = default;
  virtual void OnLostDevice() = 0;
  virtual void OnResetDevice() = 0;
};

class TKXDeviceCallback {
 public:
  void Register(IKXDeviceListener* listener);
  // Keeps the order of the others.
  void Unregister(IKXDeviceListener* listener);
  void NotifyLost();
  void NotifyReset();
  int32_t Count() const { return static_cast<int32_t>(FListeners.size()); }

 private:
  std::vector<IKXDeviceListener*> FListeners;
};

struct TKXDisplayMode {
  int32_t Width, Height, RefreshRate, Format;
};

struct TKXTextureFilterLevel {
  int32_t MinFilter, MagFilter, MipFilter, MaxAnisotropy;  // 1 point, 2 linear, 3 anisotropic
};

struct TKXRenderAdapterSettings {
  int32_t Format;
  bool Windowed;
  std::vector<int32_t> DepthFormats;
  std::vector<int32_t> MultiSampleTypes;
};

struct TKXAdapterIdentifier {
  std::string Driver;       // the OpenGL version string
  std::string Description;  // the renderer string
  std::string DeviceName;   // the vendor string
};

// What the graphics driver reports, in the terms the filter levels and settings need.
struct TKXAdapterCaps {
  bool AnisotropicMin = false;
  bool AnisotropicMag = false;
  bool LinearMip = false;
  int32_t MaxAnisotropy = 1;
  int32_t MaxSamples = 0;
  bool TextureCompression = false;
};

class TKXRenderAdapter {
 public:
  // Reads the identifier and capabilities from the current context; without one raises
  // EInvalidRenderAdapter.
  explicit TKXRenderAdapter(int32_t index);
  // For a driver described by hand (tests, or a host that reports its own).
  TKXRenderAdapter(int32_t index, TKXAdapterIdentifier identifier, TKXAdapterCaps caps,
                   int32_t desktopFormat);

  // The settings of that format and window mode; a windowed request with format 0 uses the
  // desktop's format. Null when there is none.
  const TKXRenderAdapterSettings* FindSettings(int32_t format, bool windowed) const;

  int32_t Index;
  TKXAdapterIdentifier Identifier;
  TKXAdapterCaps Caps;
  std::vector<TKXDisplayMode> Modes;
  std::vector<TKXRenderAdapterSettings> Settings;
  std::vector<TKXTextureFilterLevel> FilterLevels;
  int32_t FilterLevel = 0;
  int32_t DesktopFormat;

 private:
  void Enumerate();
};

class TKXRenderCore {
 public:
  // Enumerates the adapter of probe (made current), or of a headless context made for the
  // purpose; no usable adapter raises ENoD3D. Registers the graphics factories with resources.
  TKXRenderCore(TKXResourceManager& resources, IKXGLContext* probe = nullptr);
  ~TKXRenderCore();
  TKXRenderCore(const TKXRenderCore&) = delete;
  TKXRenderCore& operator=(const TKXRenderCore&) = delete;

  // The context render windows draw with (null: none); makes the per-device layout factory and
  // effect parameter sources.
  void SetDevice(IKXGLContext* device);
  IKXGLContext* Device() const { return FDevice; }
  TKXRenderAdapter& GetAdapter(int32_t index) { return *Adapters[index]; }
  TKXRenderAdapter* CurrentAdapter() const {
    return FDevice && !Adapters.empty() ? Adapters[0].get() : nullptr;
  }

  std::vector<std::unique_ptr<TKXRenderAdapter>> Adapters;
  TKXDeviceCallback DeviceCallback;
  std::unique_ptr<TKXEffectParameterManager> ParameterManager;

  TKXEffectFactory& Effects() { return *FEffects; }
  TKXMaterialFactory& Materials() { return *FMaterials; }
  TKXTextureFactory& Textures() { return *FTextures; }
  TKXMeshFactory& Meshes() { return *FMeshes; }

 private:
  IKXGLContext* FDevice = nullptr;
  std::unique_ptr<TKXEffectFactory> FEffects;
  std::unique_ptr<TKXMaterialFactory> FMaterials;
  std::unique_ptr<TKXTextureFactory> FTextures;
  std::unique_ptr<TKXMeshFactory> FMeshes;
};
