// catgen: writes the catalog files (Datenbank/*.trd) from the sources in content/catalog.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "CatalogSource.h"
#include "ContentGen.h"
#include "KXStream.h"
#include "core/RREntitySerializer.h"

namespace fs = std::filesystem;

// Reads the sources, serializes each catalog into a memory stream and hands the bytes to
// WriteIfChanged. ReadCatalogSources finishes before the loop body first runs, so a faulty source
// leaves the existing catalogs untouched. Wrong usage returns 2, a caught exception 1.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(
        "Aufruf: catgen <Quellordner> <Ausgabeordner> [<Inhaltsordner> ...]\n"
        "  Schreibt Datenbank/*.trd; jede Game:\\-Datei, die ein Eintrag nennt, muss in einem\n"
        "  der Inhaltsordner liegen.\n",
        stderr);
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path output = argv[2];
  std::vector<fs::path> roots;
  // Content folders are optional, but without one a "Game:\" path in a checked entry finds no file
  // and ends the run.
  for (int i = 3; i < argc; ++i) roots.emplace_back(argv[i]);
  try {
    for (TCatalogFile& file : ReadCatalogSources(source, roots)) {
      TKXMemoryStream stream;
      // No file system: the entries' Game:\ paths are stored as they are.
      TRREntitySerializer writer(stream, "Game:\\Datenbank\\" + file.Name, nullptr);
      writer.BeginWrite(static_cast<int32_t>(file.Entries.size()));
      for (auto& entry : file.Entries) writer.WriteDescription(*entry);
      writer.FinishWrite();
      ContentGen::WriteIfChanged(output / "Datenbank" / file.Name, stream.Data());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "catgen: %s\n", error.what());
    return 1;
  }
  return 0;
}
