// What the launcher's three buttons run, found in the folder the launcher lies in.
#pragma once

#include <QString>
#include <QUrl>

class IRRLauncherShell;

namespace RRLauncher {

// The installer beside the launcher, in the order it is looked for:
//   1. "setup", executable: run directly;
//   2. the first "*.deb" by name: handed to the desktop's package installer;
//   3. "setup" without execute permission (a medium copied to a stick that keeps no mode bits):
//      run through /bin/sh;
//   otherwise none, and nothing is run.
struct TInstaller {
  enum class EKind { None, Program, Package, ShellScript };
  EKind Kind = EKind::None;
  QString Path;  // absolute
};
TInstaller FindInstaller(const QString& folder);

// The installation help page, from "Hilfe" beside the launcher (the medium's layout), else from
// "Ressourcen/Hilfe" (the planner's own layout); empty when neither holds it.
QString InstallationHelpPage(const QString& folder);

// The publisher's web page: the setting "Launcher/WebPage" of "Launcher.ini" beside the launcher
// when it holds an http or https address, else the publisher's default. Other schemes are
// refused, so that a changed ini file cannot make the button open a local file or program.
QUrl WebPage(const QString& folder);
inline constexpr const char* SettingsFile = "Launcher.ini";
inline constexpr const char* WebPageKey = "Launcher/WebPage";

// The buttons' side effects; each returns whether it asked the shell for something.
bool StartInstaller(IRRLauncherShell& shell, const QString& folder);
bool OpenInstallationHelp(IRRLauncherShell& shell, const QString& folder);
bool OpenWebPage(IRRLauncherShell& shell, const QString& folder);

}  // namespace RRLauncher
