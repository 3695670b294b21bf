// The global context of the planner: the engine with its mounts, the settings, the catalog, the
// clipboard, the recent projects and the display units, from start-up to shut-down. No toolkit
// here: what needs the desktop (message boxes, opening files) goes through IRRPlatform.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "shared/RRConst.h"

class IKXConfigNode;
class TKXConfiguration;
class TKXEGLContext;
class TKXEngine;
class TRRClipboard;
class TRRDatabase;

// The desktop services the model asks for; the user interface implements them. Without one
// (batch runs, tests) errors go to the standard error stream.
class IRRPlatform {
 public:
  virtual ~IRRPlatform() = default;
  // A message box with the error icon and an OK button.
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  // Hands a file to the desktop ("open" with the program registered for it).
  virtual void OpenWithDesktop(const std::string& /*path*/) {}
};

namespace RRGlobalText {
inline constexpr const char* UnexpectedCaption = "Unerwarteter Fehler";
inline constexpr const char* FileErrorCaption = "Dateifehler";
inline constexpr const char* FileErrorHint =
    "Vergewissern Sie sich, dass die Datei vorhanden ist und Sie die notwendigen Lese- bzw. "
    "Schreibrechte besitzen.";
inline constexpr const char* WebPage = RRConst::PublisherWebPage;
inline constexpr const char* SupportMail = "support@velmora.de";
inline constexpr const char* ContactMail = "kontakt@velmora.de";
inline constexpr const char* ConfigFile = "User:\\Config.xml";
inline constexpr const char* InstanceLock = "Velmora 3D-Trassimo 10.0";
// The example layouts of the nine recent slots, below the program folder.
inline constexpr const char* DefaultRecent[9] = {"Beispielanlagen/Märklin H0 klein.trp",
                                                 "Beispielanlagen/TRP_1.trp",
                                                 "Beispielanlagen/TRP_2.trp",
                                                 "Beispielanlagen/TRP_3.trp",
                                                 "Beispielanlagen/TRP_4.trp",
                                                 "Beispielanlagen/TRP_5.trp",
                                                 "Beispielanlagen/TRP_5_belebt.trp",
                                                 "Beispielanlagen/TRP_6.trp",
                                                 "Beispielanlagen/TRP_7.trp"};
}  // namespace RRGlobalText

// Sections and keys of the settings file.
namespace RRSettings {
inline constexpr const char* Application = "Application";
inline constexpr const char* General = "GeneralSettings";
inline constexpr const char* Render = "RenderSettings";
inline constexpr const char* Sound = "SoundSettings";
inline constexpr const char* MainWindow = "MainWindowSettings";
// The online update, in the general section: scheme and host of the publisher's update server
// (the path "/trassimo/update/" is fixed), and the Ed25519 public key, as base64 of its 32 bytes,
// whose signature a downloaded installer must carry before it may run.
inline constexpr const char* UpdateServer = "UpdateServer";
inline constexpr const char* UpdateServerDefault = "https://update.velmora.de";
inline constexpr const char* UpdatePublicKey = "UpdatePublicKey";
inline constexpr const char* UpdatePublicKeyDefault =
    "ltTx3hel/SFPgsd8Es3d5se/ruTwM0zpGkARgDCMiIE=";
}  // namespace RRSettings

struct TRRUnit {
  const char* Name;
  float Factor;  // display value = internal value × factor
};
inline constexpr TRRUnit LengthUnits[] = {
    {"mm", 10.0f}, {"cm", 1.0f}, {"dm", 0.1f}, {"m", 0.01f}, {"\"", 0.39370081f}};
inline constexpr TRRUnit AngleUnits[] = {{"°", 57.29578f}, {"rad", 1.0f}};

// What start-up does; tests and batch runs leave out the parts they do not need.
struct TRRStartOptions {
  // The folder that holds the program ("Ressourcen/" and "Beispielanlagen/" lie beside it);
  // empty: the engine's Game device as found.
  std::string ProgramFolder;
  bool StartCatalog = true;
  bool StartGraphics = true;
  bool StartMedia = true;
  bool LoadSettings = true;
  // Batch runs leave the user's settings as they found them.
  bool SaveSettingsOnExit = true;
};

class TRRGlobal {
 public:
  // Start-up: the engine, the devices and packages, the catalog loader, graphics and sound (each
  // may fail quietly), the settings, the clipboard and the recent list. Reachable through
  // Instance while it exists; only one exists.
  explicit TRRGlobal(const TRRStartOptions& options = {});
  // Shut-down: settings saved, then everything freed in the reverse order of start-up.
  ~TRRGlobal();
  TRRGlobal(const TRRGlobal&) = delete;
  TRRGlobal& operator=(const TRRGlobal&) = delete;

  static TRRGlobal* Instance();

  void LoadSettings();
  // Errors are swallowed: losing the settings must not stop the program from closing.
  void SaveSettings();
  void AddRecentProject(const std::string& path);
  // A section below "Application" of the settings.
  std::shared_ptr<IKXConfigNode> Section(const char* name);

  // Message texts of the two error handlers.
  static std::string UnexpectedErrorText(const std::exception* error);
  static std::string FileErrorText(const std::exception& error);
  // The class name of the exception as written in the source ("EFOpenError").
  static std::string ErrorClassName(const std::exception& error);
  // Shows an exception that reached the top: a file-open error as a file error, anything else
  // as an unexpected error. The program continues.
  static void HandleUnexpectedError(const std::exception* error);
  static void ShowFileError(const std::exception& error);

  // Who shows messages (null: standard error).
  IRRPlatform* Platform = nullptr;
  // Called for the refresh of unit displays after LoadSettings while a project is open.
  void (*UnitsChanged)() = nullptr;

  std::unique_ptr<TKXEngine> Engine;
  // The context the engine draws with when there is no window of its own (and the views present
  // its pictures); null without graphics.
  std::unique_ptr<TKXEGLContext> GLContext;
  std::unique_ptr<TKXConfiguration> Configuration;
  std::unique_ptr<TRRDatabase> Database;
  std::vector<std::string> RecentProjects;
  std::string PendingInstaller;
  std::unique_ptr<TRRClipboard> Clipboard;
  std::string ProgramFolder;  // ends with '/'
  std::string GraphicsError;  // why graphics did not start, empty when they did
  int32_t LengthUnit = 0;
  std::string LengthUnitName = "mm";
  float LengthFactor = 10.0f;
  int32_t AngleUnit = 0;
  std::string AngleUnitName = "°";
  float AngleFactor = 57.29578f;
  bool ShowFPS = false;
  bool Animations = true;
  bool SoundEnabled = true;
  float Volume = 100;
  static constexpr int32_t MaxRecent = 9;

 private:
  bool FSaveOnExit = true;
};
