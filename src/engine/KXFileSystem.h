// The virtual file system: devices map "Name:\" paths to folders; mounted zip packages lie over
// folders; ">" inside a path steps into a package.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "KXHashString.h"
#include "KXStream.h"
#include "KXZipPackage.h"

struct TKXVirtualDevice {
  std::string Name;       // lower case
  std::string Directory;  // absolute, canonical, ends with '/'
};

// One node of the package tree. The root has no Zip; its children are the mounted packages and
// the package files opened by their real path; a package's children are the packages nested in it.
struct TKXFileSystemPackage {
  std::string RootPath;  // folder the package lies over; empty for the root and nested packages
  TKXHashString Name;    // real path of a package file, or entry name inside the parent
  std::unique_ptr<TKXZipPackage> Zip;
  std::vector<std::unique_ptr<TKXFileSystemPackage>> Children;
};

// Every public operation, and every read of a stream opened on a package entry, holds one lock:
// lookups change the package tree and share one stream per package file.
class TKXFileSystem {
 public:
  // Registers Game (the program's folder), User, CommonUser, Documents and Temp.
  TKXFileSystem();

  // An empty folder removes the device.
  void SetDevice(const std::string& name, const std::string& folder);
  std::string GetDevice(const std::string& name) const;
  std::vector<TKXVirtualDevice> Devices() const;

  // "Game:\a\b" → the Game folder + "a/b", canonicalised. A path whose device is not registered
  // is only canonicalised; a path without a device is returned as it is.
  std::string ResolvePath(const std::string& path) const;

  // Mounts the package file over folder; packages are searched in mount order. A damaged package
  // raises EKXException and is not mounted.
  void MountPackage(const std::string& packagePath, const std::string& folder);

  // Writing modes open (and create the folder of) a disk file. Reading opens the disk file when
  // it exists, else a read-only stream of the package entry. Nothing found: EFOpenError.
  std::unique_ptr<TKXStream> OpenFile(const std::string& path, TKXFileMode mode);
  // The whole file in memory, positioned at 0.
  std::unique_ptr<TKXMemoryStream> LoadFile(const std::string& path);
  // Inflates, on the calling thread, every entry of the package that holds the file at
  // entryPath, into memory that the next LoadFile of each entry takes instead of reading it;
  // the lock is not held while inflating, so the other threads' reads go on meanwhile. Entries
  // already waiting, entries that only LoadFile reads (stored, encrypted, very large) and
  // anything past a budget of waiting bytes are left out. Never raises: what fails here is left
  // to LoadFile, which reports it.
  void PrefetchPackageOf(const std::string& entryPath);
  // Forgets what was inflated ahead and not taken.
  void DropPrefetched();

  // A disk file that replaces the file at path only when committed (its folder is created when
  // missing); see TKXSaveFileStream.
  std::unique_ptr<TKXSaveFileStream> CreateSaveFile(const std::string& path);

  // Names (without folder) of the files directly in the folder: the disk folder's regular files
  // in the order the system lists them, then the entries of mounted packages lying over it that
  // no disk file shadows. Empty when there are none.
  std::vector<std::string> ListFiles(const std::string& folder);

  // Number of mounted packages and packages opened by path (for start-up reports).
  int PackageCount() const;

 private:
  struct TChainLink {
    TKXZipPackage* Package;
    TKXZipEntry* Entry;
  };
  struct TLookup {
    std::vector<TChainLink> Chain;  // innermost first
    TKXFileSystemPackage* TopLevel = nullptr;
  };

  // resolved names no disk file: the callers open disk files themselves.
  bool FindEntry(const std::string& resolved, TLookup& lookup);
  bool SearchNode(TKXFileSystemPackage& node, const std::vector<std::string>& components, size_t k,
                  TLookup& lookup);

  std::vector<TKXVirtualDevice> FDevices;
  TKXFileSystemPackage FRootPackage;
  std::unordered_map<const TKXZipEntry*, std::vector<uint8_t>> FPrefetched;
  size_t FPrefetchedBytes = 0;
  // Shared with the entry streams handed out, which may outlive the file system.
  std::shared_ptr<std::mutex> FLock;
};

// Removes "." and ".." segments and doubled separators; backslashes become '/'.
std::string CanonicalizePath(const std::string& path);
