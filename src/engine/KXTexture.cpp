// Textures: the header on load, decoding and upload on first use.
#include "KXTexture.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "KXException.h"
#include "KXFileSystem.h"
#include "KXGLContext.h"
#include "KXStream.h"

namespace {

int32_t FormatOf(TKXImageFormat format) {
  switch (format) {
    case TKXImageFormat::DXT1:
      return KXFormat::DXT1;
    case TKXImageFormat::DXT3:
      return KXFormat::DXT3;
    case TKXImageFormat::DXT5:
      return KXFormat::DXT5;
    case TKXImageFormat::RGBA8:
      return KXFormat::A8R8G8B8;
  }
  return KXFormat::A8R8G8B8;
}

// Keeps count levels: fewer are cut, more are built by filtering (uncompressed images only).
void FitLevels(TKXImage& image, int32_t count) {
  if (count <= 0) count = TKXImage::FullChainLength(image.Width, image.Height);
  if (static_cast<int32_t>(image.Levels.size()) < count && image.Format == TKXImageFormat::RGBA8)
    GenerateMipChain(image);
  if (static_cast<int32_t>(image.Levels.size()) > count)
    image.Levels.resize(static_cast<size_t>(count));
}

}  // namespace

TKXTexture::TKXTexture(TKXResourceFactory* factory, const TKXHashString& name, bool manual)
    : TKXResource(factory, name, manual) {}

TKXTexture::~TKXTexture() {
  ReleaseTexture();
}

void TKXTexture::ReleaseTexture() {
  if (FTexture != 0 && KXCurrentContext()) glDeleteTextures(1, &FTexture);
  FTexture = 0;
}

void TKXTexture::LoadData() {
  if (IsManual()) {
    Recreate();
    return;
  }
  TKXFileSystem* fileSystem = FileSystem();
  if (!fileSystem) throw EKXException("Kein Dateisystem für " + GetName().Text());
  // Only the start of the file: a packed entry is inflated no further than its header.
  constexpr size_t HeadSize = 4096;
  std::vector<uint8_t> head(HeadSize);
  {
    std::unique_ptr<TKXStream> stream =
        fileSystem->OpenFile(GetName().Text(), TKXFileMode::OpenRead);
    size_t filled = 0;
    while (filled < HeadSize) {
      const int64_t got =
          stream->Read(head.data() + filled, static_cast<int64_t>(HeadSize - filled));
      if (got <= 0) break;
      filled += static_cast<size_t>(got);
    }
    head.resize(filled);
  }
  bool whole = head.size() < HeadSize;
  TKXImageInfo info;
  try {
    try {
      info = ReadImageInfo(head.data(), head.size());
    } catch (const EKXException&) {
      if (whole) throw;
      // A header that reaches past the start (JPEG segments): the whole file tells.
      std::unique_ptr<TKXMemoryStream> file = fileSystem->LoadFile(GetName().Text());
      head.assign(file->Memory(), file->Memory() + file->Size());
      whole = true;
      info = ReadImageInfo(head.data(), head.size());
    }
  } catch (const EKXException& error) {
    throw EKXException("Textur " + GetName().Text() + ": " + error.what());
  }
  // What the decode will give, told by the header: a DDS file brings its own chain, the others
  // get a full one (compressed images cannot be filtered and keep what they have).
  if (info.FileKind == TKXImageFileKind::DDS && FMipLevels == 0) FMipLevels = info.MipLevels;
  const int32_t full = TKXImage::FullChainLength(info.Width, info.Height);
  const int32_t wanted = FMipLevels <= 0 ? full : FMipLevels;
  int32_t levels = info.FileKind == TKXImageFileKind::DDS ? info.MipLevels : 1;
  if (levels < wanted && info.Format == TKXImageFormat::RGBA8) levels = full;
  FWidth = info.Width;
  FHeight = info.Height;
  FMipLevels = std::min(levels, wanted);
  FFormat = FormatOf(info.Format);
  FUsage = 0;
  FPool = KXPool::Managed;
  FImage = TKXImage();
  FPendingFile = whole ? std::move(head) : std::vector<uint8_t>();
  FDecodePending = true;
  FDirty = true;
}

void TKXTexture::DecodePending() {
  if (!FDecodePending) return;
  FDecodePending = false;
  std::vector<uint8_t> bytes = std::move(FPendingFile);
  FPendingFile = {};
  try {
    if (bytes.empty()) {
      TKXFileSystem* fileSystem = FileSystem();
      if (!fileSystem) throw EKXException("Kein Dateisystem");
      std::unique_ptr<TKXMemoryStream> file = fileSystem->LoadFile(GetName().Text());
      bytes.assign(file->Memory(), file->Memory() + file->Size());
    }
    TKXImage image = DecodeImage(bytes.data(), bytes.size());
    FitLevels(image, FMipLevels);
    // The file may have changed on disk since its header was read: the pixels must fit what the
    // texture already reported.
    if (image.Width != FWidth || image.Height != FHeight ||
        static_cast<int32_t>(image.Levels.size()) != FMipLevels ||
        FormatOf(image.Format) != FFormat)
      throw EKXException("Bilddaten passen nicht zum Kopf");
    FImage = std::move(image);
  } catch (const EKXException& error) {
    throw EKXException("Textur " + GetName().Text() + ": " + error.what());
  }
  FDirty = true;
}

TKXImage& TKXTexture::Image() {
  DecodePending();
  return FImage;
}

void TKXTexture::Recreate() {
  if (FWidth <= 0 || FHeight <= 0 || FWidth > KX_MAX_IMAGE_DIMENSION ||
      FHeight > KX_MAX_IMAGE_DIMENSION)
    throw EKXException("Textur " + GetName().Text() + ": ungültige Größe");
  FDecodePending = false;
  FPendingFile = {};
  FImage = TKXImage();
  FImage.Width = FWidth;
  FImage.Height = FHeight;
  FImage.Levels.push_back(
      std::vector<uint8_t>(TKXImage::LevelSize(TKXImageFormat::RGBA8, FWidth, FHeight), 0));
  FitLevels(FImage, FMipLevels);
  FMipLevels = static_cast<int32_t>(FImage.Levels.size());
  FFormat = KXFormat::A8R8G8B8;
  FDirty = true;
}

uint32_t TKXTexture::GetTexture() {
  if (!FDirty && FTexture != 0) return FTexture;
  if (FDecodePending) {
    try {
      DecodePending();
    } catch (const EKXException&) {
      // Damaged pixels draw as no texture, as an image without levels does.
      return FTexture;
    }
  }
  if (FImage.Levels.empty()) return FTexture;
  // Uploading binds the texture to the active unit; the unit's binding is put back afterwards,
  // because the state manager believes it still holds what it bound there.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  if (FTexture == 0) glGenTextures(1, &FTexture);
  glBindTexture(GL_TEXTURE_2D, FTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const bool s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  const TKXImage* image = &FImage;
  TKXImage converted;
  if (image->Format != TKXImageFormat::RGBA8 && !s3tc) {
    converted = ConvertToRGBA8(FImage);
    image = &converted;
  }
  const auto levels = static_cast<int32_t>(image->Levels.size());
  for (int32_t level = 0; level < levels; ++level) {
    const std::vector<uint8_t>& data = image->Levels[level];
    const int32_t w = image->LevelWidth(level);
    const int32_t h = image->LevelHeight(level);
    if (image->Format == TKXImageFormat::RGBA8) {
      glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    } else {
      const GLenum format = image->Format == TKXImageFormat::DXT1 ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                            : image->Format == TKXImageFormat::DXT3
                                ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
                                : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
      glCompressedTexImage2D(GL_TEXTURE_2D, level, format, w, h, 0,
                             static_cast<GLsizei>(data.size()), data.data());
    }
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  FDirty = false;
  return FTexture;
}
