// Image files for textures and screenshots: decoding every supported layout, encoding, mip chains
// and refusing damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KXException.h"
#include "KXImage.h"

namespace {

using TRgba = std::array<int, 4>;
using TBytes = std::vector<uint8_t>;

// Channels are ints in the order R, G, B, A, so a difference between two of them can go negative
// and a test can hand over values that have not been narrowed to a byte yet.
const TRgba RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255},
    WHITE{255, 255, 255, 255}, BLACK{0, 0, 0, 255};

// Builds a one-level image by calling colour once per pixel, row by row from the top, four bytes
// per pixel and no row padding. The cast keeps the low 8 bits of each channel, so a callback that
// returns 256 stores 0. Callers add further levels with GenerateMipChain.
TKXImage MakeRgba(int32_t width, int32_t height, const std::function<TRgba(int, int)>& colour) {
  TKXImage image;
  image.Width = width;
  image.Height = height;
  image.Levels.emplace_back();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c : colour(x, y)) image.Levels[0].push_back(static_cast<uint8_t>(c));
  return image;
}

// Reads four bytes at (y * width of the level + x) * 4; in a level 5 pixels wide, pixel (2,1)
// starts at byte 28. at() throws for a missing level or an offset past the data, but an x beyond
// the row that still lies inside the data silently reads the next row.
TRgba PixelAt(const TKXImage& image, int x, int y, int level = 0) {
  const auto& data = image.Levels.at(static_cast<size_t>(level));
  const size_t at = (static_cast<size_t>(y) * image.LevelWidth(level) + x) * 4;
  return {data.at(at), data.at(at + 1), data.at(at + 2), data.at(at + 3)};
}

struct TExpectedPixel {
  int X, Y;
  TRgba Colour;
};

// Compares channel by channel without stopping, so one run lists all wrong channels. The format is
// not looked at: a DXT level has to go through ConvertToRGBA8 first, or its block bytes would be
// taken for pixels.
void ExpectPixels(const TKXImage& image, const std::vector<TExpectedPixel>& pixels,
                  int tolerance = 0, int level = 0) {
  for (const auto& p : pixels) {
    const TRgba got = PixelAt(image, p.X, p.Y, level);
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[c], p.Colour[c], tolerance)
          << "pixel (" << p.X << "," << p.Y << ") level " << level << " channel " << c;
  }
}

// Little-endian byte writer for hand-made files.
struct TWriter {
  TBytes Data;
  // Keeps only the low 8 bits, which lets the wider writers pass shifted values without masking
  // them. Returning the writer allows a header to be written as one chain in file order.
  TWriter& U8(uint32_t v) {
    Data.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // Low byte first: U16(0x1234) appends 34 12. Bits above 16 drop out in the second U8.
  TWriter& U16(uint32_t v) { return U8(v & 0xFF).U8(v >> 8); }
  TWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  // PNG is big-endian, so its lengths, sizes and CRCs go through here, and so does the checksum
  // that ends the zlib stream.
  TWriter& U32BE(uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
  TWriter& Raw(const TBytes& bytes) {
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    return *this;
  }
};

// CRC-32 in the reflected form that PNG uses, computed bit by bit: the register starts with all
// bits set and is inverted at the end. Both steps belong to the PNG definition; without them a
// decoder that verifies chunks would reject the files built here.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is a mask: all ones when the bit shifted out is 1, otherwise 0. The polynomial
    // is therefore applied just for set bits, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// The length field counts the data alone, while the CRC covers type and data, so both are joined
// in one buffer before the checksum is taken. type must have at least four characters; exactly
// four are used.
void PngChunk(TWriter& out, const char* type, const TBytes& data) {
  out.U32BE(static_cast<uint32_t>(data.size()));
  TBytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.Raw(typed).U32BE(Crc32(typed.data(), typed.size()));
}

// Produces the 13 bytes of an IHDR chunk. The two fixed zeros are the compression and filter
// methods, for which PNG defines no other value in use here. Nothing is checked, so tests can ask
// for a width of 0 or the undefined colour type 5.
TBytes PngIhdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
               uint8_t interlace) {
  TWriter ihdr;
  ihdr.U32BE(width).U32BE(height).U8(depth).U8(colourType).U8(0).U8(0).U8(interlace);
  return ihdr.Data;
}

// A PNG whose image data is one stored (uncompressed) deflate block, so the scanlines written
// here are exactly what the decoder has to unfilter.
TBytes MakePng(const TBytes& ihdr, const TBytes& scanlines,
               const std::vector<std::pair<const char*, TBytes>>& chunks = {}) {
  TWriter out;
  out.Raw({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  PngChunk(out, "IHDR", ihdr);
  // Extra chunks land between IHDR and IDAT in the order given. PNG wants PLTE before tRNS and
  // both before the image data, so a caller lists the palette first.
  for (const auto& [type, data] : chunks) PngChunk(out, type, data);
  TWriter zlib;
  const auto length = static_cast<uint32_t>(scanlines.size());
  // 78 01 is the zlib header; the next 01 marks the last block and the stored type. A stored block
  // gives its length and then the complement as 16-bit values, so 3 scanline bytes yield 03 00 FC
  // FF. The scanlines must stay below 65536 bytes, since a longer length would be cut to 16 bits.
  zlib.U8(0x78).U8(0x01).U8(0x01).U16(length).U16(~length & 0xFFFF).Raw(scanlines);
  uint32_t a = 1, b = 0;
  // Adler-32 over the uncompressed bytes. The comma operator makes b add the a just updated, which
  // is the order the checksum needs; the result carries b in the high half.
  for (uint8_t byte : scanlines) a = (a + byte) % 65521, b = (b + a) % 65521;
  zlib.U32BE((b << 16) | a);
  PngChunk(out, "IDAT", zlib.Data);
  PngChunk(out, "IEND", {});
  return out.Data;
}

// BMP with a 40-byte info header; extra (masks, palette) follows the header.
TBytes MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
               const TBytes& extra, const TBytes& pixels, uint32_t coloursUsed = 0) {
  TWriter out;
  // 54 is the 14-byte file header plus the 40-byte info header. Masks or palette push the pixels
  // back by their own size, so an 8-bit file with a 12-byte palette has its pixels at 66.
  const auto offset = static_cast<uint32_t>(54 + extra.size());
  out.U8('B').U8('M').U32(offset + static_cast<uint32_t>(pixels.size())).U32(0).U32(offset);
  // A negative height keeps its two's complement bits through the cast. That is how BMP marks
  // top-down rows: -2 is written as FE FF FF FF.
  out.U32(40).U32(static_cast<uint32_t>(width)).U32(static_cast<uint32_t>(height)).U16(1);
  out.U16(bits).U32(compression).U32(static_cast<uint32_t>(pixels.size()));
  // 2835 pixels per metre is about 72 dpi. coloursUsed 0 stands for the full palette of the bit
  // depth, so an 8-bit file then promises 256 entries of 4 bytes, whatever extra holds.
  out.U32(2835).U32(2835).U32(coloursUsed).U32(0);
  return out.Raw(extra).Raw(pixels).Data;
}

// type is 1 for colour-mapped, 2 for true colour and 3 for grey; adding 8 gives the run-length
// forms 9, 10 and 11. In the descriptor the low four bits count the alpha bits, 0x10 means right
// to left and 0x20 top to bottom, so 0 puts the origin at the bottom left.
TBytes MakeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor,
               const TBytes& pixels, const TBytes& id = {}, const TBytes& colourMap = {},
               uint16_t mapEntries = 0) {
  TWriter out;
  out.U8(static_cast<uint32_t>(id.size())).U8(colourMap.empty() ? 0 : 1).U8(type);
  // A colour map is declared with 24-bit entries, so mapEntries has to be a third of its byte
  // count: 6 bytes go with 2 entries. The decoder needs both numbers to find where the pixels
  // begin.
  out.U16(0).U16(mapEntries).U8(colourMap.empty() ? 0 : 24);
  out.U16(0).U16(0).U16(width).U16(height).U8(depth).U8(descriptor);
  return out.Raw(id).Raw(colourMap).Raw(pixels).Data;
}

// The DDPF values go into the flags of the pixel format, DDSD_MIPMAPCOUNT into the flags of the
// header itself. DDPF_LUMINANCE and DDSD_MIPMAPCOUNT share the value 0x20000 but never meet in one
// field.
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
                   DDPF_LUMINANCE = 0x20000, DDSD_MIPMAPCOUNT = 0x20000;

// The first character ends up in the lowest byte, so writing the result little-endian puts the
// text in the file in reading order: "DXT1" becomes 0x31545844. The string needs at least four
// characters.
uint32_t FourCC(const char* code) {
  return static_cast<uint32_t>(code[0]) | (static_cast<uint32_t>(code[1]) << 8) |
         (static_cast<uint32_t>(code[2]) << 16) | (static_cast<uint32_t>(code[3]) << 24);
}

// The defaults describe a 4×4 image whose format is given by a FourCC, which is a single block for
// DXT. FourCC and Data start out empty, so a test sets these and whatever else its case is about.
struct TDdsFields {
  uint32_t Width = 4, Height = 4;
  uint32_t MipCount = 0;  // sets the MIPMAPCOUNT flag when not 0
  uint32_t PfFlags = DDPF_FOURCC;
  uint32_t FourCC = 0;
  uint32_t BitCount = 0;
  uint32_t R = 0, G = 0, B = 0, A = 0;
  uint32_t Caps2 = 0;
  // Level data, largest level first, appended after the header as it is. Its size is not compared
  // with the other fields, so truncated files are easy to make.
  TBytes Data;
};

// Writes the magic and a 124-byte header, 128 bytes together, then the data. Height comes before
// width in this format. The header flags sit at byte 8 and the caps at byte 108, positions other
// tests rely on when they patch or inspect a file.
TBytes MakeDds(const TDdsFields& s) {
  TWriter out;
  out.U8('D').U8('D').U8('S').U8(' ');
  out.U32(124).U32(0x1 | 0x2 | 0x4 | 0x1000 | (s.MipCount ? DDSD_MIPMAPCOUNT : 0));
  out.U32(s.Height).U32(s.Width).U32(0).U32(0).U32(s.MipCount);
  for (int i = 0; i < 11; ++i) out.U32(0);
  out.U32(32).U32(s.PfFlags).U32(s.FourCC).U32(s.BitCount).U32(s.R).U32(s.G).U32(s.B).U32(s.A);
  out.U32(0x1000).U32(s.Caps2).U32(0).U32(0).U32(0);
  return out.Raw(s.Data).Data;
}

// A DXT1 block of one colour (all indices 0).
TBytes SolidDxt1(uint16_t colour565) {
  // The second endpoint is 0 and all indices select the first one. Index 0 means the first
  // endpoint in both DXT1 modes, so the block has the wanted colour however the two endpoints
  // compare.
  return {static_cast<uint8_t>(colour565), static_cast<uint8_t>(colour565 >> 8), 0, 0, 0, 0, 0, 0};
}

TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// 16×16 DXT1 with its 5 stored levels. Level 0 has red, green, blue and white corner blocks on
// grey; each smaller level is one colour so that the levels can be told apart.
TBytes Dxt1Levels16() {
  // Blocks are stored row by row, four by four for 16×16 pixels, which makes 128 bytes for level
  // 0.
  TBytes level0;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      uint16_t colour = 0x8410;  // grey
      // In 5-6-5, red fills the top five bits (0xF800), green the middle six (0x07E0) and blue the
      // low five (0x001F). Each corner gets its own colour so that a mirrored or flipped picture
      // cannot pass.
      if (bx == 0 && by == 0) colour = 0xF800;
      if (bx == 3 && by == 0) colour = 0x07E0;
      if (bx == 0 && by == 3) colour = 0x001F;
      if (bx == 3 && by == 3) colour = 0xFFFF;
      const TBytes block = SolidDxt1(colour);
      level0.insert(level0.end(), block.begin(), block.end());
    }
  TBytes all = level0;
  const uint16_t smaller[4] = {0x0001, 0x0002, 0x0003, 0x0004};
  // Level 1 is 8×8 and takes 2×2 blocks. The 4×4, 2×2 and 1×1 levels need one whole block each,
  // because a block is never stored in part. The chain thus has 128 + 32 + 8 + 8 + 8 = 184 bytes.
  const int blocks[4] = {4, 1, 1, 1};
  for (int level = 0; level < 4; ++level)
    for (int i = 0; i < blocks[level]; ++i) {
      const TBytes block = SolidDxt1(smaller[level]);
      all.insert(all.end(), block.begin(), block.end());
    }
  return all;
}

// mipCount changes the header alone; the data holds all five levels regardless. With 0 the mip
// flag is left out too, as MakeDds derives it from the count.
TBytes Dxt1File16(uint32_t mipCount = 5) {
  TDdsFields fields;
  fields.Width = fields.Height = 16;
  fields.MipCount = mipCount;
  fields.FourCC = FourCC("DXT1");
  fields.Data = Dxt1Levels16();
  return MakeDds(fields);
}

// 4×2 A8R8G8B8 with a 2×1 second level; pixels stored as B, G, R, A bytes.
TBytes Argb4x2File() {
  TDdsFields fields;
  fields.Width = 4;
  fields.Height = 2;
  fields.MipCount = 2;
  fields.PfFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
  fields.BitCount = 32;
  // With alpha in the top byte and blue in the lowest, the little-endian 32-bit value lies in the
  // file as B, G, R, A.
  fields.R = 0xFF0000, fields.G = 0xFF00, fields.B = 0xFF, fields.A = 0xFF000000;
  // The 9s fill pixels that the tests do not look at. Level 0 takes 4 × 2 × 4 = 32 bytes and level
  // 1 follows directly with 8.
  fields.Data = {0,   0,  255, 255, 9,  9,  9,  9, 9, 9, 9, 9, 0,   255, 0,   128,  // top row
                 255, 0,  0,   64,  9,  9,  9,  9, 9, 9, 9, 9, 255, 255, 255, 0,    // bottom row
                 10,  20, 30,  40,  50, 60, 70, 80};                                // level 1
  return MakeDds(fields);
}

TKXImage Decode(const TBytes& file) {
  return DecodeImage(file.data(), file.size());
}

// Four solid quadrants, so that a lossy round trip keeps recognisable colours.
TRgba Quadrants(int x, int y, int width, int height) {
  // Integer halves: for 5×3 the right part begins at column 2 and the bottom part at row 1, so the
  // quadrants are unequal for odd sizes.
  const bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? WHITE : BLUE) : (right ? GREEN : RED);
}

}  // namespace

TEST(KXImageCodec, OwnEncodersRoundTrip) {
  // A pattern where every pixel differs and alpha varies, so a swapped channel, a flipped row
  // order or a lost padding byte shows.
  const auto pattern = [](int x, int y) {
    // Alpha needs no modulo: at the last pixel of 16×16 it is 255 - 150 - 15 = 90, still a valid
    // byte.
    return TRgba{x * 50 % 256, y * 80 % 256, (x * 7 + y * 31) % 256, 255 - x * 10 - y};
  };
  // The widths cover different BMP padding: 1 pixel is 3 bytes padded to 4, 5 pixels are 15 padded
  // to 16, 3 pixels are 9 padded to 12, and 16 pixels are 48 with no padding.
  for (auto [width, height] : {std::pair{1, 1}, {5, 3}, {3, 5}, {16, 16}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const TKXImage source = MakeRgba(width, height, pattern);

    const TKXImage png = Decode(EncodePNG(source));
    EXPECT_EQ(png.Format, TKXImageFormat::RGBA8);
    ASSERT_EQ(png.Width, width);
    ASSERT_EQ(png.Height, height);
    ASSERT_EQ(png.Levels.size(), 1u);
    // PNG is lossless and keeps alpha, so the whole level can be compared byte for byte.
    EXPECT_EQ(png.Levels[0], source.Levels[0]);

    const TKXImage bmp = Decode(EncodeBMP(source));
    ASSERT_EQ(bmp.Width, width);
    ASSERT_EQ(bmp.Height, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The encoder writes 24 bits per pixel, so alpha is lost and must come back as 255; the
        // colours must still be exact.
        TRgba opaque = pattern(x, y);
        opaque[3] = 255;
        EXPECT_EQ(PixelAt(bmp, x, y), opaque) << x << "," << y;
      }
  }
}

TEST(KXImageCodec, BmpEncoderWrites24BitRowsBottomUpWithPadding) {
  // Quadrants gives the bottom row as two blue and three white pixels and the top row as two red
  // and three green, so the stored bytes tell both row order and channel order.
  const TKXImage source = MakeRgba(5, 3, [](int x, int y) { return Quadrants(x, y, 5, 3); });
  const TBytes file = EncodeBMP(source);
  // 5 pixels × 3 bytes = 15, padded to 16 per row.
  ASSERT_EQ(file.size(), 54u + 3 * 16);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[28], 24);  // bits per pixel
  // The first stored row is the bottom one; pixels are B, G, R.
  EXPECT_EQ(TBytes(file.begin() + 54, file.begin() + 57), (TBytes{255, 0, 0}));  // blue
  // Byte 12 of the first stored row is its fifth pixel, the white one at the right edge.
  EXPECT_EQ(TBytes(file.begin() + 54 + 12, file.begin() + 54 + 15), (TBytes{255, 255, 255}));
  EXPECT_EQ(file[54 + 15], 0);  // padding
  // Two rows of 16 bytes lie before this one, so offset 32 is the third stored row, the top of the
  // picture.
  EXPECT_EQ(TBytes(file.begin() + 54 + 32, file.begin() + 54 + 35), (TBytes{0, 0, 255}));  // red
}

TEST(KXImageCodec, JpegKeepsColoursWithinTolerance) {
  for (int quality : {90, 60}) {
    SCOPED_TRACE(quality);
    const TKXImage source = MakeRgba(16, 16, [](int x, int y) { return Quadrants(x, y, 16, 16); });
    const TBytes file = EncodeJPEG(source, quality);
    const TKXImage jpeg = Decode(file);
    ASSERT_EQ(jpeg.Width, 16);
    ASSERT_EQ(jpeg.Height, 16);
    // The colours change at column and row 8. Sampling at 2 and 13 stays clear of these edges,
    // where JPEG compression blurs most, so a tolerance of 12 is enough.
    ExpectPixels(jpeg, {{2, 2, RED}, {13, 2, GREEN}, {2, 13, BLUE}, {13, 13, WHITE}}, 12);
    // Starts at byte 3 and steps by 4 to visit the alpha bytes. JPEG stores no alpha, so all must
    // be opaque; ASSERT stops at the first wrong one instead of reporting up to 256.
    for (size_t i = 3; i < jpeg.Levels[0].size(); i += 4) ASSERT_EQ(jpeg.Levels[0][i], 255);
  }
  // Sizes that are no multiple of the 8×8 blocks keep their size.
  const TKXImage odd = Decode(EncodeJPEG(MakeRgba(13, 7, [](int, int) { return GREEN; })));
  EXPECT_EQ(odd.Width, 13);
  EXPECT_EQ(odd.Height, 7);
  // (12,6) is the last pixel and lies in blocks that the picture only partly fills, so it shows
  // whether the cropping is right.
  ExpectPixels(odd, {{0, 0, GREEN}, {12, 6, GREEN}}, 12);
}

TEST(KXImageCodec, EncodersRefuseWhatIsNoRgbaImage) {
  TKXImage dxt;
  dxt.Format = TKXImageFormat::DXT1;
  dxt.Width = dxt.Height = 4;
  // 8 bytes are a complete 4×4 DXT1 block. The image is sound in itself, which leaves its format
  // as the reason to refuse it.
  dxt.Levels = {TBytes(8)};
  TKXImage shortData = MakeRgba(2, 2, [](int, int) { return RED; });
  // Leaves 15 of the 16 bytes, so an encoder that trusted width and height would read one byte
  // past the end.
  shortData.Levels[0].pop_back();
  const TKXImage empty;
  for (const TKXImage* image : std::initializer_list<const TKXImage*>{&dxt, &shortData, &empty}) {
    EXPECT_THROW(EncodePNG(*image), EKXException);
    EXPECT_THROW(EncodeJPEG(*image), EKXException);
    EXPECT_THROW(EncodeBMP(*image), EKXException);
    EXPECT_THROW(EncodeDDS(*image), EKXException);
  }
  // DDS stores every level, so each must have its size and the chain must end at 1×1.
  TKXImage badLevel = MakeRgba(4, 4, [](int, int) { return RED; });
  // 4×4 gets the levels 4×4, 2×2 and 1×1. Level 1 then grows from 16 to 17 bytes while the others
  // stay correct.
  GenerateMipChain(badLevel);
  badLevel.Levels[1].push_back(0);
  EXPECT_THROW(EncodeDDS(badLevel), EKXException);
  TKXImage tooManyLevels = MakeRgba(4, 4, [](int, int) { return RED; });
  GenerateMipChain(tooManyLevels);
  // Four bytes would be right for one more 1×1 level, so only the number of levels is wrong here.
  tooManyLevels.Levels.push_back(TBytes(4));
  EXPECT_THROW(EncodeDDS(tooManyLevels), EKXException);
}

TEST(KXImagePng, EveryColourTypeBecomesRgba8) {
  // All images are 2×1, so the scanline data is one row and its filter byte, except for the
  // interlaced one, where two passes have a row each. The small size lets the expected colours be
  // worked out by hand.
  struct {
    const char* Name;
    // The first scanline byte is the filter. With filter 1 (Sub) a byte is added to the one a
    // pixel earlier: after 1, 2, 3, 4 the bytes 4, 4, 4, 4 give 5, 6, 7, 8. Packed samples start
    // at the high bits, so 0b10010000 with 2 bits per pixel reads as palette entries 2 and 1.
    TBytes File;
    // A tRNS chunk makes one grey value transparent, here 0x0020 written as two bytes, or lists
    // alpha per palette entry. Entries beyond that list are opaque: with alpha {255, 0}, entry 1
    // becomes transparent green and entry 2 stays solid blue.
    TRgba First, Second;  // the two pixels of a 2×1 image
  } cases[] = {
      {"grey 8",
       MakePng(PngIhdr(2, 1, 8, 0, 0), {0, 0x20, 0xF0}),
       {32, 32, 32, 255},
       {240, 240, 240, 255}},
      {"grey 1 bit", MakePng(PngIhdr(2, 1, 1, 0, 0), {0, 0x80}), WHITE, BLACK},
      {"grey 16, low byte dropped",
       MakePng(PngIhdr(2, 1, 16, 0, 0), {0, 0x12, 0xFF, 0xAB, 0x00}),
       {0x12, 0x12, 0x12, 255},
       {0xAB, 0xAB, 0xAB, 255}},
      {"grey with tRNS",
       MakePng(PngIhdr(2, 1, 8, 0, 0), {0, 0x20, 0xF0}, {{"tRNS", {0, 0x20}}}),
       {32, 32, 32, 0},
       {240, 240, 240, 255}},
      {"grey + alpha",
       MakePng(PngIhdr(2, 1, 8, 4, 0), {0, 0x40, 0x80, 0xC0, 0x00}),
       {64, 64, 64, 128},
       {192, 192, 192, 0}},
      {"RGB 8", MakePng(PngIhdr(2, 1, 8, 2, 0), {0, 255, 0, 0, 0, 0, 255}), RED, BLUE},
      {"RGB 16",
       MakePng(PngIhdr(2, 1, 16, 2, 0), {0, 0, 9, 0xFF, 9, 0, 9, 0x80, 1, 0x40, 2, 0, 0}),
       GREEN,
       {0x80, 0x40, 0, 255}},
      {"RGBA 8",
       MakePng(PngIhdr(2, 1, 8, 6, 0), {0, 1, 2, 3, 4, 5, 6, 7, 8}),
       {1, 2, 3, 4},
       {5, 6, 7, 8}},
      {"RGBA 8, Sub filter",
       MakePng(PngIhdr(2, 1, 8, 6, 0), {1, 1, 2, 3, 4, 4, 4, 4, 4}),
       {1, 2, 3, 4},
       {5, 6, 7, 8}},
      {"palette with tRNS",
       MakePng(PngIhdr(2, 1, 8, 3, 0), {0, 1, 2},
               {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}, {"tRNS", {255, 0}}}),
       {0, 255, 0, 0},
       BLUE},
      {"palette 2 bit",
       MakePng(PngIhdr(2, 1, 2, 3, 0), {0, 0b10010000},
               {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}}),
       BLUE, GREEN},
      // Adam7: pixel (0,0) is pass 1, pixel (1,0) pass 6; the other passes are empty.
      {"RGB interlaced", MakePng(PngIhdr(2, 1, 8, 2, 1), {0, 255, 0, 0, 0, 0, 0, 255}), RED, BLUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TKXImage image;
    ASSERT_NO_THROW(image = Decode(c.File));
    // The size checks are fatal because reading a pixel of a smaller image would throw from
    // PixelAt and hide the real cause.
    ASSERT_EQ(image.Width, 2);
    ASSERT_EQ(image.Height, 1);
    ExpectPixels(image, {{0, 0, c.First}, {1, 0, c.Second}});
  }
}

TEST(KXImageBmp, DecodesStoredLayouts) {
  const TBytes palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};  // red, green, blue (BGRx)
  // Rows are padded to 4 bytes and come bottom first unless the height is negative. In the 8-bit
  // case 2, 2, 1, 0 is the bottom row (blue, blue, green, padding) and 0, 1, 2, 0 the top row.
  struct {
    const char* Name;
    // Four-bit pixels take the high half of a byte first: 0x12, 0x00 gives entries 1, 2, 0, so
    // green, blue, red. In 5-5-5 the bytes 00 7C form 0x7C00, which is full red. Compression 3
    // puts three colour masks after the header, and 6 adds a fourth for alpha.
    TBytes File;
    // The expected height is positive even where the file stores -2; the sign tells the row order
    // and must not reach the image.
    int Width, Height;
    std::vector<TExpectedPixel> Pixels;
  } cases[] = {
      {"24 bit bottom-up, rows padded",
       MakeBmp(3, 2, 24, 0, {},
               {255, 0, 0,   0, 0,   0, 1,   2,   3,   0, 0, 0,    // bottom: blue, black, (3,2,1)
                0,   0, 255, 0, 255, 0, 255, 255, 255, 0, 0, 0}),  // top: red, green, white
       3,
       2,
       {{0, 0, RED}, {1, 0, GREEN}, {2, 0, WHITE}, {0, 1, BLUE}, {2, 1, {3, 2, 1, 255}}}},
      {"32 bit top-down, fourth byte ignored",
       MakeBmp(2, -2, 32, 0, {}, {0, 0, 255, 0, 0, 255, 0, 7, 255, 0, 0, 0, 255, 255, 255, 0}),
       2,
       2,
       {{0, 0, RED}, {1, 0, GREEN}, {0, 1, BLUE}, {1, 1, WHITE}}},
      {"8 bit palette, 3 colours used",
       MakeBmp(3, 2, 8, 0, palette, {2, 2, 1, 0, 0, 1, 2, 0}, 3),
       3,
       2,
       {{0, 0, RED}, {1, 0, GREEN}, {2, 0, BLUE}, {0, 1, BLUE}, {2, 1, GREEN}}},
      {"8 bit index beyond the palette reads black",
       MakeBmp(1, 1, 8, 0, palette, {200, 0, 0, 0}, 3),
       1,
       1,
       {{0, 0, BLACK}}},
      {"4 bit palette",
       MakeBmp(3, 1, 4, 0, palette, {0x12, 0x00, 0, 0}, 3),
       3,
       1,
       {{0, 0, GREEN}, {1, 0, BLUE}, {2, 0, RED}}},
      {"16 bit 5-5-5",
       MakeBmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}),
       2,
       1,
       {{0, 0, RED}, {1, 0, BLUE}}},
      {"16 bit bit fields 5-6-5",
       MakeBmp(2, 1, 16, 3, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
               {0xE0, 0x07, 0x00, 0xF8}),
       2,
       1,
       {{0, 0, GREEN}, {1, 0, RED}}},
      {"32 bit bit fields with alpha, bytes R G B A",
       MakeBmp(1, 1, 32, 6, {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF},
               {10, 20, 30, 40}),
       1,
       1,
       {{0, 0, {10, 20, 30, 40}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TKXImage image;
    ASSERT_NO_THROW(image = Decode(c.File));
    ASSERT_EQ(image.Width, c.Width);
    ASSERT_EQ(image.Height, c.Height);
    ExpectPixels(image, c.Pixels);
  }
}

TEST(KXImageTga, DecodesStoredLayouts) {
  // Pixels are stored as B, G, R. The 16-bit case reads 0xFC00 as alpha bit 1 with full red, and
  // 0x001F as alpha bit 0 with full blue, so the second pixel keeps its colour but is transparent.
  struct {
    const char* Name;
    // In a run-length packet the high bit means a run and the low seven bits hold the count less
    // one. 0x83 repeats one pixel four times and 0x01 is followed by two plain pixels. 0xFF asks
    // for 128 pixels where only 2 fit, and the rest must be dropped.
    TBytes File;
    int Width, Height;
    // With origin bottom left the first stored row is y = 1 in these two-row images. With 0x30 the
    // rows run from right to left and top down, so the values 10, 20, 30 belong to (1,0), (0,0)
    // and (1,1).
    std::vector<TExpectedPixel> Pixels;
  } cases[] = {
      {"24 bit, origin bottom left",
       MakeTga(2, 2, 2, 24, 0, {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}),
       2,
       2,
       {{0, 0, RED}, {1, 0, GREEN}, {0, 1, BLUE}, {1, 1, WHITE}}},
      {"32 bit, origin top left, 8 alpha bits",
       MakeTga(2, 2, 1, 32, 0x28, {0, 0, 255, 10, 0, 255, 0, 20}),
       2,
       1,
       {{0, 0, {255, 0, 0, 10}}, {1, 0, {0, 255, 0, 20}}}},
      {"32 bit without alpha bits is opaque",
       MakeTga(2, 1, 1, 32, 0x20, {1, 2, 3, 0}),
       1,
       1,
       {{0, 0, {3, 2, 1, 255}}}},
      {"16 bit with alpha bit",
       MakeTga(2, 2, 1, 16, 0x21, {0x00, 0xFC, 0x1F, 0x00}),
       2,
       1,
       {{0, 0, RED}, {1, 0, {0, 0, 255, 0}}}},
      {"8 bit grey",
       MakeTga(3, 1, 2, 8, 0, {0x40, 0xC0}),
       1,
       2,
       {{0, 0, {192, 192, 192, 255}}, {0, 1, {64, 64, 64, 255}}}},
      // A run of 4 red pixels crosses from the bottom row into the top row.
      {"RLE 24 bit, packet across rows",
       MakeTga(10, 3, 2, 24, 0, {0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0}),
       3,
       2,
       {{0, 1, RED}, {2, 1, RED}, {0, 0, RED}, {1, 0, GREEN}, {2, 0, BLUE}}},
      {"RLE grey, origin top right",
       MakeTga(11, 2, 2, 8, 0x30, {0x03, 10, 20, 30, 40}),
       2,
       2,
       {{1, 0, {10, 10, 10, 255}}, {0, 0, {20, 20, 20, 255}}, {1, 1, {30, 30, 30, 255}}}},
      {"RLE run past the last pixel is cut off",
       MakeTga(10, 2, 1, 24, 0x20, {0xFF, 255, 0, 0}),
       2,
       1,
       {{0, 0, BLUE}, {1, 0, BLUE}}},
      {"ID field and colour map are skipped",
       MakeTga(2, 1, 1, 24, 0, {0, 255, 0}, {'a', 'b', 'c'}, {1, 2, 3, 4, 5, 6}, 2),
       1,
       1,
       {{0, 0, GREEN}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TKXImage image;
    ASSERT_NO_THROW(image = Decode(c.File));
    ASSERT_EQ(image.Width, c.Width);
    ASSERT_EQ(image.Height, c.Height);
    ExpectPixels(image, c.Pixels);
  }
}

TEST(KXImageDds, Dxt1KeepsItsFiveStoredLevels) {
  const TBytes file = Dxt1File16();
  // The header alone must already give kind, format and level count, the same facts that the full
  // decode below has to confirm.
  const TKXImageInfo info = ReadImageInfo(file.data(), file.size());
  EXPECT_EQ(info.FileKind, TKXImageFileKind::DDS);
  EXPECT_EQ(info.Format, TKXImageFormat::DXT1);
  EXPECT_EQ(info.MipLevels, 5);

  const TKXImage image = Decode(file);
  EXPECT_EQ(image.Format, TKXImageFormat::DXT1);
  ASSERT_EQ(image.Levels.size(), 5u);
  // Blocks are kept exactly as stored: 128, 32, 8, 8 and 8 bytes.
  const TBytes stored = Dxt1Levels16();
  // Walks through the stored chain by the sizes of the decoded levels, so a level taken from the
  // wrong place differs from the expected bytes.
  size_t offset = 0;
  for (int level = 0; level < 5; ++level) {
    const size_t size = image.Levels[level].size();
    EXPECT_EQ(image.Levels[level], TBytes(stored.begin() + static_cast<long>(offset),
                                          stored.begin() + static_cast<long>(offset + size)))
        << level;
    offset += size;
  }
  // Together the levels must use up all 184 bytes. Levels that were each cut short could still
  // match their part of the file, and this sum catches that.
  EXPECT_EQ(offset, stored.size());
  EXPECT_EQ(image.LevelWidth(4), 1);
  EXPECT_EQ(image.LevelHeight(4), 1);

  const TKXImage pixels = ConvertToRGBA8(image);
  ASSERT_EQ(pixels.Levels.size(), 5u);
  ExpectPixels(pixels, {{0, 0, RED}, {15, 0, GREEN}, {0, 15, BLUE}, {15, 15, WHITE}});
  // Level 4 is one pixel, so decompression must leave 4 bytes and drop the other 15 pixels of the
  // block.
  EXPECT_EQ(pixels.Levels[4].size(), 4u);
}

// A count is valid only together with its flag, and a flagged count of 0 still means one level. A
// count above the full chain is limited to the chain: 9 becomes 5 for 16×16.
TEST(KXImageDds, StoredLevelCountComesFromTheHeader) {
  // The data always holds the whole 16×16 chain of 5 levels.
  struct {
    const char* Name;
    uint32_t MipCount;
    bool Flag;
    int Levels;
  } cases[] = {
      {"count without flag", 5, false, 1},
      {"flag with count 0", 0, true, 1},
      {"3 of 5 levels", 3, true, 3},
      {"more levels than the chain has", 9, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes file = Dxt1File16(c.MipCount);
    // Dxt1File16 ties the flag to the count, and two of the cases need them to disagree. The flags
    // are therefore built again here and written over the old ones.
    const uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000 | (c.Flag ? DDSD_MIPMAPCOUNT : 0);
    // Byte 8 follows the magic and the header size, 4 bytes each. The copy uses the byte order of
    // the host, which has to be little-endian like the file.
    std::memcpy(file.data() + 8, &flags, 4);
    EXPECT_EQ(ReadImageInfo(file.data(), file.size()).MipLevels, c.Levels);
    EXPECT_EQ(Decode(file).Levels.size(), static_cast<size_t>(c.Levels));
  }
}

TEST(KXImageDds, CompressedBlocksDecompressToTheirColours) {
  // Alpha indices are 3 bits wide, lowest bits first. F2 01 is 0x01F2, binary 111 110 010, which
  // read from the right gives 2, 6, 7; the pixels after that have index 0.
  const TBytes alphaIndices = {0xF2, 0x01, 0, 0, 0, 0};  // pixels 0..2: indices 2, 6, 7
  // First endpoint white, second black, all indices 0: every pixel is white, so what varies in the
  // DXT3 and DXT5 cases is alpha alone.
  const TBytes whiteBlock = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  struct {
    const char* Name;
    const char* FourCC;
    uint32_t Width;
    // Colour indices take 2 bits, lowest first, so 0xE4 gives 0, 1, 2, 3 to the first four pixels.
    // DXT3 stores 4 bits of alpha per pixel: 0x8F is 15 and then 8, which scale by 17 to 255 and
    // 136.
    TBytes Blocks;
    // DXT5 alpha with endpoints 255 and 0 has eight steps: index 2 is 6/7 of 255 = 219, index 6 is
    // 2/7 = 73, index 7 is 1/7 = 36. With 0 and 255 there are six: index 2 is 1/5 of 255 = 51,
    // index 6 is fixed at 0 and index 7 at 255.
    std::vector<TExpectedPixel> Pixels;
  } cases[] = {
      // red > blue: four colours, index 2 is two thirds red.
      {"DXT1 four colours",
       "DXT1",
       4,
       {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0},
       {{0, 0, RED}, {1, 0, BLUE}, {2, 0, {170, 0, 85, 255}}, {3, 0, {85, 0, 170, 255}}}},
      // blue ≤ red: three colours and transparent black.
      {"DXT1 three colours and transparency",
       "DXT1",
       4,
       {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0},
       {{0, 0, BLUE}, {1, 0, RED}, {2, 0, {128, 0, 128, 255}}, {3, 0, {0, 0, 0, 0}}}},
      {"DXT3 explicit alpha",
       "DXT3",
       4,
       Concat({{0x8F, 0, 0, 0, 0, 0, 0, 0}, whiteBlock}),
       {{0, 0, WHITE}, {1, 0, {255, 255, 255, 136}}, {2, 0, {255, 255, 255, 0}}}},
      // Left block 255 > 0: eight alpha values; right block 0 ≤ 255: six, then 0 and 255.
      {"DXT5 both alpha modes",
       "DXT5",
       8,
       Concat({{255, 0}, alphaIndices, whiteBlock, {0, 255}, alphaIndices, whiteBlock}),
       {{0, 0, {255, 255, 255, 219}},
        {1, 0, {255, 255, 255, 73}},
        {2, 0, {255, 255, 255, 36}},
        {3, 0, WHITE},
        {4, 0, {255, 255, 255, 51}},
        {5, 0, {255, 255, 255, 0}},
        {6, 0, WHITE},
        {7, 3, {255, 255, 255, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDdsFields fields;
    // The height keeps its default of 4, so a width of 8 means two blocks side by side.
    fields.Width = c.Width;
    fields.FourCC = FourCC(c.FourCC);
    fields.Data = c.Blocks;
    const TKXImage image = Decode(MakeDds(fields));
    ASSERT_EQ(image.Levels.size(), 1u);
    // Decoding must leave the blocks as stored; turning them into pixels is the job of
    // ConvertToRGBA8.
    EXPECT_EQ(image.Levels[0], c.Blocks);
    const TKXImage pixels = ConvertToRGBA8(image);
    EXPECT_EQ(pixels.Format, TKXImageFormat::RGBA8);
    // The values in between come from thirds, halves, fifths and sevenths, so a difference of 1
    // from rounding is accepted.
    ExpectPixels(pixels, c.Pixels, 1);
  }
}

TEST(KXImageDds, A8R8G8B8LevelsHaveTheirStoredPixels) {
  const TKXImage image = Decode(Argb4x2File());
  EXPECT_EQ(image.Format, TKXImageFormat::RGBA8);
  ASSERT_EQ(image.Levels.size(), 2u);
  ExpectPixels(image, {{0, 0, {255, 0, 0, 255}},
                       {3, 0, {0, 255, 0, 128}},
                       {0, 1, {0, 0, 255, 64}},
                       {3, 1, {255, 255, 255, 0}}});
  // Tolerance 0 at level 1. The stored bytes 10, 20, 30, 40 are B, G, R, A and must read as {30,
  // 20, 10, 40}; a wrong offset for the second level would show other bytes.
  ExpectPixels(image, {{0, 0, {30, 20, 10, 40}}, {1, 0, {70, 60, 50, 80}}}, 0, 1);
}

TEST(KXImageDds, EncoderRoundTripsEveryLevel) {
  struct {
    // 16×16, 13×6, 1×7 and 1×1 have their full chains, for example 13×6, 6×3, 3×1, 1×1. 8×4 with 2
    // levels and 5×3 with 1 stop early, which the encoder has to accept and record as such.
    int Width, Height, Levels;
  } cases[] = {{16, 16, 5}, {13, 6, 4}, {1, 7, 3}, {8, 4, 2}, {5, 3, 1}, {1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " with " +
                 std::to_string(c.Levels) + " levels");
    // Every level has its own pattern and alpha varies, so a swapped channel, a level written
    // at the wrong offset or a level left out shows.
    TKXImage source;
    // The size must be set before the loop, because LevelWidth and LevelHeight are used there to
    // fill each level.
    source.Width = c.Width;
    source.Height = c.Height;
    for (int level = 0; level < c.Levels; ++level) {
      // The reference is good for this pass of the loop only: adding the next level may move the
      // vector's elements.
      TBytes& pixels = source.Levels.emplace_back();
      for (int y = 0; y < source.LevelHeight(level); ++y)
        for (int x = 0; x < source.LevelWidth(level); ++x)
          for (int v : {x * 19 + level * 60, y * 37 + level, (x + y) * 11 + level * 90,
                        255 - x * 5 - y * 3 - level * 40})
            pixels.push_back(static_cast<uint8_t>(v));
    }

    const TBytes file = EncodeDDS(source);
    // 128 is the 4-byte magic plus the 124-byte header. The levels must follow without any padding
    // between them.
    size_t expectedSize = 128;
    for (int level = 0; level < c.Levels; ++level) expectedSize += source.LevelSize(level);
    ASSERT_EQ(file.size(), expectedSize);
    // The first pixel as the file stores it: B, G, R, A.
    const TBytes& first = source.Levels[0];
    EXPECT_EQ(TBytes(file.begin() + 128, file.begin() + 132),
              (TBytes{first[2], first[1], first[0], first[3]}));
    // Readers that look at the flags rather than the count find the chain too.
    const bool chain = c.Levels > 1;
    // The header flags start at byte 8, so the bit 0x20000 is 0x02 of byte 10. A single level must
    // not set it.
    EXPECT_EQ((file[10] & 0x02) != 0, chain) << "DDSD_MIPMAPCOUNT";
    EXPECT_EQ(file[108] & 0x08, chain ? 0x08 : 0) << "DDSCAPS_COMPLEX";
    // The caps start at byte 108. The mipmap bit 0x400000 is therefore 0x40 of byte 110, and the
    // complex bit checked before it lies in the lowest byte.
    EXPECT_EQ(file[110] & 0x40, chain ? 0x40 : 0) << "DDSCAPS_MIPMAP";

    const TKXImageInfo info = ReadImageInfo(file.data(), file.size());
    EXPECT_EQ(info.FileKind, TKXImageFileKind::DDS);
    EXPECT_EQ(info.Format, TKXImageFormat::RGBA8);
    EXPECT_EQ(info.Width, c.Width);
    EXPECT_EQ(info.Height, c.Height);
    EXPECT_EQ(info.MipLevels, c.Levels);

    const TKXImage decoded = Decode(file);
    EXPECT_EQ(decoded.Format, TKXImageFormat::RGBA8);
    EXPECT_EQ(decoded.Width, c.Width);
    EXPECT_EQ(decoded.Height, c.Height);
    ASSERT_EQ(decoded.Levels.size(), source.Levels.size());
    for (size_t level = 0; level < source.Levels.size(); ++level)
      EXPECT_EQ(decoded.Levels[level], source.Levels[level]) << "level " << level;
  }
}

TEST(KXImageDds, UncompressedVariantsBecomeRgba8) {
  struct {
    const char* Name;
    // The flags decide which fields count. The X8R8G8B8 case has an alpha mask but no
    // DDPF_ALPHAPIXELS, so its fourth byte is ignored. In the last two cases FourCC holds a format
    // number instead of text, with bit count and masks all 0.
    uint32_t PfFlags, FourCC, BitCount, R, G, B, A;
    TBytes Pixels;  // two pixels
    // Narrow channels must reach the full range: 4 bits scale by 17, so 0x7800 in A4R4G4B4 has
    // alpha 7 = 119 and red 8 = 136. A luminance value goes into all three colours, and a format
    // with alpha alone has black as its colour.
    TRgba First, Second;
  } cases[] = {
      {"A8R8G8B8",
       DDPF_RGB | DDPF_ALPHAPIXELS,
       0,
       32,
       0xFF0000,
       0xFF00,
       0xFF,
       0xFF000000,
       {0x10, 0x20, 0x30, 0x40, 0, 0, 255, 255},
       {0x30, 0x20, 0x10, 0x40},
       RED},
      {"X8R8G8B8 ignores the fourth byte",
       DDPF_RGB,
       0,
       32,
       0xFF0000,
       0xFF00,
       0xFF,
       0xFF000000,
       {0x10, 0x20, 0x30, 0x40, 0, 0, 255, 0},
       {0x30, 0x20, 0x10, 255},
       RED},
      {"A8B8G8R8",
       DDPF_RGB | DDPF_ALPHAPIXELS,
       0,
       32,
       0xFF,
       0xFF00,
       0xFF0000,
       0xFF000000,
       {0x10, 0x20, 0x30, 0x40, 0, 0, 255, 255},
       {0x10, 0x20, 0x30, 0x40},
       BLUE},
      {"R8G8B8",
       DDPF_RGB,
       0,
       24,
       0xFF0000,
       0xFF00,
       0xFF,
       0,
       {1, 2, 3, 255, 0, 0},
       {3, 2, 1, 255},
       BLUE},
      {"R5G6B5", DDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x1F, 0, {0x00, 0xF8, 0xE0, 0x07}, RED, GREEN},
      {"X1R5G5B5", DDPF_RGB, 0, 16, 0x7C00, 0x03E0, 0x1F, 0, {0x00, 0x7C, 0x1F, 0x80}, RED, BLUE},
      {"A1R5G5B5",
       DDPF_RGB | DDPF_ALPHAPIXELS,
       0,
       16,
       0x7C00,
       0x03E0,
       0x1F,
       0x8000,
       {0xE0, 0x03, 0x1F, 0x80},
       {0, 255, 0, 0},
       BLUE},
      {"A4R4G4B4",
       DDPF_RGB | DDPF_ALPHAPIXELS,
       0,
       16,
       0x0F00,
       0x00F0,
       0x0F,
       0xF000,
       {0xF0, 0xF0, 0x00, 0x78},
       GREEN,
       {136, 0, 0, 119}},
      {"L8", DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0, {0x80, 0xFF}, {128, 128, 128, 255}, WHITE},
      {"A8L8",
       DDPF_LUMINANCE | DDPF_ALPHAPIXELS,
       0,
       16,
       0xFF,
       0,
       0,
       0xFF00,
       {0x40, 0x80, 0xFF, 0x00},
       {64, 64, 64, 128},
       {255, 255, 255, 0}},
      {"A8", DDPF_ALPHA, 0, 8, 0, 0, 0, 0xFF, {0x80, 0xFF}, {0, 0, 0, 128}, {0, 0, 0, 255}},
      {"A8R8G8B8 as format number",
       DDPF_FOURCC,
       21,
       0,
       0,
       0,
       0,
       0,
       {0x10, 0x20, 0x30, 0x40, 0, 0, 255, 255},
       {0x30, 0x20, 0x10, 0x40},
       RED},
      {"R5G6B5 as format number",
       DDPF_FOURCC,
       23,
       0,
       0,
       0,
       0,
       0,
       {0x00, 0xF8, 0xE0, 0x07},
       RED,
       GREEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDdsFields fields;
    fields.Width = 2;
    fields.Height = 1;
    fields.PfFlags = c.PfFlags;
    fields.FourCC = c.FourCC;
    fields.BitCount = c.BitCount;
    fields.R = c.R, fields.G = c.G, fields.B = c.B, fields.A = c.A;
    fields.Data = c.Pixels;
    TKXImage image;
    ASSERT_NO_THROW(image = Decode(MakeDds(fields)));
    EXPECT_EQ(image.Format, TKXImageFormat::RGBA8);
    // No tolerance here: a 5-bit 31 that came out as 248 instead of 255 would fail.
    ExpectPixels(image, {{0, 0, c.First}, {1, 0, c.Second}});
  }
}

TEST(KXImageInfo, ReportsKindSizeAndStoredLevels) {
  // Width and height differ, so a reader that swaps them is noticed.
  const TKXImage picture = MakeRgba(5, 3, [](int x, int y) { return Quadrants(x, y, 5, 3); });
  struct {
    const char* Name;
    TBytes File;
    TKXImageFileKind Kind;
    TKXImageFormat Format;
    // Formats without stored mip levels report 1. The top-down BMP is written with height -2 and
    // must report 2.
    int Width, Height, Levels;
  } cases[] = {
      {"PNG", EncodePNG(picture), TKXImageFileKind::PNG, TKXImageFormat::RGBA8, 5, 3, 1},
      {"JPEG", EncodeJPEG(picture), TKXImageFileKind::JPEG, TKXImageFormat::RGBA8, 5, 3, 1},
      {"BMP", EncodeBMP(picture), TKXImageFileKind::BMP, TKXImageFormat::RGBA8, 5, 3, 1},
      {"BMP top-down", MakeBmp(2, -2, 32, 0, {}, TBytes(16)), TKXImageFileKind::BMP,
       TKXImageFormat::RGBA8, 2, 2, 1},
      {"TGA", MakeTga(2, 7, 1, 24, 0, TBytes(21)), TKXImageFileKind::TGA, TKXImageFormat::RGBA8, 7,
       1, 1},
      {"DDS DXT1", Dxt1File16(), TKXImageFileKind::DDS, TKXImageFormat::DXT1, 16, 16, 5},
      {"DDS A8R8G8B8", Argb4x2File(), TKXImageFileKind::DDS, TKXImageFormat::RGBA8, 4, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TKXImageInfo info = ReadImageInfo(c.File.data(), c.File.size());
    EXPECT_EQ(info.FileKind, c.Kind);
    EXPECT_EQ(info.Format, c.Format);
    EXPECT_EQ(info.Width, c.Width);
    EXPECT_EQ(info.Height, c.Height);
    EXPECT_EQ(info.MipLevels, c.Levels);
  }
}

TEST(KXImageMips, FullChainGoesDownToOnePixel) {
  struct {
    // Each step halves both sides, rounding down but not below 1, until both are 1. 5×3 goes to
    // 2×1 and 1×1, which is 3 levels; 16384 is 2 to the power of 14, which gives 15.
    int Width, Height, Levels;
  } cases[] = {{16, 16, 5}, {5, 3, 3}, {1, 1, 1}, {1, 7, 3}, {256, 1, 9}, {16384, 16384, 15}};
  for (const auto& c : cases)
    EXPECT_EQ(TKXImage::FullChainLength(c.Width, c.Height), c.Levels) << c.Width << "x" << c.Height;

  // A decoded PNG has one level; the renderer completes the chain.
  for (auto [width, height] : {std::pair{16, 16}, {5, 3}}) {
    TKXImage image = Decode(EncodePNG(MakeRgba(width, height, [](int, int) { return RED; })));
    ASSERT_EQ(image.Levels.size(), 1u);
    GenerateMipChain(image);
    ASSERT_EQ(image.Levels.size(), static_cast<size_t>(TKXImage::FullChainLength(width, height)));
    for (int level = 0; level < static_cast<int>(image.Levels.size()); ++level) {
      EXPECT_EQ(image.Levels[level].size(),
                static_cast<size_t>(image.LevelWidth(level) * image.LevelHeight(level) * 4));
      // The average of equal colours is that colour, so a one-colour image must come through
      // exactly at all levels.
      ExpectPixels(image, {{0, 0, RED}}, 0, level);
    }
    EXPECT_EQ(image.LevelWidth(static_cast<int>(image.Levels.size()) - 1), 1);
    EXPECT_EQ(image.LevelHeight(static_cast<int>(image.Levels.size()) - 1), 1);
  }
}

TEST(KXImageMips, LevelsAverageTheAreaTheyCover) {
  // Opaque grey, so that a case needs a single number per pixel.
  const auto grey = [](int v) { return TRgba{v, v, v, 255}; };
  struct {
    const char* Name;
    // Stored in the case itself and extended in place later, which is why the array is not const.
    TKXImage Image;
    int Level;
    // In the 2×2 case each colour channel has two values of 255, so 510 / 4 rounds to 128, and
    // alpha is 765 / 4 = 191. The transparent green pixel counts as much as the others: colour is
    // not weighted by alpha.
    std::vector<TExpectedPixel> Pixels;
  } cases[] = {
      {"2x2 of four colours",
       MakeRgba(2, 2,
                [](int x, int y) {
                  // Row-major index into the four colours: red and transparent green on top, blue
                  // and white below.
                  return std::array{RED, TRgba{0, 255, 0, 0}, BLUE, WHITE}[y * 2 + x];
                }),
       1,
       {{0, 0, {128, 128, 128, 191}}}},
      // Each of three pixels covers a third of the single target pixel.
      {"3x1 into one",
       MakeRgba(3, 1, [&](int x, int) { return grey(x * 90); }),
       1,
       {{0, 0, grey(90)}}},
      // The odd fifth column counts: target 1 covers half of column 2 and columns 3 and 4.
      {"5x3 with a white last column",
       MakeRgba(5, 3, [&](int x, int) { return grey(x == 4 ? 255 : 0); }),
       1,
       {{0, 0, grey(0)}, {1, 0, grey(102)}}},
      {"5x3 to 1x1",
       MakeRgba(5, 3, [&](int x, int) { return grey(x == 4 ? 255 : 0); }),
       2,
       {{0, 0, grey(51)}}},
      {"one colour stays the same everywhere",
       MakeRgba(7, 5,
                [](int, int) {
                  return TRgba{37, 99, 201, 77};
                }),
       1,
       {{0, 0, {37, 99, 201, 77}}, {2, 1, {37, 99, 201, 77}}}},
      {"16x16 checkerboard",
       MakeRgba(16, 16, [&](int x, int y) { return grey((x + y) % 2 * 255); }),
       4,
       {{0, 0, grey(128)}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // For 5×3, level 1 is 2 pixels wide and each covers 2.5 columns. The white column fills 1 /
    // 2.5 of the right one: 255 × 0.4 = 102. Level 2 then averages 0 and 102 to 51, the same as
    // 255 / 5 over the whole picture.
    GenerateMipChain(c.Image);
    ExpectPixels(c.Image, c.Pixels, 1, c.Level);
  }

  TKXImage dxt = Decode(Dxt1File16());
  // Compressed blocks cannot be averaged as if they were pixels, so a DXT image must be refused.
  EXPECT_THROW(GenerateMipChain(dxt), EKXException);
}

TEST(KXImageErrors, EveryTruncationThrows) {
  const TKXImage picture = MakeRgba(5, 3, [](int x, int y) { return Quadrants(x, y, 5, 3); });
  TDdsFields dxt5;
  dxt5.FourCC = FourCC("DXT5");
  // 16 bytes are exactly one DXT5 block for the default 4×4 size, so the uncut file is complete
  // and removing one byte breaks it.
  dxt5.Data = TBytes(16, 0x55);
  const struct {
    const char* Name;
    TBytes File;
  } cases[] = {
      {"PNG", EncodePNG(picture)},
      {"PNG interlaced", MakePng(PngIhdr(2, 1, 8, 2, 1), {0, 255, 0, 0, 0, 0, 0, 255})},
      {"JPEG", EncodeJPEG(MakeRgba(16, 16, [](int x, int y) { return Quadrants(x, y, 16, 16); }))},
      {"BMP 24 bit", EncodeBMP(picture)},
      {"BMP 8 bit", MakeBmp(3, 2, 8, 0, TBytes(12, 1), {2, 2, 1, 0, 0, 1, 2, 0}, 3)},
      {"TGA", MakeTga(2, 2, 2, 24, 0, TBytes(12, 7))},
      {"TGA RLE", MakeTga(10, 3, 2, 24, 0, {0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0})},
      {"DDS DXT1 with levels", Dxt1File16()},
      {"DDS DXT5", MakeDds(dxt5)},
      {"DDS A8R8G8B8 with levels", Argb4x2File()},
  };
  for (const auto& c : cases) {
    // The whole file has to decode first. Otherwise the exceptions below could come from a faulty
    // fixture and prove nothing about the cut.
    ASSERT_NO_THROW(Decode(c.File)) << c.Name;
    // Runs from an empty file to one that lacks a single byte, so cuts inside headers, palettes,
    // packets and the closing PNG chunk are all included.
    for (size_t cut = 0; cut < c.File.size(); ++cut) {
      // An exactly sized copy, so that the sanitizer sees any read past the end.
      const TBytes part(c.File.begin(), c.File.begin() + static_cast<long>(cut));
      EXPECT_THROW(DecodeImage(part.data(), part.size()), EKXException)
          << c.Name << " cut at " << cut << " of " << c.File.size();
    }
  }
}

TEST(KXImageErrors, DamagedFilesThrowWithAMessageNamingTheProblem) {
  // Starts from a valid 4×4 DXT1 file with its one block and lets the case change fields, so the
  // error comes from that change.
  const auto dds = [](const std::function<void(TDdsFields&)>& change) {
    TDdsFields fields;
    fields.FourCC = FourCC("DXT1");
    fields.Data = TBytes(8);
    change(fields);
    return MakeDds(fields);
  };
  // Takes the file by value, so the fixtures stay intact for the other cases. It overwrites bytes
  // and never makes the file longer: at plus the number of new bytes must fit inside it.
  const auto patched = [](TBytes file, size_t at, const TBytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
    return file;
  };
  const TBytes png = EncodePNG(MakeRgba(2, 2, [](int, int) { return RED; }));
  const TBytes jpeg = EncodeJPEG(MakeRgba(8, 8, [](int, int) { return RED; }));
  size_t sof = 2;  // the frame header: FF C0, length, precision, height, width
  while (sof + 1 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
  // The height is at sof + 5 and the width at sof + 7, two bytes each, so the patches below reach
  // sof + 8. If no FF C0 marker was found, the test stops here instead of writing past the end.
  ASSERT_LT(sof + 9, jpeg.size());
  const TBytes text = {'k', 'e', 'i', 'n', ' ', 'B', 'i', 'l', 'd', ',',
                       ' ', 'n', 'u', 'r', ' ', 'T', 'e', 'x', 't', '.'};

  const struct {
    const char* Name;
    TBytes File;
    // Part of the German message that must appear. It is specific to the problem, so a file
    // refused for another reason fails the test. Sizes are shown as width×height, and 16384 is the
    // limit that the oversized cases run into.
    const char* MessagePart;
  } cases[] = {
      {"empty", {}, "leer"},
      {"plain text", text, "unbekanntes Bildformat"},
      {"wrong DDS magic", patched(Dxt1File16(), 0, {'D', 'D', 'X'}), "unbekanntes Bildformat"},
      {"DDS header size", patched(Dxt1File16(), 4, {100}), "Kopfgröße"},
      {"DDS width 0", dds([](TDdsFields& s) { s.Width = 0; }), "Bildgröße 0×4"},
      {"DDS huge", dds([](TDdsFields& s) { s.Width = s.Height = 100000; }), "16384"},
      {"DDS largest size without data", dds([](TDdsFields& s) { s.Width = s.Height = 16384; }),
       "abgeschnitten"},
      {"DDS cube map", dds([](TDdsFields& s) { s.Caps2 = 0x200 | 0xFC00; }), "Würfel"},
      {"DDS volume", dds([](TDdsFields& s) { s.Caps2 = 0x200000; }), "Volumen"},
      {"DDS DX10 header", dds([](TDdsFields& s) { s.FourCC = FourCC("DX10"); }), "DX10"},
      {"DDS premultiplied DXT2", dds([](TDdsFields& s) { s.FourCC = FourCC("DXT2"); }), "DXT2"},
      {"DDS unknown FourCC", dds([](TDdsFields& s) { s.FourCC = FourCC("ATI2"); }), "ATI2"},
      {"DDS 12 bit RGB", dds([](TDdsFields& s) {
         // Replaces the FourCC flag, so the DXT1 code set by the helper no longer describes the
         // format and the bit count and masks do.
         s.PfFlags = DDPF_RGB;
         s.BitCount = 12;
         s.R = 0xF00;
       }),
       "12 Bit"},
      {"DDS mask wider than the pixel", dds([](TDdsFields& s) {
         s.PfFlags = DDPF_RGB;
         s.BitCount = 16;
         // The mask uses bits 16 to 23, which a 16-bit pixel does not have.
         s.R = 0xFF0000;
       }),
       "Farbmasken"},
      {"DDS without pixel format", dds([](TDdsFields& s) { s.PfFlags = 0; }), "Pixelformat"},
      {"BMP width 0", MakeBmp(0, 2, 24, 0, {}, TBytes(8)), "Bildgröße 0×2"},
      {"BMP huge", MakeBmp(20000, 20000, 24, 0, {}, TBytes(8)), "16384"},
      {"BMP largest size without data", MakeBmp(16384, -16384, 32, 0, {}, TBytes(8)),
       "abgeschnitten"},
      {"BMP run-length compressed", MakeBmp(2, 2, 8, 1, TBytes(1024), TBytes(8)), "Kompression"},
      {"BMP 7 bits", MakeBmp(2, 2, 7, 0, {}, TBytes(8)), "7 Bit"},
      {"BMP header size 41", patched(MakeBmp(2, 2, 24, 0, {}, TBytes(16)), 14, {41}), "Kopfgröße"},
      {"BMP palette past the end", MakeBmp(2, 2, 8, 0, TBytes(8), {}), "abgeschnitten"},
      {"TGA width 0", MakeTga(2, 0, 2, 24, 0, TBytes(12)), "Bildgröße 0×2"},
      {"TGA huge", MakeTga(2, 65535, 65535, 24, 0, TBytes(12)), "16384"},
      {"TGA RLE largest size from few bytes", MakeTga(10, 16384, 16384, 32, 0, TBytes(64, 0xFF)),
       "abgeschnitten"},
      {"TGA colour-mapped", MakeTga(1, 2, 2, 8, 0, TBytes(4)), "unbekanntes Bildformat"},
      {"PNG width 0", MakePng(PngIhdr(0, 1, 8, 2, 0), {0, 1, 2, 3}), "Bildgröße 0×1"},
      {"PNG huge", MakePng(PngIhdr(20000, 20000, 8, 2, 0), {0, 1, 2, 3}), "16384"},
      {"PNG largest size, little data", MakePng(PngIhdr(16384, 16384, 8, 6, 0), {0, 1, 2, 3}),
       "PNG-Datei"},
      {"PNG damaged IDAT CRC", patched(png, png.size() - 16, {0xDE, 0xAD}), "PNG-Datei"},
      {"PNG bad colour type", MakePng(PngIhdr(2, 1, 8, 5, 0), {0, 1, 2}), "PNG-Datei"},
      {"JPEG height 0", patched(jpeg, sof + 5, {0, 0}), "JPEG-Datei"},
      {"JPEG huge", patched(jpeg, sof + 5, {0x4E, 0x20, 0x4E, 0x20}), "16384"},
      {"JPEG garbage after the start marker", {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}, "JPEG-Datei"},
  };
  for (const auto& c : cases) {
    // EXPECT_THROW cannot look at the message, hence the explicit try. An exception of another
    // type leaves the test body, and GoogleTest reports that as a failure.
    try {
      DecodeImage(c.File.data(), c.File.size());
      // Reached only when decoding returned normally. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const EKXException& e) {
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos)
          << c.Name << ": " << e.what();
    }
  }
  // Damage in the header is found by ReadImageInfo already; these cases need the image data.
  const std::vector<std::string> inData = {"DDS largest size without data",
                                           "BMP largest size without data",
                                           "TGA RLE largest size from few bytes",
                                           "PNG largest size, little data",
                                           "PNG damaged IDAT CRC",
                                           "PNG bad colour type"};
  for (const auto& c : cases) {
    // The names in inData must match the case names letter for letter. A case that is not found
    // there is expected to fail from its header alone.
    if (std::find(inData.begin(), inData.end(), c.Name) != inData.end()) continue;
    EXPECT_THROW(ReadImageInfo(c.File.data(), c.File.size()), EKXException) << c.Name;
  }
  // A null pointer with a length above 0 must be reported as an error and not be read.
  EXPECT_THROW(DecodeImage(nullptr, 10), EKXException);
}
