// The launcher's desktop calls.
#include "RRLauncherShell.h"

#include <QDesktopServices>
#include <QProcess>

bool TRRDesktopShell::OpenUrl(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

bool TRRDesktopShell::StartProgram(const QString& program, const QStringList& arguments,
                                   const QString& workingFolder) {
  // Detached: the installer must outlive the launcher, which ends right after starting it.
  return QProcess::startDetached(program, arguments, workingFolder);
}
