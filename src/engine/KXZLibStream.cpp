// zlib compression and decompression streams.
#include "KXZLibStream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "KXException.h"

TKXCompressionStream::TKXCompressionStream(TKXStream& target, int level)
    : FTarget(target), FZ(std::make_unique<z_stream_s>()), FOutput(65536) {
  std::memset(FZ.get(), 0, sizeof(z_stream_s));
  if (deflateInit(FZ.get(), level) != Z_OK) throw EKXException("zlib nicht verfügbar");
}

TKXCompressionStream::~TKXCompressionStream() {
  try {
    if (!FFinished) Finish();
  } catch (...) {
  }
  deflateEnd(FZ.get());
}

void TKXCompressionStream::Pump(int flush) {
  for (;;) {
    FZ->next_out = FOutput.data();
    FZ->avail_out = static_cast<uInt>(FOutput.size());
    const int result = deflate(FZ.get(), flush);
    if (result == Z_STREAM_ERROR) throw EKXException("Komprimieren fehlgeschlagen");
    const size_t produced = FOutput.size() - FZ->avail_out;
    FTarget.WriteBuffer(FOutput.data(), static_cast<int64_t>(produced));
    if (flush == Z_FINISH ? result == Z_STREAM_END : FZ->avail_out != 0) return;
  }
}

int64_t TKXCompressionStream::Write(const void* buffer, int64_t count) {
  if (FFinished) throw EWriteError("Komprimierter Datenstrom ist bereits abgeschlossen");
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const auto piece = static_cast<uInt>(std::min<int64_t>(count - done, 1 << 30));
    FZ->next_in = const_cast<Bytef*>(in + done);
    FZ->avail_in = piece;
    Pump(Z_NO_FLUSH);
    done += piece;
  }
  FTaken += count;
  return count;
}

int64_t TKXCompressionStream::Read(void*, int64_t) {
  throw EReadError("Ein komprimierender Datenstrom kann nicht gelesen werden");
}

int64_t TKXCompressionStream::Seek(int64_t offset, TKXSeekOrigin origin) {
  return origin == TKXSeekOrigin::Current && offset == 0 ? FTaken : -1;
}

void TKXCompressionStream::Finish() {
  if (FFinished) return;
  FFinished = true;
  FZ->next_in = nullptr;
  FZ->avail_in = 0;
  Pump(Z_FINISH);
}

TKXByteBlock::~TKXByteBlock() {
  std::free(FData);
}

TKXByteBlock::TKXByteBlock(TKXByteBlock&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)),
      FSize(std::exchange(other.FSize, 0)),
      FCapacity(std::exchange(other.FCapacity, 0)) {}

TKXByteBlock& TKXByteBlock::operator=(TKXByteBlock&& other) noexcept {
  if (this != &other) {
    std::free(FData);
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FCapacity = std::exchange(other.FCapacity, 0);
  }
  return *this;
}

void TKXByteBlock::Resize(size_t size) {
  if (size > FCapacity) Reallocate(size);
  FSize = size;
}

void TKXByteBlock::ShrinkToFit() {
  if (FSize < FCapacity) Reallocate(FSize);
}

void TKXByteBlock::Reallocate(size_t capacity) {
  if (capacity == 0) {
    std::free(FData);
    FData = nullptr;
    FCapacity = 0;
    return;
  }
  // realloc grows or shrinks in place where it can (large blocks are remapped, not copied).
  void* moved = std::realloc(FData, capacity);
  if (!moved) throw std::bad_alloc();
  FData = static_cast<uint8_t*>(moved);
  FCapacity = capacity;
}

namespace {

// zlib's own inflate, for what the fast decoder will not take: blocks far larger than their
// guess, and damaged data, whose error it tells apart (cut short or changed).
TKXByteBlock InflateWithZlib(const uint8_t* data, size_t size, size_t sizeHint, size_t& consumed) {
  if (size < 2) throw EReadError("Komprimierte Daten enden vorzeitig");
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EKXException("zlib nicht verfügbar");
  // Input and output are both whole, so Z_FINISH lets zlib decode straight into the block
  // without keeping a window of its own.
  TKXByteBlock block(std::max<size_t>(sizeHint, 64));
  size_t filled = 0;
  z.next_in = const_cast<Bytef*>(data);
  try {
    for (;;) {
      const size_t inLeft = size - static_cast<size_t>(z.next_in - data);
      z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
      z.next_out = block.data() + filled;
      z.avail_out = static_cast<uInt>(std::min<size_t>(block.size() - filled, 1u << 30));
      const uInt before = z.avail_out;
      const int result = inflate(&z, Z_FINISH);
      filled += before - z.avail_out;
      if (result == Z_STREAM_END) break;
      if (result != Z_OK && result != Z_BUF_ERROR)
        throw EKXException("Beschädigte komprimierte Daten");
      if (z.avail_out == 0) {
        block.Resize(block.size() * 2);
      } else if (z.avail_in == 0) {
        // Output space is left, so the input ran out before the end of the stream.
        if (inLeft <= (1u << 30)) throw EReadError("Komprimierte Daten enden vorzeitig");
      } else if (result == Z_BUF_ERROR) {
        throw EKXException("Beschädigte komprimierte Daten");
      }
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  consumed = static_cast<size_t>(z.next_in - data);
  inflateEnd(&z);
  block.Resize(filled);
  return block;
}

struct TDecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using TDecompressor = std::unique_ptr<libdeflate_decompressor, TDecompressorDeleter>;

// The calling thread's decompressor, made on first use and kept until the thread ends. Making
// one clears its tables (some 11 KB) and a layout inflates hundreds of entries while it opens; a
// decompressor keeps no state from one call to the next, but it must not serve two threads at once.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local TDecompressor decompressor;
  if (!decompressor) {
    decompressor.reset(libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
  }
  return decompressor.get();
}

}  // namespace

bool InflateRawExactly(const uint8_t* data, size_t dataSize, uint8_t* out, size_t size) {
  // Without a count to hand back, libdeflate succeeds only on exactly size bytes.
  return libdeflate_deflate_decompress(ThreadDecompressor(), data, dataSize, out, size, nullptr) ==
         LIBDEFLATE_SUCCESS;
}

TKXByteBlock InflateWhole(const uint8_t* data, size_t size, size_t sizeHint, size_t& consumed) {
  // A whole block in memory is decoded by libdeflate, which takes about half zlib's time for
  // the same stream, checksum included. It needs its output space up front: a guess that falls
  // short is enlarged a few times, and beyond that zlib grows the block as it goes.
  libdeflate_decompressor* const decompressor = ThreadDecompressor();
  TKXByteBlock block(std::max<size_t>(sizeHint, 64));
  for (int attempt = 0; attempt < 3; ++attempt) {
    size_t taken = 0, produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor, data, size, block.data(), block.size(), &taken, &produced);
    if (result == LIBDEFLATE_SUCCESS) {
      consumed = taken;
      block.Resize(produced);
      // Only a guess well off the mark is trimmed: giving back a few pages costs a remap, and a
      // block that stays at its allocated size can later be reused whole for one of the same size.
      if (block.capacity() - produced > produced / 4) block.ShrinkToFit();
      return block;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE) break;
    block.Resize(block.size() * 4);
  }
  return InflateWithZlib(data, size, block.size(), consumed);
}

TKXZLibReadStream::TKXZLibReadStream(TKXStream& source)
    : FSource(source), FZ(std::make_unique<z_stream_s>()), FInput(65536) {
  std::memset(FZ.get(), 0, sizeof(z_stream_s));
  if (inflateInit(FZ.get()) != Z_OK) throw EKXException("zlib nicht verfügbar");
}

TKXZLibReadStream::~TKXZLibReadStream() {
  inflateEnd(FZ.get());
}

int64_t InflateFrom(z_stream_s& z, TKXStream& source, TKXByteBlock& input, uint8_t* buffer,
                    int64_t count, bool& ended) {
  if (ended || count <= 0) return 0;
  z.next_out = buffer;
  z.avail_out = static_cast<uInt>(std::min<int64_t>(count, 1 << 30));
  const uInt requested = z.avail_out;
  while (z.avail_out > 0) {
    if (z.avail_in == 0) {
      const int64_t got = source.Read(input.data(), static_cast<int64_t>(input.size()));
      if (got <= 0) break;
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(got);
    }
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR)
      throw EKXException("Beschädigte komprimierte Daten");
  }
  return requested - z.avail_out;
}

int64_t TKXZLibReadStream::Read(void* buffer, int64_t count) {
  constexpr int64_t BLOCK = 16384;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (FOutputStart == FOutputEnd) {
      // Large reads decode straight into the caller's buffer, small ones through our own.
      if (count - done >= BLOCK) {
        done += InflateFrom(*FZ, FSource, FInput, out + done, count - done, FEnded);
        break;
      }
      if (FOutput.empty()) FOutput.resize(BLOCK);
      FOutputStart = 0;
      FOutputEnd =
          static_cast<size_t>(InflateFrom(*FZ, FSource, FInput, FOutput.data(), BLOCK, FEnded));
      if (FOutputEnd == 0) break;
    }
    const size_t take = std::min(FOutputEnd - FOutputStart, static_cast<size_t>(count - done));
    std::memcpy(out + done, FOutput.data() + FOutputStart, take);
    FOutputStart += take;
    done += static_cast<int64_t>(take);
  }
  FPosition += done;
  return done;
}

int64_t TKXZLibReadStream::Write(const void*, int64_t) {
  throw EWriteError("Ein entpackender Datenstrom kann nicht beschrieben werden");
}

int64_t TKXZLibReadStream::Seek(int64_t offset, TKXSeekOrigin origin) {
  const int64_t target = origin == TKXSeekOrigin::Current ? FPosition + offset
                         : origin == TKXSeekOrigin::Begin ? offset
                                                          : -1;
  if (target < FPosition) return -1;
  uint8_t scratch[4096];
  while (FPosition < target)
    if (Read(scratch, std::min<int64_t>(sizeof scratch, target - FPosition)) <= 0) return -1;
  return FPosition;
}

void TKXZLibReadStream::Finish() {
  uint8_t scratch[4096];
  while (!FEnded)
    if (Read(scratch, sizeof scratch) <= 0 && !FEnded)
      throw EKXException("Komprimierte Daten enden vorzeitig");
  // The source was read ahead in blocks; give back what lies behind the compressed data.
  if (FZ->avail_in > 0) FSource.Seek(-static_cast<int64_t>(FZ->avail_in), TKXSeekOrigin::Current);
  FZ->avail_in = 0;
}
