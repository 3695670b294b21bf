// contentgen: writing the generators' output files only when their bytes change.
#include "ContentGen.h"

#include <system_error>

#include "KXStream.h"

namespace fs = std::filesystem;

namespace ContentGen {

namespace {

// Empty where there is no file yet, which never equals a real output.
std::vector<uint8_t> ReadExisting(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return {};
  TKXFileStream file(path.string(), TKXFileMode::OpenRead);
  return ReadBytes(file, file.Size());
}

}  // namespace

void WriteIfChanged(const fs::path& path, const std::vector<uint8_t>& data) {
  if (ReadExisting(path) == data) return;
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  try {
    {
      TKXFileStream out(temporary.string(), TKXFileMode::Create);
      out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      out.Flush();
    }
    fs::rename(temporary, path);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace ContentGen
