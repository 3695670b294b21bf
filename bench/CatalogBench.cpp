// Loading the shipped catalog against inflating its object blocks with zlib alone: the reading
// of the descriptions and the filing into the tree must not cost more than the inflating itself.
// Target: LoadCatalog / InflateBlocks ≤ 2.
#include <zlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BenchContent.h"
#include "BenchRatio.h"
#include "KXFileSystem.h"
#include "KXStream.h"
#include "core/RRDatabase.h"
#include "core/RREntityDescription.h"
#include "core/RREntitySerializer.h"

namespace {

void MountDatabase(TKXFileSystem& fileSystem) {
  MountBenchContent(fileSystem);
  fileSystem.MountPackage("Game:\\Datenbank.kxp", "Game:\\Datenbank");
}

// The whole catalog on its loader thread, from the mounted package, until it is loaded.
void LoadCatalog(benchmark::State& state) {
  TKXFileSystem fileSystem;
  MountDatabase(fileSystem);
  size_t entries = 0;
  for (auto _ : state) {
    auto database = std::make_unique<TRRDatabase>(fileSystem);
    // The program waits on a timer; a spinning wait here would take the core from the loader.
    database->WaitUntilLoaded();
    if (!database->LoadError().empty()) state.SkipWithError(database->LoadError().c_str());
    entries = static_cast<size_t>(database->Root().ChildCount());
    // Freeing the tree is not part of loading it.
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(entries);
}

// The same on the calling thread: what the loader's own work costs, without starting a thread.
void LoadCatalogInPlace(benchmark::State& state) {
  TKXFileSystem fileSystem;
  MountDatabase(fileSystem);
  for (auto _ : state) {
    auto database = std::make_unique<TRRDatabase>(fileSystem, false);
    for (const std::string& file : TRRDatabase::CatalogFiles()) database->LoadFile(file);
    database->Root().Sort();
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
}

// The six object blocks, already in memory, inflated by zlib into a scratch buffer.
void InflateBlocks(benchmark::State& state) {
  TKXFileSystem fileSystem;
  MountDatabase(fileSystem);
  std::vector<std::vector<uint8_t>> blocks;
  for (const std::string& file : TRRDatabase::CatalogFiles()) {
    std::vector<uint8_t> data = fileSystem.LoadFile(file)->Data();
    TKXMemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    stream.Seek(0, TKXSeekOrigin::Begin);
    TKXSerializer(TRREntitySerializer::FormatGUID, TRREntitySerializer::Version).ReadHeader(stream);
    blocks.emplace_back(data.begin() + stream.Position(), data.end());
  }
  std::vector<uint8_t> scratch(1 << 16);
  uint64_t total = 0;
  for (auto _ : state) {
    for (std::vector<uint8_t>& block : blocks) {
      z_stream z{};
      inflateInit(&z);
      z.next_in = block.data();
      z.avail_in = static_cast<uInt>(block.size());
      int result = Z_OK;
      while (result == Z_OK) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        result = inflate(&z, Z_NO_FLUSH);
      }
      total += z.total_out;
      inflateEnd(&z);
    }
  }
  benchmark::DoNotOptimize(total);
}

// The descriptions read from the blocks, without the thread and the tree: the object reader alone.
void ReadDescriptions(benchmark::State& state) {
  TKXFileSystem fileSystem;
  MountDatabase(fileSystem);
  std::vector<std::vector<uint8_t>> files;
  for (const std::string& file : TRRDatabase::CatalogFiles())
    files.push_back(fileSystem.LoadFile(file)->Data());
  size_t count = 0;
  for (auto _ : state)
    for (const std::vector<uint8_t>& data : files) {
      TKXMemoryStream stream;
      stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
      stream.Seek(0, TKXSeekOrigin::Begin);
      count += TRREntitySerializer(stream, "Game:\\Datenbank\\x.trd", nullptr).ReadAll().size();
    }
  benchmark::DoNotOptimize(count);
}

}  // namespace

BENCHMARK(ReadDescriptions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadCatalogInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadCatalog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InflateBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return RunWithRatios(argc, argv, {{"LoadCatalog/real_time", "InflateBlocks/real_time", "≤ 2"}});
}
