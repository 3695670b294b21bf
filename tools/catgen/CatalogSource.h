// catgen: the readable catalog sources turned into entity descriptions, one list per catalog
// file, checked before anything is written.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/RREntityDescription.h"

// A source the generator cannot use; the message names the file and the entry.
class ECatalogSource : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TCatalogFile {
  std::string Name;  // "Gleise.trd"
  std::vector<std::unique_ptr<TRREntityDescription>> Entries;
};

// The six catalog files in load order. sourceDir holds "Gleise/*.json" (one track system per
// file) and "Bahn.json", "Gebaeude.json", "Strasse.json", "Landschaft.json", "Sonstiges.json".
// contentRoots are the folders that hold the packages' files ("<root>/Modelle/..."): every
// "Game:\" path an entry names must exist below one of them.
std::vector<TCatalogFile> ReadCatalogSources(
    const std::filesystem::path& sourceDir, const std::vector<std::filesystem::path>& contentRoots);
