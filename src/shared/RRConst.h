// Publisher and product names shared by the planner and the launcher.
#pragma once

namespace RRConst {

inline constexpr const char* PublisherName = "Velmora";
inline constexpr const char* ProductName = "3D-Trassimo 10.0";
// The program's file version (major.minor): the about window shows it, the update compares with it.
inline constexpr int VersionMajor = 10;
inline constexpr int VersionMinor = 0;
// The desktop entry's name without ".desktop", also the icon's name and the AppStream id.
inline constexpr const char* DesktopId = "de.velmora.trassimo";
// The per-user and common data folders below the platform's application-data folders.
inline constexpr const char* DataFolder = "Velmora/3D-Trassimo 10.0/";
inline constexpr const char* ResourceFolder = "Ressourcen/";
// The help pages' folder: below the resource folder beside the planner, and beside the launcher
// on the installation medium.
inline constexpr const char* HelpFolder = "Hilfe/";
// The help topic on what the program needs, below the help folder.
inline constexpr const char* InstallationHelpTopic = "HTML/Installation/Systemvoraussetzungen.htm";
// The publisher's web page, which both programs offer.
inline constexpr const char* PublisherWebPage = "https://www.velmora.de";

// The content packages, mounted in this order over the Game: folder of the same name.
inline constexpr const char* ContentPackages[] = {"Datenbank", "Effekte", "Modelle", "Sounds",
                                                  "Texturen"};

}  // namespace RRConst
