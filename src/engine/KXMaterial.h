// Materials: an effect plus the values of its own parameters (colours, factors, textures), stored
// in a small binary file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXEffect.h"

class IKXMaterial : public virtual IKXResource {
 public:
  virtual std::shared_ptr<IKXEffect> GetEffect() const = 0;
  // Both ignored once the material is loaded.
  virtual void SetEffect(std::shared_ptr<IKXEffect> effect) = 0;
  virtual void SetEffectName(const std::string& name) = 0;
  virtual TKXEffectTechnique* GetTechnique() const = 0;
  virtual void SetTechnique(TKXEffectTechnique* technique) = 0;
  virtual int32_t GetParameterCount() const = 0;
  // The sources callers write values into.
  virtual TKXEffectParameterSource* GetParameter(int32_t index) const = 0;
  virtual TKXEffectParameterSource* FindParameter(std::string_view name) const = 0;
  // Sets every parameter's value on the effect.
  virtual void Apply(bool materialChanged) = 0;
};

class TKXMaterial : public TKXResource, public IKXMaterial {
 public:
  static constexpr int32_t Version = 1;

  TKXMaterial(TKXResourceFactory* factory, const TKXHashString& name, bool manual);
  ~TKXMaterial() override;

  std::shared_ptr<IKXEffect> GetEffect() const override { return FEffect; }
  void SetEffect(std::shared_ptr<IKXEffect> effect) override;
  void SetEffectName(const std::string& name) override;
  TKXEffectTechnique* GetTechnique() const override { return FTechnique; }
  void SetTechnique(TKXEffectTechnique* technique) override { FTechnique = technique; }
  int32_t GetParameterCount() const override { return static_cast<int32_t>(FParameters.size()); }
  TKXEffectParameterSource* GetParameter(int32_t index) const override {
    return FParameters[index].get();
  }
  TKXEffectParameterSource* FindParameter(std::string_view name) const override;
  void Apply(bool materialChanged) override;
  void SaveToStream(TKXStream& stream) override;

  // How long a material waits for an effect that another thread is loading.
  static constexpr int EffectWaitMilliseconds = 10000;

 protected:
  void LoadData() override;

 private:
  std::shared_ptr<IKXEffect> FEffect;
  TKXEffectTechnique* FTechnique = nullptr;
  std::vector<std::unique_ptr<TKXEffectParameterSource>> FParameters;
};

class TKXMaterialFactory : public TKXResourceFactory {
 public:
  using TKXResourceFactory::TKXResourceFactory;
  TGUID GetTypeId() const override { return KXResourceType::Material; }
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override {
    return std::make_shared<TKXMaterial>(this, name, manual);
  }
};
