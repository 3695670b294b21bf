// zlib (RFC 1950) streams over another stream: a writer that compresses and a reader that can be
// finished exactly at the end of the compressed data, so whatever follows can be read next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KXStream.h"

struct z_stream_s;

// Bytes that are neither zero-filled when made nor copied when grown in place: for data that is
// written whole before it is read, such as an inflated block kept for the whole run.
class TKXByteBlock {
 public:
  TKXByteBlock() = default;
  explicit TKXByteBlock(size_t size) { Resize(size); }
  ~TKXByteBlock();
  TKXByteBlock(TKXByteBlock&& other) noexcept;
  TKXByteBlock& operator=(TKXByteBlock&& other) noexcept;
  TKXByteBlock(const TKXByteBlock&) = delete;
  TKXByteBlock& operator=(const TKXByteBlock&) = delete;

  uint8_t* data() { return FData; }
  const uint8_t* data() const { return FData; }
  size_t size() const { return FSize; }
  size_t capacity() const { return FCapacity; }
  bool empty() const { return FSize == 0; }
  // Keeps the first bytes up to the smaller size; bytes beyond the old size are undefined.
  // Shrinking keeps the memory.
  void Resize(size_t size);
  // Gives back the memory beyond the size.
  void ShrinkToFit();

 private:
  void Reallocate(size_t capacity);

  uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

// Inflates up to count bytes into buffer, refilling z's input from source through input (its
// size is the most read at once) as needed. Stops early at the end of the compressed data (ended
// is then set) or when the source runs dry. Corrupt data raises EKXException. Returns the bytes
// produced.
int64_t InflateFrom(z_stream_s& z, TKXStream& source, TKXByteBlock& input, uint8_t* buffer,
                    int64_t count, bool& ended);

// Inflates a whole zlib stream lying in memory at data (size bytes, perhaps followed by other
// data) into one block, without the intermediate buffers of a stream. sizeHint is the expected
// decoded size; the block grows past it as needed. consumed is set to the compressed bytes the
// stream took. Corrupt data or a wrong checksum raises EKXException; data that ends before the
// stream does raises EReadError.
TKXByteBlock InflateWhole(const uint8_t* data, size_t size, size_t sizeHint, size_t& consumed);

// Inflates raw deflate data (a zip entry's) that must decode to exactly size bytes into out, in
// one call. False when it does not, for whatever reason: a stream decoder then tells why.
bool InflateRawExactly(const uint8_t* data, size_t dataSize, uint8_t* out, size_t size);

class TKXCompressionStream : public TKXStream {
 public:
  TKXCompressionStream(TKXStream& target, int level = 9);
  // Finishes the stream when Finish was not called; errors are then lost, so writers call Finish.
  ~TKXCompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Only the current position (bytes taken so far) can be asked for.
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;

  // Writes the end of the deflate data and the Adler-32 checksum.
  void Finish();

 private:
  void Pump(int flush);

  TKXStream& FTarget;
  std::unique_ptr<z_stream_s> FZ;
  std::vector<uint8_t> FOutput;
  int64_t FTaken = 0;
  bool FFinished = false;
};

// Reads the decompressed data. A corrupt stream raises EKXException; a source that ends before
// the compressed data does reads short.
class TKXZLibReadStream : public TKXStream {
 public:
  explicit TKXZLibReadStream(TKXStream& source);
  ~TKXZLibReadStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Current position, or forward by decoding; nothing else.
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;

  // Decodes to the end of the compressed data (checking the Adler-32 checksum) and leaves the
  // source positioned at the first byte after it. A stream that ends early or is damaged raises
  // EKXException.
  void Finish();
  bool AtEnd() const { return FEnded; }

 private:
  TKXStream& FSource;
  std::unique_ptr<z_stream_s> FZ;
  TKXByteBlock FInput;  // filled from the source before it is read
  // Decoded bytes not yet handed out: object readers take a few bytes at a time, and an inflate
  // call (with its checksum update) per value costs several times the decoding itself.
  std::vector<uint8_t> FOutput;
  size_t FOutputStart = 0, FOutputEnd = 0;
  int64_t FPosition = 0;
  bool FEnded = false;
};
