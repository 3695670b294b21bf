// The launcher's actions: which installer, which help page, which web page.
#include "RRLauncherActions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "RRLauncherShell.h"
#include "shared/RRConst.h"

namespace RRLauncher {

namespace {

// Turns the launcher's folder into something to run or show. FindInstaller, InstallationHelpPage
// and WebPage only look at the disk and return a result; the three functions after them pass that
// result to the shell. Nothing is kept between calls, so a file added while the launcher is open
// is found by the next call.
constexpr const char* SetupName = "setup";
constexpr const char* Shell = "/bin/sh";

}  // namespace

TInstaller FindInstaller(const QString& folder) {
  const QDir dir(folder);
  const QFileInfo setup(dir.filePath(SetupName));
  const bool hasSetup = setup.isFile();
  if (hasSetup && setup.isExecutable())
    return {TInstaller::EKind::Program, setup.absoluteFilePath()};
  // Unreadable packages are left out, so a folder with nothing else falls through to the setup
  // that lacks execute permission.
  const QFileInfoList packages =
      dir.entryInfoList({"*.deb"}, QDir::Files | QDir::Readable, QDir::Name);
  if (!packages.isEmpty()) return {TInstaller::EKind::Package, packages.first().absoluteFilePath()};
  if (hasSetup) return {TInstaller::EKind::ShellScript, setup.absoluteFilePath()};
  return {};
}

QString InstallationHelpPage(const QString& folder) {
  const QString topic = QString(RRConst::HelpFolder) + RRConst::InstallationHelpTopic;
  for (const QString& candidate :
       {QDir(folder).filePath(topic), QDir(folder).filePath(RRConst::ResourceFolder + topic)}) {
    const QFileInfo page(candidate);
    if (page.isFile()) return page.absoluteFilePath();
  }
  return {};
}

QUrl WebPage(const QString& folder) {
  const QUrl fallback(RRConst::PublisherWebPage);
  const QString ini = QDir(folder).filePath(SettingsFile);
  if (!QFileInfo(ini).isFile()) return fallback;
  const QSettings settings(ini, QSettings::IniFormat);
  // A missing key gives an empty string, and so an invalid URL that ends in the fallback.
  const QUrl url(settings.value(WebPageKey).toString().trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
    return fallback;
  return url;
}

bool StartInstaller(IRRLauncherShell& shell, const QString& folder) {
  const TInstaller installer = FindInstaller(folder);
  // Made absolute because folder may be relative to the launcher's own working folder.
  const QString workingFolder = QFileInfo(folder).absoluteFilePath();
  switch (installer.Kind) {
    case TInstaller::EKind::None:
      return false;
    case TInstaller::EKind::Program:
      shell.StartProgram(installer.Path, {}, workingFolder);
      return true;
    case TInstaller::EKind::Package:
      shell.OpenUrl(QUrl::fromLocalFile(installer.Path));
      return true;
    case TInstaller::EKind::ShellScript:
      // The path is one list element, so spaces in it do not split it.
      shell.StartProgram(Shell, {installer.Path}, workingFolder);
      return true;
  }
  return false;
}

bool OpenInstallationHelp(IRRLauncherShell& shell, const QString& folder) {
  const QString page = InstallationHelpPage(folder);
  if (page.isEmpty()) return false;
  shell.OpenUrl(QUrl::fromLocalFile(page));
  return true;
}

bool OpenWebPage(IRRLauncherShell& shell, const QString& folder) {
  // WebPage has no empty result, so unlike the help page this needs no failure branch.
  shell.OpenUrl(WebPage(folder));
  return true;
}

}  // namespace RRLauncher
