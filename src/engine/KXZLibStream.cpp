// zlib compression and decompression streams.
#include "KXZLibStream.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

constexpr uint32_t AdlerBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced.
constexpr size_t AdlerRun = 5552;

uint32_t Adler32Scalar(uint32_t adler, const uint8_t* bytes, size_t size) {
  return static_cast<uint32_t>(::adler32_z(adler, bytes, size));
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) uint64_t LaneSum(__m256i v) {
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  uint64_t total = 0;
  for (const uint32_t lane : lanes) total += lane;
  return total;
}

// 32 bytes a step: the byte sums and the position-weighted sums of each step are vector sums,
// and the sums of the steps before are kept so each step's weight of 32 can be added at the end
// of a run.
__attribute__((target("avx2"))) uint32_t Adler32Avx2(uint32_t adler, const uint8_t* bytes,
                                                     size_t size) {
  uint64_t s1 = adler & 0xFFFF;
  uint64_t s2 = adler >> 16;
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();

  while (size >= 32) {
    const size_t steps = std::min(size / 32, AdlerRun / 32);
    __m256i byteSums = zero, earlierSums = zero, weighted = zero;
    for (size_t i = 0; i < steps; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i * 32));
      earlierSums = _mm256_add_epi32(earlierSums, byteSums);
      byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(v, zero));
      weighted =
          _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    const uint64_t length = steps * 32;
    s2 = (s2 + length * s1 + 32 * LaneSum(earlierSums) + LaneSum(weighted)) % AdlerBase;
    s1 = (s1 + LaneSum(byteSums)) % AdlerBase;
    bytes += length;
    size -= length;
  }
  return Adler32Scalar(static_cast<uint32_t>(s2 << 16 | s1), bytes, size);
}
#endif

}  // namespace

uint32_t Adler32(uint32_t adler, const uint8_t* bytes, size_t size) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return Adler32Avx2(adler, bytes, size);
#endif
  return Adler32Scalar(adler, bytes, size);
}

TKXByteBlock InflateWhole(const uint8_t* data, size_t size, size_t sizeHint, size_t& consumed) {
  // The zlib header is checked here and the deflate data inflated raw, so that the checksum is
  // taken by the vector Adler-32 above: zlib's own costs about as much as the inflating itself.
  if (size < 2) throw EReadError("Komprimierte Daten enden vorzeitig");
  const unsigned cmf = data[0], flg = data[1];
  if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 ||
      (flg & 0x20) != 0)
    throw EKXException("Beschädigte komprimierte Daten");
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EKXException("zlib nicht verfügbar");
  // Input and output are both whole, so Z_FINISH lets zlib decode straight into the block
  // without keeping a window of its own.
  TKXByteBlock block(std::max<size_t>(sizeHint, 64));
  size_t filled = 0;
  const uint8_t* const deflated = data + 2;
  z.next_in = const_cast<Bytef*>(deflated);
  try {
    for (;;) {
      const size_t inLeft =
          size - 2 - static_cast<size_t>(reinterpret_cast<const uint8_t*>(z.next_in) - deflated);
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
  const size_t trailer =
      2 + static_cast<size_t>(reinterpret_cast<const uint8_t*>(z.next_in) - deflated);
  inflateEnd(&z);
  if (size - trailer < 4) throw EReadError("Komprimierte Daten enden vorzeitig");
  const uint8_t* const stored = data + trailer;
  const uint32_t check = static_cast<uint32_t>(stored[0]) << 24 |
                         static_cast<uint32_t>(stored[1]) << 16 |
                         static_cast<uint32_t>(stored[2]) << 8 | stored[3];
  if (Adler32(1, block.data(), filled) != check)
    throw EKXException("Beschädigte komprimierte Daten");
  consumed = trailer + 4;
  block.Resize(filled);
  // Only a guess well off the mark is trimmed: giving back a few pages costs a remap, and a
  // block that stays at its allocated size can later be reused whole for one of the same size.
  if (block.capacity() - filled > filled / 4) block.ShrinkToFit();
  return block;
}

TKXZLibReadStream::TKXZLibReadStream(TKXStream& source)
    : FSource(source), FZ(std::make_unique<z_stream_s>()), FInput(65536) {
  std::memset(FZ.get(), 0, sizeof(z_stream_s));
  if (inflateInit(FZ.get()) != Z_OK) throw EKXException("zlib nicht verfügbar");
}

TKXZLibReadStream::~TKXZLibReadStream() {
  inflateEnd(FZ.get());
}

int64_t InflateFrom(z_stream_s& z, TKXStream& source, std::vector<uint8_t>& input, uint8_t* buffer,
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
