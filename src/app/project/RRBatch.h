// The batch commands of the program: a layout rendered to a picture and its parts list written,
// without any window.
#pragma once

#include <string>

struct TRRRenderRequest {
  std::string Project;
  std::string Output;  // .png, .jpg/.jpeg or .bmp
  int Width = 1280;
  int Height = 720;
  std::string Camera;    // empty: the project's active camera
  bool Drawing = false;  // through the technical-drawing camera
};

// Both need a running global context with graphics. They return 0 on success; otherwise they
// write the reason to error and return a non-zero exit code.
int RenderProjectToFile(const TRRRenderRequest& request, std::string& error);
int WritePartsListFile(const std::string& project, const std::string& output, std::string& error);
