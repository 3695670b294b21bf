// Mounts the content packages built beside the benchmark programs, as the planner does at start.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "KXFileSystem.h"
#include "shared/RRConst.h"

// Game: becomes the Ressourcen folder beside the program; a package that is missing or damaged
// is reported and left out (the benchmark then runs without that content).
inline void MountBenchContent(TKXFileSystem& fileSystem) {
  char exe[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::filesystem::path folder =
      std::filesystem::path(std::string(exe, n > 0 ? static_cast<size_t>(n) : 0)).parent_path();
  fileSystem.SetDevice("Game", (folder / RRConst::ResourceFolder).string());
  for (const char* package : {"Effekte", "Texturen", "Modelle"}) try {
      fileSystem.MountPackage(std::string("Game:\\") + package + ".kxp",
                              std::string("Game:\\") + package);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s.kxp: %s\n", package, e.what());
    }
}
