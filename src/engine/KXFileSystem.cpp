// Virtual devices, path resolution and lookups through nested packages.
#include "KXFileSystem.h"

#include "KXHashString.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "KXException.h"
#include "KXZLibStream.h"

namespace {

// Turns program paths into disk paths and opens them from disk first, then from a tree of zip
// packages that lookups extend as they go. OpenFile and LoadFile resolve the path, try the disk,
// then let FindEntry split the path at '>' and SearchNode walk the tree into a chain of entries.
// One mutex covers the devices, the tree and the data inflated ahead, and streams opened on
// entries share it. It is not recursive, so ResolvePath, which locks it through GetDevice, has to
// run before a method takes the lock itself.
std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string EnvironmentFolder(const char* variable, const std::string& fallback) {
  // A variable that is set but empty counts as unset; SetDevice would take an empty folder as a
  // request to remove the device.
  const char* value = std::getenv(variable);
  return value && *value ? std::string(value) : fallback;
}

bool IsDiskFile(const std::string& path) {
  // The error_code overload does not throw, so a missing or unreadable path simply counts as no
  // disk file.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Zip entry names use backslashes; the relative paths of the program use them too.
uint32_t EntryKey(std::string path) {
  // The hash works on raw bytes, so a/b and a\b would get different keys without this.
  std::replace(path.begin(), path.end(), '/', '\\');
  return StringHash(path);
}

// Serialises every read and seek of a stream opened on a package entry.
class TKXLockedStream final : public TKXStream {
 public:
  TKXLockedStream(std::unique_ptr<TKXStream> inner, std::shared_ptr<std::mutex> lock)
      : FInner(std::move(inner)), FLock(std::move(lock)) {}
  ~TKXLockedStream() override {
    // The inner stream is torn down here, under the lock, instead of by its member destructor,
    // which would run after the guard is gone. The shared FLock keeps the mutex alive until then,
    // even past the file system.
    std::lock_guard guard(*FLock);
    FInner.reset();
  }

  int64_t Read(void* buffer, int64_t count) override {
    std::lock_guard guard(*FLock);
    return FInner->Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    std::lock_guard guard(*FLock);
    return FInner->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override {
    std::lock_guard guard(*FLock);
    return FInner->Seek(offset, origin);
  }
  int64_t Size() override {
    std::lock_guard guard(*FLock);
    return FInner->Size();
  }

 private:
  std::unique_ptr<TKXStream> FInner;
  std::shared_ptr<std::mutex> FLock;
};

}  // namespace

std::string CanonicalizePath(const std::string& path) {
  std::string text = path;
  std::replace(text.begin(), text.end(), '\\', '/');
  const bool absolute = !text.empty() && text.front() == '/';
  const bool trailing = !text.empty() && text.back() == '/';
  std::vector<std::string> segments;
  size_t start = 0;
  // The comparison includes the end so that the last segment is handled too; after it start is
  // size + 1 and the loop stops.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(start, end - start);
    if (segment == "..") {
      // A ".." cancels the segment before it. With nothing to cancel it is dropped in an absolute
      // path, so /../a gives /a, but kept in a relative one, so ../../a stays as it is.
      if (!segments.empty() && segments.back() != "..")
        segments.pop_back();
      else if (!absolute)
        segments.push_back(segment);
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '/';
    result += segments[i];
  }
  // Without segments the result is already "/" or empty, and another slash would turn the root
  // into "//".
  if (trailing && !segments.empty()) result += '/';
  return result;
}

TKXFileSystem::TKXFileSystem() : FLock(std::make_shared<std::mutex>()) {
  std::error_code error;
  // If the link cannot be read, the current folder stands in for the program's folder as Game.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string home = EnvironmentFolder("HOME", "/tmp");
  SetDevice("Game",
            error ? std::filesystem::current_path().string() : program.parent_path().string());
  SetDevice("User", EnvironmentFolder("XDG_DATA_HOME", home + "/.local/share"));
  std::string shared = EnvironmentFolder("XDG_DATA_DIRS", "/usr/local/share");
  // The variable holds a list separated by colons and only its first folder is used:
  // /usr/local/share:/usr/share gives /usr/local/share/. Without a colon, find returns npos and
  // substr keeps the whole text.
  SetDevice("CommonUser", shared.substr(0, shared.find(':')));
  SetDevice("Documents", EnvironmentFolder("XDG_DOCUMENTS_DIR", home + "/Documents"));
  SetDevice("Temp", EnvironmentFolder("TMPDIR", "/tmp"));
}

void TKXFileSystem::SetDevice(const std::string& name, const std::string& folder) {
  std::lock_guard guard(*FLock);
  // Names are stored and compared in lower case, so Game and GAME are the same device.
  const std::string key = AsciiLowerCase(name);
  auto it = std::find_if(FDevices.begin(), FDevices.end(),
                         [&](const TKXVirtualDevice& d) { return d.Name == key; });
  // Removal moves the last device into the gap, so the order that Devices reports can change.
  // Removing an unknown name does nothing.
  if (folder.empty()) {
    if (it != FDevices.end()) {
      *it = std::move(FDevices.back());
      FDevices.pop_back();
    }
    return;
  }
  // The slash is added before canonicalising, which keeps it, so ResolvePath can append the rest
  // of a path directly.
  const std::string directory = WithDelimiter(CanonicalizePath(WithDelimiter(folder)));
  if (it != FDevices.end())
    it->Directory = directory;
  else
    FDevices.push_back({key, directory});
}

// An empty result means the device is not registered; ResolvePath relies on this.
std::string TKXFileSystem::GetDevice(const std::string& name) const {
  std::lock_guard guard(*FLock);
  const std::string key = AsciiLowerCase(name);
  for (const TKXVirtualDevice& device : FDevices)
    if (device.Name == key) return device.Directory;
  return {};
}

std::vector<TKXVirtualDevice> TKXFileSystem::Devices() const {
  // The list is copied under the lock, so the caller can go through it while other threads change
  // devices.
  std::lock_guard guard(*FLock);
  return FDevices;
}

// With Game set to /opt/game/, the path Game:\a\b has its first backslash at 5, so the device is
// the first 4 characters, the rest starts at 6, and the result is /opt/game/a/b.
std::string TKXFileSystem::ResolvePath(const std::string& path) const {
  const size_t slash = path.find('\\');
  // A path without a backslash, or one starting with two, comes back untouched, so any ".." in it
  // stays.
  if (slash == std::string::npos || (slash == 0 && path.size() > 1 && path[1] == '\\')) return path;
  // A device needs at least one character and a colon before the backslash; testing slash first
  // also keeps the index from going below zero.
  if (slash < 2 || path[slash - 1] != ':') return path;
  const std::string device = GetDevice(path.substr(0, slash - 1));
  if (device.empty()) return CanonicalizePath(path);
  return CanonicalizePath(device + path.substr(slash + 1));
}

void TKXFileSystem::MountPackage(const std::string& packagePath, const std::string& folder) {
  const std::string file = ResolvePath(packagePath);
  // The closing slash matters to the prefix test in SearchNode: a package over /g/data/ must not
  // match /g/database/x.
  const std::string root = WithDelimiter(ResolvePath(folder));
  // The node is built completely before it joins the tree, so an exception while opening the
  // package leaves the tree unchanged. This also keeps the file opening outside the lock.
  auto node = std::make_unique<TKXFileSystemPackage>();
  node->Zip =
      std::make_unique<TKXZipPackage>(std::make_unique<TKXFileStream>(file, TKXFileMode::OpenRead));
  node->RootPath = root;
  node->Name = file;
  std::lock_guard guard(*FLock);
  FRootPackage.Children.push_back(std::move(node));
}

std::vector<std::string> TKXFileSystem::ListFiles(const std::string& folder) {
  const std::string root = WithDelimiter(ResolvePath(folder));
  std::vector<std::string> names;
  std::error_code error;
  // Errors go into the error code, so a folder that exists only inside a package gives no disk
  // names instead of an exception.
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file(error)) names.push_back(it->path().filename().string());
  const auto lower = [](const std::string& text) { return AsciiLowerCase(text); };
  std::lock_guard guard(*FLock);
  for (const auto& package : FRootPackage.Children) {
    // Packages opened by their real path lie over no folder and have an empty RootPath, so they
    // add nothing to a listing.
    if (package->RootPath.empty() || !package->Zip) continue;
    // The folder relative to the package's root, as entry names spell it.
    if (root.size() < package->RootPath.size()) continue;
    if (lower(root.substr(0, package->RootPath.size())) != lower(package->RootPath)) continue;
    std::string inside = lower(root.substr(package->RootPath.size()));
    std::replace(inside.begin(), inside.end(), '/', '\\');
    const TKXArray<TKXZipEntry>& entries = package->Zip->Entries;
    for (int32_t i = 0; i < entries.Count; ++i) {
      std::string name = entries.Items[i]->Name.Text();
      std::replace(name.begin(), name.end(), '/', '\\');
      // An entry no longer than the prefix has no file name left, as with an entry for the folder
      // itself.
      if (name.size() <= inside.size() || lower(name.substr(0, inside.size())) != inside) continue;
      std::string rest = name.substr(inside.size());
      if (rest.find('\\') != std::string::npos) continue;  // in a subfolder
      const std::string key = lower(rest);
      // The check covers all names so far, ignoring case, so a disk file hides a package entry and
      // an earlier package hides a later one.
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::string& n) { return lower(n) == key; }))
        names.push_back(rest);
    }
  }
  return names;
}

int TKXFileSystem::PackageCount() const {
  std::lock_guard guard(*FLock);
  // Packages nested in others sit deeper in the tree and are not counted.
  return static_cast<int>(FRootPackage.Children.size());
}

bool TKXFileSystem::FindEntry(const std::string& resolved, TLookup& lookup) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start < resolved.size()) {
    size_t end = resolved.find('>', start);
    if (end == std::string::npos) end = resolved.size();
    components.push_back(resolved.substr(start, end - start));
    start = end + 1;
  }
  if (components.empty()) return false;
  return SearchNode(FRootPackage, components, 0, lookup);
}

// Recurses one package level per component. For /g/a.zip>b.zip>c.txt the root opens a.zip at k =
// 0, that node finds b.zip at k = 1 and the nested node finds c.txt at k = 2. Links are added on
// the way back, so the chain holds c.txt, then b.zip.
bool TKXFileSystem::SearchNode(TKXFileSystemPackage& node,
                               const std::vector<std::string>& components, size_t k,
                               TLookup& lookup) {
  const std::string& component = components[k];
  const bool last = k + 1 == components.size();
  if (!node.Zip) {
    // The root: a component that is a disk file names a package file by its real path. The
    // whole path is no disk file (the callers looked first), so the last component needs no look.
    if (!last && IsDiskFile(component)) {
      const uint32_t hash = StringHash(component);
      TKXFileSystemPackage* child = nullptr;
      // Mounted packages carry their real path as name too, so one that is already mounted is
      // reused here and not opened twice.
      for (auto& existing : node.Children)
        if (existing->Name.Hash() == hash) child = existing.get();
      if (!child) {
        auto opened = std::make_unique<TKXFileSystemPackage>();
        opened->Zip = std::make_unique<TKXZipPackage>(
            std::make_unique<TKXFileStream>(component, TKXFileMode::OpenRead));
        opened->Name = component;
        child = opened.get();
        // The node stays in the tree for later lookups. If opening throws, this line is not
        // reached and nothing half-built remains.
        node.Children.push_back(std::move(opened));
      }
      lookup.TopLevel = child;
      // This result is final: when the package file exists on disk, the mounted packages are not
      // searched for the same path.
      return SearchNode(*child, components, k + 1, lookup);
    }
    // Here k stays the same, because the component names an entry inside a package and not the
    // package itself. The first package with a match wins, and TopLevel is left pointing at it for
    // OpenFile.
    for (auto& child : node.Children) {
      lookup.TopLevel = child.get();
      if (SearchNode(*child, components, k, lookup)) return true;
    }
    lookup.TopLevel = nullptr;
    return false;
  }

  // Only the first level is relative to the folder a mounted package lies over.
  std::string relative = component;
  if (k == 0 && !node.RootPath.empty()) {
    // Over /g/data/, the component /g/data/tex/a.bmp leaves tex/a.bmp, which EntryKey turns into
    // tex\a.bmp. A path outside the folder ends the search of this package.
    if (component.compare(0, node.RootPath.size(), node.RootPath) != 0) return false;
    relative = component.substr(node.RootPath.size());
  }
  const uint32_t hash = EntryKey(relative);
  TKXZipEntry* entry = node.Zip->FindEntry(hash);
  if (!entry) return false;
  if (last) {
    lookup.Chain.push_back({node.Zip.get(), entry});
    return true;
  }
  TKXFileSystemPackage* nested = nullptr;
  for (auto& child : node.Children)
    if (child->Name.Hash() == hash) nested = child.get();
  if (!nested) {
    auto opened = std::make_unique<TKXFileSystemPackage>();
    // No separate stream is passed here, unlike in OpenFile, because the nested package stays in
    // the tree and serves later lookups as well.
    opened->Zip = std::make_unique<TKXZipPackage>(node.Zip->OpenEntry(*entry, nullptr, {}));
    opened->Name = entry->Name.Text();
    nested = opened.get();
    node.Children.push_back(std::move(opened));
  }
  // The link is added only after the deeper search succeeds, so a package without a match leaves
  // the chain empty for the next one the root tries.
  if (!SearchNode(*nested, components, k + 1, lookup)) return false;
  lookup.Chain.push_back({node.Zip.get(), entry});
  return true;
}

namespace {

void CreateFolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A failure is ignored here and left to the opening of the file that follows.
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
}

}  // namespace

std::unique_ptr<TKXSaveFileStream> TKXFileSystem::CreateSaveFile(const std::string& path) {
  const std::string resolved = ResolvePath(path);
  if (resolved.empty()) throw EFCreateError("Datei " + path + " kann nicht erstellt werden");
  CreateFolderOf(resolved);
  return std::make_unique<TKXSaveFileStream>(resolved);
}

std::unique_ptr<TKXStream> TKXFileSystem::OpenFile(const std::string& path, TKXFileMode mode) {
  const std::string resolved = ResolvePath(path);
  if (resolved.empty()) throw EFOpenError(FileOpenErrorText(resolved));
  // Writing always goes to the disk, even when a mounted package has an entry of the same path;
  // the new file then hides that entry from reads.
  if (IsWriteMode(mode)) {
    CreateFolderOf(resolved);
    return std::make_unique<TKXFileStream>(resolved, mode);
  }
  if (IsDiskFile(resolved)) return std::make_unique<TKXFileStream>(resolved, mode);

  // Held until the stream is built, because lookup points into the shared tree and OpenEntry works
  // on the shared packages.
  std::lock_guard guard(*FLock);
  TLookup lookup;
  if (!FindEntry(resolved, lookup)) throw EFOpenError(FileOpenErrorText(resolved));
  // Each opening reads through its own handle of the package file, outermost entry first.
  std::unique_ptr<TKXStream> stream =
      std::make_unique<TKXFileStream>(lookup.TopLevel->Name.Text(), TKXFileMode::OpenRead);
  // The chain is innermost first, so it is walked backwards. For a.zip>b.zip>c.txt the file handle
  // of a.zip is wrapped by the stream of b.zip, and that one by the stream of c.txt; each wrapper
  // owns the stream below it.
  for (auto link = lookup.Chain.rbegin(); link != lookup.Chain.rend(); ++link)
    stream = link->Package->OpenEntry(*link->Entry, std::move(stream), {});
  // The caller reads after this method's guard is gone, so the wrapper takes the same lock again
  // for each call.
  return std::make_unique<TKXLockedStream>(std::move(stream), FLock);
}

std::unique_ptr<TKXMemoryStream> TKXFileSystem::LoadFile(const std::string& path) {
  const std::string resolved = ResolvePath(path);
  if (resolved.empty()) throw EFOpenError(FileOpenErrorText(resolved));
  // Disk files are read without the lock, so a long read does not hold up other threads.
  if (IsDiskFile(resolved)) {
    TKXFileStream file(resolved, TKXFileMode::OpenRead);
    auto memory = std::make_unique<TKXMemoryStream>();
    memory->CopyFrom(file, 0);
    memory->SetPosition(0);
    return memory;
  }
  std::lock_guard guard(*FLock);
  TLookup lookup;
  if (!FindEntry(resolved, lookup)) throw EFOpenError(FileOpenErrorText(resolved));
  // A successful FindEntry adds at least one link, so front exists, and it is the requested entry
  // itself.
  const TChainLink& innermost = lookup.Chain.front();
  // Data inflated ahead serves one load only: it is moved out and its bytes leave the budget
  // count. A second load of the same entry reads the package again.
  if (const auto ahead = FPrefetched.find(innermost.Entry); ahead != FPrefetched.end()) {
    std::vector<uint8_t> data = std::move(ahead->second);
    FPrefetchedBytes -= data.size();
    FPrefetched.erase(ahead);
    return std::make_unique<TKXMemoryStream>(std::move(data));
  }
  return std::make_unique<TKXMemoryStream>(innermost.Package->LoadEntry(*innermost.Entry, {}));
}

void TKXFileSystem::PrefetchPackageOf(const std::string& entryPath) {
  // Enough for the models of a large layout; more would only hold memory nobody asked for yet.
  constexpr size_t Budget = 64u << 20;
  // Work is split in two: packed bytes are collected here under the lock, then inflated further
  // down without it.
  std::vector<std::pair<const TKXZipEntry*, TKXByteBlock>> packed;
  try {
    const std::string resolved = ResolvePath(entryPath);
    if (resolved.empty() || IsDiskFile(resolved)) return;
    std::lock_guard guard(*FLock);
    TLookup lookup;
    if (!FindEntry(resolved, lookup)) return;
    TKXZipPackage& package = *lookup.Chain.front().Package;
    // Starts from the bytes already waiting, so the budget covers earlier calls as well as this
    // one.
    size_t planned = FPrefetchedBytes;
    for (int32_t i = 0; i < package.Entries.Count; ++i) {
      TKXZipEntry& entry = *package.Entries.Items[i];
      // An entry that would pass the budget is skipped and the loop goes on, since a smaller one
      // later may still fit. With 60 MiB planned, a 5 MiB entry is left out but a 4 MiB one is
      // taken.
      if (FPrefetched.contains(&entry) || planned + entry.UncompressedSize > Budget) continue;
      TKXByteBlock bytes;
      if (!package.ReadPacked(entry, bytes)) continue;
      planned += entry.UncompressedSize;
      packed.emplace_back(&entry, std::move(bytes));
    }
  } catch (const std::exception&) {
    // A damaged package or entry: LoadFile meets it again and names it.
  }
  for (auto& [entry, bytes] : packed) {
    // The sizes were read with the package's directory and stay as they are.
    std::vector<uint8_t> data(entry->UncompressedSize);
    // An entry that does not inflate to exactly its recorded size is dropped, so LoadFile reads it
    // from the package instead.
    if (!InflateRawExactly(bytes.data(), bytes.size(), data.data(), data.size())) continue;
    std::lock_guard guard(*FLock);
    // Checked again because other threads may have added or taken data while the lock was free.
    if (FPrefetchedBytes + data.size() > Budget) break;
    FPrefetchedBytes += data.size();
    FPrefetched.emplace(entry, std::move(data));
  }
}

void TKXFileSystem::DropPrefetched() {
  std::lock_guard guard(*FLock);
  FPrefetched.clear();
  // Cleared together with the map, so the next prefetch has the full budget again.
  FPrefetchedBytes = 0;
}
