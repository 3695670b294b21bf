// Image files (DDS, PNG, JPEG, BMP, TGA) from memory: the header alone, the whole decode, and
// what the texture path does with a decoded image.
#include "FuzzSupport.h"
#include "KXImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as a block of exactly its size, so a read past the end is an ASan report.
  const std::vector<uint8_t> bytes = Fuzz::Bytes(data, size);
  TKXImageInfo info;
  bool headerRead = false;
  try {
    info = ReadImageInfo(bytes.data(), bytes.size());
    headerRead = true;
  } catch (const std::exception&) {
  }
  try {
    TKXImage image = DecodeImage(bytes.data(), bytes.size());
    // A file the decoder takes must have had a header the header reader took, and must agree.
    if (!headerRead || info.Width != image.Width || info.Height != image.Height ||
        info.Format != image.Format)
      std::abort();
    if (image.Levels.empty()) std::abort();
    for (int32_t level = 0; level < static_cast<int32_t>(image.Levels.size()); ++level)
      if (image.Levels[level].size() != image.LevelSize(level)) std::abort();
    // Small images only: the conversions are linear in the pixels and add no new reading.
    if (static_cast<int64_t>(image.Width) * image.Height <= 256 * 256) {
      TKXImage rgba = ConvertToRGBA8(image);
      GenerateMipChain(rgba);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
