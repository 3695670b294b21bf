// Image decoding and encoding for textures and screenshots: own DDS, BMP and TGA readers, libpng
// and libjpeg for the rest. Every read is checked against the buffer; bad data throws.
#include "KXImage.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "KXException.h"

#if !defined(JCS_EXTENSIONS) || !defined(JCS_ALPHA_EXTENSIONS)
#error "libjpeg-turbo with its RGBA colour-space extensions is required"
#endif

namespace {

// Ends the surrounding function by throwing, so functions with a return value may finish on this
// call without a return statement. The decoders also call it after a setjmp return: the exception
// then starts in their own frame, and their guards and vectors are destroyed normally.
[[noreturn]] void Fail(const std::string& message) {
  throw EKXException(message);
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + "×" + std::to_string(height);
}

// Refuses sizes of 0 and sizes beyond the cap, before anything is allocated for them.
void CheckDimensions(const char* what, int64_t width, int64_t height) {
  // The parameters are 64 bits wide so that unsigned 32-bit header fields arrive unchanged: a DDS
  // width of 0xFFFFFFFF comes in as 4294967295 and fails the cap below instead of turning into -1.
  // Callers narrow to int32_t only after this check.
  if (width <= 0 || height <= 0)
    Fail(std::string(what) + ": ungültige Bildgröße " + SizeText(width, height));
  if (width > KX_MAX_IMAGE_DIMENSION || height > KX_MAX_IMAGE_DIMENSION)
    Fail(std::string(what) + ": Bildgröße " + SizeText(width, height) +
         " übersteigt die Höchstgröße " + SizeText(KX_MAX_IMAGE_DIMENSION, KX_MAX_IMAGE_DIMENSION));
}

// Little-endian reads that throw instead of leaving the buffer.
class TByteReader {
 public:
  // Keeps the pointers and copies nothing, so the buffer and the name must outlive the reader. The
  // name becomes the prefix of the truncation message.
  TByteReader(const uint8_t* data, size_t size, const char* what)
      : Data(data), Size(size), What(what) {}

  bool Has(uint64_t offset, uint64_t count) const {
    // The test subtracts instead of adding because offset + count could wrap around for values
    // taken from a file. The first comparison must come first, or Size - offset would wrap itself.
    // With Size 100, offset 98 and count 4, the second part asks 4 <= 2 and refuses.
    return offset <= Size && count <= Size - offset;
  }
  void Need(uint64_t offset, uint64_t count) const {
    if (!Has(offset, count)) Fail(std::string(What) + ": Datei ist abgeschnitten");
  }
  // The returned pointer is checked for count bytes and no further. Code that walks along it must
  // ask for the whole range at once, as the row and level loops do.
  const uint8_t* At(uint64_t offset, uint64_t count) const {
    Need(offset, count);
    return Data + offset;
  }
  uint8_t U8(uint64_t offset) const { return *At(offset, 1); }
  uint16_t U16(uint64_t offset) const {
    const uint8_t* p = At(offset, 2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t U32(uint64_t offset) const {
    const uint8_t* p = At(offset, 4);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }

 private:
  const uint8_t* Data;
  size_t Size;
  const char* What;
};

// Does no bounds check: the caller must have made sure that the bytes are there. The count must be
// 1 to 4, since a larger one would shift a 32-bit value out of range. Three bytes 0x11, 0x22, 0x33
// give 0x332211.
uint32_t LoadLittleEndian(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
  return value;
}

// One channel given by a bit mask, scaled to 0..255; a channel without mask gives Missing.
struct TMaskChannel {
  // Mask selects the channel's bits in the pixel word, Shift is the position of its lowest bit,
  // and Max is the largest value the channel can hold once shifted down. For 0x07E0 these are
  // Shift 5 and Max 63.
  uint32_t Mask = 0;
  int Shift = 0;
  uint32_t Max = 0;
  uint8_t Missing = 0;

  TMaskChannel() = default;
  TMaskChannel(uint32_t mask, uint8_t missing) : Mask(mask), Missing(missing) {
    // An empty mask must leave here: it has 32 trailing zeros, and shifting a 32-bit value by 32
    // is undefined. Max then stays 0, which is why Get tests the mask before it divides.
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Max = mask >> Shift;
  }
  uint8_t Get(uint32_t pixel) const {
    if (Mask == 0) return Missing;
    // Held in 64 bits because a wide mask gives values that overflow 32 bits when multiplied by
    // 255. Adding Max / 2 rounds to the nearest step: 16 out of 31 becomes (4080 + 15) / 31 = 132.
    const uint64_t value = (pixel & Mask) >> Shift;
    return static_cast<uint8_t>(std::min<uint64_t>(255, (value * 255 + Max / 2) / Max));
  }
};

// Pixels stored as little-endian words of 1 to 4 bytes with channel masks, as DDS and BMP do.
struct TMaskFormat {
  int Bytes = 4;
  TMaskChannel R, G, B, A;
  bool Luminance = false;  // R's mask is the grey level for all three colours

  void Convert(const uint8_t* source, uint8_t* rgba) const {
    // Reads exactly Bytes bytes and writes 4. Neither pointer is checked here, so callers must
    // have verified the source range and sized the target.
    const uint32_t pixel = LoadLittleEndian(source, Bytes);
    const uint8_t r = R.Get(pixel);
    rgba[0] = r;
    rgba[1] = Luminance ? r : G.Get(pixel);
    rgba[2] = Luminance ? r : B.Get(pixel);
    rgba[3] = A.Get(pixel);
  }

  // Converts count pixels. Channels of whole bytes (the usual 32- and 24-bit layouts) are copied
  // without scaling, which gives the same values: a full byte scales to itself.
  void ConvertPixels(const uint8_t* source, uint8_t* rgba, size_t count) const {
    // Byte position of each channel within a pixel, or -1 for a channel without mask. The loop
    // below stops at the first channel that is not a whole byte and leaves later entries unset;
    // they are read only if bytewise stayed true, and then the loop has filled all four.
    int offsets[4];
    // For grey formats the green and blue slots point at R as well, so the copying loop below
    // writes the same byte three times without a special case.
    const TMaskChannel* channels[4] = {&R, Luminance ? &R : &G, Luminance ? &R : &B, &A};
    bool bytewise = true;
    for (int c = 0; c < 4 && bytewise; ++c) {
      const TMaskChannel& channel = *channels[c];
      offsets[c] = channel.Mask == 0 ? -1 : channel.Shift / 8;
      // A channel can be copied when its mask is eight adjacent bits starting on a byte boundary
      // inside the pixel. 0xFF00 has Shift 8 and Max 0xFF, so it is byte 1; 0x07E0 has Max 63 and
      // sends the whole image through Convert.
      bytewise = channel.Mask == 0 ||
                 (channel.Max == 0xFF && channel.Shift % 8 == 0 && channel.Shift / 8 < Bytes);
    }
    if (!bytewise) {
      for (size_t p = 0; p < count; ++p)
        Convert(source + p * static_cast<size_t>(Bytes), rgba + p * 4);
      return;
    }
    for (size_t p = 0; p < count; ++p, source += Bytes, rgba += 4)
      for (int c = 0; c < 4; ++c)
        rgba[c] = offsets[c] < 0 ? channels[c]->Missing : source[offsets[c]];
  }
};

// Sets what absent channels read as: 0 for colours and 255 for alpha. A format without alpha mask
// is therefore opaque, and one with nothing but alpha gives black pixels with that alpha. The bit
// count must be a multiple of 8, because pixels are addressed in whole bytes.
TMaskFormat MakeMaskFormat(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                           bool luminance = false) {
  TMaskFormat format;
  format.Bytes = bits / 8;
  format.R = TMaskChannel(r, 0);
  format.G = TMaskChannel(g, 0);
  format.B = TMaskChannel(b, 0);
  format.A = TMaskChannel(a, 255);
  format.Luminance = luminance;
  return format;
}

// Tells whether no mask has bits above the pixel size: 0xFF0000 does not fit 16 bits, as shifting
// it by 16 leaves 0xFF. With 32 bits any mask fits, and the shift must be skipped because shifting
// by the full width is undefined.
bool MasksFit(int bits, std::initializer_list<uint32_t> masks) {
  for (uint32_t mask : masks)
    if (bits < 32 && (mask >> bits) != 0) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// DDS

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  // The first character lands in the lowest byte, which matches what TByteReader::U32 returns for
  // the same four characters in file order. The casts through uint8_t keep a negative char from
  // spreading its sign into the higher bytes.
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_ALPHA = 0x2;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;
// The 4 signature bytes plus the 124-byte header that ParseDdsHeader insists on. Level 0 begins
// right here, both when reading and when writing.
constexpr size_t DDS_DATA_OFFSET = 128;

struct TDdsLayout {
  TKXImageInfo Info;
  std::optional<TMaskFormat> Uncompressed;  // set for formats converted to RGBA8
};

// Older writers put a Direct3D format number into the FourCC field instead of masks.
struct TD3DFormat {
  // Code is compared with the raw FourCC field, and Bits is the size of a pixel word. The masks
  // apply to that word after little-endian loading; with Luminance set, R alone carries the grey
  // level.
  uint32_t Code;
  int Bits;
  uint32_t R, G, B, A;
  bool Luminance;
};
// Each row is handed unchanged to MakeMaskFormat. For code 23 the word 0xF800 has red at 31 of 31
// and the other channels at 0, so it decodes to 255, 0, 0 with alpha 255, since the row has no
// alpha mask.
constexpr TD3DFormat D3D_FORMATS[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, false},               // R8G8B8
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, false},      // A8R8G8B8
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, false},               // X8R8G8B8
    {23, 16, 0xF800, 0x07E0, 0x1F, 0, false},                 // R5G6B5
    {24, 16, 0x7C00, 0x03E0, 0x1F, 0, false},                 // X1R5G5B5
    {25, 16, 0x7C00, 0x03E0, 0x1F, 0x8000, false},            // A1R5G5B5
    {26, 16, 0x0F00, 0x00F0, 0x0F, 0xF000, false},            // A4R4G4B4
    {28, 8, 0, 0, 0, 0xFF, false},                            // A8
    {30, 16, 0x0F00, 0x00F0, 0x0F, 0, false},                 // X4R4G4B4
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, false},  // A2B10G10R10
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false},      // A8B8G8R8
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, false},               // X8B8G8R8
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, false},  // A2R10G10B10
    {50, 8, 0xFF, 0, 0, 0, true},                             // L8
    {51, 16, 0xFF, 0, 0, 0xFF00, true},                       // A8L8
    {52, 8, 0x0F, 0, 0, 0xF0, true},                          // A4L4
    {81, 16, 0xFFFF, 0, 0, 0, true},                          // L16
};

// An unknown code gives an empty result instead of throwing, so that ParseDdsHeader can name the
// code in its own message.
std::optional<TMaskFormat> D3DFormatMasks(uint32_t code) {
  for (const auto& f : D3D_FORMATS)
    if (f.Code == code) return MakeMaskFormat(f.Bits, f.R, f.G, f.B, f.A, f.Luminance);
  return std::nullopt;
}

std::string FourCCText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

TDdsLayout ParseDdsHeader(const TByteReader& in) {
  constexpr const char* what = "DDS-Datei";
  // Asks for the whole header once, so the fixed-offset reads below cannot fail halfway. The
  // offsets count from the start of the file and include the 4 signature bytes, which DetectKind
  // has already compared.
  in.Need(0, DDS_DATA_OFFSET);
  if (in.U32(4) != 124) Fail("DDS-Datei: ungültige Kopfgröße " + std::to_string(in.U32(4)));
  const uint32_t flags = in.U32(8);
  const uint32_t height = in.U32(12);
  const uint32_t width = in.U32(16);
  const uint32_t depth = in.U32(24);
  const uint32_t mipCount = in.U32(28);
  const uint32_t pfFlags = in.U32(80);
  const uint32_t fourCC = in.U32(84);
  const uint32_t bitCount = in.U32(88);
  const uint32_t caps2 = in.U32(112);

  if (caps2 & DDSCAPS2_CUBEMAP) Fail("DDS-Datei: Würfeltexturen werden nicht unterstützt");
  // The depth field counts only when its flag is set, and a depth of 0 or 1 is accepted as a flat
  // image. The volume bit in caps2 refuses the file whatever the depth says.
  if ((caps2 & DDSCAPS2_VOLUME) || ((flags & DDSD_DEPTH) && depth > 1))
    Fail("DDS-Datei: Volumentexturen werden nicht unterstützt");
  CheckDimensions(what, width, height);

  TDdsLayout layout;
  layout.Info.FileKind = TKXImageFileKind::DDS;
  layout.Info.Width = static_cast<int32_t>(width);
  layout.Info.Height = static_cast<int32_t>(height);

  // A FourCC takes precedence over the masks if a file sets both kinds of flag. The named codes
  // are tested before the numeric table, and the two kinds that are refused by name get messages
  // of their own.
  if (pfFlags & DDPF_FOURCC) {
    if (fourCC == FourCC('D', 'X', 'T', '1')) {
      layout.Info.Format = TKXImageFormat::DXT1;
    } else if (fourCC == FourCC('D', 'X', 'T', '3')) {
      layout.Info.Format = TKXImageFormat::DXT3;
    } else if (fourCC == FourCC('D', 'X', 'T', '5')) {
      layout.Info.Format = TKXImageFormat::DXT5;
    } else if (fourCC == FourCC('D', 'X', '1', '0')) {
      Fail("DDS-Datei: die DX10-Erweiterung des Kopfes wird nicht unterstützt");
    } else if (fourCC == FourCC('D', 'X', 'T', '2') || fourCC == FourCC('D', 'X', 'T', '4')) {
      Fail("DDS-Datei: DXT2/DXT4 (vormultipliziertes Alpha) wird nicht unterstützt");
    } else if (auto masks = D3DFormatMasks(fourCC)) {
      // Info.Format is not assigned on this path and keeps its initial value, while DecodeDds
      // stores 4 bytes per pixel for it. That initial value therefore has to stay the one for
      // RGBA8.
      layout.Uncompressed = masks;
    } else {
      Fail("DDS-Datei: Format '" + FourCCText(fourCC) + "' wird nicht unterstützt");
    }
  } else if (pfFlags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) {
    // Only whole bytes are accepted because TMaskFormat steps through the source by bits / 8.
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
      Fail("DDS-Datei: " + std::to_string(bitCount) + " Bit je Pixel werden nicht unterstützt");
    const int bits = static_cast<int>(bitCount);
    const uint32_t r = in.U32(92), g = in.U32(96), b = in.U32(100);
    // Without one of the alpha flags the mask field is ignored, whatever it holds, and the pixels
    // come out opaque through the Missing value of 255.
    const uint32_t a = (pfFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? in.U32(104) : 0;
    TMaskFormat format;
    if (pfFlags & DDPF_RGB)
      format = MakeMaskFormat(bits, r, g, b, a);
    else if (pfFlags & DDPF_LUMINANCE)
      format = MakeMaskFormat(bits, r, 0, 0, a, true);
    else
      format = MakeMaskFormat(bits, 0, 0, 0, a);
    // A format without any usable mask would decode to a uniform image, so it is refused. MasksFit
    // looks at the four masks as far as they were read from the header, including green and blue
    // where a grey or alpha-only format makes no use of them.
    const bool anyMask = format.R.Mask || format.G.Mask || format.B.Mask || format.A.Mask;
    if (!anyMask || !MasksFit(bits, {r, g, b, a}))
      Fail("DDS-Datei: ungültige Farbmasken im Pixelformat");
    layout.Uncompressed = format;
  } else {
    Fail("DDS-Datei: unbekanntes Pixelformat");
  }

  int32_t levels = 1;
  // A missing flag or a count of 0 means a single level. Larger counts are cut to the full chain,
  // so 20 levels claimed for a 256×256 image become 9, and the loops and allocations in DecodeDds
  // stay bounded.
  if ((flags & DDSD_MIPMAPCOUNT) && mipCount > 0)
    levels = static_cast<int32_t>(std::min<uint32_t>(
        mipCount, TKXImage::FullChainLength(layout.Info.Width, layout.Info.Height)));
  layout.Info.MipLevels = levels;
  return layout;
}

TKXImage DecodeDds(const TByteReader& in) {
  const TDdsLayout layout = ParseDdsHeader(in);
  TKXImage image;
  // Format, Width and Height must be set before the loops, because LevelWidth, LevelHeight and
  // LevelSize compute from these members.
  image.Format = layout.Info.Format;
  image.Width = layout.Info.Width;
  image.Height = layout.Info.Height;
  const int bytesPerPixel = layout.Uncompressed ? layout.Uncompressed->Bytes : 0;

  // Check that every level is there before allocating any of them.
  uint64_t total = 0;
  // Adds up the size in the file, which differs from the size in memory for converted formats: a
  // 4×4 level with 16-bit pixels takes 32 bytes here but 64 as RGBA8. The 64-bit sum cannot wrap
  // with dimensions under the cap.
  for (int32_t i = 0; i < layout.Info.MipLevels; ++i) {
    const uint64_t w = static_cast<uint64_t>(image.LevelWidth(i));
    const uint64_t h = static_cast<uint64_t>(image.LevelHeight(i));
    total +=
        layout.Uncompressed ? w * h * static_cast<uint64_t>(bytesPerPixel) : image.LevelSize(i);
  }
  if (!in.Has(DDS_DATA_OFFSET, total))
    Fail("DDS-Datei: Datei ist abgeschnitten (" + std::to_string(layout.Info.MipLevels) +
         " Mip-Stufen angegeben)");

  // Levels follow each other from the largest down without padding, so one running offset is
  // enough. It must advance by the stored size, not by the converted one.
  uint64_t offset = DDS_DATA_OFFSET;
  image.Levels.resize(static_cast<size_t>(layout.Info.MipLevels));
  for (int32_t i = 0; i < layout.Info.MipLevels; ++i) {
    auto& level = image.Levels[static_cast<size_t>(i)];
    // DXT blocks are kept compressed, byte for byte. ConvertToRGBA8 is the place where they are
    // expanded.
    if (!layout.Uncompressed) {
      const size_t bytes = image.LevelSize(i);
      const uint8_t* source = in.At(offset, bytes);
      level.assign(source, source + bytes);
      offset += bytes;
      continue;
    }
    const size_t pixels =
        static_cast<size_t>(image.LevelWidth(i)) * static_cast<size_t>(image.LevelHeight(i));
    const uint8_t* source = in.At(offset, pixels * static_cast<size_t>(bytesPerPixel));
    level.resize(pixels * 4);
    layout.Uncompressed->ConvertPixels(source, level.data(), pixels);
    offset += pixels * static_cast<size_t>(bytesPerPixel);
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// BMP

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

struct TBmpLayout {
  TKXImageInfo Info;
  // Set when the header gives a negative height; otherwise the first stored row is the bottom of
  // the picture.
  bool TopDown = false;
  int BitCount = 0;
  uint64_t PixelOffset = 0;
  // Bytes from one stored row to the next, padding included.
  uint64_t Stride = 0;
  TMaskFormat Masks;  // 16 and 32 bit
  uint64_t PaletteOffset = 0;
  int PaletteEntrySize = 4;
  // Stays 0 for 16 bits and more, so DecodeBmp's palette loop then does nothing.
  uint32_t PaletteCount = 0;
};

TBmpLayout ParseBmpHeader(const TByteReader& in) {
  constexpr const char* what = "BMP-Datei";
  TBmpLayout layout;
  layout.Info.FileKind = TKXImageFileKind::BMP;
  // Taken from the file as it stands. DecodeBmp checks it together with the size of the pixel data
  // before it allocates the image.
  layout.PixelOffset = in.U32(10);
  const uint32_t headerSize = in.U32(14);
  int64_t width = 0, height = 0;
  uint32_t compression = BI_RGB;
  uint32_t colorsUsed = 0;
  if (headerSize == 12) {  // the old OS/2 header: 16-bit sizes, 3-byte palette entries
    width = in.U16(18);
    height = in.U16(20);
    layout.BitCount = in.U16(24);
    layout.PaletteEntrySize = 3;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
             headerSize == 124) {
    // The sizes are signed here: a negative width is refused by CheckDimensions, while a negative
    // height marks rows stored from the top down. Both are held in 64 bits, so that negating even
    // the lowest 32-bit height below does not overflow.
    width = static_cast<int32_t>(in.U32(18));
    height = static_cast<int32_t>(in.U32(22));
    layout.BitCount = in.U16(28);
    compression = in.U32(30);
    colorsUsed = in.U32(46);
  } else {
    Fail("BMP-Datei: unbekannte Kopfgröße " + std::to_string(headerSize));
  }
  if (height < 0) {
    layout.TopDown = true;
    height = -height;
  }
  CheckDimensions(what, width, height);
  layout.Info.Width = static_cast<int32_t>(width);
  layout.Info.Height = static_cast<int32_t>(height);

  const int bits = layout.BitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Fail("BMP-Datei: " + std::to_string(bits) + " Bit je Pixel werden nicht unterstützt");
  const bool maskCompression = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  // Refuses the run-length and embedded kinds. Bit masks are accepted only with 16 or 32 bits, the
  // depths that DecodeBmp converts through Masks.
  if (compression != BI_RGB && !(maskCompression && (bits == 16 || bits == 32)))
    Fail("BMP-Datei: Kompressionsart " + std::to_string(compression) + " wird nicht unterstützt");

  uint64_t afterHeader = 14 + static_cast<uint64_t>(headerSize);
  if (maskCompression) {
    // A 40-byte header is followed by the masks; the later headers contain them.
    const bool withAlpha = compression == BI_ALPHABITFIELDS || headerSize >= 56;
    if (headerSize == 40) afterHeader += withAlpha ? 16 : 12;
    // The masks begin at byte 54 in both layouts: 14 bytes of file header plus 40 bytes are
    // followed either by separate masks or by the mask fields of a longer header.
    const uint32_t r = in.U32(54), g = in.U32(58), b = in.U32(62);
    const uint32_t a = withAlpha ? in.U32(66) : 0;
    if (!MasksFit(bits, {r, g, b, a}) || (r | g | b) == 0) Fail("BMP-Datei: ungültige Farbmasken");
    layout.Masks = MakeMaskFormat(bits, r, g, b, a);
  } else if (bits == 16) {
    // Without masks, 16-bit pixels are 5-5-5 with the top bit unused, and 32-bit pixels are B, G,
    // R and an unused byte. The alpha mask of 0 makes both opaque.
    layout.Masks = MakeMaskFormat(16, 0x7C00, 0x03E0, 0x1F, 0);
  } else if (bits == 32) {
    layout.Masks = MakeMaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
  }
  if (bits <= 8) {
    const uint32_t maxColors = 1u << bits;
    // A count of 0 stands for the full palette. The upper limit matters because DecodeBmp copies
    // the entries into a table of 256: at 8 bits the limit is exactly 256, and at 4 bits it is 16.
    layout.PaletteCount = colorsUsed == 0 ? maxColors : std::min(colorsUsed, maxColors);
    layout.PaletteOffset = afterHeader;
    in.Need(layout.PaletteOffset,
            static_cast<uint64_t>(layout.PaletteCount) * layout.PaletteEntrySize);
  }
  // Rows are padded to multiples of 4 bytes. Five pixels of 24 bits are 120 bits, and (120 + 31) /
  // 32 * 4 gives 16 bytes for 15 bytes of pixels. The cast keeps the product in 64 bits.
  layout.Stride = (static_cast<uint64_t>(layout.Info.Width) * bits + 31) / 32 * 4;
  return layout;
}

TKXImage DecodeBmp(const TByteReader& in) {
  const TBmpLayout layout = ParseBmpHeader(in);
  const int32_t width = layout.Info.Width, height = layout.Info.Height;
  // Requires the full pixel area, including the padding of the last row, before memory is taken
  // for the image.
  in.Need(layout.PixelOffset, layout.Stride * static_cast<uint64_t>(height));

  uint8_t palette[256][4] = {};
  for (uint32_t i = 0; i < layout.PaletteCount; ++i) {
    // Entries are stored as blue, green, red. A fourth byte, where the entry size is 4, is stepped
    // over and not used as alpha.
    const uint8_t* entry =
        in.At(layout.PaletteOffset + static_cast<uint64_t>(i) * layout.PaletteEntrySize, 3);
    palette[i][0] = entry[2];
    palette[i][1] = entry[1];
    palette[i][2] = entry[0];
  }
  for (auto& entry : palette) entry[3] = 255;  // indices beyond the palette read as black

  TKXImage image;
  image.Width = width;
  image.Height = height;
  image.Levels.resize(1);
  auto& pixels = image.Levels[0];
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const int bits = layout.BitCount;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* source =
        in.At(layout.PixelOffset + static_cast<uint64_t>(row) * layout.Stride, layout.Stride);
    // The first stored row goes to the last picture row unless the file is top-down, because the
    // result has its top row first.
    const int32_t y = layout.TopDown ? row : height - 1 - row;
    uint8_t* target = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, target += 4) {
      if (bits <= 8) {
        // Indices are packed from the high bits of each byte downwards. With 4 bits and x = 3, bit
        // is 12, so the index is in byte 1 with shift 8 - 4 - 4 = 0, the low half. With 1 bit, x =
        // 0 takes bit 7.
        const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
        const int shift = 8 - bits - static_cast<int>(bit % 8);
        const unsigned index = (source[bit / 8] >> shift) & ((1u << bits) - 1);
        std::memcpy(target, palette[index], 4);
      } else if (bits == 24) {
        const uint8_t* p = source + static_cast<size_t>(x) * 3;
        target[0] = p[2];
        target[1] = p[1];
        target[2] = p[0];
        target[3] = 255;
      } else {
        layout.Masks.Convert(source + static_cast<size_t>(x) * static_cast<size_t>(bits / 8),
                             target);
      }
    }
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// TGA

struct TTgaLayout {
  TKXImageInfo Info;
  int ImageType = 0;
  int Depth = 0;
  // Alpha depth from the low four bits of the descriptor. TgaPixel asks only whether it is above
  // 0, and only for colour pixels.
  int AlphaBits = 0;
  bool RightToLeft = false;
  bool TopOrigin = false;
  uint64_t PixelOffset = 0;
};

// TGA has no signature; a header is taken as TGA only when every field is one that we read.
bool IsPlausibleTga(const uint8_t* data, size_t size) {
  if (size < 18) return false;
  const int colorMapType = data[1], imageType = data[2], mapEntryBits = data[7];
  const int depth = data[16], descriptor = data[17];
  if (colorMapType > 1) return false;
  if (colorMapType == 1 && mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 &&
      mapEntryBits != 32)
    return false;
  if ((descriptor & 0xC0) != 0) return false;  // interleaved storage is obsolete
  const bool trueColor = imageType == 2 || imageType == 10;
  const bool grey = imageType == 3 || imageType == 11;
  // Accepts uncompressed (2, 3) and run-length (10, 11) images. Colour-mapped types 1 and 9 fall
  // through to false and so end up as an unknown format. TgaPixel and DecodeTga rely on these
  // depths and have no checks of their own.
  if (trueColor) return depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (grey) return depth == 8 || depth == 16;
  return false;
}

TTgaLayout ParseTgaHeader(const TByteReader& in) {
  TTgaLayout layout;
  layout.Info.FileKind = TKXImageFileKind::TGA;
  const uint8_t idLength = in.U8(0);
  const uint8_t colorMapType = in.U8(1);
  layout.ImageType = in.U8(2);
  const uint16_t mapLength = in.U16(5);
  const uint8_t mapEntryBits = in.U8(7);
  const uint16_t width = in.U16(12), height = in.U16(14);
  layout.Depth = in.U8(16);
  const uint8_t descriptor = in.U8(17);
  layout.AlphaBits = descriptor & 0x0F;
  layout.RightToLeft = (descriptor & 0x10) != 0;
  layout.TopOrigin = (descriptor & 0x20) != 0;
  CheckDimensions("TGA-Datei", width, height);
  layout.Info.Width = width;
  layout.Info.Height = height;
  // A colour map in a true-colour file is allowed and skipped.
  layout.PixelOffset =
      18 + static_cast<uint64_t>(idLength) +
      (colorMapType == 1 ? static_cast<uint64_t>(mapLength) * ((mapEntryBits + 7) / 8) : 0);
  return layout;
}

void TgaPixel(const TTgaLayout& layout, const uint8_t* p, uint8_t* rgba) {
  const bool grey = layout.ImageType == 3 || layout.ImageType == 11;
  // Grey pixels of 16 bits are one byte of grey and one of alpha; here the alpha is used without
  // asking AlphaBits.
  if (grey) {
    rgba[0] = rgba[1] = rgba[2] = p[0];
    rgba[3] = layout.Depth == 16 ? p[1] : 255;
    return;
  }
  switch (layout.Depth) {
    case 15:
    case 16: {
      const unsigned v = p[0] | (p[1] << 8);
      // Widens 5 bits to 8 by repeating the top bits below, so the ends of the range are met
      // exactly: 0 stays 0, 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
      const auto expand = [](unsigned five) {
        return static_cast<uint8_t>((five << 3) | (five >> 2));
      };
      rgba[0] = expand((v >> 10) & 31);
      rgba[1] = expand((v >> 5) & 31);
      rgba[2] = expand(v & 31);
      // The top bit counts as alpha only when the descriptor declares alpha bits. Otherwise a file
      // that leaves the bit at 0 would turn out wholly transparent. The 32-bit case below follows
      // the same rule.
      rgba[3] = (layout.Depth == 16 && layout.AlphaBits > 0 && !(v & 0x8000)) ? 0 : 255;
      break;
    }
    default:
      rgba[0] = p[2];
      rgba[1] = p[1];
      rgba[2] = p[0];
      rgba[3] = (layout.Depth == 32 && layout.AlphaBits > 0) ? p[3] : 255;
      break;
  }
}

TKXImage DecodeTga(const TByteReader& in) {
  const TTgaLayout layout = ParseTgaHeader(in);
  const int32_t width = layout.Info.Width, height = layout.Info.Height;
  const uint64_t pixelCount = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Rounds up to whole bytes, so 15-bit pixels take 2.
  const uint64_t bytesPerPixel = static_cast<uint64_t>(layout.Depth + 7) / 8;
  const bool rle = layout.ImageType >= 9;
  // The smallest possible encoding (runs of 128 for RLE) must fit before the image is allocated.
  const uint64_t minimum =
      rle ? (pixelCount + 127) / 128 * (1 + bytesPerPixel) : pixelCount * bytesPerPixel;
  // For 1000 run-length pixels of 24 bits the minimum is 8 packets of 1 + 3 bytes, 32 bytes in
  // all. Passing this check does not prove that the packets are complete, so the loop below checks
  // each one again.
  in.Need(layout.PixelOffset, minimum);

  TKXImage image;
  image.Width = width;
  image.Height = height;
  image.Levels.resize(1);
  auto& pixels = image.Levels[0];
  pixels.resize(static_cast<size_t>(pixelCount) * 4);
  // Turns a position in the file's pixel order into picture coordinates, flipping either axis as
  // the descriptor asks. The index must be below pixelCount, as the target is not checked; width
  // is at least 1 after ParseTgaHeader, so the division is defined.
  const auto place = [&](uint64_t index, const uint8_t* source) {
    const int32_t fileX = static_cast<int32_t>(index % static_cast<uint64_t>(width));
    const int32_t fileY = static_cast<int32_t>(index / static_cast<uint64_t>(width));
    const int32_t x = layout.RightToLeft ? width - 1 - fileX : fileX;
    const int32_t y = layout.TopOrigin ? fileY : height - 1 - fileY;
    TgaPixel(
        layout, source,
        pixels.data() +
            (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4);
  };

  uint64_t offset = layout.PixelOffset;
  if (!rle) {
    const uint8_t* source = in.At(offset, pixelCount * bytesPerPixel);
    for (uint64_t i = 0; i < pixelCount; ++i) place(i, source + i * bytesPerPixel);
    return image;
  }
  // Packets may run across rows; a packet running past the last pixel is cut off there.
  uint64_t index = 0;
  while (index < pixelCount) {
    // The low seven bits hold the length less one, the top bit marks a run: 0x82 repeats one pixel
    // 3 times, 0x02 is followed by 3 separate pixels.
    const uint8_t header = in.U8(offset++);
    const uint64_t count = std::min<uint64_t>((header & 0x7F) + 1u, pixelCount - index);
    if (header & 0x80) {
      const uint8_t* source = in.At(offset, bytesPerPixel);
      for (uint64_t i = 0; i < count; ++i) place(index++, source);
      offset += bytesPerPixel;
    } else {
      // Asks only for the pixels that are still needed, so a last packet that claims more than the
      // image holds does not fail for the missing rest. The offset moves by the full packet, which
      // no longer matters then, because index has reached the end.
      const uint8_t* source = in.At(offset, count * bytesPerPixel);
      for (uint64_t i = 0; i < count; ++i) place(index++, source + i * bytesPerPixel);
      offset += ((header & 0x7F) + 1u) * bytesPerPixel;
    }
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// PNG. libpng reports errors by longjmp: the functions that call setjmp declare every C++ object
// before it and create none afterwards, so the jump never skips a destructor.

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A fixed array, because the handler leaves by a jump: a std::string built there would never be
// destroyed.
struct TPngError {
  char Message[256] = {};
};

void PngErrorHandler(png_structp png, png_const_charp message) {
  auto* error = static_cast<TPngError*>(png_get_error_ptr(png));
  std::snprintf(error->Message, sizeof error->Message, "%s", message ? message : "?");
  // libpng does not allow an error handler to return. The message lies in an object owned by the
  // caller of setjmp and is still there after the jump; snprintf cuts it to 255 characters if need
  // be.
  png_longjmp(png, 1);
}

void PngWarningHandler(png_structp, png_const_charp) {}

struct TPngSource {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Position = 0;
};

// Called by libpng whenever it wants bytes. Position never exceeds Size, since it moves only after
// the check, so the subtraction cannot wrap. Running short ends in png_error and thus in the jump,
// not in a C++ exception passing through libpng.
void PngReadData(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
  if (count > source->Size - source->Position) png_error(png, "Datei ist abgeschnitten");
  std::memcpy(out, source->Data + source->Position, count);
  source->Position += count;
}

struct TPngReadGuard {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  // Also covers a half-finished setup: Png may exist while creating Info failed. In DecodePng the
  // guard is declared last and so destroyed first, while the error and source objects that libpng
  // points to still exist.
  ~TPngReadGuard() {
    if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
  }
};

TKXImageInfo ParsePngHeader(const TByteReader& in) {
  // The first chunk must be IHDR with 13 bytes: width and height big-endian.
  const uint8_t* ihdr = in.At(8, 24);
  // Compares the chunk length 13 and the chunk name in one go. The hex escape ends before the
  // letter I, which is not a hex digit. Width and height then lie at bytes 8 and 12 of this range.
  if (std::memcmp(ihdr, "\0\0\0\x0dIHDR", 8) != 0) Fail("PNG-Datei: IHDR fehlt");
  const auto bigEndian = [](const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  };
  TKXImageInfo info;
  info.FileKind = TKXImageFileKind::PNG;
  const uint32_t width = bigEndian(ihdr + 8), height = bigEndian(ihdr + 12);
  CheckDimensions("PNG-Datei", width, height);
  info.Width = static_cast<int32_t>(width);
  info.Height = static_cast<int32_t>(height);
  return info;
}

TKXImage DecodePng(const uint8_t* data, size_t size) {
  TPngError error;
  TPngSource source{data, size, 0};
  TKXImage image;
  image.Levels.resize(1);
  std::vector<uint8_t>& pixels = image.Levels[0];
  TPngReadGuard guard;
  guard.Png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngErrorHandler, PngWarningHandler);
  if (!guard.Png) throw std::bad_alloc();
  guard.Info = png_create_info_struct(guard.Png);
  if (!guard.Info) throw std::bad_alloc();
  // setjmp returns 0 on the direct call and a second time, with another value, when
  // PngErrorHandler jumps. Throwing from here unwinds this function in the ordinary way, which
  // frees the libpng structures and the pixels read so far.
  if (setjmp(png_jmpbuf(guard.Png))) Fail(std::string("PNG-Datei fehlerhaft: ") + error.Message);

  png_structp png = guard.Png;
  png_infop info = guard.Info;
  png_set_read_fn(png, &source, PngReadData);
  png_set_user_limits(png, KX_MAX_IMAGE_DIMENSION, KX_MAX_IMAGE_DIMENSION);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colorType = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // These settings bring each PNG colour type to 8-bit RGBA. The conditions use the type and depth
  // as stored in the file, since the settings take effect only when rows are read. For example,
  // 4-bit grey is widened to 8 bits, then spread over three colours, then given alpha.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  // An opaque fourth byte is added only when the file has neither an alpha channel nor a
  // transparency chunk; those already supply one.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency)
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Must precede png_read_update_info, which fixes the row layout from the settings made so far.
  // The result is 1 for plain files and greater for interlaced ones.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // png_read_row writes as many bytes as libpng computes, while the buffer is sized with width *
  // 4. If the two differed, rows would run over their place in the buffer.
  if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unerwartetes Pixelformat");

  if (passes == 1) {
    // Growing row by row keeps a truncated file that claims a huge size from costing memory.
    for (png_uint_32 y = 0; y < height; ++y) {
      pixels.resize(pixels.size() + rowBytes);
      png_read_row(png, pixels.data() + static_cast<size_t>(y) * rowBytes, nullptr);
    }
  } else {
    // Interlaced files fill in the same rows again and again, each pass adding pixels between
    // those already there. The whole image must therefore exist, with its contents kept, from the
    // first pass to the last.
    pixels.resize(rowBytes * height);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, pixels.data() + static_cast<size_t>(y) * rowBytes, nullptr);
  }
  // Reads on to the end of the file, so damage or truncation after the pixel data is reported as
  // an error too.
  png_read_end(png, nullptr);
  image.Width = static_cast<int32_t>(width);
  image.Height = static_cast<int32_t>(height);
  return image;
}

void PngWriteData(png_structp png, png_bytep data, size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  // A C++ exception must not travel through libpng, so it is caught here and turned into a
  // png_error. The call waits until the catch block has been left, because jumping out of the
  // block would skip the clean-up of the caught exception.
  bool stored = true;
  try {
    out->insert(out->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  if (!stored) png_error(png, "Speicher erschöpft");
}

void PngFlushData(png_structp) {}

struct TPngWriteGuard {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngWriteGuard() {
    if (Png) png_destroy_write_struct(&Png, Info ? &Info : nullptr);
  }
};

// ---------------------------------------------------------------------------------------------
// JPEG. libjpeg's fatal errors longjmp back like libpng's; warnings are ignored (libjpeg recovers
// from them), but running out of data is an error rather than the library's padded ending.

struct TJpegErrorManager {
  // Must stay the first member: libjpeg knows only the address of Base, and JpegErrorExit casts it
  // back to the whole manager to reach Jump and Message.
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->Message);
  // The fatal error handler must not return to libjpeg. The text is formatted before the jump,
  // while the error code and its parameters are at hand.
  std::longjmp(manager->Jump, 1);
}

void JpegEmitMessage(j_common_ptr, int) {}
// Replaces the library's default, which prints to stderr.
void JpegOutputMessage(j_common_ptr) {}

void JpegSetUpErrors(TJpegErrorManager& manager) {
  // Fills in the complete table of callbacks, so the replacements below have to come after it.
  jpeg_std_error(&manager.Base);
  manager.Base.error_exit = JpegErrorExit;
  manager.Base.emit_message = JpegEmitMessage;
  manager.Base.output_message = JpegOutputMessage;
  manager.Message[0] = '\0';
}

void JpegInitSource(j_decompress_ptr) {}

[[noreturn]] void JpegInputEnded(j_decompress_ptr cinfo) {
  // Goes through error_exit like the library's own errors, so the end of the data produces the
  // same kind of exception text.
  cinfo->err->msg_code = JERR_INPUT_EOF;
  (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  std::abort();  // error_exit does not return
}

// libjpeg calls this when its buffer is used up. The buffer is the entire file from the start, so
// there is nothing to refill and the data has ended early. The call does not return, hence no
// return value.
boolean JpegFillInput(j_decompress_ptr cinfo) {
  JpegInputEnded(cinfo);
}

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  // Skipping exactly to the end is allowed and leaves 0 bytes; a skip beyond it means that a
  // segment claims more than the file has. Without this check the subtraction below would wrap.
  if (static_cast<unsigned long>(count) > source->bytes_in_buffer) JpegInputEnded(cinfo);
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

struct TJpegDecompressGuard {
  // Zeroed, so that the destructor also works when setup failed before the library allocated
  // anything: jpeg_destroy_decompress does nothing without a memory manager.
  jpeg_decompress_struct Info{};
  ~TJpegDecompressGuard() { jpeg_destroy_decompress(&Info); }
};

struct TJpegCompressGuard {
  jpeg_compress_struct Info{};
  // Allocated by jpeg_mem_dest with malloc, hence std::free and not delete. Freeing the initial
  // null pointer does nothing.
  unsigned char* Buffer = nullptr;
  unsigned long BufferSize = 0;
  ~TJpegCompressGuard() {
    jpeg_destroy_compress(&Info);
    std::free(Buffer);
  }
};

// Reads the header and, when image is given, decodes the pixels into it.
TKXImageInfo ReadJpeg(const uint8_t* data, size_t size, TKXImage* image) {
  TJpegErrorManager errors;
  jpeg_source_mgr source{};
  TKXImageInfo info;
  TJpegDecompressGuard guard;
  // The error table must be in place before jpeg_create_decompress, which can already fail and
  // report through it. The setjmp below likewise comes first, so that there is somewhere to jump
  // to.
  guard.Info.err = &errors.Base;
  JpegSetUpErrors(errors);
  if (setjmp(errors.Jump)) Fail(std::string("JPEG-Datei fehlerhaft: ") + errors.Message);

  jpeg_create_decompress(&guard.Info);
  source.next_input_byte = data;
  source.bytes_in_buffer = size;
  source.init_source = JpegInitSource;
  source.fill_input_buffer = JpegFillInput;
  source.skip_input_data = JpegSkipInput;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = JpegTermSource;
  // Set after jpeg_create_decompress, because that call clears the structure apart from the error
  // pointer.
  guard.Info.src = &source;
  jpeg_read_header(&guard.Info, TRUE);
  CheckDimensions("JPEG-Datei", guard.Info.image_width, guard.Info.image_height);
  info.FileKind = TKXImageFileKind::JPEG;
  info.Width = static_cast<int32_t>(guard.Info.image_width);
  info.Height = static_cast<int32_t>(guard.Info.image_height);
  if (!image) return info;

  // CMYK files (Adobe writes them with inverted values) are converted by hand.
  const bool cmyk =
      guard.Info.jpeg_color_space == JCS_CMYK || guard.Info.jpeg_color_space == JCS_YCCK;
  // Has to be chosen between reading the header and starting the decompression. libjpeg turns YCCK
  // into CMYK but neither of them into RGB. Both choices deliver 4 bytes per pixel, so the row
  // buffer is the same, and JCS_EXT_RGBA fills alpha with 255.
  guard.Info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&guard.Info);
  if (guard.Info.output_components != 4) Fail("JPEG-Datei: unerwartetes Pixelformat");
  image->Width = info.Width;
  image->Height = info.Height;
  image->Levels.resize(1);
  std::vector<uint8_t>& pixels = image->Levels[0];
  const size_t rowBytes = static_cast<size_t>(info.Width) * 4;
  while (guard.Info.output_scanline < guard.Info.output_height) {
    // Memory grows with the rows actually decoded, so a short file that claims a huge size fails
    // early. The row pointer is taken after the resize, which may move the buffer.
    pixels.resize(pixels.size() + rowBytes);
    JSAMPROW row = pixels.data() + pixels.size() - rowBytes;
    if (jpeg_read_scanlines(&guard.Info, &row, 1) != 1) Fail("JPEG-Datei: Zeile fehlt");
    if (!cmyk) continue;
    const bool inverted = guard.Info.saw_Adobe_marker;
    for (size_t x = 0; x < rowBytes; x += 4) {
      unsigned c = row[x], m = row[x + 1], y = row[x + 2], k = row[x + 3];
      // Brings both conventions to 255 meaning no ink. Each colour is then its own value dimmed by
      // black: c = 255 and k = 128 give (32640 + 127) / 255 = 128 for red. The conversion is done
      // in place, as both layouts have 4 bytes per pixel.
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      row[x] = static_cast<uint8_t>((c * k + 127) / 255);
      row[x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
      row[x + 2] = static_cast<uint8_t>((y * k + 127) / 255);
      row[x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&guard.Info);
  return info;
}

// ---------------------------------------------------------------------------------------------
// DXT blocks

void Rgb565(uint16_t value, uint8_t* rgb) {
  // Widens 5 and 6 bits to 8 by repeating the top bits, so full values reach 255: 0xF800 gives
  // 255, 0, 0, and a green of 32 gives 128 | 2 = 130. Alpha is left to the caller.
  const unsigned r = (value >> 11) & 31, g = (value >> 5) & 63, b = value & 31;
  rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
  rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
  rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

// Writes the 16 pixels of one colour block as RGBA; with threeColor the fourth colour is
// transparent black (DXT1 when the first colour is not greater than the second).
void DecodeColorBlock(const uint8_t* block, bool allowThreeColor, uint8_t out[16][4]) {
  const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  uint8_t palette[4][4];
  Rgb565(c0, palette[0]);
  Rgb565(c1, palette[1]);
  palette[0][3] = palette[1][3] = 255;
  // The order of the two stored colours chooses the mode, compared as raw 16-bit words and not by
  // brightness. DXT3 and DXT5 pass false and use four colours whatever the order.
  const bool fourColor = !allowThreeColor || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    const unsigned a = palette[0][ch], b = palette[1][ch];
    if (fourColor) {
      // The two colours between lie at one and two thirds, rounded: from 255 to 0 they are 511 / 3
      // = 170 and 256 / 3 = 85.
      palette[2][ch] = static_cast<uint8_t>((2 * a + b + 1) / 3);
      palette[3][ch] = static_cast<uint8_t>((a + 2 * b + 1) / 3);
    } else {
      palette[2][ch] = static_cast<uint8_t>((a + b + 1) / 2);
      palette[3][ch] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = fourColor ? 255 : 0;
  const uint32_t indices = LoadLittleEndian(block + 4, 4);
  // Two bits per pixel, row by row starting from the lowest bits. Alpha is written as well, so for
  // DXT3 and DXT5 the real alpha must be filled in after this call.
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], palette[(indices >> (2 * i)) & 3], 4);
}

void DecodeDxt5Alpha(const uint8_t* block, uint8_t out[16][4]) {
  const unsigned a0 = block[0], a1 = block[1];
  unsigned alpha[8] = {a0, a1};
  // The order of the end values selects six steps between them, or four steps plus fixed 0 and
  // 255. From 255 to 0 the first step is (6 * 255 + 3) / 7 = 219 and the last (255 + 3) / 7 = 36.
  // Equal values take the second form.
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (unsigned i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  // The 16 indices of 3 bits fill 6 bytes and cross byte borders: pixel 5 uses bits 15 to 17, from
  // two bytes. Gathering them in one 64-bit word avoids handling that.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][3] = static_cast<uint8_t>(alpha[(bits >> (3 * i)) & 7]);
}

std::vector<uint8_t> DecompressLevel(TKXImageFormat format, const std::vector<uint8_t>& blocks,
                                     int32_t width, int32_t height) {
  const size_t blockBytes = format == TKXImageFormat::DXT1 ? 8 : 16;
  // Started blocks count whole, so a level 5 pixels wide has 2 blocks per row. blocks must hold
  // LevelSize bytes for these dimensions: the walk below does not check, and ConvertToRGBA8 has
  // compared the size before.
  const int32_t blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const uint8_t* block = blocks.data();
  for (int32_t by = 0; by < blocksHigh; ++by) {
    for (int32_t bx = 0; bx < blocksWide; ++bx, block += blockBytes) {
      uint8_t texels[16][4];
      if (format == TKXImageFormat::DXT1) {
        DecodeColorBlock(block, true, texels);
      } else {
        // The colour part is the second half of a 16-byte block, the alpha part the first. Colours
        // are decoded first because that step sets alpha to 255, which the alpha step then
        // replaces.
        DecodeColorBlock(block + 8, false, texels);
        // DXT3 stores 4 bits of alpha per pixel, low half of each byte first. Multiplying by 17
        // maps 0..15 onto 0..255 exactly, as 15 * 17 = 255.
        if (format == TKXImageFormat::DXT3) {
          for (int i = 0; i < 16; ++i)
            texels[i][3] = static_cast<uint8_t>(((block[i / 2] >> (4 * (i % 2))) & 15) * 17);
        } else {
          DecodeDxt5Alpha(block, texels);
        }
      }
      for (int i = 0; i < 16; ++i) {
        const int32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks at the right and lower edge reach beyond the image when its size is not a
        // multiple of 4; their surplus pixels are dropped here.
        if (x < width && y < height)
          std::memcpy(pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) +
                                       static_cast<size_t>(x)) *
                                          4,
                      texels[i], 4);
      }
    }
  }
  return pixels;
}

// ---------------------------------------------------------------------------------------------

std::optional<TKXImageFileKind> DetectKind(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0) return TKXImageFileKind::DDS;
  if (size >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0) return TKXImageFileKind::PNG;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return TKXImageFileKind::JPEG;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return TKXImageFileKind::BMP;
  // Comes last because it only judges header values for plausibility, whereas the tests above
  // compare fixed signatures.
  if (IsPlausibleTga(data, size)) return TKXImageFileKind::TGA;
  return std::nullopt;
}

TKXImageFileKind RequireKind(const uint8_t* data, size_t size) {
  // Keeps the null pointer away from DetectKind and the decoders, which read from data without
  // testing it.
  if (!data || size == 0) Fail("Bilddatei ist leer");
  const auto kind = DetectKind(data, size);
  if (!kind) Fail("Bilddatei: unbekanntes Bildformat (weder DDS, PNG, JPEG, BMP noch TGA)");
  return *kind;
}

// Shared entry check of the encoders. The size comparison is what allows them to walk level 0 by
// width and height without further checks. The result refers into the image, which must stay alive
// and unchanged while it is used.
const std::vector<uint8_t>& EncodableLevel(const TKXImage& image, const char* what) {
  if (image.Format != TKXImageFormat::RGBA8)
    Fail(std::string(what) + " kann nur aus RGBA8-Bildern geschrieben werden");
  CheckDimensions(what, image.Width, image.Height);
  if (image.Levels.empty() || image.Levels[0].size() != image.LevelSize(0))
    Fail(std::string(what) + ": Bilddaten passen nicht zur Bildgröße");
  return image.Levels[0];
}

}  // namespace

int32_t TKXImage::LevelWidth(int32_t level) const {
  // Halves with rounding down but never below 1, so a width of 5 gives 5, 2, 1, 1 and so on. The
  // clamp keeps the shift between 0 and 31, as larger or negative shifts are undefined.
  return std::max(1, Width >> std::clamp(level, 0, 31));
}

int32_t TKXImage::LevelHeight(int32_t level) const {
  return std::max(1, Height >> std::clamp(level, 0, 31));
}

size_t TKXImage::LevelSize(int32_t level) const {
  return LevelSize(Format, LevelWidth(level), LevelHeight(level));
}

size_t TKXImage::LevelSize(TKXImageFormat format, int32_t width, int32_t height) {
  // Negative sizes count as 0 and give 0 bytes, instead of becoming huge when converted to size_t.
  const size_t w = static_cast<size_t>(std::max(0, width));
  const size_t h = static_cast<size_t>(std::max(0, height));
  switch (format) {
    case TKXImageFormat::RGBA8:
      return w * h * 4;
    case TKXImageFormat::DXT1:
      // Eight bytes for each started block of 4×4 pixels: 5×5 pixels need 2 * 2 blocks, 32 bytes.
      // The other two formats use 16 bytes per block.
      return ((w + 3) / 4) * ((h + 3) / 4) * 8;
    case TKXImageFormat::DXT3:
    case TKXImageFormat::DXT5:
      return ((w + 3) / 4) * ((h + 3) / 4) * 16;
  }
  return 0;
}

int32_t TKXImage::FullChainLength(int32_t width, int32_t height) {
  // The larger side decides, and its bit width is the number of levels down to 1×1. For 300 that
  // is 9: 300, 150, 75, 37, 18, 9, 4, 2, 1. The 1 in the list gives at least one level for sizes
  // of 0 or less.
  const uint32_t largest = static_cast<uint32_t>(std::max({width, height, 1}));
  return static_cast<int32_t>(std::bit_width(largest));
}

TKXImageInfo ReadImageInfo(const uint8_t* data, size_t size) {
  const TKXImageFileKind kind = RequireKind(data, size);
  switch (kind) {
    case TKXImageFileKind::DDS:
      // Only the header is parsed, so a file whose pixel data is cut short can still give its size
      // here and fail later in DecodeImage.
      return ParseDdsHeader(TByteReader(data, size, "DDS-Datei")).Info;
    case TKXImageFileKind::PNG:
      return ParsePngHeader(TByteReader(data, size, "PNG-Datei"));
    case TKXImageFileKind::JPEG:
      return ReadJpeg(data, size, nullptr);
    case TKXImageFileKind::BMP:
      return ParseBmpHeader(TByteReader(data, size, "BMP-Datei")).Info;
    case TKXImageFileKind::TGA:
      return ParseTgaHeader(TByteReader(data, size, "TGA-Datei")).Info;
  }
  Fail("Bilddatei: unbekanntes Bildformat");
}

TKXImage DecodeImage(const uint8_t* data, size_t size) {
  const TKXImageFileKind kind = RequireKind(data, size);
  switch (kind) {
    case TKXImageFileKind::DDS:
      return DecodeDds(TByteReader(data, size, "DDS-Datei"));
    case TKXImageFileKind::PNG:
      ParsePngHeader(TByteReader(data, size, "PNG-Datei"));  // our size limits and messages
      return DecodePng(data, size);
    case TKXImageFileKind::JPEG: {
      TKXImage image;
      ReadJpeg(data, size, &image);
      return image;
    }
    case TKXImageFileKind::BMP:
      return DecodeBmp(TByteReader(data, size, "BMP-Datei"));
    case TKXImageFileKind::TGA:
      return DecodeTga(TByteReader(data, size, "TGA-Datei"));
  }
  Fail("Bilddatei: unbekanntes Bildformat");
}

void GenerateMipChain(TKXImage& image) {
  if (image.Format != TKXImageFormat::RGBA8)
    Fail("Mip-Stufen können nur für RGBA8-Bilder erzeugt werden");
  CheckDimensions("Mip-Stufen", image.Width, image.Height);
  if (image.Levels.empty() || image.Levels[0].size() != image.LevelSize(0))
    Fail("Mip-Stufen: Bilddaten passen nicht zur Bildgröße");
  const int32_t count = TKXImage::FullChainLength(image.Width, image.Height);
  // Existing smaller levels are thrown away and built anew from level 0.
  image.Levels.resize(1);

  // Each target pixel averages the source area it covers. Along one axis, target i covers
  // [i·src, (i+1)·src) and source j covers [j·dst, (j+1)·dst) in units of 1/(src·dst); the
  // overlaps are the integer weights. Halving means at most three source pixels per axis.
  struct TTaps {
    int32_t Index[3];
    uint32_t Weight[3];
    int Count;
  };
  const auto makeTaps = [](int32_t src, int32_t dst) {
    std::vector<TTaps> taps(static_cast<size_t>(dst));
    for (int32_t i = 0; i < dst; ++i) {
      TTaps& tap = taps[static_cast<size_t>(i)];
      tap.Count = 0;
      // For src 5 and dst 2, target 0 covers [0, 5) and takes sources 0, 1, 2 with weights 2, 2,
      // 1; target 1 covers [5, 10) and takes sources 2, 3, 4 with weights 1, 2, 2. The weights of
      // a target always add up to src.
      const int64_t begin = static_cast<int64_t>(i) * src, end = begin + src;
      // begin / dst is the first source pixel that touches the target's range. The bound of 3
      // matches the size of the arrays in TTaps.
      for (int32_t j = static_cast<int32_t>(begin / dst); j < src && tap.Count < 3; ++j) {
        const int64_t overlap = std::min<int64_t>(end, (j + 1) * int64_t{dst}) -
                                std::max<int64_t>(begin, j * int64_t{dst});
        if (overlap <= 0) break;
        tap.Index[tap.Count] = j;
        tap.Weight[tap.Count++] = static_cast<uint32_t>(overlap);
      }
    }
    return taps;
  };

  for (int32_t level = 1; level < count; ++level) {
    const int32_t sw = image.LevelWidth(level - 1), sh = image.LevelHeight(level - 1);
    const int32_t dw = image.LevelWidth(level), dh = image.LevelHeight(level);
    const auto xTaps = makeTaps(sw, dw), yTaps = makeTaps(sh, dh);
    // Sum of all weights for one target pixel, since the weights along each axis add up to sw and
    // sh. Dividing by it gives the average.
    const uint64_t total = static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh);
    // Each level is made from the one before it. The reference must not be used after the
    // push_back at the end of the loop, which may move the vectors; the next round fetches it
    // afresh.
    const std::vector<uint8_t>& source = image.Levels.back();
    std::vector<uint8_t> target(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4);
    for (int32_t y = 0; y < dh; ++y) {
      const TTaps& ty = yTaps[static_cast<size_t>(y)];
      for (int32_t x = 0; x < dw; ++x) {
        const TTaps& tx = xTaps[static_cast<size_t>(x)];
        uint64_t sum[4] = {};
        for (int a = 0; a < ty.Count; ++a) {
          const uint8_t* row =
              source.data() + static_cast<size_t>(ty.Index[a]) * static_cast<size_t>(sw) * 4;
          for (int b = 0; b < tx.Count; ++b) {
            const uint64_t weight = static_cast<uint64_t>(ty.Weight[a]) * tx.Weight[b];
            const uint8_t* p = row + static_cast<size_t>(tx.Index[b]) * 4;
            // The four channels are averaged independently; colours are not weighted by alpha.
            for (int c = 0; c < 4; ++c) sum[c] += weight * p[c];
          }
        }
        uint8_t* out =
            target.data() +
            (static_cast<size_t>(y) * static_cast<size_t>(dw) + static_cast<size_t>(x)) * 4;
        for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((sum[c] + total / 2) / total);
      }
    }
    image.Levels.push_back(std::move(target));
  }
}

TKXImage ConvertToRGBA8(const TKXImage& image) {
  if (image.Format == TKXImageFormat::RGBA8) return image;
  CheckDimensions("DXT-Bild", image.Width, image.Height);
  TKXImage result;
  result.Width = image.Width;
  result.Height = image.Height;
  for (int32_t i = 0; i < static_cast<int32_t>(image.Levels.size()); ++i) {
    const auto& blocks = image.Levels[static_cast<size_t>(i)];
    // DecompressLevel walks the blocks without bounds checks, so the size must match exactly
    // before it is called. Levels are converted in order, and an image without levels gives a
    // result without levels.
    if (blocks.size() != image.LevelSize(i))
      Fail("DXT-Bild: Mip-Stufe " + std::to_string(i) + " hat die falsche Größe");
    result.Levels.push_back(
        DecompressLevel(image.Format, blocks, image.LevelWidth(i), image.LevelHeight(i)));
  }
  return result;
}

std::vector<uint8_t> EncodePNG(const TKXImage& image) {
  const std::vector<uint8_t>& pixels = EncodableLevel(image, "PNG-Datei");
  std::vector<uint8_t> out;
  TPngError error;
  TPngWriteGuard guard;
  guard.Png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngErrorHandler, PngWarningHandler);
  if (!guard.Png) throw std::bad_alloc();
  guard.Info = png_create_info_struct(guard.Png);
  if (!guard.Info) throw std::bad_alloc();
  // Errors from the calls below arrive here, including a failed allocation reported by
  // PngWriteData. The throw discards the partly written output.
  if (setjmp(png_jmpbuf(guard.Png)))
    Fail(std::string("PNG-Datei konnte nicht geschrieben werden: ") + error.Message);

  png_set_write_fn(guard.Png, &out, PngWriteData, PngFlushData);
  png_set_IHDR(guard.Png, guard.Info, static_cast<png_uint_32>(image.Width),
               static_cast<png_uint_32>(image.Height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(guard.Png, guard.Info);
  const size_t rowBytes = static_cast<size_t>(image.Width) * 4;
  for (int32_t y = 0; y < image.Height; ++y)
    png_write_row(guard.Png, pixels.data() + static_cast<size_t>(y) * rowBytes);
  png_write_end(guard.Png, nullptr);
  return out;
}

std::vector<uint8_t> EncodeJPEG(const TKXImage& image, int quality) {
  const std::vector<uint8_t>& pixels = EncodableLevel(image, "JPEG-Datei");
  TJpegErrorManager errors;
  TJpegCompressGuard guard;
  guard.Info.err = &errors.Base;
  JpegSetUpErrors(errors);
  if (setjmp(errors.Jump))
    Fail(std::string("JPEG-Datei konnte nicht geschrieben werden: ") + errors.Message);

  jpeg_create_compress(&guard.Info);
  // libjpeg keeps the addresses of both fields. They hold the final buffer and length only after
  // jpeg_finish_compress, so the result is copied out after that call, and the guard then frees
  // the buffer.
  jpeg_mem_dest(&guard.Info, &guard.Buffer, &guard.BufferSize);
  guard.Info.image_width = static_cast<JDIMENSION>(image.Width);
  guard.Info.image_height = static_cast<JDIMENSION>(image.Height);
  guard.Info.input_components = 4;
  // Has to be set before jpeg_set_defaults, which derives the stored colour space from it. Alpha
  // is skipped on input, so transparency is lost in the file.
  guard.Info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&guard.Info);
  // Qualities outside the range are pulled to the nearest end: 0 becomes 1 and 200 becomes 100.
  jpeg_set_quality(&guard.Info, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&guard.Info, TRUE);
  const size_t rowBytes = static_cast<size_t>(image.Width) * 4;
  while (guard.Info.next_scanline < guard.Info.image_height) {
    // libjpeg takes non-const rows but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + guard.Info.next_scanline * rowBytes);
    jpeg_write_scanlines(&guard.Info, &row, 1);
  }
  jpeg_finish_compress(&guard.Info);
  return std::vector<uint8_t>(guard.Buffer, guard.Buffer + guard.BufferSize);
}

std::vector<uint8_t> EncodeBMP(const TKXImage& image) {
  const std::vector<uint8_t>& pixels = EncodableLevel(image, "BMP-Datei");
  const size_t width = static_cast<size_t>(image.Width), height = static_cast<size_t>(image.Height);
  // Rows of 3 bytes per pixel are padded to a multiple of 4: a width of 5 gives 18 / 4 * 4 = 16
  // bytes.
  const size_t stride = (width * 3 + 3) / 4 * 4;
  const size_t fileSize = 54 + stride * height;
  // The zeros serve as row padding and as the value of the header fields that are not written
  // below, among them the compression kind, where 0 is BI_RGB.
  std::vector<uint8_t> out(fileSize, 0);
  const auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(fileSize));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));  // positive: bottom row first
  put16(26, 1);
  put16(28, 24);
  put32(34, static_cast<uint32_t>(stride * height));
  put32(38, 2835);  // 72 dpi in pixels per metre
  put32(42, 2835);
  for (size_t y = 0; y < height; ++y) {
    // Source rows are taken from the bottom up to match the positive height in the header. Each
    // pixel is stored as blue, green, red, and alpha is dropped.
    const uint8_t* source = pixels.data() + (height - 1 - y) * width * 4;
    uint8_t* target = out.data() + 54 + y * stride;
    for (size_t x = 0; x < width; ++x) {
      target[x * 3] = source[x * 4 + 2];
      target[x * 3 + 1] = source[x * 4 + 1];
      target[x * 3 + 2] = source[x * 4];
    }
  }
  return out;
}

std::vector<uint8_t> EncodeDDS(const TKXImage& image) {
  // Called for its checks alone; the loop below repeats the size test for the remaining levels,
  // which all go into the file.
  EncodableLevel(image, "DDS-Datei");
  const int32_t levels = static_cast<int32_t>(image.Levels.size());
  if (levels > TKXImage::FullChainLength(image.Width, image.Height))
    Fail("DDS-Datei: " + std::to_string(levels) + " Mip-Stufen sind mehr, als ein Bild von " +
         SizeText(image.Width, image.Height) + " hat");
  size_t total = DDS_DATA_OFFSET;
  for (int32_t i = 0; i < levels; ++i) {
    if (image.Levels[static_cast<size_t>(i)].size() != image.LevelSize(i))
      Fail("DDS-Datei: Mip-Stufe " + std::to_string(i) + " hat die falsche Größe");
    total += image.LevelSize(i);
  }

  std::vector<uint8_t> out(total, 0);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const bool chain = levels > 1;
  std::memcpy(out.data(), "DDS ", 4);
  put32(4, 124);
  put32(8, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT |
               (chain ? DDSD_MIPMAPCOUNT : 0));
  put32(12, static_cast<uint32_t>(image.Height));
  put32(16, static_cast<uint32_t>(image.Width));
  put32(20, static_cast<uint32_t>(image.Width) * 4);  // pitch of level 0
  // A single level is written with count 0 and without the mip flag, which ParseDdsHeader reads
  // back as one level.
  put32(28, chain ? static_cast<uint32_t>(levels) : 0);
  put32(76, 32);  // pixel format size
  put32(80, DDPF_RGB | DDPF_ALPHAPIXELS);
  put32(88, 32);
  // These masks are whole bytes, so ConvertPixels reads the file back by plain copying and the
  // pixel values return unchanged.
  put32(92, 0x00FF0000);
  put32(96, 0x0000FF00);
  put32(100, 0x000000FF);
  put32(104, 0xFF000000);
  put32(108, DDSCAPS_TEXTURE | (chain ? DDSCAPS_COMPLEX | DDSCAPS_MIPMAP : 0));

  // Little-endian words with red in bits 16..23 put the bytes in the order B, G, R, A.
  uint8_t* target = out.data() + DDS_DATA_OFFSET;
  for (const std::vector<uint8_t>& level : image.Levels) {
    for (size_t p = 0; p < level.size(); p += 4, target += 4) {
      target[0] = level[p + 2];
      target[1] = level[p + 1];
      target[2] = level[p];
      target[3] = level[p + 3];
    }
  }
  return out;
}
