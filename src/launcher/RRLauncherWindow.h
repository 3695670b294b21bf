// The launcher's one window: the logo, the title and three buttons that start the installer,
// open the installation help or open the publisher's web page.
#pragma once

#include <QString>
#include <QWidget>

class IRRLauncherShell;
class QLabel;
class QToolBar;
class QToolButton;

namespace RRLauncher {

inline constexpr int ClientWidth = 480;
inline constexpr int ClientHeight = 335;
inline constexpr const char* LogoResource = ":/launcher/Logo.png";

// The captions keep their trailing spaces, which once left-aligned them in equal-width buttons.
inline constexpr const char* InstallCaption = "Jetzt installieren                  ";
inline constexpr const char* HelpCaption = "Hilfe zur Installation            ";
// Formatted with the publisher's name.
inline constexpr const char* WebPageCaption = "%1 Webseite besuchen  ";

// "Publisher Product": the title label and the window caption.
QString TitleText();

class TMainWindow : public QWidget {
  Q_OBJECT
 public:
  // folder: where the launcher lies, which holds the installer, the help and the settings.
  // The shell is not owned and must outlive the window.
  TMainWindow(IRRLauncherShell& shell, const QString& folder);

  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton3Click();

 private:
  void AddButton(int index, int top, int width, const QString& caption, const QPixmap& image);

  IRRLauncherShell& FShell;
  QString FFolder;
  QLabel* LogoImage;
  QLabel* TitleLbl;
};

}  // namespace RRLauncher
