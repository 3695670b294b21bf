// Start-up, settings and shut-down of the planner, and the texts of its two error handlers.
#include "project/RRGlobal.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <typeinfo>

#include "KXConfiguration.h"
#include "KXEngine.h"
#include "KXGLContext.h"
#include "KXRenderCore.h"
#include "KXSound.h"
#include "KXStream.h"
#include "core/RRClipboard.h"
#include "core/RRDatabase.h"
#include "shared/RRConst.h"

namespace {

// Does not own the object: the constructor sets it, and the destructor or a failed constructor
// clears it.
TRRGlobal* GInstance = nullptr;

// Lower-cased ASCII, for comparing paths without regard to case.
std::string Folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Replaces the first occurrence only, so repeated calls with the same mark fill a text's
// placeholders from left to right. A text without the mark comes back unchanged.
std::string Replace(std::string text, const std::string& mark, const std::string& value) {
  const size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), value);
  return text;
}

}  // namespace

TRRGlobal* TRRGlobal::Instance() {
  return GInstance;
}

TRRGlobal::TRRGlobal(const TRRStartOptions& options) {
  // Thrown before GInstance is touched and outside the try block, so the existing instance stays
  // registered.
  if (GInstance) throw std::logic_error("TRRGlobal exists already");
  GInstance = this;
  FSaveOnExit = options.SaveSettingsOnExit;
  try {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Engine = std::make_unique<TKXEngine>();
    TKXFileSystem& fileSystem = Engine->FileSystem();
    // The Game device is read here before it is redirected to the resource folder below; in the
    // other order ProgramFolder would name the resource folder itself.
    ProgramFolder =
        options.ProgramFolder.empty() ? fileSystem.GetDevice("Game") : options.ProgramFolder;
    // Later code appends names directly, so "/opt/planner" must become "/opt/planner/". An empty
    // folder stays empty.
    if (!ProgramFolder.empty() && ProgramFolder.back() != '/') ProgramFolder += '/';
    fileSystem.SetDevice("Game", ProgramFolder + RRConst::ResourceFolder);
    // Must come before the settings are read, because their file lies on the User device.
    for (const char* device : {"User", "CommonUser", "Documents", "Temp"})
      fileSystem.SetDevice(device, fileSystem.GetDevice(device) + RRConst::DataFolder);

    // A missing package is skipped; reading its files later raises the file error.
    for (const char* package : RRConst::ContentPackages) {
      // A package named X is looked for as "Game:\X.kxp" and mounted as the folder "Game:\X".
      const std::string file = std::string("Game:\\") + package + ".kxp";
      if (!std::filesystem::is_regular_file(fileSystem.ResolvePath(file))) continue;
      try {
        fileSystem.MountPackage(file, std::string("Game:\\") + package);
      } catch (const std::exception&) {
        // A damaged package counts as missing.
      }
    }
    // Made after the devices and mounts are set up, since it works on this file system.
    Database = std::make_unique<TRRDatabase>(fileSystem, options.StartCatalog);

    if (options.StartGraphics) {
      try {
        GLContext = std::make_unique<TKXEGLContext>();
        Engine->StartGraphics(GLContext.get());
        Engine->RenderCore()->SetDevice(GLContext.get());
        if (options.StartMedia) Engine->StartMedia();
      } catch (const std::exception& error) {
        // A graphics failure does not end start-up; batch runs later report this text as their
        // reason.
        GraphicsError = error.what();
        // The context goes only if no render core came up. When just the sound fails, graphics is
        // already running and still needs its context.
        if (!Engine->RenderCore()) GLContext.reset();
      }
    }

    Configuration = std::make_unique<TKXConfiguration>();
    // Set even when loading is skipped, because SaveSettings writes to this name.
    Configuration->FileName = RRGlobalText::ConfigFile;
    if (options.LoadSettings) {
      try {
        std::unique_ptr<TKXStream> stream =
            fileSystem.OpenFile(Configuration->FileName, TKXFileMode::OpenRead);
        Configuration->Load(*stream);
      } catch (const std::exception&) {
        // Missing or damaged: every default applies, and shut-down writes a fresh file.
      }
    }

    Clipboard = std::make_unique<TRRClipboard>();
    auto general = Section(RRSettings::General);
    for (int32_t i = 0; i < MaxRecent; ++i) {
      // The keys run from RecentProject0 to RecentProject8. An empty slot takes the example layout
      // of the same index, so DefaultRecent must have at least MaxRecent entries.
      std::string value = general->GetString("RecentProject" + std::to_string(i), "");
      if (value.empty()) value = ProgramFolder + RRGlobalText::DefaultRecent[i];
      RecentProjects.push_back(value);
    }
    LoadSettings();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the pointer is cleared here. The
    // members already made are freed by the language, and a new instance can then be tried.
    GInstance = nullptr;
    throw;
  }
}

TRRGlobal::~TRRGlobal() {
  // Saving comes first, while the engine's file system and the recent list it needs still exist.
  // Configuration is then released.
  if (Configuration) {
    if (FSaveOnExit) SaveSettings();
    Configuration.reset();
  }
  RecentProjects.clear();
  Clipboard.reset();
  // Has to go before the engine, whose file system it was given.
  Database.reset();  // joins the loader
  if (Engine) {
    // The GL objects the engine holds go while their context is current.
    if (GLContext) GLContext->MakeCurrent();
    Engine->StopMedia();
    Engine->StopGraphics();
    Engine.reset();
  }
  // Freed after the engine, which was handed only a raw pointer to it.
  GLContext.reset();
  // The installer is opened only after the settings are written and the engine is gone. Without a
  // platform nothing is started.
  if (!PendingInstaller.empty() && Platform) Platform->OpenWithDesktop(PendingInstaller);
  GInstance = nullptr;
}

std::shared_ptr<IKXConfigNode> TRRGlobal::Section(const char* name) {
  // A null parent means the root: first the Application node is fetched, then the named section
  // below it. Configuration must exist, so this can be called neither early in start-up nor after
  // the settings are released.
  return Configuration->GetNode(Configuration->GetNode(nullptr, RRSettings::Application), name);
}

void TRRGlobal::LoadSettings() {
  auto general = Section(RRSettings::General);
  // The stored index is clamped because it addresses the table directly: with five units, 7
  // becomes 4 (inches) and -1 becomes 0 (mm).
  LengthUnit = std::clamp(general->GetInteger("LengthUnit", 0), 0,
                          static_cast<int32_t>(std::size(LengthUnits)) - 1);
  LengthUnitName = LengthUnits[LengthUnit].Name;
  // An internal length of 25.4 is shown as 254 in mm and as about 10 in inches.
  LengthFactor = LengthUnits[LengthUnit].Factor;
  AngleUnit = std::clamp(general->GetInteger("AngleUnit", 0), 0,
                         static_cast<int32_t>(std::size(AngleUnits)) - 1);
  AngleUnitName = AngleUnits[AngleUnit].Name;
  AngleFactor = AngleUnits[AngleUnit].Factor;
  // Called once both units are complete; the animation, sound and frame-rate settings below still
  // hold their former values at this point.
  if (UnitsChanged) UnitsChanged();
  Animations = general->GetBoolean("Animations", true);
  auto sound = Section(RRSettings::Sound);
  SoundEnabled = sound->GetBoolean("SoundEnabled", true);
  Volume = static_cast<float>(std::clamp(sound->GetInteger("Volume", 100), 0, 100));
  ShowFPS = Section(RRSettings::Render)->GetBoolean("ShowFPS", false);
}

// Copies only the recent list, Animations and SoundEnabled from the fields. For units, volume and
// ShowFPS the file gets what the configuration nodes hold, so changing those fields alone does not
// save them.
void TRRGlobal::SaveSettings() {
  try {
    auto general = Section(RRSettings::General);
    for (size_t i = 0; i < RecentProjects.size(); ++i)
      general->SetString("RecentProject" + std::to_string(i), RecentProjects[i]);
    general->SetBoolean("Animations", Animations);
    Section(RRSettings::Sound)->SetBoolean("SoundEnabled", SoundEnabled);
    // Through a temporary file, so a failed write keeps the previous settings.
    std::unique_ptr<TKXSaveFileStream> file =
        Engine->FileSystem().CreateSaveFile(Configuration->FileName);
    Configuration->Save(*file);
    // Reached only if Save did not throw; until then the old file stays in place.
    file->Commit();
  } catch (const std::exception&) {
    // Losing the settings must not keep the program from ending.
  }
}

// Moves the path to the front without duplicates: adding "b" to A, B, C gives b, A, C, with the
// new spelling kept.
void TRRGlobal::AddRecentProject(const std::string& path) {
  const std::string key = Folded(path);
  auto found = std::find_if(RecentProjects.begin(), RecentProjects.end(),
                            [&](const std::string& entry) { return Folded(entry) == key; });
  if (found != RecentProjects.end()) RecentProjects.erase(found);
  RecentProjects.insert(RecentProjects.begin(), path);
  // A call adds at most one entry, so dropping a single one restores the limit of nine.
  if (RecentProjects.size() > static_cast<size_t>(MaxRecent)) RecentProjects.pop_back();
}

std::string TRRGlobal::ErrorClassName(const std::exception& error) {
  // Applied to a reference of a polymorphic type, typeid gives the class actually thrown rather
  // than std::exception.
  const char* mangled = typeid(error).name();
  int status = 0;
  // The returned buffer comes from malloc, hence std::free below, which also accepts the null of a
  // failed call. In that case the mangled name is returned.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  return name;
}

std::string TRRGlobal::UnexpectedErrorText(const std::exception* error) {
  std::string text =
      "Im Programm ist ein unerwarteter Fehler aufgetreten. Es wird geraten, den Trassimo zu "
      "beenden und neu zu starten. \r\n\r\nStellen Sie sicher, dass Sie stets die aktuellsten "
      "Programmupdates installiert haben. Führen Sie dazu über das Menü \"Hilfe\" -> "
      "\"3D-Trassimo 10.0 aktualisieren\" das automatische Update durch oder besuchen Sie die "
      "Webseite \"%s\". \r\n\r\nFür weitere Informationen steht Ihnen die Hotline unter \"%s\" "
      "zur Verfügung.";
  // Each call fills the first "%s" left, so the order of these two lines must match the text: web
  // page, then mail address.
  text = Replace(text, "%s", RRGlobalText::WebPage);
  text = Replace(text, "%s", RRGlobalText::SupportMail);
  if (error) {
    std::string description =
        "\r\n\r\nBeschreibung: Es ist ein Fehler der Klasse \"%s\" mit der Meldung \"%s\" "
        "aufgetreten.";
    // Again in the order of the text: class name first, then message. With a null error this whole
    // part is left out.
    description = Replace(description, "%s", ErrorClassName(*error));
    description = Replace(description, "%s", error->what());
    text += description;
  }
  return text;
}

std::string TRRGlobal::FileErrorText(const std::exception& error) {
  return std::string(error.what()) + ".\r\n\r\n" + RRGlobalText::FileErrorHint;
}

namespace {
// Looks up the platform at each call, so a batch run that swaps it receives the messages. Without
// a global or a platform they go to standard error.
void Show(const char* caption, const std::string& text) {
  TRRGlobal* global = TRRGlobal::Instance();
  if (global && global->Platform)
    global->Platform->ShowError(caption, text);
  else
    std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
}
}  // namespace

void TRRGlobal::HandleUnexpectedError(const std::exception* error) {
  // A null error skips the cast and gets the general text. Classes derived from EFOpenError count
  // as file errors too.
  if (error && dynamic_cast<const EFOpenError*>(error)) {
    ShowFileError(*error);
    return;
  }
  Show(RRGlobalText::UnexpectedCaption, UnexpectedErrorText(error));
}

void TRRGlobal::ShowFileError(const std::exception& error) {
  Show(RRGlobalText::FileErrorCaption, FileErrorText(error));
}
