// CPU images for textures and screenshots: decodes DDS, PNG, JPEG, BMP and TGA from memory and
// encodes DDS, PNG, JPEG and BMP. The GPU upload is the renderer's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixel layout of a TKXImage. RGBA8 is four bytes per pixel in the order R, G, B, A, rows top
// first. The DXT formats keep the file's 4×4 blocks (8 bytes per block for DXT1, 16 for DXT3 and
// DXT5) so that the renderer can hand them to the GPU as S3TC unchanged.
enum class TKXImageFormat { RGBA8, DXT1, DXT3, DXT5 };

// The kind of image file, told by its signature (TGA has none and is told by a plausible header).
enum class TKXImageFileKind { DDS, PNG, JPEG, BMP, TGA };

// Larger images are refused before anything is allocated for them.
constexpr int32_t KX_MAX_IMAGE_DIMENSION = 16384;

struct TKXImageInfo {
  TKXImageFileKind FileKind = TKXImageFileKind::PNG;
  TKXImageFormat Format = TKXImageFormat::RGBA8;  // what DecodeImage returns for this file
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t MipLevels = 1;  // levels stored in the file: the DDS header's count, 1 for the others
};

struct TKXImage {
  TKXImageFormat Format = TKXImageFormat::RGBA8;
  int32_t Width = 0;
  int32_t Height = 0;
  // Level 0 is the full-size image; each further level halves width and height (floor, at least
  // 1). For DXT formats a level holds its blocks, rows of blocks top first.
  std::vector<std::vector<uint8_t>> Levels;

  int32_t LevelWidth(int32_t level) const;
  int32_t LevelHeight(int32_t level) const;
  // Bytes that level holds in this image's format.
  size_t LevelSize(int32_t level) const;
  // Levels of a complete chain down to 1×1: 16×16 has 5, 5×3 has 3.
  static int32_t FullChainLength(int32_t width, int32_t height);
  // Bytes of one level of the given size and format.
  static size_t LevelSize(TKXImageFormat format, int32_t width, int32_t height);
};

// Reads only the header: the kind of file, its size and the stored mip count. Throws EKXException
// for data that is no supported image or whose header is damaged.
TKXImageInfo ReadImageInfo(const uint8_t* data, size_t size);

// Decodes the whole file, every stored mip level of a DDS file included. Uncompressed DDS
// variants, PNG, JPEG, BMP and TGA become RGBA8; DXT1/3/5 keep their blocks. Throws EKXException
// for unknown, damaged or truncated data and never reads outside [data, data + size).
TKXImage DecodeImage(const uint8_t* data, size_t size);

// Replaces every level after the first of an RGBA8 image by a box-filtered chain down to 1×1.
// Odd sizes are filtered by area, so no source row or column is dropped.
void GenerateMipChain(TKXImage& image);

// An RGBA8 copy of the image with every level; DXT blocks are decompressed. For graphics drivers
// without S3TC and for tools that need the pixels.
TKXImage ConvertToRGBA8(const TKXImage& image);

// Encoders for screenshots, all from level 0 of an RGBA8 image. PNG keeps the alpha channel, BMP
// is 24-bit bottom-up without alpha, JPEG drops alpha; quality is clamped to 1..100.
std::vector<uint8_t> EncodePNG(const TKXImage& image);
std::vector<uint8_t> EncodeJPEG(const TKXImage& image, int quality = 90);
std::vector<uint8_t> EncodeBMP(const TKXImage& image);

// Texture files for the content tools: an uncompressed 32-bit DDS (A8R8G8B8, stored as B, G, R,
// A) with every level the RGBA8 image holds. Throws EKXException for other formats, a level of
// the wrong size or more levels than a full chain has.
std::vector<uint8_t> EncodeDDS(const TKXImage& image);
