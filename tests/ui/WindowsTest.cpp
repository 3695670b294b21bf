// The program's dialogs under Xvfb, driven as a user meets them: options, welcome page, help,
// parts list, track solution, event editors, selection and about windows. Every window is
// written as a picture for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "../project/ProjectFixture.h"
#include "KXConfiguration.h"
#include "KXRenderCore.h"
#include "core/RRHistory.h"
#include "operation/RRTrackVehicle.h"
#include "ui/RRApplication.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRMainWindow.h"
#include "ui/RROptionsWindow.h"
#include "ui/RRWelcomeWindow.h"
#include "view/RRProjectRenderWindow.h"

namespace {

TRRApplication* App = nullptr;

QString PictureFile(const char* name) {
  fs::create_directories(PICTURE_DIR);
  return QString::fromStdString((fs::path(PICTURE_DIR) / name).string());
}

// Runs step on the dialog of type W once it is the active modal window.
template <class W>
void WhenShown(std::function<void(W*)> step) {
  QTimer::singleShot(0, [step] {
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<W*>(QApplication::activeModalWidget()), 10000);
    step(qobject_cast<W*>(QApplication::activeModalWidget()));
  });
}

template <class T>
T* Find(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    User = FreshUserFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Start();
  }
  void TearDown() override {
    Stop();
    if (!User.empty()) fs::remove_all(User);
  }

  // The program as it starts; a welcome page shown at the start is closed with Esc and counted.
  void Start() {
    Global = std::make_unique<TRRGlobal>(TestStartOptions(true));
    Global->Platform = App;
    App->QuietErrors = true;
    App->ErrorCount = 0;
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Window = std::make_unique<TMainWindow>(*Project);
    Window->FileChooser = [this](const QString&, const QString&, bool, int& index) {
      index = ChosenFilter;
      return ChosenFile;
    };
    WelcomeAtStart = 0;
    auto* closer = new QTimer(Window.get());
    closer->setInterval(10);
    QObject::connect(closer, &QTimer::timeout, [this, closer] {
      if (Window->property("started").toBool()) closer->stop();
      if (auto* welcome = qobject_cast<TWelcomeWindow*>(QApplication::activeModalWidget())) {
        ++WelcomeAtStart;
        QTest::keyClick(welcome, Qt::Key_Escape);
      }
    });
    closer->start();
    Window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->property("started").toBool(); }, 60000));
  }
  void Stop() {
    if (Window) {
      Project->CloseProject();
      Window->close();
    }
    Window.reset();
    Project.reset();
    Global.reset();
  }
  void Trigger(const char* name) {
    QAction* action = Window->Action(name);
    ASSERT_NE(action, nullptr) << name;
    ASSERT_TRUE(action->isEnabled()) << name;
    action->trigger();
  }
  void NewProject() {
    Trigger("NewProjectActn");
    ASSERT_TRUE(Project->IsOpen);
  }

  fs::path User;
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TMainWindow> Window;
  QString ChosenFile;
  int ChosenFilter = 0;
  int WelcomeAtStart = 0;
};

// ---- Options

TEST_F(WindowsTest, OptionsAreAppliedAndSurviveARestartThroughTheSettingsFile) {
  EXPECT_EQ(WelcomeAtStart, 1);
  bool applyEnabled = false, applyAfterUndo = true;
  WhenShown<TOptionsWindow>([&](TOptionsWindow* w) {
    EXPECT_EQ(w->TitleLbl()->text(), "Einstellungen");
    EXPECT_FALSE(w->ApplyBtn->isEnabled());
    w->grab().save(PictureFile("options-general.png"));
    w->LengthCombo->setCurrentIndex(3);
    applyEnabled = w->ApplyBtn->isEnabled();
    w->LengthCombo->setCurrentIndex(0);
    applyAfterUndo = w->ApplyBtn->isEnabled();
    w->LengthCombo->setCurrentIndex(3);
    w->AngleCombo->setCurrentIndex(1);
    w->WelcomeCheck->setChecked(false);
    w->LastProjectCheck->setChecked(true);
    w->PageControl->setCurrentIndex(1);
    w->TextureSlider->setValue(1);
    EXPECT_EQ(w->TextureValueLbl->text(), "Niedrig");
    w->ViewSlider->setValue(100);
    EXPECT_EQ(w->ViewValueLbl->text(), "50 m");
    w->FPSCheck->setChecked(true);
    w->grab().save(PictureFile("options-graphics.png"));
    w->PageControl->setCurrentIndex(2);
    w->SoundSlider->setValue(40);
    EXPECT_EQ(w->SoundValueLbl->text(), "40 %");
    w->SoundCheck->setChecked(false);
    w->grab().save(PictureFile("options-sound.png"));
    QTest::mouseClick(w->OkBtn, Qt::LeftButton);
  });
  Trigger("OptionsActn");
  EXPECT_TRUE(applyEnabled);
  EXPECT_FALSE(applyAfterUndo) << "back to the applied state disables the button";
  EXPECT_EQ(Global->LengthUnitName, "m");
  EXPECT_FLOAT_EQ(Global->LengthFactor, 0.01f);
  EXPECT_EQ(Global->AngleUnitName, "rad");
  EXPECT_TRUE(Global->ShowFPS);
  EXPECT_FALSE(Global->SoundEnabled);
  EXPECT_FALSE(Window->Action("SoundsActn")->isChecked());
  EXPECT_FLOAT_EQ(Global->Volume, 40);
  ASSERT_TRUE(fs::exists(ConfigPath(User)));

  Stop();
  Start();
  EXPECT_EQ(WelcomeAtStart, 0) << "the start page was switched off";
  EXPECT_EQ(Global->LengthUnit, 3);
  EXPECT_EQ(Global->AngleUnit, 1);
  EXPECT_FLOAT_EQ(Global->Volume, 40);
  EXPECT_FALSE(Global->SoundEnabled);
  EXPECT_TRUE(Global->Section(RRSettings::General)->GetBoolean("OpenLastProject", false));
  EXPECT_EQ(Global->Section(RRSettings::Render)->GetInteger("TextureQuality", 0), 1);
  WhenShown<TOptionsWindow>([&](TOptionsWindow* w) {
    EXPECT_EQ(w->LengthCombo->currentIndex(), 3);
    EXPECT_FALSE(w->WelcomeCheck->isChecked());
    EXPECT_EQ(w->SoundSlider->value(), 40);
    EXPECT_EQ(w->ViewSlider->value(), 100);
    w->reject();
  });
  Trigger("OptionsActn");
}

TEST_F(WindowsTest, ApplyingOptionsReachesTheViewAndTheVehiclesOfTheOpenProject) {
  NewProject();
  TKXRenderAdapter& adapter = *Global->Engine->RenderCore()->Adapters[0];
  // A stored multisampling that the adapter does not offer shows "Aus".
  Global->Section(RRSettings::Render)->SetInteger("MultiSample", 77);
  WhenShown<TOptionsWindow>([&](TOptionsWindow* w) {
    EXPECT_EQ(w->AACombo->currentText(), "Aus");
    EXPECT_EQ(w->TextureSlider->maximum(), static_cast<int>(adapter.FilterLevels.size()));
    w->TextureSlider->setValue(1);
    w->SoundCheck->setChecked(false);
    w->SoundSlider->setValue(25);
    QTest::mouseClick(w->ApplyBtn, Qt::LeftButton);
    EXPECT_FALSE(w->ApplyBtn->isEnabled());
    w->reject();  // cancelling after an apply keeps what was applied
  });
  Trigger("OptionsActn");
  EXPECT_EQ(adapter.FilterLevel, 0);
  EXPECT_EQ(Project->RenderWindow->Renderer().MinFilter, adapter.FilterLevels[0].MinFilter);
  EXPECT_EQ(Project->RenderWindow->Renderer().MaxAnisotropy, adapter.FilterLevels[0].MaxAnisotropy);
  const TRRSoundSettings& sound = SoundSettings(*Project->EntityManager);
  EXPECT_FALSE(sound.Enabled);
  EXPECT_FLOAT_EQ(sound.Volume, 25);

  // OK without changes still writes every setting.
  fs::remove(ConfigPath(User));
  WhenShown<TOptionsWindow>([](TOptionsWindow* w) { w->accept(); });
  Trigger("OptionsActn");
  std::ifstream in(ConfigPath(User));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const char* key :
       {"ShowWelcomeWindow", "OpenLastProject", "LengthUnit", "AngleUnit", "TextureQuality",
        "ViewDistance", "MultiSample", "VSync", "ShowFPS", "Volume", "SoundEnabled"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
}

// ---- Welcome page

TEST_F(WindowsTest, WelcomePageSwitchedOffStaysAwayAtTheNextStartAndItsButtonsAct) {
  WhenShown<TWelcomeWindow>([](TWelcomeWindow* w) {
    EXPECT_EQ(w->TitleLbl->text(), "Velmora 3D-Trassimo 10.0");
    EXPECT_EQ(w->UpdateLbl->text(), "3D-Trassimo 10.0 aktualisieren");
    EXPECT_TRUE(w->NextStartCheck->isChecked());
    EXPECT_EQ(w->LoadProjectBtn->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(w->FilesPopup->actions().size(), 9);
    w->grab().save(PictureFile("welcome.png"));
    QTest::mouseClick(w->NextStartLbl, Qt::LeftButton);
    EXPECT_FALSE(w->NextStartCheck->isChecked());
    QTest::keyClick(w, Qt::Key_Escape);
  });
  Trigger("WelcomeWindowActn");
  EXPECT_FALSE(Project->IsOpen);
  Stop();
  Start();
  EXPECT_EQ(WelcomeAtStart, 0);

  // "Neues Projekt" closes the page and makes the project.
  WhenShown<TWelcomeWindow>(
      [](TWelcomeWindow* w) { QTest::mouseClick(w->NewProjectBtn, Qt::LeftButton); });
  Trigger("WelcomeWindowActn");
  EXPECT_TRUE(Project->IsOpen);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowsTest, WithoutRecentProjectsTheOpenButtonHasNoArrow) {
  Global->RecentProjects.clear();
  WhenShown<TWelcomeWindow>([](TWelcomeWindow* w) {
    EXPECT_EQ(w->LoadProjectBtn->menu(), nullptr);
    w->reject();
  });
  Trigger("WelcomeWindowActn");
}

// ---- Help

// The help links of a page: every href that is not a web or mail address.
QStringList LocalLinks(const QString& html) {
  QStringList links;
  static const QRegularExpression href("href=\"([^\"]+)\"");
  for (auto it = href.globalMatch(html); it.hasNext();) {
    const QString target = it.next().captured(1);
    if (!target.contains(':')) links << target.section('#', 0, 0);
  }
  return links;
}

TEST_F(WindowsTest, EveryHelpTopicTheProgramOpensAndEveryLinkOfTheHelpExists) {
  const QString folder = HelpFolder();
  ASSERT_TRUE(QFileInfo(folder + "index.htm").isFile()) << folder.toStdString();
  for (const QString& topic : HelpTopicsOpened())
    EXPECT_TRUE(QFileInfo(folder + topic).isFile()) << topic.toStdString();
  // The contents and every page's links.
  THelpWindow help(nullptr);
  int entries = 0;
  for (QTreeWidgetItemIterator it(help.ContentsTree()); *it; ++it) {
    const QString topic = (*it)->data(0, Qt::UserRole).toString();
    if (topic.isEmpty()) continue;
    ++entries;
    EXPECT_TRUE(QFileInfo(folder + topic).isFile()) << topic.toStdString();
  }
  EXPECT_GE(entries, 15);
  int pages = 0;
  for (QDirIterator it(folder, {"*.htm"}, QDir::Files, QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString page = it.next();
    ++pages;
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QString& link : LocalLinks(QString::fromUtf8(file.readAll())))
      EXPECT_TRUE(QFileInfo(QFileInfo(page).dir().filePath(link)).isFile())
          << page.toStdString() << " -> " << link.toStdString();
  }
  EXPECT_EQ(pages, entries + 1);  // every page is in the contents, plus the contents page
}

TEST_F(WindowsTest, HelpWindowShowsContentsFindsPagesAndOpensFromF1) {
  Trigger("ShowHelpActn");
  auto* help = Window->findChild<THelpWindow*>("HelpWindow");
  ASSERT_NE(help, nullptr);
  QTRY_VERIFY(help->isVisible());
  EXPECT_EQ(help->CurrentTopic(), "index.htm");
  help->Search("Toleranz Gleisanzahl");
  ASSERT_EQ(help->ResultList()->count(), 1);
  EXPECT_EQ(help->ResultList()->item(0)->text(), "Die Gleislösung");
  help->ResultList()->itemClicked(help->ResultList()->item(0));
  EXPECT_EQ(help->CurrentTopic(), RRHelpTopic::TrackSolution);
  EXPECT_TRUE(help->Browser()->toPlainText().contains("Max. Gleisanzahl"));
  help->grab().save(PictureFile("help.png"));
  help->Search("Quxbrzl");
  EXPECT_EQ(help->ResultList()->item(0)->text(), "Keine Treffer.");
  help->close();

  // F1 in a dialog opens the help above it.
  WhenShown<TOptionsWindow>([](TOptionsWindow* w) {
    QTest::keyClick(w, Qt::Key_F1);
    auto* above = w->findChild<THelpWindow*>("HelpWindow");
    EXPECT_NE(above, nullptr);
    if (above) {
      EXPECT_EQ(above->CurrentTopic(), "index.htm");
    }
    w->reject();
  });
  Trigger("OptionsActn");
}

}  // namespace

// The desktop bus library keeps a buffer for the process's lifetime once Qt's platform plugin has
// talked to it; not ours to free, so the leak check leaves it out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  TRRApplication application(argc, argv);
  App = &application;
  return RUN_ALL_TESTS();
}
