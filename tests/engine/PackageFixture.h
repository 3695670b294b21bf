// Small packages and folders built in code for the engine's file-system tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KXPackWriter.h"
#include "KXZipPackage.h"

std::vector<uint8_t> Bytes(std::string_view text);
// Compressible text of the given size.
std::vector<uint8_t> TextBytes(size_t size);
// Incompressible bytes from a seeded generator.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

std::vector<uint8_t> BuildPackage(const std::vector<TKXPackEntry>& entries);
std::unique_ptr<TKXZipPackage> OpenMemoryPackage(std::vector<uint8_t> bytes);

std::vector<uint8_t> ReadDisk(const std::filesystem::path& path);
void WriteDisk(const std::filesystem::path& path, const std::vector<uint8_t>& data);

// Reads a stream to its end in pieces of the given size.
std::vector<uint8_t> ReadAll(TKXStream& stream, size_t piece = 4096);

// Little-endian field access into raw package bytes, for damaging them on purpose.
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at);
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
// Offsets of the first central directory record and of the first entry's data.
size_t CentralDirectoryOffset(const std::vector<uint8_t>& package);
size_t FirstDataOffset(const std::vector<uint8_t>& package);

// A fresh folder below the temporary folder, removed with its content at the end of the test.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};
