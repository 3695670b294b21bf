// The launcher as a user meets it under Xvfb: its window, and what each button would run for the
// files that lie beside it, recorded by a shell that starts nothing. The window is written as a
// picture for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "DesktopBusLeak.h"
#include "RRLauncherShell.h"
#include "RRLauncherWindow.h"

namespace {

constexpr const char* HelpTopic = "HTML/Installation/Systemvoraussetzungen.htm";

// Records each request as one line; local files by path, so that the expectations read plainly.
// It also notes whether the launcher's window was still shown when asked.
class TRecordingShell final : public IRRLauncherShell {
 public:
  bool OpenUrl(const QUrl& url) override {
    Record(url.isLocalFile() ? "open file " + url.toLocalFile() : "open " + url.toString());
    return false;  // as a desktop without a handler would answer
  }
  bool StartProgram(const QString& program, const QStringList& arguments,
                    const QString& workingFolder) override {
    Record(QString("start %1 [%2] in %3").arg(program, arguments.join(' '), workingFolder));
    return false;
  }

  QWidget* Window = nullptr;
  QStringList Commands;
  QList<bool> WindowShown;

 private:
  void Record(const QString& command) {
    Commands << command;
    WindowShown << (Window && Window->isVisible());
  }
};

// A medium folder with a space and an umlaut in its path, filled per test.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Medium.isValid());
    Folder = QDir(Medium.path()).absolutePath();
  }

  // Writes a file below the medium; with executable, its owner may run it.
  void Put(const QString& name, const QByteArray& bytes = "x\n", bool executable = false) {
    const QString path = Folder + "/" + name;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    if (executable) permissions |= QFile::ExeOwner | QFile::ExeGroup;
    ASSERT_TRUE(file.setPermissions(permissions));
  }

  void Open() {
    Window = std::make_unique<RRLauncher::TMainWindow>(Shell, Folder);
    Shell.Window = Window.get();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }

  void Click(const char* button) {
    auto* found = Window->findChild<QToolButton*>(button);
    ASSERT_NE(found, nullptr) << button;
    QTest::mouseClick(found, Qt::LeftButton);
  }

  QTemporaryDir Medium{QDir::tempPath() + "/Trassimo Medium Ä-XXXXXX"};
  QString Folder;
  TRecordingShell Shell;
  std::unique_ptr<RRLauncher::TMainWindow> Window;
};

TEST_F(LauncherTest, WindowShowsTitleButtonsAndLogo) {
  Open();
  const QString title = "Velmora 3D-Trassimo 10.0";
  EXPECT_EQ(Window->windowTitle(), title);
  auto* titleLbl = Window->findChild<QLabel*>("TitleLbl");
  ASSERT_NE(titleLbl, nullptr);
  EXPECT_EQ(titleLbl->text(), title);
  EXPECT_TRUE(titleLbl->font().bold());
  EXPECT_EQ(titleLbl->pos(), QPoint(24, 136));

  auto* logo = Window->findChild<QLabel*>("LogoImage");
  ASSERT_NE(logo, nullptr);
  ASSERT_FALSE(logo->pixmap().isNull()) << "the logo resource did not load";
  EXPECT_EQ(logo->pos(), QPoint(0, 0));
  EXPECT_EQ(logo->pixmap().width(), 480);
  EXPECT_LE(logo->geometry().bottom(), titleLbl->y()) << "the logo covers the title";

  // Fixed client size, minimise but no maximise, centred on its screen.
  EXPECT_EQ(Window->size(), QSize(480, 335));
  EXPECT_EQ(Window->minimumSize(), Window->maximumSize());
  EXPECT_TRUE(Window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(Window->windowFlags() & Qt::WindowMaximizeButtonHint);
  const QPoint offCentre =
      Window->geometry().center() - Window->screen()->availableGeometry().center();
  EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();

  const struct {
    const char *Bar, *Button, *Caption;
    int Top, Width;
  } buttons[] = {
      {"ToolBar1", "ToolButton1", "Jetzt installieren                  ", 179, 216},
      {"ToolBar2", "ToolButton2", "Hilfe zur Installation            ", 223, 215},
      {"ToolBar3", "ToolButton3", "Velmora Webseite besuchen  ", 267, 214},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.Button);
    auto* bar = Window->findChild<QToolBar*>(b.Bar);
    ASSERT_NE(bar, nullptr);
    // The sizes are a minimum; the desktop's font may need wider buttons.
    EXPECT_EQ(bar->pos(), QPoint(120, b.Top));
    EXPECT_EQ(bar->height(), 38);
    EXPECT_GE(bar->width(), 225);
    EXPECT_LE(bar->geometry().right(), Window->width() - 1);
    auto* button = bar->findChild<QToolButton*>(b.Button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), b.Caption);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_TRUE(button->font().bold());
    EXPECT_EQ(button->height(), 38);
    EXPECT_GE(button->width(), b.Width);
    EXPECT_GE(button->width(), button->sizeHint().width()) << "the caption is elided";
    EXPECT_TRUE(bar->rect().contains(button->geometry()))
        << "the button is cut off: " << button->x() << "," << button->y();
    EXPECT_EQ(button->iconSize(), QSize(32, 32));
    const QPixmap image = button->icon().pixmap(32, 32);
    ASSERT_FALSE(image.isNull());
    // Drawn, not blank: its middle row holds more than one colour.
    const QImage pixels = image.toImage();
    QSet<QRgb> colours;
    for (int x = 0; x < pixels.width(); ++x) colours.insert(pixels.pixel(x, pixels.height() / 2));
    EXPECT_GT(colours.size(), 2);
  }

  QDir().mkpath(PICTURE_DIR);
  EXPECT_TRUE(Window->grab().save(QString(PICTURE_DIR) + "/launcher.png"));
}

// The installer beside the launcher: an executable setup first, then a package, then a setup that
// lost its execute bit (through the shell); the window closes in every case, also when there is
// nothing to run.
TEST_F(LauncherTest, InstallRunsWhatLiesBesideAndCloses) {
  const struct {
    const char* Name;
    std::vector<std::pair<const char*, bool>> Files;  // name, executable
    QString Expected;                                 // %1: the medium folder; empty: nothing
  } cases[] = {
      {"executable setup beats a package",
       {{"setup", true}, {"trassimo_10.0.0_amd64.deb", false}},
       "start %1/setup [] in %1"},
      {"package, first by name",
       {{"trassimo_10.0.1_amd64.deb", false}, {"trassimo_10.0.0_amd64.deb", false}},
       "open file %1/trassimo_10.0.0_amd64.deb"},
      {"package beats a setup without execute bit",
       {{"setup", false}, {"trassimo_10.0.0_amd64.deb", false}},
       "open file %1/trassimo_10.0.0_amd64.deb"},
      {"setup without execute bit runs through the shell",
       {{"setup", false}},
       "start /bin/sh [%1/setup] in %1"},
      {"folders and other files are no installer",
       {{"setup/readme.txt", false}, {"alt.deb/x", false}, {"setup.exe", true}},
       ""},
      {"nothing beside", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(QDir(Folder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(Folder));
    for (const auto& [name, executable] : c.Files) Put(name, "#!/bin/sh\n", executable);
    Shell.Commands.clear();
    Shell.WindowShown.clear();
    Open();
    Click("ToolButton1");
    EXPECT_FALSE(Window->isVisible());
    const QStringList expected =
        c.Expected.isEmpty() ? QStringList() : QStringList{c.Expected.arg(Folder)};
    EXPECT_EQ(Shell.Commands, expected);
    EXPECT_FALSE(Shell.WindowShown.contains(true)) << "the installer started before the close";
  }
}

// The help page from the medium's Hilfe folder, else from the planner's Ressourcen/Hilfe, else
// nothing; the window stays open.
TEST_F(LauncherTest, HelpOpensTheInstallationPage) {
  ASSERT_TRUE(QFileInfo(QString(HELP_SOURCE_DIR) + HelpTopic).isFile())
      << "the help pages lack the installation topic";
  const QString medium = QString("Hilfe/") + HelpTopic;
  const QString planner = QString("Ressourcen/Hilfe/") + HelpTopic;
  const struct {
    const char* Name;
    QStringList Pages;
    QString Expected;
  } cases[] = {
      {"medium", {medium}, "open file %1/" + medium},
      {"planner's folder", {planner}, "open file %1/" + planner},
      {"medium first", {planner, medium}, "open file %1/" + medium},
      {"other page only", {"Hilfe/index.htm"}, ""},
      {"none", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(QDir(Folder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(Folder));
    for (const QString& page : c.Pages) Put(page, "<html></html>");
    Shell.Commands.clear();
    Open();
    Click("ToolButton2");
    const QStringList expected =
        c.Expected.isEmpty() ? QStringList() : QStringList{c.Expected.arg(Folder)};
    EXPECT_EQ(Shell.Commands, expected);
    EXPECT_TRUE(Window->isVisible());
  }
}

// The web page from Launcher.ini beside the launcher; anything but an http(s) address with a host
// falls back to the publisher's page.
TEST_F(LauncherTest, WebPageOpensTheSettingOrThePublisher) {
  const QString publisher = "open https://www.velmora.de";
  const struct {
    const char* Name;
    const char* Ini;  // nullptr: no file
    QString Expected;
  } cases[] = {
      {"no settings", nullptr, publisher},
      {"https", "[Launcher]\nWebPage=https://example.org/trassimo\n",
       "open https://example.org/trassimo"},
      {"http with query", "[Launcher]\nWebPage=http://shop.example.org/start?lang=de\n",
       "open http://shop.example.org/start?lang=de"},
      {"other section", "[General]\nWebPage=https://example.org/\n", publisher},
      {"empty", "[Launcher]\nWebPage=\n", publisher},
      {"no address", "[Launcher]\nWebPage=Velmora Startseite\n", publisher},
      {"local file", "[Launcher]\nWebPage=file:///etc/passwd\n", publisher},
      {"script", "[Launcher]\nWebPage=javascript:alert(1)\n", publisher},
      {"unreadable bytes", "\xff\xfe[Launcher\n\x01", publisher},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QFile::remove(Folder + "/Launcher.ini");
    if (c.Ini) Put("Launcher.ini", c.Ini);
    Shell.Commands.clear();
    Open();
    Click("ToolButton3");
    EXPECT_EQ(Shell.Commands, QStringList{c.Expected});
    EXPECT_TRUE(Window->isVisible());
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
