// Opening a layout of 10,000 entities (track pieces, models, a plate) against inflating its object
// block with zlib alone; the target is a ratio of at most 3.
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "KXStream.h"
#include "core/RRDatabase.h"
#include "core/RREntityDescription.h"
#include "operation/RREvents.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "project/RRProjectSerializer.h"
#include "track/RRTrackParameters.h"

namespace fs = std::filesystem;

namespace {

// Builds one large layout file up front and times two readings of it: a full project opening, and
// a plain file read plus zlib pass as the yardstick. MakeLayout must run before the benchmarks,
// since it fills the globals they share: the project, the file's path, its bytes and the offset of
// the compressed block. The inflating side works on the bytes in memory, while the opening side
// goes through the project and closes it again untimed. Afterwards the project goes before the
// global object whose graphics context and resources it uses.
constexpr int EntityCount = 10000;

std::unique_ptr<TRRGlobal> Global;
std::unique_ptr<TRRProject> Project;
fs::path UserFolder;
fs::path LayoutFile;
std::vector<uint8_t> FileBytes;
size_t BlockOffset = 0;

// Walks the tree depth first, a node before its children. The collected pointers refer to nodes
// inside the catalog, so they hold only while the database does.
void CollectEntries(const TRRDatabaseNode& node, std::vector<const TRRDatabaseNode*>& entries) {
  if (node.IsEntry()) entries.push_back(&node);
  for (int32_t i = 0; i < node.ChildCount(); ++i) CollectEntries(*node.Child(i), entries);
}

// The layout: the plate of a new project, then pieces and models of the catalog on a grid.
void MakeLayout() {
  // A folder of this run's own: two runs at once must not write over each other's layout.
  UserFolder = fs::temp_directory_path() / ("trassimo-open-bench-" + std::to_string(::getpid()));
  const fs::path& user = UserFolder;
  fs::create_directories(user);
  ::setenv("XDG_DATA_HOME", user.c_str(), 1);
  TRRStartOptions options;
  options.ProgramFolder = fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string();
  options.StartMedia = false;
  options.SaveSettingsOnExit = false;
  // Built only after XDG_DATA_HOME points at the scratch folder. The wait that follows matters
  // because the catalog is walked below and must be complete by then.
  Global = std::make_unique<TRRGlobal>(options);
  while (!Global->Database->IsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                         &Global->Engine->ResourceManager());
  Project->NewProject(nullptr, TRRPanelParams{});
  std::vector<std::unique_ptr<TRREntityDescription>> owned;
  // The description is owned by this list, so it outlives the closing of the project it was taken
  // from.
  owned.push_back(Project->EntityManager->EntityByID(3)->CreateDescription());
  Project->CloseProject();

  std::vector<const TRRDatabaseNode*> tracks, models;
  CollectEntries(*Global->Database->TrackCatalog(), tracks);
  const TRRDatabaseNode& root = Global->Database->Root();
  for (int32_t i = 0; i < root.ChildCount(); ++i)
    if (root.Child(i)->Name != "Bahn") CollectEntries(*root.Child(i), models);
  // Starts at 1 because the plate already fills slot 0, which brings the list to exactly
  // EntityCount.
  for (int i = 1; i < EntityCount; ++i) {
    // Seven of every ten indices take a track piece: 6,999 pieces, 3,000 models and the plate make
    // 10,000. Without any models, track pieces fill their places.
    const bool track = i % 10 < 7 || models.empty();
    const auto& pool = track ? tracks : models;
    // A clone, because the position set below must not change the catalog's own entry.
    std::unique_ptr<TRREntityDescription> d =
        pool[static_cast<size_t>(i) % pool.size()]->Description->Clone();
    // A grid 100 wide with a spacing of 40: entity 1234 lands at x = 34 * 40 = 1360, z = 12 * 40 =
    // 480.
    const TVector3 at{static_cast<float>(i % 100) * 40, 0, static_cast<float>(i / 100) * 40};
    if (auto* p = d->Find<TRREntityVector3Property>("Position"))
      p->SetValue(at);
    else
      d->Add<TRREntityVector3Property>("Position", at);
    owned.push_back(std::move(d));
  }
  std::vector<TRREntityDescription*> list;
  for (auto& d : owned) list.push_back(d.get());
  LayoutFile = user / "gross.trp";
  {
    // The inner scope ends the stream's life before the file is read back below.
    TKXFileStream file(LayoutFile.string(), TKXFileMode::Create);
    TRRProjectSerializer writer(file, &Global->Engine->FileSystem());
    TRRTrackParameters filter;
    TRREventManager events;
    writer.WriteProject(filter, list, events, LayoutFile.string());
  }
  std::ifstream in(LayoutFile, std::ios::binary);
  FileBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The object block's zlib stream: the first level-9 stream header that inflates.
  for (size_t i = 0; i + 1 < FileBytes.size(); ++i)
    if (FileBytes[i] == 0x78 && FileBytes[i + 1] == 0xDA) {
      BlockOffset = i;
      break;
    }
}

// Counts the inflated bytes without keeping them: each pass overwrites the same 1 MiB buffer and
// adds the part that was filled. A block of 2.5 MiB takes three passes, the last adding 524,288
// bytes. The loop ends at the stream's end or on an error, so whatever follows the block in the
// file does no harm.
size_t Inflate() {
  z_stream stream{};
  inflateInit(&stream);
  stream.next_in = FileBytes.data() + BlockOffset;
  stream.avail_in = static_cast<uInt>(FileBytes.size() - BlockOffset);
  std::vector<uint8_t> out(1 << 20);
  size_t total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    result = inflate(&stream, Z_NO_FLUSH);
    total += out.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  return total;
}

void BM_InflateObjectBlock(benchmark::State& state) {
  for (auto _ : state) {
    // The file is read too: opening reads it as well.
    std::ifstream in(LayoutFile, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(Inflate());
  }
}
BENCHMARK(BM_InflateObjectBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenProject(benchmark::State& state) {
  for (auto _ : state) {
    if (!Project->OpenProject(LayoutFile.string())) state.SkipWithError("open failed");
    state.PauseTiming();
    // Closed outside the timing, so that each round opens into a closed project and only the
    // opening counts.
    Project->CloseProject();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (!TKXEGLContext::Available()) {
    std::fprintf(stderr, "no headless OpenGL here\n");
    return 1;
  }
  MakeLayout();
  std::printf("Layout: %d entities, %zu bytes, object block at %zu, %zu bytes inflated\n",
              EntityCount, FileBytes.size(), BlockOffset, Inflate());
  // The names must match the registered ones with their suffixes: changing Iterations or
  // UseRealTime above changes them here too.
  const int result = RunWithRatios(
      argc, argv,
      {{"BM_OpenProject/iterations:3/real_time", "BM_InflateObjectBlock/real_time", "at most 3"}});
  Project.reset();
  Global.reset();
  // With an error code, remove_all reports a failed clean-up there instead of throwing, and the
  // benchmark's result stands.
  std::error_code ignored;
  fs::remove_all(UserFolder, ignored);
  return result;
}
