// Package directories and entries from memory: every entry loaded whole and read as a stream
// (stored, deflated, AES with the password of the test packages and without one), nested packages
// opened the way the file system opens them.
#include <string_view>

#include "FuzzSupport.h"
#include "KXZipPackage.h"

namespace {

constexpr int MaxNesting = 3;
constexpr int32_t MaxEntries = 64;

bool IsPackageName(const std::string& name) {
  const auto endsWith = [&](std::string_view tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith(".kxp") || endsWith(".kxmodel");
}

void Walk(std::unique_ptr<TKXStream> stream, int depth) {
  TKXZipPackage package(std::move(stream));
  for (int32_t i = 0; i < package.Entries.Count && i < MaxEntries; ++i) {
    TKXZipEntry& entry = *package.Entries.Items[i];
    if (package.FindEntry(entry.Name.Hash()) == nullptr) std::abort();
    for (std::string_view password : {std::string_view(), std::string_view("geheim")}) {
      try {
        const std::vector<uint8_t> whole = package.LoadEntry(entry, password);
        if (whole.size() != entry.UncompressedSize) std::abort();
      } catch (const std::exception&) {
      }
      try {
        std::unique_ptr<TKXStream> reader = package.OpenEntry(entry, nullptr, password);
        Fuzz::Drain(*reader);
        // Backward seeks restart decoding: the second pass must behave like the first.
        reader->Seek(0, TKXSeekOrigin::Begin);
        Fuzz::Drain(*reader, 8192);
      } catch (const std::exception&) {
      }
    }
    if (depth < MaxNesting && IsPackageName(entry.Name.Text())) {
      try {
        Walk(package.OpenEntry(entry, nullptr, {}), depth + 1);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Walk(std::make_unique<TKXMemoryStream>(Fuzz::Bytes(data, size)), 0);
  } catch (const std::exception&) {
  }
  return 0;
}
