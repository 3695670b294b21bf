// What the fuzz targets share: the input as a stream or a file, and a scratch folder that the
// readers going through the virtual file system can be pointed at.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KXFileSystem.h"
#include "KXStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace Fuzz {

inline std::vector<uint8_t> Bytes(const uint8_t* data, size_t size) {
  return std::vector<uint8_t>(data, data + size);
}

// One folder per process below the memory file system when there is one: the readers that take
// a path get the input as a file, and writing it there costs no disk I/O.
class TScratch {
 public:
  static TScratch& Instance() {
    static TScratch scratch;
    return scratch;
  }
  const std::filesystem::path& Path() const { return FPath; }
  // Writes the input as the named file (subfolders are made) and returns its real path.
  std::filesystem::path Write(const std::string& name, const uint8_t* data, size_t size) const {
    const std::filesystem::path path = FPath / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
  }
  ~TScratch() {
    std::error_code error;
    std::filesystem::remove_all(FPath, error);
  }

 private:
  TScratch() {
    std::error_code error;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, error)) base = std::filesystem::temp_directory_path();
    FPath = base / ("trassimo-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(FPath, error);
    std::filesystem::create_directories(FPath);
  }
  std::filesystem::path FPath;
};

// A file system whose Game folder is the scratch folder, for readers that rewrite paths.
struct TGameFiles {
  TGameFiles() { Files.SetDevice("Game", TScratch::Instance().Path().string()); }
  TKXFileSystem Files;
};

// With TRASSIMO_FUZZ_VERBOSE set, a target says why a reader refused its input: for checking
// that the seeds get as far as they should.
inline void Refused(const std::exception& error) {
  static const bool verbose = std::getenv("TRASSIMO_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "refused: %s\n", error.what());
}

// Reads the stream to its end in pieces; a reader must never hand back more than it declared.
inline int64_t Drain(TKXStream& stream, int64_t limit = int64_t(1) << 26) {
  uint8_t piece[4096];
  int64_t total = 0;
  while (total < limit) {
    const int64_t got = stream.Read(piece, sizeof piece);
    if (got <= 0) break;
    if (got > static_cast<int64_t>(sizeof piece)) std::abort();
    total += got;
  }
  return total;
}

}  // namespace Fuzz
