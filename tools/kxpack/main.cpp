// kxpack: builds a package from a folder, lists a package, prints one entry.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "KXPackWriter.h"
#include "KXZipPackage.h"

namespace fs = std::filesystem;

namespace {

// Returns 2 so callers can write return Usage(); bad arguments thus exit with 2, while failures at
// run time exit with 1.
int Usage() {
  std::fputs(
      "Aufruf:\n"
      "  kxpack create <Ordner> <Paket.kxp> [--deflate-min N] [--aes KENNWORT]\n"
      "      Packt alle Dateien des Ordners. Dateien ab N Bytes (Vorgabe 64) werden komprimiert,\n"
      "      wenn es sie um mindestens ein Sechzehntel verkleinert; eingebettete Pakete (.kxp,\n"
      "      .kxmodel) bleiben unkomprimiert.\n"
      "  kxpack list <Paket>\n"
      "  kxpack cat <Paket> <Eintrag> [--password KENNWORT]\n",
      stderr);
  return 2;
}

// Sizes the buffer from the stream's length and fills it in one read, so each file is held in
// memory as a whole.
std::vector<uint8_t> ReadDiskFile(const fs::path& path) {
  TKXFileStream file(path.string(), TKXFileMode::OpenRead);
  std::vector<uint8_t> data(static_cast<size_t>(file.Size()));
  file.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  return data;
}

// The comparison is case-sensitive: "A.KXP" does not count as a package and goes through the
// deflate trial.
bool IsNestedPackage(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".kxp" || extension == ".kxmodel";
}

int Create(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  const fs::path folder = args[0];
  const fs::path package = args[1];
  int64_t deflateMin = 64;
  std::string password;
  bool encrypt = false;
  for (size_t i = 2; i < args.size(); ++i) {
    // An option standing last without its value fails the i + 1 test and ends in Usage.
    if (args[i] == "--deflate-min" && i + 1 < args.size()) {
      char* end = nullptr;
      deflateMin = std::strtoll(args[++i].c_str(), &end, 10);
      // strtoll stops at the first character it can't use, so "64k" leaves end on 'k' and is
      // rejected.
      if (*end != '\0' || deflateMin < 0) return Usage();
    } else if (args[i] == "--aes" && i + 1 < args.size()) {
      password = args[++i];
      // Kept apart from the password, so --aes "" still encrypts.
      encrypt = true;
    } else {
      return Usage();
    }
  }
  if (!fs::is_directory(folder)) {
    std::fprintf(stderr, "kxpack: %s ist kein Ordner\n", folder.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  // The list is complete before the temporary file exists, so the temporary can't pack itself when
  // the target lies inside the folder.
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) files.push_back(item.path());
  std::vector<std::pair<std::string, fs::path>> named;
  for (const fs::path& file : files)
    named.emplace_back(fs::relative(file, folder).generic_string(), file);
  // Directory iteration has no defined order; sorting by entry name makes the same folder give the
  // same package.
  std::sort(named.begin(), named.end());

  // Written beside the target and renamed over it, so a failed run leaves the old package.
  const std::string temporary = package.string() + ".tmp";
  try {
    {
      TKXFileStream out(temporary, TKXFileMode::Create);
      TKXPackWriter writer(out);
      for (const auto& [name, file] : named) {
        TKXPackEntry entry;
        entry.Name = name;
        entry.Data = ReadDiskFile(file);
        // With the default limit, a 64-byte file is deflated only if it shrinks to 60 bytes or
        // less (64 - 64 / 16), a 1600-byte file to 1500. The trial result only decides the flag;
        // the writer is given the raw data.
        if (static_cast<int64_t>(entry.Data.size()) >= deflateMin && !IsNestedPackage(file))
          // Already compressed data (object blocks, Ogg, PNG) shrinks by a few bytes at best, and
          // every load would pay a second inflate for them.
          entry.Deflate =
              DeflateRaw(entry.Data).size() <= entry.Data.size() - entry.Data.size() / 16;
        entry.Password = password;
        entry.Encrypt = encrypt;
        writer.Add(entry);
      }
      // The directory goes out after the last entry, and the block then closes the stream before
      // the rename.
      writer.Finish();
      out.Flush();
    }
    fs::rename(temporary, package);
  } catch (...) {
    // The error_code overload doesn't throw, so a failed removal can't replace the exception being
    // rethrown.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  return 0;
}

std::unique_ptr<TKXZipPackage> OpenPackage(const std::string& path) {
  return std::make_unique<TKXZipPackage>(
      std::make_unique<TKXFileStream>(path, TKXFileMode::OpenRead));
}

// A WinZip AES record uses its method field to mark encryption, so the compression beneath it
// comes from ActualMethod.
const char* MethodName(const TKXZipEntry& entry) {
  if (entry.Method == ZipMethodStored) return "stored";
  if (entry.Method == ZipMethodDeflated) return "deflated";
  return entry.ActualMethod() == ZipMethodDeflated ? "aes+deflated" : "aes+stored";
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  auto package = OpenPackage(args[0]);
  // Sorts a copy of the pointers, leaving the package's own entry order alone.
  std::vector<TKXZipEntry*> entries(package->Entries.begin(), package->Entries.end());
  std::sort(entries.begin(), entries.end(),
            [](auto* a, auto* b) { return a->Name.Text() < b->Name.Text(); });
  std::printf("%-13s %10s %10s %8s  %s\n", "Methode", "Gepackt", "Größe", "Hash", "Name");
  for (const TKXZipEntry* entry : entries)
    std::printf("%-13s %10u %10u %08X  %s\n", MethodName(*entry), entry->CompressedSize,
                entry->UncompressedSize, entry->Name.Hash(), entry->Name.Text().c_str());
  std::printf("%d Einträge\n", package->Entries.Count);
  return 0;
}

int Cat(const std::vector<std::string>& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--password")) return Usage();
  auto package = OpenPackage(args[0]);
  std::string name = args[1];
  // Lookup uses '\' between folders, so "a/b.txt" and "a\b.txt" find the same entry.
  std::replace(name.begin(), name.end(), '/', '\\');
  TKXZipEntry* entry = package->FindEntry(name);
  if (!entry) {
    std::fprintf(stderr, "kxpack: %s enthält keinen Eintrag %s\n", args[0].c_str(), name.c_str());
    return 1;
  }
  const std::vector<uint8_t> data = package->LoadEntry(*entry, args.size() == 4 ? args[3] : "");
  // An empty entry skips fwrite and counts as success.
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size()) return 1;
  // Buffered output may fail only when flushed, for example on a full disk, so the exit code
  // depends on this too.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  // With just a command, argv + 2 equals argv + argc and the list is empty; each command checks
  // its own count.
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "create") return Create(args);
    if (command == "list") return List(args);
    if (command == "cat") return Cat(args);
    return Usage();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kxpack: %s\n", error.what());
    return 1;
  }
}
