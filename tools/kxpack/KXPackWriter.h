// Writes packages the engine reads: comment-free zip archives with stored, deflated and
// WinZip-AES entries, byte-for-byte the same for the same input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KXStream.h"

struct TKXPackEntry {
  std::string Name;  // UTF-8, '/' or '\' between folders
  std::vector<uint8_t> Data;
  bool Deflate = false;
  std::string Password;  // non-empty: WinZip AES-256 (AE-1)
  bool Encrypt = false;  // encrypt even with an empty password

  // For building test archives: the name bytes as given without the UTF-8 flag (read as
  // code page 850), a folder record, or a record of another compression method with Data as is.
  bool RawName = false;
  bool Folder = false;
  int RawMethod = -1;
};

class TKXPackWriter {
 public:
  // The archive is written to out as entries are added; Finish writes the directory.
  explicit TKXPackWriter(TKXStream& out) : FOut(out) {}

  void Add(const TKXPackEntry& entry);
  void Finish();

 private:
  struct TRecord {
    std::string Name;
    uint16_t Flags, Method, Time, Date;
    uint32_t Crc, CompressedSize, UncompressedSize, Attributes, Offset;
    std::vector<uint8_t> Extra;
  };

  TKXStream& FOut;
  std::vector<TRecord> FRecords;
};

// Raw deflate at level 9.
std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t>& data);
