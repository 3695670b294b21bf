// The installation medium's launcher: one window, then the installer, the help or the web page.
#include <QApplication>

#include "RRLauncherShell.h"
#include "RRLauncherWindow.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(RRLauncher::TitleText());
  TRRDesktopShell shell;
  RRLauncher::TMainWindow window(shell, QApplication::applicationDirPath());
  window.show();
  return application.exec();
}
