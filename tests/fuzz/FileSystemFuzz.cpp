// A package through the virtual file system: mounted over a folder and opened by its real path,
// its folders listed, every entry loaded whole and as a stream, and a path stepping into each
// nested package.
#include <set>

#include "FuzzSupport.h"
#include "KXFileSystem.h"

namespace {

constexpr int32_t MaxEntries = 32;

void ReadPath(TKXFileSystem& files, const std::string& path) {
  try {
    files.LoadFile(path);
  } catch (const std::exception&) {
  }
  try {
    std::unique_ptr<TKXStream> stream = files.OpenFile(path, TKXFileMode::OpenRead);
    Fuzz::Drain(*stream);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::TScratch& scratch = Fuzz::TScratch::Instance();
  const std::string file = scratch.Write("Paket.kxp", data, size).string();
  // A file system of its own for every input: it keeps the package files it opened.
  TKXFileSystem files;
  files.SetDevice("Game", (scratch.Path() / "Spiel").string());
  std::vector<std::string> names;
  try {
    files.MountPackage(file, "Game:\\");
    TKXZipPackage directory(std::make_unique<TKXFileStream>(file, TKXFileMode::OpenRead));
    for (int32_t i = 0; i < directory.Entries.Count && i < MaxEntries; ++i)
      names.push_back(directory.Entries.Items[i]->Name.Text());
  } catch (const std::exception&) {
    return 0;
  }
  std::set<std::string> folders{""};
  for (const std::string& name : names) {
    const size_t slash = name.rfind('\\');
    if (slash != std::string::npos) folders.insert(name.substr(0, slash));
    ReadPath(files, "Game:\\" + name);
    ReadPath(files, file + ">" + name);
    // Whatever the entry holds, a path may step into it as into a package.
    std::vector<std::string> inner{"Model.scene"};
    try {
      TKXZipPackage nested(files.LoadFile("Game:\\" + name));
      for (int32_t i = 0; i < nested.Entries.Count && i < MaxEntries; ++i)
        inner.push_back(nested.Entries.Items[i]->Name.Text());
    } catch (const std::exception&) {
    }
    for (const std::string& step : inner) ReadPath(files, "Game:\\" + name + ">" + step);
  }
  for (const std::string& folder : folders) files.ListFiles("Game:\\" + folder);
  return 0;
}
