// Effects: text effect files with GLSL programs, their parameters fed from typed sources, their
// techniques and passes; and the engine-wide matrix sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXEffectFile.h"
#include "KXMath.h"
#include "KXResource.h"

class IKXTexture;
class TKXEffect;
class TKXEffectTechnique;
class TKXRenderStateManager;
class TKXStream;

// A typed value for one effect parameter. Materials keep their own copies; the engine keeps the
// engine-wide matrix sources.
class TKXEffectParameterSource {
 public:
  TKXEffectParameterSource(std::string name, int32_t elementCount, int32_t elementSize);
  virtual ~TKXEffectParameterSource();

  virtual std::string_view ClassName() const = 0;
  // A new source of the same class, name and count, its data zero.
  virtual std::unique_ptr<TKXEffectParameterSource> Clone() const = 0;
  // Hands the value to the effect's parameter at index.
  virtual void ApplyTo(TKXEffect& effect, int32_t index);
  virtual void ReadValue(TKXStream& stream);
  virtual void WriteValue(TKXStream& stream) const;

  int32_t DataSize() const { return static_cast<int32_t>(Data.size()); }

  std::string Name;
  int32_t ElementCount;  // 0 is stored as 1
  int32_t ElementSize;
  std::vector<uint8_t> Data;
};

#define KX_EFFECT_SOURCE(Class, Size)                                  \
  class Class : public TKXEffectParameterSource {                      \
   public:                                                             \
    Class(std::string name, int32_t count)                             \
        : TKXEffectParameterSource(std::move(name), count, Size) {}    \
    std::string_view ClassName() const override { return #Class; }     \
    std::unique_ptr<TKXEffectParameterSource> Clone() const override { \
      return std::make_unique<Class>(Name, ElementCount);              \
    }                                                                  \
  };
KX_EFFECT_SOURCE(TKXEffectSingleSource, 4)
KX_EFFECT_SOURCE(TKXEffectIntegerSource, 4)
KX_EFFECT_SOURCE(TKXEffectVector2Source, 8)
KX_EFFECT_SOURCE(TKXEffectVector3Source, 12)
KX_EFFECT_SOURCE(TKXEffectVector4Source, 16)
KX_EFFECT_SOURCE(TKXEffectMatrixSource, 64)
#undef KX_EFFECT_SOURCE

// One texture; stored in files by its resource name (empty: none).
class TKXEffectTextureSource : public TKXEffectParameterSource {
 public:
  TKXEffectTextureSource(std::string name, int32_t count);
  std::string_view ClassName() const override { return "TKXEffectTextureSource"; }
  std::unique_ptr<TKXEffectParameterSource> Clone() const override;
  void ApplyTo(TKXEffect& effect, int32_t index) override;
  void ReadValue(TKXStream& stream) override;
  void WriteValue(TKXStream& stream) const override;

  std::shared_ptr<IKXTexture> Texture;
  // The stored resource name; the material that read it fetches the texture.
  std::string TextureName;
};

// Points at a matrix owned elsewhere (the renderer's world and camera matrices).
class TKXEffectMatrixPointerSource : public TKXEffectParameterSource {
 public:
  explicit TKXEffectMatrixPointerSource(std::string name);
  std::string_view ClassName() const override { return "TKXEffectMatrixPointerSource"; }
  std::unique_ptr<TKXEffectParameterSource> Clone() const override;
  void ApplyTo(TKXEffect& effect, int32_t index) override;
  void ReadValue(TKXStream&) override {}
  void WriteValue(TKXStream&) const override {}

  const TMatrix* Pointer = nullptr;
  bool Active = true;
};

// The engine-wide sources, one set per device: WORLD, VIEW, PROJECTION, VIEWPROJECTION.
class TKXEffectParameterManager {
 public:
  TKXEffectParameterManager();
  TKXEffectParameterSource* Find(std::string_view name) const;
  TKXEffectMatrixPointerSource& World() { return *FWorld; }
  TKXEffectMatrixPointerSource& View() { return *FView; }
  TKXEffectMatrixPointerSource& Projection() { return *FProjection; }
  TKXEffectMatrixPointerSource& ViewProjection() { return *FViewProjection; }
  void Add(std::unique_ptr<TKXEffectParameterSource> source);

 private:
  std::vector<std::unique_ptr<TKXEffectParameterSource>> FSources;
  TKXEffectMatrixPointerSource* FWorld;
  TKXEffectMatrixPointerSource* FView;
  TKXEffectMatrixPointerSource* FProjection;
  TKXEffectMatrixPointerSource* FViewProjection;
};

struct TKXEffectParameter {
  int32_t Handle;  // index into the effect's declared parameters
  TKXEffect* Effect;
  TKXEffectParameterSource* Source;
  bool OwnsSource;
};

class TKXEffectPass {
 public:
  TKXEffectTechnique* Technique = nullptr;
  int32_t Index = 0;
  bool AlphaBlend = false;
  // Indexes into the effect's own parameters of the textures the pass samples (at most two).
  std::vector<int32_t> TextureParameters;
  const TKXEffectPassDecl* Declaration = nullptr;
  // The linked GL program and its uniform locations per declared parameter (-1: unused);
  // built when the pass is first drawn.
  uint32_t Program = 0;
  // What the program was built from (its sources and texture units), under which it goes back
  // to the context's spare programs when the effect is freed.
  std::string ProgramKey;
  uint64_t ProgramContext = 0;  // serial of the context the program belongs to
  std::vector<int32_t> Locations;
  std::vector<uint64_t> UploadedVersions;

  // Instanced drawing: a pass of the same technique and states whose program reads the slotted
  // parameters from per-instance records (TKXEffect::InstancedPass makes it). Set on that pass:
  std::vector<TKXEffectInstanceSlot> InstanceSlots;
  int32_t InstanceStride = 0;  // texels per record; 0: an ordinary pass
  int32_t InstanceUnit = -1;   // the texture unit of the record buffer
  int32_t InstanceOffsetLocation = -1;
  // The parameters that stay uniforms and so must agree across one instanced draw.
  std::vector<int32_t> UniformParameters;
  // Set on the ordinary pass:
  std::unique_ptr<TKXEffectPass> Instanced;
  bool InstancedTried = false;  // a pass whose variant fails to build is drawn one by one
};

class TKXEffectTechnique {
 public:
  TKXEffect* Effect = nullptr;
  int32_t Handle = 0;
  std::string Name;
  std::vector<std::unique_ptr<TKXEffectPass>> Passes;
  bool Valid = true;
};

class IKXEffect : public virtual IKXResource {
 public:
  virtual int32_t GetParameterCount() const = 0;
  virtual TKXEffectParameterSource* GetParameter(int32_t index) const = 0;
  virtual TKXEffectTechnique* GetValidTechnique() const = 0;
  virtual TKXEffectTechnique* FindTechnique(std::string_view name) const = 0;
  virtual TKXEffectTechnique* GetSpecialTechnique(int32_t selector) const = 0;
  virtual void ApplySharedParameters() = 0;
  virtual void ApplyWorldParameters() = 0;
};

class TKXEffect : public TKXResource, public IKXEffect {
 public:
  TKXEffect(TKXResourceFactory* factory, const TKXHashString& name, bool manual);
  ~TKXEffect() override;

  int32_t GetParameterCount() const override { return static_cast<int32_t>(OwnParameters.size()); }
  TKXEffectParameterSource* GetParameter(int32_t index) const override {
    return OwnParameters[index].Source;
  }
  TKXEffectTechnique* GetValidTechnique() const override;
  TKXEffectTechnique* FindTechnique(std::string_view name) const override;
  TKXEffectTechnique* GetSpecialTechnique(int32_t selector) const override;
  void ApplySharedParameters() override;
  void ApplyWorldParameters() override;

  // The value of the declared parameter handle for the next draw (raw bytes, or a texture).
  void SetValue(int32_t handle, const uint8_t* data, int32_t size);
  void SetTexture(int32_t handle, IKXTexture* texture);
  // The own-parameter index of a declared parameter, -1 when it is bound to an engine source.
  int32_t OwnIndexOf(int32_t handle) const;
  // The declared parameter called exactly name, -1 when there is none.
  int32_t HandleOf(std::string_view name) const;

  // Makes the pass's program current and hands it every value that changed since it last saw
  // it; binds the textures to their units. Compiles and links the program first when needed
  // (a failing compilation raises EEffectCreate with the compiler's log).
  void BeginPass(TKXEffectPass& pass, TKXRenderStateManager& state);
  void CommitChanges(TKXEffectPass& pass, TKXRenderStateManager& state);
  // Compiles and links every pass now (needs a current GL context).
  void Compile();
  // The instanced variant of the pass (built on first request, needs a current GL context): the
  // world matrix and every own float, vector and matrix parameter come from per-instance
  // records; textures, arrays, integers and the shared values stay uniforms. Null when the pass
  // cannot be drawn so (its code does not compile with the parameters read per instance).
  TKXEffectPass* InstancedPass(TKXEffectPass& pass);
  // The current value of a declared parameter (empty when never set), its texture and its change
  // counter, which moves only when the value really changes.
  const std::vector<uint8_t>& Value(int32_t handle) const { return FValues[handle]; }
  // Fills one record (instanced.InstanceStride texels) of the instanced pass from the current
  // values, with world as the world matrix.
  void WriteInstance(const TKXEffectPass& instanced, const TMatrix& world, float* record) const;
  uint64_t ValueVersion(int32_t handle) const { return FVersions[handle]; }

  const TKXEffectFileDecl& Declaration() const { return FDeclaration; }

  std::vector<TKXEffectParameter> SharedParameters;
  std::vector<TKXEffectParameter> OwnParameters;
  std::vector<TKXEffectParameter> WorldParameters;
  std::vector<std::unique_ptr<TKXEffectTechnique>> Techniques;
  TKXEffectTechnique* SpecialTechniques[3] = {nullptr, nullptr, nullptr};

 protected:
  void LoadData() override;

 private:
  // Takes a spare program of the current context built from the same sources, or links one.
  void BuildProgram(TKXEffectPass& pass);
  uint32_t LinkProgram(const std::string& vertex, const std::string& pixel,
                       const TKXEffectPass& pass) const;
  static constexpr uint64_t NotUploaded = ~uint64_t{0};

  TKXEffectFileDecl FDeclaration;
  // Current values per declared parameter and their change counters.
  std::vector<std::vector<uint8_t>> FValues;
  std::vector<uint64_t> FVersions;
  std::vector<IKXTexture*> FTextures;
  std::vector<int32_t> FTextureUnits;  // per declared parameter, -1 for non-textures
  uint64_t FVersionCounter = 0;
};

class TKXEffectFactory : public TKXResourceFactory {
 public:
  using TKXResourceFactory::TKXResourceFactory;
  // The device's shared sources that effects bind to when they load (set by the render core for
  // its device); null: every parameter is the effect's own.
  TKXEffectParameterManager* Parameters = nullptr;
  TGUID GetTypeId() const override { return KXResourceType::Effect; }
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override {
    return std::make_shared<TKXEffect>(this, name, manual);
  }
};
