// Engine foundation and package reading, each measured against a reference in the same run:
// hash lookups against a name scan, entry decoding against plain zlib, the array sort against
// std::sort. Prints the ratios after the table.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "BenchRatio.h"
#include "KXArray.h"
#include "KXPackWriter.h"
#include "KXZipPackage.h"

namespace {

constexpr int EntryCount = 5000;

std::string EntryName(int i) {
  return "Eisenbahnobjekte\\Gleise\\Stueck" + std::to_string(i) + ".kxmesh";
}

// Of every 64 bytes the first 40 follow a repeating 0 to 6 pattern and the last 24 are random, so
// deflate finds matches but cannot shrink everything. The pattern runs on i itself, so byte 64 is
// 1, not 0. The fixed seed gives equal sizes equal data.
std::vector<uint8_t> MeshLikeData(size_t size) {
  std::vector<uint8_t> data(size);
  std::mt19937 random(5);
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<uint8_t>((i % 64 < 40) ? i % 7 : random() % 256);
  return data;
}

// Built in memory on the first call and shared by both lookup benchmarks, so they search the same
// directory. Finish must come before TakeData hands the bytes to the reading package.
TKXZipPackage& DirectoryPackage() {
  static std::unique_ptr<TKXZipPackage> package = [] {
    TKXMemoryStream out;
    TKXPackWriter writer(out);
    for (int i = 0; i < EntryCount; ++i) writer.Add({.Name = EntryName(i), .Data = {1, 2, 3}});
    writer.Finish();
    return std::make_unique<TKXZipPackage>(std::make_unique<TKXMemoryStream>(out.TakeData()));
  }();
  return *package;
}

void BM_LookupByHash(benchmark::State& state) {
  TKXZipPackage& package = DirectoryPackage();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(package.FindEntry(EntryName(i)));
    // 7919 shares no factor with 5000, so the walk 0, 2919, 838, ... visits every entry once
    // before it repeats, in scattered order.
    i = (i + 7919) % EntryCount;
  }
}
BENCHMARK(BM_LookupByHash);

// Reference: what a lookup costs when names are compared one by one.
void BM_LookupByNameScan(benchmark::State& state) {
  TKXZipPackage& package = DirectoryPackage();
  int i = 0;
  for (auto _ : state) {
    // The name is built inside the timed loop here as in BM_LookupByHash, so both sides of the
    // ratio carry that cost.
    const std::string name = EntryName(i);
    const TKXZipEntry* found = nullptr;
    for (const TKXZipEntry* entry : package.Entries)
      if (entry->Name.Text() == name) {
        found = entry;
        break;
      }
    benchmark::DoNotOptimize(found);
    i = (i + 7919) % EntryCount;
  }
}
BENCHMARK(BM_LookupByNameScan);

struct TEncodedEntry {
  std::unique_ptr<TKXZipPackage> Package;
  std::vector<uint8_t> Raw;
  std::vector<uint8_t> Data;
};

// Each flag's entry is made once and kept. Map references survive later insertions, so one stays
// valid when the other variant is added. Package is set last and marks the entry as complete.
TEncodedEntry& Encoded(bool encrypt) {
  static std::map<bool, TEncodedEntry> cache;
  TEncodedEntry& entry = cache[encrypt];
  if (!entry.Package) {
    entry.Data = MeshLikeData(4 << 20);
    entry.Raw = DeflateRaw(entry.Data);
    TKXMemoryStream out;
    TKXPackWriter writer(out);
    writer.Add({.Name = "m", .Data = entry.Data, .Deflate = true, .Encrypt = encrypt});
    writer.Finish();
    entry.Package =
        std::make_unique<TKXZipPackage>(std::make_unique<TKXMemoryStream>(out.TakeData()));
  }
  return entry;
}

void BM_LoadDeflatedEntry(benchmark::State& state) {
  TEncodedEntry& entry = Encoded(false);
  for (auto _ : state)
    benchmark::DoNotOptimize(entry.Package->LoadEntry(*entry.Package->FindEntry("m"), ""));
  // Throughput counts the 4 MiB of inflated data, not the smaller packed size, so all three
  // inflating benchmarks compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entry.Data.size()));
}
BENCHMARK(BM_LoadDeflatedEntry)->Unit(benchmark::kMillisecond);

void BM_LoadAesDeflatedEntry(benchmark::State& state) {
  // The plain data equals that of the unencrypted variant, so the two timings differ by the
  // encryption.
  TEncodedEntry& entry = Encoded(true);
  for (auto _ : state)
    benchmark::DoNotOptimize(entry.Package->LoadEntry(*entry.Package->FindEntry("m"), ""));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entry.Data.size()));
}
BENCHMARK(BM_LoadAesDeflatedEntry)->Unit(benchmark::kMillisecond);

// Reference: one zlib call inflating the same data from memory into a buffer of known size.
void BM_ZlibInflateReference(benchmark::State& state) {
  TEncodedEntry& entry = Encoded(false);
  for (auto _ : state) {
    // Allocating and zeroing the output is timed too.
    std::vector<uint8_t> out(entry.Data.size());
    z_stream z{};
    // Negative window bits select a raw deflate stream, without zlib header or checksum.
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = entry.Raw.data();
    z.avail_in = static_cast<uInt>(entry.Raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The output buffer holds exactly the inflated size, so a single Z_FINISH call can complete
    // the stream.
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entry.Data.size()));
}
BENCHMARK(BM_ZlibInflateReference)->Unit(benchmark::kMillisecond);

std::vector<int>& SortInput() {
  static std::vector<int> values = [] {
    std::vector<int> v(100000);
    std::mt19937 random(9);
    for (int& x : v) x = static_cast<int>(random());
    return v;
  }();
  return values;
}

void BM_ArraySort(benchmark::State& state) {
  for (auto _ : state) {
    // Each pass sorts pointers into this fresh copy, which must outlive the array. The copy and
    // the filling are timed, as in the reference.
    std::vector<int> values = SortInput();
    TKXArray<int> array(static_cast<int32_t>(values.size()));
    for (int& x : values) array.Add(&x);
    // Comparing instead of subtracting avoids overflow: the values span the whole int range, and
    // 2000000000 - (-2000000000) does not fit.
    array.Sort([](const int* a, const int* b) { return *a < *b ? -1 : *a > *b ? 1 : 0; });
    benchmark::DoNotOptimize(array.Items.data());
  }
}
BENCHMARK(BM_ArraySort)->Unit(benchmark::kMillisecond);

void BM_StdSortReference(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> values = SortInput();
    std::vector<int*> pointers;
    pointers.reserve(values.size());
    for (int& x : values) pointers.push_back(&x);
    std::sort(pointers.begin(), pointers.end(), [](const int* a, const int* b) { return *a < *b; });
    benchmark::DoNotOptimize(pointers.data());
  }
}
BENCHMARK(BM_StdSortReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered ones exactly; a pair with a name that did not run, for
  // instance because of a filter, is left out without a message.
  return RunWithRatios(
      argc, argv,
      {{"BM_LookupByHash", "BM_LookupByNameScan", "far below 1: one hash and a binary search"},
       {"BM_LoadDeflatedEntry", "BM_ZlibInflateReference", "near 1: the stream layers add little"},
       {"BM_LoadAesDeflatedEntry", "BM_LoadDeflatedEntry", "AES and HMAC cost on top of inflating"},
       {"BM_ArraySort", "BM_StdSortReference", "the engine's sort against std::sort"}});
}
