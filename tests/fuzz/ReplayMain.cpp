// Replays saved fuzz inputs through a target without libFuzzer: every file named on the command
// line, or every file below a named folder, is fed to LLVMFuzzerTestOneInput once. A crash, a
// sanitizer report or a leak fails the run; a missing folder counts as empty.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

void Feed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  std::printf("replay %s (%zu bytes)\n", path.string().c_str(), content.size());
  std::fflush(stdout);
  // A copy of exactly the file's size, so that a read one past the end is caught.
  std::vector<uint8_t> data(content.begin(), content.end());
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
  int fed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) Feed(file), ++fed;
    } else if (std::filesystem::is_regular_file(path, error)) {
      Feed(path), ++fed;
    }
  }
  std::printf("%d inputs replayed\n", fed);
  return 0;
}
