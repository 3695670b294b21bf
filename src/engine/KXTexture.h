// Textures: image files whose header is read when loaded and whose pixels are decoded and uploaded
// to the graphics card the first time they are drawn (or asked for); manual textures are filled by
// their owners in code.
#pragma once

#include <cstdint>
#include <memory>

#include "KXImage.h"
#include "KXResource.h"

// Graphics format numbers as the program stores them (the Direct3D 9 values).
namespace KXFormat {
inline constexpr int32_t Unknown = 0;
inline constexpr int32_t A8R8G8B8 = 21;
inline constexpr int32_t X8R8G8B8 = 22;
inline constexpr int32_t R5G6B5 = 23;
inline constexpr int32_t X1R5G5B5 = 24;
inline constexpr int32_t D32 = 71;
inline constexpr int32_t D24X8 = 77;
inline constexpr int32_t D16 = 80;
inline constexpr int32_t DXT1 = 0x31545844;  // "DXT1"
inline constexpr int32_t DXT3 = 0x33545844;
inline constexpr int32_t DXT5 = 0x35545844;
}  // namespace KXFormat

namespace KXPool {
inline constexpr int32_t Default = 0;
inline constexpr int32_t Managed = 1;
inline constexpr int32_t SystemMem = 2;
}  // namespace KXPool

class IKXTexture : public virtual IKXResource {
 public:
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual int32_t GetMipLevels() const = 0;
  virtual int32_t GetUsage() const = 0;
  virtual int32_t GetFormat() const = 0;
  virtual int32_t GetPool() const = 0;
  // The OpenGL texture name, created from the image on first use; needs a current context.
  virtual uint32_t GetTexture() = 0;
  virtual void SetWidth(int32_t value) = 0;
  virtual void SetHeight(int32_t value) = 0;
  virtual void SetMipLevels(int32_t value) = 0;
  virtual void SetUsage(int32_t value) = 0;
  virtual void SetFormat(int32_t value) = 0;
  virtual void SetPool(int32_t value) = 0;
  // Manual textures: builds the (empty, black) image again from the stored description.
  virtual void Recreate() = 0;
};

class TKXTexture : public TKXResource, public IKXTexture {
 public:
  TKXTexture(TKXResourceFactory* factory, const TKXHashString& name, bool manual);
  ~TKXTexture() override;

  int32_t GetWidth() const override { return FWidth; }
  int32_t GetHeight() const override { return FHeight; }
  int32_t GetMipLevels() const override { return FMipLevels; }
  int32_t GetUsage() const override { return FUsage; }
  int32_t GetFormat() const override { return FFormat; }
  int32_t GetPool() const override { return FPool; }
  uint32_t GetTexture() override;
  void SetWidth(int32_t value) override { FWidth = value; }
  void SetHeight(int32_t value) override { FHeight = value; }
  void SetMipLevels(int32_t value) override { FMipLevels = value; }
  void SetUsage(int32_t value) override { FUsage = value; }
  void SetFormat(int32_t value) override { FFormat = value; }
  void SetPool(int32_t value) override { FPool = value; }
  void Recreate() override;

  // The image the texture shows, decoded on first request. Owners of manual textures write its
  // pixels (RGBA8) and call Changed so the next draw uploads them. A file whose pixels turn out
  // damaged raises EKXException here.
  TKXImage& Image();
  void Changed() { FDirty = true; }

 protected:
  void LoadData() override;

 private:
  void ReleaseTexture();
  // Decodes the file read at load time, when that is still pending.
  void DecodePending();

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FMipLevels = 0;  // 0: a full chain
  int32_t FUsage = 0;
  int32_t FFormat = KXFormat::A8R8G8B8;
  int32_t FPool = KXPool::Managed;
  TKXImage FImage;
  // The whole file when loading already had to read it; empty when the decode reads it again.
  std::vector<uint8_t> FPendingFile;
  // The pixels are not decoded yet: opening a layout should not pay for pictures it never draws.
  bool FDecodePending = false;
  uint32_t FTexture = 0;
  bool FDirty = true;
};

class TKXTextureFactory : public TKXResourceFactory {
 public:
  using TKXResourceFactory::TKXResourceFactory;
  TGUID GetTypeId() const override { return KXResourceType::Texture; }
  std::shared_ptr<IKXResource> CreateResource(const TKXHashString& name, bool manual) override {
    return std::make_shared<TKXTexture>(this, name, manual);
  }
};
