// Package and folder fixtures.
#include "PackageFixture.h"

#include <unistd.h>

#include <atomic>
#include <random>

#include "KXStream.h"

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The step of 7 with a shift every 13 bytes mixes the words but keeps the text compressible: i =
// 13 gives 91 + 1 = 92, which wraps to 13 in the 79 characters. A byte depends only on its index,
// so a shorter text is a prefix of a longer one.
std::vector<uint8_t> TextBytes(size_t size) {
  static const std::string_view words =
      "Gleis Weiche Signal Bahnhof Lokomotive Wagen Oberleitung Drehscheibe Prellbock ";
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<uint8_t>(words[(i * 7 + i / 13) % words.size()]);
  return out;
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

std::vector<uint8_t> BuildPackage(const std::vector<TKXPackEntry>& entries) {
  TKXMemoryStream out;
  TKXPackWriter writer(out);
  for (const TKXPackEntry& entry : entries) writer.Add(entry);
  // A zip directory follows the entries, so Finish must come after the last Add and before the
  // data is taken.
  writer.Finish();
  return out.TakeData();
}

std::unique_ptr<TKXZipPackage> OpenMemoryPackage(std::vector<uint8_t> bytes) {
  return std::make_unique<TKXZipPackage>(std::make_unique<TKXMemoryStream>(std::move(bytes)));
}

std::vector<uint8_t> ReadDisk(const std::filesystem::path& path) {
  TKXFileStream file(path.string(), TKXFileMode::OpenRead);
  return ReadAll(file);
}

void WriteDisk(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::filesystem::create_directories(path.parent_path());
  TKXFileStream file(path.string(), TKXFileMode::Create);
  file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

std::vector<uint8_t> ReadAll(TKXStream& stream, size_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    const int64_t n = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    // A negative result ends the loop like the end of the stream, so callers notice a failed read
    // only by missing bytes.
    if (n <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  // The top byte is widened first because shifting it as an int could reach the sign bit.
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Nothing checks the range; at + 1 must lie inside the bytes.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

size_t CentralDirectoryOffset(const std::vector<uint8_t>& package) {
  // This holds only while the 22-byte end record closes the package, so take offsets before
  // changing its size.
  return Get32(package, package.size() - 22 + 16);
}

size_t FirstDataOffset(const std::vector<uint8_t>& package) {
  const size_t nameLength = package[26] | (package[27] << 8);
  const size_t extraLength = package[28] | (package[29] << 8);
  // The local header has 30 fixed bytes; for the name "f" without an extra field the data starts
  // at 31.
  return 30 + nameLength + extraLength;
}

TTempFolder::TTempFolder() {
  static std::atomic<int> counter{0};
  FPath = std::filesystem::temp_directory_path() /
          ("kxtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // A process id can recur, so a folder left by an earlier run is cleared first.
  std::filesystem::remove_all(FPath);
  std::filesystem::create_directories(FPath);
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ignored);
}
