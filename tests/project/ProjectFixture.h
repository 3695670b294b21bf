// A global context as the program starts it, in a fresh user folder, with the built content, and
// a project object on it; errors are collected instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KXEngine.h"
#include "KXGLContext.h"
#include "KXImage.h"
#include "core/RRDatabase.h"
#include "core/RREntity.h"
#include "core/RREntityDescription.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "track/RRTrackParameters.h"

namespace fs = std::filesystem;

class TRecordingPlatform : public IRRPlatform {
 public:
  void ShowError(const std::string& caption, const std::string& text) override {
    Captions.push_back(caption);
    Texts.push_back(text);
  }
  std::vector<std::string> Captions, Texts;
};

inline std::vector<char> ReadBytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture file decoded as RGBA8; empty when the file is missing or unreadable.
inline TKXImage LoadPicture(const fs::path& path) {
  const std::vector<char> bytes = ReadBytesOf(path);
  if (bytes.empty()) return {};
  return ConvertToRGBA8(DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A fresh, empty user folder for each fixture, so settings never leak between tests.
inline fs::path FreshUserFolder(const std::string& name) {
  const fs::path folder =
      fs::temp_directory_path() / ("trassimo-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  return folder;
}

inline fs::path ConfigPath(const fs::path& userFolder) {
  return userFolder / "Velmora" / "3D-Trassimo 10.0" / "Config.xml";
}

inline TRRStartOptions TestStartOptions(bool catalog) {
  TRRStartOptions options;
  options.ProgramFolder = fs::path(TRASSIMO_RESOURCE_DIR).parent_path().string();
  options.StartCatalog = catalog;
  options.StartMedia = false;
  return options;
}

inline void WaitForCatalog(TRRGlobal& global) {
  while (!global.Database->IsLoaded()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The first catalog entry below node, depth-first.
inline const TRRDatabaseNode* FirstEntry(const TRRDatabaseNode* node) {
  if (!node) return nullptr;
  if (node->IsEntry()) return node;
  for (int32_t i = 0; i < node->ChildCount(); ++i)
    if (const TRRDatabaseNode* found = FirstEntry(node->Child(i))) return found;
  return nullptr;
}

class ProjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    User = FreshUserFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Global = std::make_unique<TRRGlobal>(TestStartOptions(WithCatalog));
    Global->Platform = &Errors;
    ASSERT_TRUE(Global->GLContext) << Global->GraphicsError;
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Project->ViewWidth = 320;
    Project->ViewHeight = 240;
  }
  void TearDown() override {
    Project.reset();
    Global.reset();
    if (!User.empty()) fs::remove_all(User);
  }

  bool WithCatalog = false;
  fs::path User;
  TRecordingPlatform Errors;
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
};

// The same with the shipped catalog loaded before the test begins.
class CatalogProjectFixture : public ProjectFixture {
 protected:
  void SetUp() override {
    WithCatalog = true;
    ProjectFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WaitForCatalog(*Global);
  }
};
