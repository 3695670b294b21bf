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
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "../project/ProjectFixture.h"
#include "DesktopBusLeak.h"
#include "KXConfiguration.h"
#include "KXRenderCore.h"
#include "StartHelpers.h"
#include "core/RREntityClass.h"
#include "core/RREntityGroup.h"
#include "core/RREntityManager.h"
#include "core/RRHistory.h"
#include "operation/RREvents.h"
#include "operation/RRTrackVehicle.h"
#include "track/RRTrack.h"
#include "track/RRTrackRoute.h"
#include "track/RRTrackSolution.h"
#include "ui/RRAboutWindow.h"
#include "ui/RRApplication.h"
#include "ui/RRDialog.h"
#include "ui/RREventWindow.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRMainWindow.h"
#include "ui/RROptionsWindow.h"
#include "ui/RRPartsListWindow.h"
#include "ui/RRPrintWindow.h"
#include "ui/RRSelectionWindow.h"
#include "ui/RRTrackSolutionWindow.h"
#include "ui/RRWelcomeWindow.h"
#include "view/RRCamera.h"
#include "view/RRProjectRenderWindow.h"
#include "view/RRRuler.h"

namespace {

// Starts the whole program for a test, triggers its menu actions and drives the modal dialogs they
// open. Such an action returns when its dialog has closed, so a test first queues a step with
// WhenShown or AnswerNextBox, then calls Trigger, and checks project, files and settings
// afterwards. The step has to close the dialog, or Trigger does not return. Pieces and Lay build
// small layouts from the real track catalog for the parts list, track solution, selection, event
// and print tests. File chooser and printer setup are replaced by functions that answer at once.
// Window depends on Project and Project on Global, so Stop takes them down in reverse order.
TRRApplication* App = nullptr;

QString PictureFile(const char* name) {
  // The folder is made on demand, since saving a picture into a missing folder fails.
  fs::create_directories(PICTURE_DIR);
  return QString::fromStdString((fs::path(PICTURE_DIR) / name).string());
}

// Runs step on the dialog of type W once it is the active modal window.
template <class W>
void WhenShown(std::function<void(W*)> step) {
  // The timer fires in the event loop of the dialog that the caller opens next, and the check
  // polls there for up to 10 seconds; after that it leaves the lambda without running step. A step
  // for a dialog opened from another dialog has to be queued inside the outer step.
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

// Answers the next message box with button once it appears; its title and text go to seen.
void AnswerNextBox(QMessageBox::StandardButton button, QString* seen = nullptr) {
  // Like WhenShown, this must be queued before the call that shows the box, because that call
  // blocks. seen is written when the box appears, so it has to live until then.
  QTimer::singleShot(0, [button, seen] {
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), 10000);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The bar joins title and text, so one comparison covers both.
    if (seen) *seen = box->windowTitle() + "|" + box->text();
    // button must be one the box offers; for another one the lookup returns null.
    box->button(button)->click();
  });
}

// Read as binary so that CR LF and the byte-order mark arrive unchanged. A file that cannot be
// opened gives an empty string.
std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaves before User is set, so TearDown then meets an empty path and null pointers.
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    User = FreshUserFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Start();
  }
  void TearDown() override {
    Stop();
    // Empty after a skipped SetUp, when there is no folder to remove.
    if (!User.empty()) fs::remove_all(User);
  }

  // The program as it starts; a welcome page shown at the start is closed with Esc and counted.
  void Start() {
    // A test can also call Start after Stop to see what survives a restart: the objects are new,
    // while the user folder with its settings file stays.
    Global = std::make_unique<TRRGlobal>(TestStartOptions(true));
    Global->Platform = App;
    App->QuietErrors = true;
    // App lives through the whole run, so the count is reset for a test to see just its own
    // errors.
    App->ErrorCount = 0;
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Window = std::make_unique<TMainWindow>(*Project);
    AcceptAssistantDefaults(*Window);
    // Answers at once in place of the file dialog; an empty ChosenFile counts as cancelled. Both
    // members are read at the time of the call, so a step can change them between two saves.
    Window->FileChooser = [this](const QString&, const QString&, bool, int& index) {
      index = ChosenFilter;
      return ChosenFile;
    };
    // Reset before the helper starts counting, so 0 afterwards means that this start showed no
    // welcome page.
    WelcomeAtStart = 0;
    CloseWelcomeAtStart(*Window, &WelcomeAtStart);
    Window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->property("started").toBool(); }, 60000));
  }
  void Stop() {
    // Null when SetUp was skipped.
    if (Window) {
      // The project goes first, so the main window closes without an open one.
      Project->CloseProject();
      Window->close();
    }
    // Reverse order of creation, because the window refers to the project, and the project to
    // Global's context and engine.
    Window.reset();
    Project.reset();
    Global.reset();
  }
  // For an action that opens a modal dialog, the call returns after the dialog has closed. A
  // failed ASSERT leaves this function alone, and the calling test goes on.
  void Trigger(const char* name) {
    QAction* action = Window->Action(name);
    ASSERT_NE(action, nullptr) << name;
    ASSERT_TRUE(action->isEnabled()) << name;
    action->trigger();
  }
  // The replaced assistant accepts its defaults at once, so no dialog needs an answer here.
  void NewProject() {
    Trigger("NewProjectActn");
    ASSERT_TRUE(Project->IsOpen);
  }
  // A few frames of the view drawn, so what was just changed is in its picture.
  void WaitForFrames() {
    const int64_t drawn = Project->RenderWindow->FramesDrawn;
    // With 10 frames drawn so far this waits for the thirteenth. A frame that was already under
    // way when the change was made is thus not mistaken for one that shows it.
    QTRY_VERIFY_WITH_TIMEOUT(Project->RenderWindow->FramesDrawn > drawn + 2, 20000);
  }

  // The straights and curves of a real catalog system, in catalog order.
  std::vector<TSolutionTrack> Pieces(const char* system) {
    return CollectSolutionCandidates(Global->Database->TrackCatalog(), system);
  }
  // Lays a catalog piece at position, heading along +z.
  TRRTrack* Lay(const TRREntityDescription& description, const TVector3& position) {
    // The catalog's description is constant and shared by the pieces laid from it, so the entity
    // is made from a copy.
    const auto copy = description.Clone();
    auto* track = dynamic_cast<TRRTrack*>(
        Project->EntityManager->CreateEntity(&Project->EntityManager->Root(), *copy, true));
    EXPECT_NE(track, nullptr);
    if (!track) return nullptr;
    track->SetWorldPosition(position);
    track->Update(false);
    return track;
  }
  // Empty when the description has no "Name" property.
  static std::string NameOf(const TRREntityDescription& description) {
    const auto* name = description.Find<TRREntityStringProperty>("Name");
    return name ? name->Value() : std::string();
  }

  fs::path User;
  // Global, Project and Window are declared in the order in which they depend on each other, so
  // destruction in reverse order is right as well.
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TMainWindow> Window;
  // What the replaced file chooser returns; empty stands for a cancelled dialog.
  QString ChosenFile;
  // The file type that the chooser reports. For the parts list 1 means separated values and 0
  // means HTML.
  int ChosenFilter = 0;
  int WelcomeAtStart = 0;
};

// ---- Options

TEST_F(WindowsTest, OptionsAreAppliedAndSurviveARestartThroughTheSettingsFile) {
  // The user folder is new, so this is a first start, which shows the page once.
  EXPECT_EQ(WelcomeAtStart, 1);
  // Both start with the opposite of what is expected, so a step that never ran would fail the
  // checks.
  bool applyEnabled = false, applyAfterUndo = true;
  WhenShown<TOptionsWindow>([&](TOptionsWindow* w) {
    EXPECT_EQ(w->TitleLbl()->text(), "Einstellungen");
    EXPECT_FALSE(w->ApplyBtn->isEnabled());
    w->grab().save(PictureFile("options-general.png"));
    w->LengthCombo->setCurrentIndex(3);
    applyEnabled = w->ApplyBtn->isEnabled();
    // Back to the first entry, the state the dialog opened with. The button therefore follows the
    // difference from the applied values and not the mere fact that something was touched.
    w->LengthCombo->setCurrentIndex(0);
    applyAfterUndo = w->ApplyBtn->isEnabled();
    w->LengthCombo->setCurrentIndex(3);
    w->AngleCombo->setCurrentIndex(1);
    w->WelcomeCheck->setChecked(false);
    w->LastProjectCheck->setChecked(true);
    // The pages are switched first, so that the picture of each page shows the controls just
    // changed.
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
    // OK applies what was changed on the three pages together, as the checks after Trigger show.
    QTest::mouseClick(w->OkBtn, Qt::LeftButton);
  });
  Trigger("OptionsActn");
  EXPECT_TRUE(applyEnabled);
  EXPECT_FALSE(applyAfterUndo) << "back to the applied state disables the button";
  EXPECT_EQ(Global->LengthUnitName, "m");
  // Lengths are held in centimetres, so 0.01 turns them into metres: 250 becomes 2.5.
  EXPECT_FLOAT_EQ(Global->LengthFactor, 0.01f);
  EXPECT_EQ(Global->AngleUnitName, "rad");
  EXPECT_TRUE(Global->ShowFPS);
  EXPECT_FALSE(Global->SoundEnabled);
  // The menu's own sound switch has to follow the option.
  EXPECT_FALSE(Window->Action("SoundsActn")->isChecked());
  EXPECT_FLOAT_EQ(Global->Volume, 40);
  // The file is there while the program is still running, so the settings do not wait for the
  // shut-down to be written.
  ASSERT_TRUE(fs::exists(ConfigPath(User)));

  // The restart builds new objects over the same user folder, so the values below can come from
  // nowhere but the settings file.
  Stop();
  Start();
  EXPECT_EQ(WelcomeAtStart, 0) << "the start page was switched off";
  EXPECT_EQ(Global->LengthUnit, 3);
  EXPECT_EQ(Global->AngleUnit, 1);
  EXPECT_FLOAT_EQ(Global->Volume, 40);
  EXPECT_FALSE(Global->SoundEnabled);
  EXPECT_TRUE(Global->Section(RRSettings::General)->GetBoolean("OpenLastProject", false));
  EXPECT_EQ(Global->Section(RRSettings::Render)->GetInteger("TextureQuality", 0), 1);
  // Opened once more to see that the controls, too, start from the stored values.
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
    // The slider counts from 1 and the filter levels from 0: position 1 is level 0, which the
    // checks after the dialog rely on.
    EXPECT_EQ(w->TextureSlider->maximum(), static_cast<int>(adapter.FilterLevels.size()));
    w->TextureSlider->setValue(1);
    w->SoundCheck->setChecked(false);
    w->SoundSlider->setValue(25);
    QTest::mouseClick(w->ApplyBtn, Qt::LeftButton);
    // After an apply the shown values are the applied ones, so there is nothing left to apply.
    EXPECT_FALSE(w->ApplyBtn->isEnabled());
    w->reject();  // cancelling after an apply keeps what was applied
  });
  Trigger("OptionsActn");
  EXPECT_EQ(adapter.FilterLevel, 0);
  // The renderer of the open view has taken over the values of the level, so the change got
  // further than the settings.
  EXPECT_EQ(Project->RenderWindow->Renderer().MinFilter, adapter.FilterLevels[0].MinFilter);
  EXPECT_EQ(Project->RenderWindow->Renderer().MaxAnisotropy, adapter.FilterLevels[0].MaxAnisotropy);
  // The sound settings that the vehicles use hang on the project's entity manager and are a
  // separate copy to keep up to date.
  const TRRSoundSettings& sound = SoundSettings(*Project->EntityManager);
  EXPECT_FALSE(sound.Enabled);
  EXPECT_FLOAT_EQ(sound.Volume, 25);

  // OK without changes still writes every setting.
  fs::remove(ConfigPath(User));
  // The settings file was removed just before, so whatever is found in it below was written by
  // this OK.
  WhenShown<TOptionsWindow>([](TOptionsWindow* w) { w->accept(); });
  Trigger("OptionsActn");
  std::ifstream in(ConfigPath(User));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Looks for the names of the settings and not for their values.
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
    // A button in two parts: the click itself opens a project, the arrow beside it drops down the
    // recent ones.
    EXPECT_EQ(w->LoadProjectBtn->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(w->FilesPopup->actions().size(), 9);
    w->grab().save(PictureFile("welcome.png"));
    // The text beside the check box switches it as well, so the click goes to the label on
    // purpose.
    QTest::mouseClick(w->NextStartLbl, Qt::LeftButton);
    EXPECT_FALSE(w->NextStartCheck->isChecked());
    QTest::keyClick(w, Qt::Key_Escape);
  });
  Trigger("WelcomeWindowActn");
  EXPECT_FALSE(Project->IsOpen);
  // The page was left with Esc, so the restart shows that the switch is stored even then.
  Stop();
  Start();
  EXPECT_EQ(WelcomeAtStart, 0);

  // "Neues Projekt" closes the page and makes the project.
  WhenShown<TWelcomeWindow>(
      [](TWelcomeWindow* w) { QTest::mouseClick(w->NewProjectBtn, Qt::LeftButton); });
  Trigger("WelcomeWindowActn");
  EXPECT_TRUE(Project->IsOpen);
  // The page must be gone once the project is made, and no other dialog may be left open.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowsTest, ARecentEntryOfTheWelcomePageOpensThatProject) {
  NewProject();
  ChosenFile = QString::fromStdString((User / "Anlage.trp").string());
  // Saving under a name is what enters the project into the recent list. Closing it next makes
  // sure that the entry has to open it again.
  Trigger("SaveProjectAsActn");
  Trigger("CloseProjectActn");
  ASSERT_FALSE(Project->IsOpen);
  WhenShown<TWelcomeWindow>([](TWelcomeWindow* w) {
    ASSERT_FALSE(w->FilesPopup->actions().isEmpty());
    // Checked by its end, so the test does not depend on what the entry puts in front of the file
    // name.
    EXPECT_TRUE(w->FilesPopup->actions()[0]->text().endsWith("Anlage.trp"));
    w->FilesPopup->actions()[0]->trigger();
  });
  Trigger("WelcomeWindowActn");
  EXPECT_TRUE(Project->IsOpen);
  EXPECT_EQ(Project->FileName, (User / "Anlage.trp").string());
}

TEST_F(WindowsTest, WithoutRecentProjectsTheOpenButtonHasNoArrow) {
  // Emptied before the page opens, so the page is built without entries.
  Global->RecentProjects.clear();
  WhenShown<TWelcomeWindow>([](TWelcomeWindow* w) {
    EXPECT_EQ(w->LoadProjectBtn->menu(), nullptr);
    w->reject();
  });
  Trigger("WelcomeWindowActn");
}

// ---- Parts list

TEST_F(WindowsTest, PartsListCountsThePiecesLaidSortsSavesAndPrints) {
  NewProject();
  const std::vector<TSolutionTrack> pieces = Pieces("K-Gleis");
  // Positions 0 and 2 of the catalog order are used below.
  ASSERT_GE(pieces.size(), 3u);
  const TRREntityDescription& straight = *pieces[0].Description;
  const TRREntityDescription& other = *pieces[2].Description;
  Lay(straight, {0, 0, 0});
  Lay(other, {100, 0, 0});
  Lay(straight, {200, 0, 0});
  Lay(straight, {300, 0, 0});
  const QString straightName = QString::fromStdString(NameOf(straight));
  const QString otherName = QString::fromStdString(NameOf(other));
  // With equal names the row checks below could not tell the two kinds apart.
  ASSERT_NE(straightName, otherName);

  const fs::path csv = User / "Stückliste.csv";
  const fs::path html = User / "Stückliste.html";
  const fs::path pdf = User / "Stückliste.pdf";
  QString saved;
  int pages = 0;
  WhenShown<TTrackListWindow>([&](TTrackListWindow* w) {
    EXPECT_EQ(w->TitleLbl()->text(), "Stückliste");
    QTableWidget* view = w->ListView1;
    // One row per kind of piece and not per piece: four pieces of two kinds give two rows, with
    // counts 3 and 1.
    ASSERT_EQ(view->rowCount(), 2);
    // Most used first.
    EXPECT_EQ(view->item(0, 1)->text(), straightName);
    EXPECT_EQ(view->item(0, 2)->text(), "3");
    EXPECT_EQ(view->item(0, 0)->text(), "K-Gleis");
    EXPECT_EQ(view->item(1, 1)->text(), otherName);
    EXPECT_EQ(view->item(1, 2)->text(), "1");
    w->grab().save(PictureFile("partslist.png"));
    // Header clicks: ascending by count, then descending again.
    QHeaderView* header = view->horizontalHeader();
    // The click goes to the header's viewport, at a spot ten pixels into column 2, clear of the
    // edge where dragging would resize the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(2) + 10, 5));
    EXPECT_EQ(view->item(0, 2)->text(), "1");
    EXPECT_EQ(header->sortIndicatorSection(), 2);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // Asking for the same column again turns the order round, so the count of 3 is back on top.
    // That is the order in which the files are saved below.
    w->SortByColumn(2);
    EXPECT_EQ(view->item(0, 2)->text(), "3");

    ChosenFile = QString::fromStdString(csv.string());
    ChosenFilter = 1;
    // Saving ends with a message box, so its answer is queued before the click, which blocks until
    // the box is closed.
    AnswerNextBox(QMessageBox::Ok, &saved);
    QTest::mouseClick(w->ToolButton1, Qt::LeftButton);
    ChosenFile = QString::fromStdString(html.string());
    ChosenFilter = 0;
    AnswerNextBox(QMessageBox::Ok);
    QTest::mouseClick(w->ToolButton1, Qt::LeftButton);
    // A cancelled file dialog writes nothing.
    ChosenFile.clear();
    // No answer is queued for this click: if the cancelled save showed a message, nothing would
    // close it.
    QTest::mouseClick(w->ToolButton1, Qt::LeftButton);

    // Takes the place of the printer dialog: it directs the job into a PDF file and reports that
    // the user agreed.
    w->PrinterChooser = [&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf.string()));
      return true;
    };
    QTest::mouseClick(w->ToolButton2, Qt::LeftButton);
    // A list longer than a small page goes on over further pages.
    QPrinter small(QPrinter::HighResolution);
    small.setOutputFormat(QPrinter::PdfFormat);
    small.setOutputFileName(QString::fromStdString((User / "klein.pdf").string()));
    // 60 by 45 mm without margins holds far fewer than the 40 rows set below, so the list has to
    // run over several pages.
    small.setPageSize(QPageSize(QSizeF(60, 45), QPageSize::Millimeter));
    small.setPageMargins(QMarginsF(0, 0, 0, 0));
    view->setRowCount(40);
    // Rows 0 and 1 keep the real pieces; the other 38 are filled in four columns. The table takes
    // ownership of the items.
    for (int r = 2; r < 40; ++r)
      for (int c = 0; c < 4; ++c) view->setItem(r, c, new QTableWidgetItem(QString::number(r)));
    // The number of pages is carried out of the step and checked after the dialog has closed.
    pages = w->Print(small);
    QTest::mouseClick(w->CloseBtn, Qt::LeftButton);
  });
  Trigger("ShowTrackListActn");
  // Title and text of the box joined by AnswerNextBox; the text names the full path of the file.
  EXPECT_EQ(saved, "Stückliste|Stückliste erfolgreich gespeichert unter " +
                       QString::fromStdString(csv.string()) + ".");

  // A spreadsheet reads the separated values: a byte-order mark, CR LF, ';' between the cells.
  const std::string table = Text(csv);
  // Makes sure that there is something after the three bytes of the mark before the text is taken
  // apart.
  ASSERT_GT(table.size(), 3u);
  EXPECT_EQ(table.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(table.find("Stückliste - 3D-Trassimo 10.0\r\n"), std::string::npos);
  // An empty line separates the title from the line of column names.
  EXPECT_NE(table.find("\r\n\r\nGleissystem;Name;Anzahl;Beschreibung\r\n"), std::string::npos);
  EXPECT_NE(table.find("K-Gleis;" + straightName.toStdString() + ";3;"), std::string::npos);
  EXPECT_NE(table.find("K-Gleis;" + otherName.toStdString() + ";1;"), std::string::npos);
  // ";3;" before ";1;": the file follows the sorting on the screen and not the order in which the
  // pieces were laid or named.
  EXPECT_LT(table.find(";3;"), table.find(";1;")) << "in the order shown";
  const std::string page = Text(html);
  EXPECT_NE(page.find("<th>Anzahl</th>"), std::string::npos);
  EXPECT_NE(page.find("<td>3</td>"), std::string::npos);
  // The first four bytes that mark a PDF file; its contents are not looked at here.
  EXPECT_EQ(Text(pdf).substr(0, 4), "%PDF");
  EXPECT_GT(pages, 2);
  EXPECT_EQ(App->ErrorCount, 0);
}

TEST_F(WindowsTest, PartsListOfAProjectWithoutTracksIsEmpty) {
  NewProject();
  WhenShown<TTrackListWindow>([&](TTrackListWindow* w) {
    EXPECT_EQ(w->ListView1->rowCount(), 0);
    ChosenFile = QString::fromStdString((User / "leer.html").string());
    ChosenFilter = 0;
    // Saving an empty list is allowed and confirmed like any other, so the box needs an answer
    // here too.
    AnswerNextBox(QMessageBox::Ok);
    w->Save();
    w->reject();
  });
  Trigger("ShowTrackListActn");
  EXPECT_NE(Text(User / "leer.html").find("<p><b>Keine Gleise vorhanden.</b></p>"),
            std::string::npos);
}

// ---- Track solution

TEST_F(WindowsTest, TrackSolutionJoinsTwoSelectedOpenEndsAndTheChainSnapsOnBothSides) {
  NewProject();
  const std::vector<TSolutionTrack> pieces = Pieces("K-Gleis");
  // The first two pieces must be there and be straights: L1 above 0 is needed for the gap below.
  ASSERT_GE(pieces.size(), 2u);
  ASSERT_GT(pieces[0].L1, 0);
  ASSERT_GT(pieces[1].L1, 0);
  // A gap of two different straights in line.
  const float gap = pieces[0].L1 + pieces[1].L1;
  TRRTrack* a = Lay(*pieces[0].Description, {0, 0, 0});
  // b starts one piece and the gap further on. With lengths of 18 and 9, a reaches from 0 to 18,
  // the gap of 27 from 18 to 45, and b starts at 45.
  TRRTrack* b = Lay(*pieces[0].Description, {0, 0, pieces[0].L1 + gap});
  TRREntityManager& manager = *Project->EntityManager;
  // The first call replaces the selection and the second, with true, adds to it. The window needs
  // the two tracks selected together.
  manager.Select(a, false);
  manager.Select(b, true);
  const int historyBefore = Project->History->Count();

  std::vector<TRRTrack*> laid;
  WhenShown<TTrackSolutionWindow>([&](TTrackSolutionWindow* w) {
    EXPECT_EQ(w->TitleLbl()->text(), "Gleislösung");
    EXPECT_EQ(w->ToleranceUpDown->Position(), 2);
    // At most two pieces by default, which is just enough for the gap built above.
    EXPECT_EQ(w->TrackCountEdit->text(), "2");
    // The search goes on while the dialog is open, so its end has to be awaited before the
    // solutions are counted.
    QTRY_VERIFY_WITH_TIMEOUT(!w->Searching(), 60000);
    ASSERT_GE(w->SolutionCount(), 1);
    EXPECT_EQ(w->Shown(), 0);
    EXPECT_TRUE(w->SolutionLbl->text().startsWith("Lösung (1 von "));
    EXPECT_FALSE(w->ProgressBar->isVisible());
    // The list has one row for each piece of the solution that is being previewed.
    EXPECT_EQ(w->SolutionView->topLevelItemCount(), static_cast<int>(w->Preview().size()));
    EXPECT_FALSE(w->SolutionView->topLevelItem(0)->text(1).isEmpty());
    w->grab().save(PictureFile("tracksolution.png"));
    // How many chains fit depends on the catalog, so the step to a second solution is tested where
    // there is one.
    if (w->SolutionCount() > 1) {
      QTest::mouseClick(w->SolutionUpDown->UpBtn, Qt::LeftButton);
      EXPECT_EQ(w->Shown(), 1);
      EXPECT_TRUE(w->SolutionLbl->text().startsWith("Lösung (2 von "));
    }
    // Taken before the click that closes the window. The previewed tracks themselves become the
    // laid ones, so the pointers can still be used after Trigger.
    laid = w->Preview();
    QTest::mouseClick(w->CreateBtn, Qt::LeftButton);
  });
  Trigger("ShowTrackSolutionActn");
  ASSERT_FALSE(laid.empty());
  // Each piece starts where the one before ends; the last ends at b within the tolerance.
  const TRRTrackRouteContact* from = a->Route(0).Contacts[1].get();
  for (TRRTrack* piece : laid) {
    const auto& contacts = piece->Route(0).Contacts;
    // A piece can lie either way round, so both its ends are measured: the one nearer to the end
    // of the chain joins it, and the other becomes the new end. Joints inside the chain must be
    // tight to 0.01, while the last one, to b, may be off by up to 0.2.
    const float d0 = Length(contacts[0]->WorldPosition() - from->WorldPosition());
    const float d1 = Length(contacts[1]->WorldPosition() - from->WorldPosition());
    EXPECT_LT(std::min(d0, d1), 0.01f);
    from = (d0 < d1 ? contacts[1] : contacts[0]).get();
  }
  EXPECT_LT(Length(from->WorldPosition() - b->Route(0).Contacts[0]->WorldPosition()), 0.2f);
  // The whole chain is a single step of the history, however many pieces it has.
  EXPECT_EQ(Project->History->Count(), historyBefore + 1);
  EXPECT_EQ(App->ErrorCount, 0);
  // One step back takes the whole chain away.
  const int32_t id = laid.front()->ID;
  // From here on the pieces are looked up by the ID noted before, because the undo takes the
  // tracks away and laid must no longer be followed.
  Trigger("UndoActn");
  EXPECT_EQ(manager.EntityByID(id), nullptr);
}

TEST_F(WindowsTest, TrackSolutionStopsAtTwentySolutions) {
  NewProject();
  const std::vector<TSolutionTrack> pieces = Pieces("K-Gleis");
  ASSERT_FALSE(pieces.empty());
  // Three of the first straight's length: many chains of up to three straights close it.
  const float length = pieces[0].L1;
  TRRTrack* a = Lay(*pieces[0].Description, {0, 0, 0});
  // a ends at one length and b starts at four, which leaves a gap of three lengths.
  TRRTrack* b = Lay(*pieces[0].Description, {0, 0, 4 * length});
  Project->EntityManager->Select(a, false);
  Project->EntityManager->Select(b, true);
  WhenShown<TTrackSolutionWindow>([&](TTrackSolutionWindow* w) {
    // Raises the greatest number of pieces from 2 to 3, without which three of the straights could
    // not fill the gap.
    QTest::mouseClick(w->TrackCountUpDown->UpBtn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Searching(), 60000);
    EXPECT_EQ(w->SolutionCount(), 20);
    EXPECT_EQ(w->SolutionLbl->text(), "Lösung (1 von 20)");
    // Positions count from 0 while the label counts from 1, so the twentieth solution is position
    // 19.
    EXPECT_EQ(w->SolutionUpDown->Maximum(), 19);
    EXPECT_TRUE(w->SolutionUpDown->isVisible());
    w->reject();
  });
  Trigger("ShowTrackSolutionActn");
}

TEST_F(WindowsTest, TrackSolutionRefusesDifferentSystemsAndCancelLeavesNothing) {
  NewProject();
  const std::vector<TSolutionTrack> k = Pieces("K-Gleis");
  const std::vector<TSolutionTrack> other = Pieces("Profi-Gleis");
  ASSERT_FALSE(k.empty());
  ASSERT_FALSE(other.empty());
  TRRTrack* a = Lay(*k[0].Description, {0, 0, 0});
  // From another track system, which is what the refusal depends on; the position does not matter.
  TRRTrack* foreign = Lay(*other[0].Description, {0, 0, 100});
  TRREntityManager& manager = *Project->EntityManager;
  manager.Select(a, false);
  manager.Select(foreign, true);
  QString seen;
  AnswerNextBox(QMessageBox::Ok, &seen);
  // Returns after the message alone. No step for the solution window is queued, as it must not
  // open.
  Trigger("ShowTrackSolutionActn");
  EXPECT_EQ(seen, "Inkompatible Gleise|Die ausgewählten Gleise unterscheiden sich im Gleissystem.");

  // Cancelled while it searches: the preview goes and the pair stays selected.
  TRRTrack* b = Lay(*k[0].Description, {0, 0, 3 * k[0].L1});
  // Replaces the refused pair. b starts at three lengths, so the gap to a is two lengths wide.
  manager.Select(a, false);
  manager.Select(b, true);
  // Entities made from here on, the previewed tracks among them, get this ID or a higher one,
  // which lets the last loop find whatever was left behind.
  const int32_t before = manager.NextID();
  WhenShown<TTrackSolutionWindow>([&](TTrackSolutionWindow* w) {
    // Another piece count restarts the search with nothing found yet.
    QTest::mouseClick(w->TrackCountUpDown->UpBtn, Qt::LeftButton);
    EXPECT_EQ(w->TrackCountEdit->text(), "3");
    w->ToleranceEdit->setText("5");
    // Enter is what takes over the typed number; the up-down control shows it afterwards.
    QTest::keyClick(w->ToleranceEdit, Qt::Key_Return);
    EXPECT_EQ(w->ToleranceUpDown->Position(), 5);
    EXPECT_TRUE(w->isVisible()) << "Enter in an edit does not close the window";
    // One solution is enough, and so is a finished search without any. Cancel may therefore come
    // while the search is still running.
    QTRY_VERIFY_WITH_TIMEOUT(w->SolutionCount() > 0 || !w->Searching(), 60000);
    QTest::mouseClick(w->CancelBtn, Qt::LeftButton);
  });
  Trigger("ShowTrackSolutionActn");
  auto* group = dynamic_cast<TRRSelectionGroup*>(manager.Selection);
  ASSERT_NE(group, nullptr);
  // Just a and b: cancelling restores the selection and adds nothing from the preview to it.
  EXPECT_EQ(group->ChildCount(), 2);
  // None of the IDs given out while the window was open may still lead to an entity.
  for (int32_t id = before; id < manager.NextID(); ++id) EXPECT_EQ(manager.EntityByID(id), nullptr);
}

// ---- Selection and about

QStringList TopLevel(QTreeWidget* tree) {
  // Collects the direct children of the scene root in the order shown. A tree without a root gives
  // an empty list.
  QStringList names;
  QTreeWidgetItem* scene = tree->topLevelItem(0);
  for (int i = 0; scene && i < scene->childCount(); ++i) names << scene->child(i)->text(0);
  return names;
}

TEST_F(WindowsTest, SelectionWindowFiltersTheTreeAndMakesItsChoiceTheProjectsSelection) {
  NewProject();
  const std::vector<TSolutionTrack> pieces = Pieces("K-Gleis");
  ASSERT_FALSE(pieces.empty());
  TRRTrack* a = Lay(*pieces[0].Description, {0, 0, 0});
  TRRTrack* b = Lay(*pieces[0].Description, {50, 0, 0});
  TRRTrack* c = Lay(*pieces[0].Description, {100, 0, 0});
  a->SetName("Gleis A");
  b->SetName("Gleis B");
  c->SetName("Gleis C");
  TRREntityManager& manager = *Project->EntityManager;
  // Three calls that build one selection: the first replaces what was selected, the others add to
  // it.
  manager.Select(a, false);
  manager.Select(b, true);
  manager.Select(c, true);
  WhenShown<TSelectionWindow>([&](TSelectionWindow* w) {
    QTreeWidget* tree = w->SceneView;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Szene");
    const QStringList names = TopLevel(tree);
    for (const char* name : {"Gleis A", "Gleis B", "Gleis C"}) EXPECT_TRUE(names.contains(name));
    EXPECT_FALSE(names.contains("Freie Kamera")) << "predefined cameras are never listed";
    EXPECT_FALSE(names.contains("2D-Kamera"));
    // The tree takes over the project's selection when it opens.
    EXPECT_EQ(tree->selectedItems().size(), 3);
    w->grab().save(PictureFile("selection.png"));
    // No filter: only the root; "Alle" brings everything back.
    QTest::mouseClick(w->NoneBtn, Qt::LeftButton);
    EXPECT_TRUE(TopLevel(tree).isEmpty());
    QTest::mouseClick(w->AllBtn, Qt::LeftButton);
    // Compares the whole list, so the entries must also come back in the same order.
    EXPECT_EQ(TopLevel(tree), names);
    // Tracks off: the three go.
    w->TrackCheck->click();
    EXPECT_FALSE(TopLevel(tree).contains("Gleis A"));
    w->TrackCheck->click();
    // One alone in the tree becomes the plain selection.
    QTreeWidgetItem* scene = tree->topLevelItem(0);
    // The root was fetched after the filter clicks, because refilling the tree may replace its
    // items and would leave an older pointer dangling.
    for (int i = 0; i < scene->childCount(); ++i)
      if (scene->child(i)->text(0) == "Gleis B") tree->setCurrentItem(scene->child(i));
    // Compared with the track itself: one entry alone gives the track and not a selection group
    // with a single child.
    EXPECT_EQ(manager.Selection, b);
    tree->setCurrentItem(scene);
    EXPECT_EQ(manager.Selection, nullptr) << "the root alone clears the selection";
    QTest::keyClick(w, Qt::Key_Escape);
  });
  Trigger("SelectActn");

  // As a picker: only tracks; Esc takes the selected one, the close box takes nothing.
  WhenShown<TSelectionWindow>([&](TSelectionWindow* w) {
    // As a picker the window fixes its filter to the kind asked for, so the filter controls cannot
    // be used.
    EXPECT_FALSE(w->AllBtn->isEnabled());
    EXPECT_TRUE(w->TrackCheck->isChecked());
    EXPECT_FALSE(w->TrackCheck->isEnabled());
    EXPECT_EQ(TopLevel(w->SceneView).size(), 3);
    QTreeWidgetItem* scene = w->SceneView->topLevelItem(0);
    // The third entry is the track laid last, which Pick has to return.
    w->SceneView->setCurrentItem(scene->child(2));
    w->grab().save(PictureFile("selection-pick.png"));
    QTest::keyClick(w, Qt::Key_Escape);
  });
  // Pick blocks until the window closes, so the step above was queued first.
  EXPECT_EQ(TSelectionWindow::Pick(Window.get(), *Project, TSelectionWindow::pmTrack), c);
  WhenShown<TSelectionWindow>([&](TSelectionWindow* w) {
    EXPECT_TRUE(TopLevel(w->SceneView).isEmpty()) << "no switch in the project";
    // A switch is one sort of track, so when just switches are asked for, the track filter is
    // neither fully on nor off.
    EXPECT_EQ(w->TrackCheck->checkState(), Qt::PartiallyChecked);
    w->SceneView->setCurrentItem(w->SceneView->topLevelItem(0));
    w->close();
  });
  EXPECT_EQ(TSelectionWindow::Pick(Window.get(), *Project, TSelectionWindow::pmSwitch), nullptr);
}

TEST_F(WindowsTest, AboutWindowShowsTheVersionBesideTheTitleAndWalksItsPages) {
  // The minor number is padded to two digits, so minor 5 reads "10.05" and cannot be taken for
  // "10.5".
  EXPECT_EQ(TAboutWindow::VersionText(1, 0), "1.00");
  EXPECT_EQ(TAboutWindow::VersionText(10, 5), "10.05");
  EXPECT_EQ(TAboutWindow::VersionText(10, 12), "10.12");
  WhenShown<TAboutWindow>([](TAboutWindow* w) {
    EXPECT_EQ(w->TitleLbl->text(), "Velmora 3D-Trassimo 10.0");
    EXPECT_EQ(w->VersionLbl->text(), "v10.00");
    // The version stands seven pixels to the right of the title, wherever the width of the title's
    // text puts that.
    EXPECT_EQ(w->VersionLbl->x(), w->TitleLbl->x() + w->TitleLbl->width() + 7);
    EXPECT_EQ(w->Pages->currentWidget(), w->AboutPanel);
    w->grab().save(PictureFile("about.png"));
    // Leads to the hotline page. While it is shown the button hides, and the credits button turns
    // into the way back.
    QTest::mouseClick(w->HotlineBtn, Qt::LeftButton);
    EXPECT_EQ(w->Pages->currentWidget(), w->HotlinePanel);
    EXPECT_FALSE(w->HotlineBtn->isVisible());
    EXPECT_EQ(w->CreditsBackBtn->text(), "Zurück");
    w->grab().save(PictureFile("about-hotline.png"));
    QTest::mouseClick(w->CreditsBackBtn, Qt::LeftButton);
    EXPECT_EQ(w->Pages->currentWidget(), w->AboutPanel);
    EXPECT_TRUE(w->HotlineBtn->isVisible());
    EXPECT_EQ(w->CreditsBackBtn->text(), "Credits");
    // The same button does both: on the first page it opens the credits, on the other two it
    // returns.
    QTest::mouseClick(w->CreditsBackBtn, Qt::LeftButton);
    EXPECT_EQ(w->Pages->currentWidget(), w->CreditsPanel);
    ASSERT_NE(w->Browser, nullptr);
    EXPECT_EQ(w->Browser->geometry(), QRect(25, 8, 432, 156));
    EXPECT_TRUE(w->Browser->toPlainText().contains("zlib"));
    w->grab().save(PictureFile("about-credits.png"));
    QTest::mouseClick(w->CreditsBackBtn, Qt::LeftButton);
    // The second visit to the credits, after the click before it went back to the first page.
    QTest::mouseClick(w->CreditsBackBtn, Qt::LeftButton);
    EXPECT_EQ(w->CreditsCount, 2) << "a fresh view each time";
    QTest::keyClick(w, Qt::Key_Escape);
  });
  Trigger("ShowAboutWindowActn");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- Events

// The first catalog entry below node whose class is className, depth-first.
const TRRDatabaseNode* FindOfClass(const TRRDatabaseNode* node, std::string_view className) {
  // Looks at the node itself before its children. Nodes without a description or a class are
  // passed over but still searched below, hence the tests before the name is read.
  if (!node) return nullptr;
  if (node->Description && node->Description->EntityClass() &&
      node->Description->EntityClass()->Name == className)
    return node;
  for (int32_t i = 0; i < node->ChildCount(); ++i)
    if (const TRRDatabaseNode* found = FindOfClass(node->Child(i), className)) return found;
  return nullptr;
}

// In the picker, chooses the entity called name and presses "Schließen".
void PickInSelectionWindow(const QString& name) {
  // Must be called before the click that opens the picker, since that click blocks. If several
  // entries have the name, the last one wins; if none has it, the picker closes with its selection
  // as it was.
  WhenShown<TSelectionWindow>([name](TSelectionWindow* w) {
    QTreeWidgetItem* scene = w->SceneView->topLevelItem(0);
    for (int i = 0; scene && i < scene->childCount(); ++i)
      if (scene->child(i)->text(0) == name) w->SceneView->setCurrentItem(scene->child(i));
    QTest::mouseClick(w->CloseBtn, Qt::LeftButton);
  });
}

TEST_F(WindowsTest, AnEventMadeInTheEditorSetsTheSwitchWhenTheTrainEntersTheTrack) {
  NewProject();
  const std::vector<TSolutionTrack> pieces = Pieces("K-Gleis");
  ASSERT_FALSE(pieces.empty());
  const TSolutionTrack& straight = pieces[0];
  // A lead of three straights, then track A; switch B stands aside.
  std::vector<TRRTrack*> lead;
  for (int i = 0; i < 3; ++i) lead.push_back(Lay(*straight.Description, {0, 0, i * straight.L1}));
  // The three lead pieces start at 0, 1 and 2 lengths, so A joins them at 3 lengths without a gap
  // and the train can run onto it.
  TRRTrack* a = Lay(*straight.Description, {0, 0, 3 * straight.L1});
  a->SetName("Gleis A");
  const TRRDatabaseNode* points = FindOfClass(
      Global->Database->TrackCatalog()->FindDescendant("K-Gleis"), RREntityClassName::SwitchTrack);
  ASSERT_NE(points, nullptr);
  TRRTrack* b = Lay(*points->Description, {300, 0, 0});
  ASSERT_TRUE(b->IsSwitch);
  b->SetName("Weiche B");
  // The switch starts on route 0, so a later route 1 must come from the event.
  ASSERT_EQ(b->ActiveRoute, 0);
  const TRRDatabaseNode* engine = Global->Database->Root().FindDescendant("Elektrolok");
  ASSERT_NE(engine, nullptr);
  const auto engineCopy = engine->Description->Clone();
  auto* loco = dynamic_cast<TRRTrackVehicle*>(
      Project->EntityManager->CreateEntity(&Project->EntityManager->Root(), *engineCopy, true));
  ASSERT_NE(loco, nullptr);
  // Track, route, position and direction are set first; PlaceOnTrack then puts the locomotive
  // there.
  loco->TrackID = lead[0]->ID;
  loco->RouteIndex = 0;
  // In the middle of the first lead piece, 2.5 lengths before A. The train thus has to enter A and
  // does not start on it.
  loco->RoutePosition = straight.L1 / 2;
  loco->RouteDirection = 0;
  loco->PlaceOnTrack();

  WhenShown<TEventManagerWindow>([&](TEventManagerWindow* manager) {
    EXPECT_EQ(manager->TitleLbl()->text(), "Ereignisverwaltung");
    // With no event in the list there is nothing to edit.
    EXPECT_FALSE(manager->EditEventBtn->isEnabled());
    // Queued inside the manager's step: the event window opens from the manager, and its step has
    // to run in that inner event loop.
    WhenShown<TEventWindow>([&](TEventWindow* w) {
      EXPECT_EQ(w->NameEdit->text(), "Neues Ereignis");
      EXPECT_TRUE(w->ActiveBox->isChecked());
      EXPECT_EQ(w->ConditionBox->currentText(), "Weiche schaltet");
      EXPECT_EQ(w->CondSelectSwitchBtn->text(), "[Leer]");
      w->NameEdit->setText("Einfahrt");
      w->ConditionBox->setCurrentIndex(1);
      EXPECT_EQ(w->ConditionBox->currentText(), "Zug betritt ein Gleis");
      // Arms the answer to the picker that the next click opens.
      PickInSelectionWindow("Gleis A");
      QTest::mouseClick(w->CondSelectTrackBtn, Qt::LeftButton);
      EXPECT_EQ(w->CondSelectTrackBtn->text(), "Gleis A");
      w->ActionMenu->actions()[0]->trigger();  // "Weiche schalten"
      EXPECT_EQ(w->ActionList->count(), 1);
      EXPECT_EQ(w->ActionSwitchCombo->count(), 0) << "empty until a switch is chosen";
      PickInSelectionWindow("Weiche B");
      QTest::mouseClick(w->ActionSelectSwitchBtn, Qt::LeftButton);
      EXPECT_EQ(w->ActionSelectSwitchBtn->text(), "Weiche B");
      // Entry 0 changes over, and entry n sets route n - 1. The list therefore has one entry more
      // than the switch has routes, and index 2 stands for route 1.
      ASSERT_EQ(w->ActionSwitchCombo->count(), 1 + b->RouteCount());
      EXPECT_EQ(w->ActionSwitchCombo->itemText(0), "Umschalten");
      w->ActionSwitchCombo->setCurrentIndex(2);  // route 1
      // Qt sends activated for a choice made by the user and not for setCurrentIndex, so it is
      // sent by hand for the window to take over the route.
      w->ActionSwitchCombo->activated(2);
      w->grab().save(PictureFile("event.png"));
      QTest::mouseClick(w->OkBtn, Qt::LeftButton);
    });
    // Blocks until the event window has closed; the row is in the list when it returns.
    QTest::mouseClick(manager->AddEventBtn, Qt::LeftButton);
    ASSERT_EQ(manager->EventView->topLevelItemCount(), 1);
    QTreeWidgetItem* row = manager->EventView->topLevelItem(0);
    EXPECT_EQ(row->text(0), "Einfahrt");
    EXPECT_EQ(row->text(1), "Zug betritt ein Gleis");
    EXPECT_EQ(row->text(2), "Weiche schalten");
    EXPECT_TRUE(row->isSelected());
    manager->grab().save(PictureFile("eventmanager.png"));
    QTest::mouseClick(manager->CloseBtn, Qt::LeftButton);
  });
  Trigger("ShowEventManagerActn");
  ASSERT_EQ(Project->EventManager->Count(), 1);
  TRREvent* event = Project->EventManager->Event(0);
  // An ID other than 0 shows that the manager has numbered the event.
  EXPECT_NE(event->ID, 0);
  // Editing alone must not carry out the action: the switch is still on its first route.
  EXPECT_EQ(b->ActiveRoute, 0);

  // The train runs into track A.
  loco->SetTargetSpeed(40);
  // The current speed is set along with the target, so the locomotive is already moving at once.
  loco->CurrentSpeed = 40;
  // The project runs on while this waits: the train reaches A, the condition holds, and the action
  // sets the switch.
  QTRY_VERIFY_WITH_TIMEOUT(b->ActiveRoute == 1, 30000);
  EXPECT_EQ(App->ErrorCount, 0);
}

TEST_F(WindowsTest, EventEditorChangesNothingUntilOkAndDeletesWithTheRightQuestion) {
  NewProject();
  for (const char* name : {"Erstes", "Zweites", "Drittes"}) {
    auto event = std::make_unique<TRREvent>();
    event->Name = name;
    event->SetCondition(std::make_unique<TRRSwitchCondition>());
    for (int k = 0; k < 3; ++k) {
      auto speed = std::make_unique<TRRSetVehicleSpeedAction>();
      // The three actions get the speeds 10, 20 and 30, which differ so that they can be told
      // apart.
      speed->SetSpeed(static_cast<float>(10 * (k + 1)));
      event->AddAction(std::move(speed));
    }
    // The manager takes ownership; the events are reached through it from here on.
    Project->EventManager->AddEvent(std::move(event));
  }
  Project->EventManager->Event(2)->Enabled = false;
  TRREvent* first = Project->EventManager->Event(0);
  // Noted as a number, because the event is deleted further down and first must not be followed
  // after that.
  const int32_t firstID = first->ID;
  QString asked;
  WhenShown<TEventManagerWindow>([&](TEventManagerWindow* manager) {
    ASSERT_EQ(manager->EventView->topLevelItemCount(), 3);
    EXPECT_EQ(manager->EventView->topLevelItem(0)->text(2),
              "Lokgeschwindigkeit setzen, Lokgeschwindigkeit setzen, Lokgeschwindigkeit setzen");
    // Compares the two colours with each other, so the test does not depend on a certain shade of
    // grey.
    EXPECT_NE(manager->EventView->topLevelItem(2)->foreground(0).color(),
              manager->EventView->topLevelItem(0)->foreground(0).color())
        << "a disabled event is grey";
    // Cancel after changing the kind and the actions: the event stays as it was.
    WhenShown<TEventWindow>([](TEventWindow* w) {
      w->ConditionBox->setCurrentIndex(2);
      w->ActionList->setCurrentRow(0);
      // Changes the action list in the window alone; the event keeps its three actions, as the
      // checks after Cancel show.
      w->DeleteAction();
      QTest::mouseClick(w->CancelBtn, Qt::LeftButton);
    });
    manager->EditEvent(0);
    // The kind chosen in the window was dropped with it.
    EXPECT_EQ(first->Condition()->Kind, ckSwitch);
    EXPECT_EQ(first->ActionCount(), 3);
    // Moving the second action up makes it run first; OK keeps the event's ID.
    WhenShown<TEventWindow>([](TEventWindow* w) {
      EXPECT_EQ(w->ActionList->currentRow(), 0);
      // The first action cannot move further up.
      EXPECT_FALSE(w->UpActionBtn->isEnabled());
      w->ActionList->setCurrentRow(1);
      QTest::mouseClick(w->UpActionBtn, Qt::LeftButton);
      // The selection moves along with the action, so a further click would move the same one.
      EXPECT_EQ(w->ActionList->currentRow(), 0);
      QTest::mouseClick(w->OkBtn, Qt::LeftButton);
    });
    manager->EditEvent(0);
    // Two selected rows: the plural question.
    manager->EventView->topLevelItem(0)->setSelected(true);
    manager->EventView->topLevelItem(1)->setSelected(true);
    // Queued before the click, which blocks on the question; its wording depends on how many rows
    // are selected.
    AnswerNextBox(QMessageBox::Yes, &asked);
    QTest::mouseClick(manager->DeleteEventBtn, Qt::LeftButton);
    EXPECT_EQ(manager->EventView->topLevelItemCount(), 1);
    QTest::mouseClick(manager->CloseBtn, Qt::LeftButton);
  });
  Trigger("ShowEventManagerActn");
  EXPECT_EQ(asked, "Bestätigung|Sollen die ausgewählten Ereignisse gelöscht werden?");
  ASSERT_EQ(Project->EventManager->Count(), 1);
  // The two selected events are gone and the third, disabled one is left.
  EXPECT_EQ(Project->EventManager->Event(0)->Name, "Drittes");
  // Looked up by the noted ID, which must no longer lead anywhere.
  EXPECT_EQ(Project->EventManager->FindEvent(firstID), nullptr);
}

TEST_F(WindowsTest, EditedEventsActionsRunInTheNewOrderAndKeepTheID) {
  NewProject();
  auto made = std::make_unique<TRREvent>();
  made->Name = "Reihenfolge";
  made->SetCondition(std::make_unique<TRRSwitchCondition>());
  for (int k = 0; k < 3; ++k) {
    auto speed = std::make_unique<TRRSetVehicleSpeedAction>();
    speed->SetSpeed(static_cast<float>(10 * (k + 1)));
    made->AddAction(std::move(speed));
  }
  // AddEvent returns the stored event, while made is empty after the move. The pointer is still
  // used after the edit, which changes this object in place.
  TRREvent* event = Project->EventManager->AddEvent(std::move(made));
  const int32_t id = event->ID;
  WhenShown<TEventManagerWindow>([&](TEventManagerWindow* manager) {
    WhenShown<TEventWindow>([](TEventWindow* w) {
      w->ActionList->setCurrentRow(1);
      // Moves the action with speed 20 to the front: 10, 20, 30 becomes 20, 10, 30. It stays
      // selected, so the speed typed below goes to it.
      QTest::mouseClick(w->UpActionBtn, Qt::LeftButton);
      // The speed is typed in the display unit (mm/s); Enter keeps the window open.
      EXPECT_EQ(w->ActionPages->currentWidget(), w->VehicleSpeedPanel);
      EXPECT_EQ(w->SpeedUnitLbl->text(), "mm/s");
      w->SpeedEdit->clear();
      // Typed as 250 mm/s and stored as 25 cm/s.
      QTest::keyClicks(w->SpeedEdit, "250");
      QTest::keyClick(w->SpeedEdit, Qt::Key_Return);
      EXPECT_TRUE(w->isVisible());
      QTest::mouseClick(w->OkBtn, Qt::LeftButton);
    });
    manager->EditEvent(0);
    manager->reject();
  });
  Trigger("ShowEventManagerActn");
  EXPECT_EQ(event->ID, id);
  ASSERT_EQ(event->ActionCount(), 3);
  // 20 was moved to the front and then replaced by 25; 10 and 30 follow unchanged.
  const float expected[] = {25, 10, 30};
  for (int k = 0; k < 3; ++k)
    EXPECT_FLOAT_EQ(dynamic_cast<TRRSetVehicleSpeedAction*>(event->Action(k))->Speed, expected[k]);
}

// ---- Printing

// The pages of a PDF file rasterised at dpi, in page order; empty when the file has none.
std::vector<QImage> RasterisedPages(const fs::path& pdf, int dpi) {
  // An outside program draws the pages, so the test judges the file as a reader would see it and
  // not what Qt meant to write.
  const QString tool = QStandardPaths::findExecutable("pdftoppm");
  EXPECT_FALSE(tool.isEmpty())
      << "pdftoppm missing: scripts/install-deps.sh installs poppler-utils";
  // The empty list makes the callers' check of the page count fail, without an attempt to start a
  // program that has no name.
  if (tool.isEmpty()) return {};
  // A folder of its own for each PDF file, so the pattern below does not pick up pages of another
  // one.
  const fs::path folder = pdf.parent_path() / (pdf.stem().string() + "-seiten");
  fs::create_directories(folder);
  QProcess process;
  process.start(tool, {"-r", QString::number(dpi), "-png", QString::fromStdString(pdf.string()),
                       QString::fromStdString((folder / "seite").string())});
  EXPECT_TRUE(process.waitForFinished(120000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  // pdftoppm pads the page numbers to the width of the largest.
  QStringList names = QDir(QString::fromStdString(folder.string())).entryList({"seite-*.png"});
  // With page numbers of equal width, the order of the names is the order of the pages.
  names.sort();
  std::vector<QImage> pages;
  for (const QString& name : names)
    pages.emplace_back(QString::fromStdString(folder.string()) + "/" + name);
  return pages;
}

// The bounding box of the pixels that differ from white.
QRect InkBounds(const QImage& page) {
  // Grows by one pixel at a time. The mask leaves out the alpha byte, and a page without ink gives
  // a null rectangle.
  QRect box;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if ((page.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) box |= QRect(x, y, 1, 1);
  return box;
}

// The pixels of the drawing that are clearly darker than its grey background: rails, sleepers.
QRect DarkBounds(const QImage& page, const QRect& within) {
  QRect box;
  // bottom() and right() of a QRect are the last row and column inside it, hence <=. within has to
  // lie on the page, as each of its pixels is read.
  for (int y = within.top(); y <= within.bottom(); ++y)
    for (int x = within.left(); x <= within.right(); ++x)
      if (qGray(page.pixel(x, y)) < 110) box |= QRect(x, y, 1, 1);
  return box;
}

// A PDF printer at a resolution that keeps the test quick.
bool PdfPrinter(QPrinter& printer, const fs::path& file) {
  // Returns true like a setup dialog the user confirmed, so it can be handed on as the result of
  // PrinterSetup.
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(file.string()));
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setResolution(300);
  return true;
}

void SetMargins(TPrintWindow* w, int mm) {
  for (QLineEdit* edit : {w->LeftEdit, w->RightEdit, w->TopEdit, w->BottomEdit}) {
    edit->setText(QString::number(mm));
    // Setting the text from code does not send editingFinished, so it is sent by hand for the
    // window to take over the margin.
    emit edit->editingFinished();
  }
}

TEST_F(WindowsTest, PrintingWithoutAPrinterIsRefusedAndAPdfFileGetsTheViewOnOnePage) {
  NewProject();
  // The dialog takes its picture from the view, which needs to have drawn the new project first.
  WaitForFrames();
  const fs::path pdf = User / "Ansicht.pdf";
  bool accepted = false;
  QSize picture;
  TRRMargins borders;
  WhenShown<TPrintWindow>([&](TPrintWindow* w) {
    QTRY_VERIFY(w->Ready());
    EXPECT_EQ(w->TitleLbl()->text(), "Drucken");
    EXPECT_EQ(w->DescLbl()->text(), RRPrintText::Description);
    EXPECT_FALSE(w->ScaleMode);
    EXPECT_FALSE(w->DrawingPanel->isVisible());
    EXPECT_EQ(w->PreviewImage->size(), QSize(265, 295));
    EXPECT_GE(w->width(), 681);
    EXPECT_GE(w->height(), 448);
    // Kept for the proportions that the printed picture is compared with after the dialog is gone.
    picture = w->ViewImage().size();
    EXPECT_FALSE(w->ViewImage().isNull());
    // No printer: the dialog says so, offers 25 mm and cannot print.
    EXPECT_EQ(w->PrinterLbl->text(), "Kein Drucker ausgewählt");
    for (QLineEdit* edit : {w->LeftEdit, w->RightEdit, w->TopEdit, w->BottomEdit})
      EXPECT_EQ(edit->text(), "25") << edit->objectName().toStdString();
    EXPECT_TRUE(w->PortraitBtn->isChecked());
    EXPECT_FALSE(w->PrintBtn->isEnabled());
    w->grab().save(PictureFile("print-noprinter.png"));
    // A cancelled setup changes nothing.
    w->PrinterSetup = [](QPrinter&) { return false; };
    QTest::mouseClick(w->ConfigBtn, Qt::LeftButton);
    EXPECT_FALSE(w->PrintBtn->isEnabled());
    // A file that cannot be written: the job does not start, the dialog stays and says so.
    w->PrinterSetup = [&](QPrinter& printer) {
      // The folders in this path do not exist, so the print job cannot create its file.
      return PdfPrinter(printer, User / "fehlt" / "nirgends" / "Ansicht.pdf");
    };
    QTest::mouseClick(w->ConfigBtn, Qt::LeftButton);
    QTest::mouseClick(w->PrintBtn, Qt::LeftButton);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->StatusLbl->text(), RRPrintText::PrintFailed);
    // After the failure the user can try again or leave, so both buttons must be usable.
    EXPECT_TRUE(w->PrintBtn->isEnabled());
    EXPECT_TRUE(w->CancelBtn->isEnabled());
    // The setup's PDF file is a printer.
    w->PrinterSetup = [&](QPrinter& printer) { return PdfPrinter(printer, pdf); };
    QTest::mouseClick(w->ConfigBtn, Qt::LeftButton);
    EXPECT_EQ(w->PrinterLbl->text(), "PDF-Datei: Ansicht.pdf");
    EXPECT_TRUE(w->PrintBtn->isEnabled());
    EXPECT_EQ(w->Paper().Width, 210);
    EXPECT_EQ(w->Paper().Height, 297);
    borders = w->DeviceBorders();
    // A newly chosen printer fills the margins with its own borders in place of the 25 mm.
    EXPECT_EQ(w->LeftEdit->text(), QString::number(borders.Left));
    // Letters in a margin: the printer's own border.
    w->LeftEdit->setText("zehn");
    w->TopEdit->setText("");
    EXPECT_EQ(w->UserMargins().Left, borders.Left);
    // The empty field falls back to the printer's border just as the letters do.
    EXPECT_EQ(w->UserMargins().Top, borders.Top);
    SetMargins(w, 20);
    EXPECT_EQ(w->UserMargins(), (TRRMargins{20, 20, 20, 20}));
    w->grab().save(PictureFile("print-normal.png"));
    QTest::mouseClick(w->PrintBtn, Qt::LeftButton);
    // Read inside the step, as the dialog no longer exists when Trigger returns.
    accepted = w->result() == QDialog::Accepted;
  });
  Trigger("PrintActn");
  EXPECT_TRUE(accepted);
  // One page; the picture at the top-left margin corner, as wide as the printable 170 mm, in its
  // own proportions.
  const int dpi = 50;
  const std::vector<QImage> pages = RasterisedPages(pdf, dpi);
  ASSERT_EQ(pages.size(), 1u);
  const QRect ink = InkBounds(pages[0]);
  // 50 / 25.4 = 1.97 pixels per millimetre: the 20 mm margin is at pixel 39, and the printable 210
  // - 2 * 20 = 170 mm are 335 pixels wide.
  const double mm = dpi / 25.4;
  EXPECT_NEAR(ink.left(), 20 * mm, 2);
  EXPECT_NEAR(ink.top(), 20 * mm, 2);
  EXPECT_NEAR(ink.width(), 170 * mm, 2);
  ASSERT_GT(picture.width(), 0);
  // The width fills the printable area and the height follows from the picture, so nothing is
  // stretched. The allowance of 2 pixels is about 1 mm.
  EXPECT_NEAR(ink.height(), 170 * mm * picture.height() / picture.width(), 2);
  EXPECT_EQ(App->ErrorCount, 0);
}

TEST_F(WindowsTest, TheTechnicalDrawingPrintsTrueToScaleOverThePagesThePreviewCounted) {
  NewProject();
  TRREntityManager& manager = *Project->EntityManager;
  TRRCamera* drawing = nullptr;
  for (int32_t i = 0; i < manager.Cameras.Count; ++i)
    if (auto* camera = dynamic_cast<TRRCamera*>(manager.Cameras.Items[i]);
        camera && camera->CameraType == RRCameraType::Drawing)
      drawing = camera;
  ASSERT_NE(drawing, nullptr);
  // With the drawing camera active, the print dialog opens in its scale mode.
  Project->SetActiveCamera(drawing);
  // 300 cm of layout from top to bottom of the view: more than one page at 1 : 10.
  drawing->SetWorldPosition({0, 300, 0});
  drawing->Update(false);
  WaitForFrames();
  // The visible ground, as the rulers see it.
  TRRProjectRenderWindow& view = *Project->RenderWindow;
  // The projection is fitted to the size of the view first, because the spans below are worked out
  // from it.
  drawing->Camera->SetAspect(float(view.Width()), float(view.Height()));
  float x0 = 0, w0 = 0, z0 = 0, h0 = 0;
  ASSERT_TRUE(RulerSpans(view.Width(), view.Height(), *drawing->Camera->GetProjection(),
                         *drawing->Camera->GetView(), 1, x0, w0, z0, h0));
  // 277 is the 297 mm of the landscape page less two margins of 10 mm. At 1 : 10 one centimetre of
  // layout is one millimetre of paper, so a greater width needs a second column.
  ASSERT_GT(w0, 277) << "wider than one landscape page at 1 : 10";

  // About 100 cm of straights down the view, 5 cm from its left and top edges.
  const std::vector<TSolutionTrack> pieces = Pieces("K-Gleis");
  ASSERT_FALSE(pieces.empty());
  const float length = pieces[0].L1;
  // Rounded to whole pieces: at a length of 18 cm, 100 / 18 = 5.6 gives 6 pieces, which are 108 cm
  // in all.
  const int count = int(std::lround(100 / length));
  // z falls from the top of the view downwards while Lay heads along +z, so each piece is placed
  // by its lower end: the first one reaches up to z0 - 50, the next joins below it.
  for (int i = 0; i < count; ++i)
    Lay(*pieces[0].Description, {x0 + 50, 0, z0 - 50 - (i + 1) * length});
  const double straight = count * length;  // cm of layout, mm on paper at 1 : 10
  // The picture the dialog takes must already show the new tracks.
  WaitForFrames();

  const fs::path pdf = User / "Zeichnung.pdf";
  int shown = 0;
  TRRPageGrid grid;
  QImage picture;
  double drawingWidth = 0, drawingHeight = 0;
  WhenShown<TPrintWindow>([&](TPrintWindow* w) {
    QTRY_VERIFY(w->Ready());
    EXPECT_TRUE(w->ScaleMode);
    EXPECT_TRUE(w->DrawingPanel->isVisible());
    EXPECT_EQ(w->ScaleEdit->value(), 10);
    EXPECT_EQ(w->ScaleEdit->minimum(), 1);
    EXPECT_EQ(w->ScaleEdit->maximum(), 100);
    EXPECT_EQ(w->PageCountLbl->text(), "Anzahl Seiten: 0") << "no printer yet";
    w->PrinterSetup = [&](QPrinter& printer) { return PdfPrinter(printer, pdf); };
    QTest::mouseClick(w->ConfigBtn, Qt::LeftButton);
    QTest::mouseClick(w->LandscapeBtn, Qt::LeftButton);
    // Landscape swaps the sides of the A4 page.
    EXPECT_EQ(w->Paper().Width, 297);
    SetMargins(w, 10);
    ASSERT_TRUE(w->Drawing(drawingWidth, drawingHeight));
    EXPECT_NEAR(drawingWidth, w0, 0.01);
    EXPECT_NEAR(drawingHeight, 300, 0.01);
    picture = w->ViewImage();
    grid = w->Grid();
    // The printable height is 210 - 2 * 10 = 190 mm, and 300 / 190 = 1.6 is rounded up to 2 rows.
    EXPECT_EQ(grid.Rows, 2);  // 300 mm on 190 mm pages
    EXPECT_GE(grid.Columns, 2);
    const QString label = w->PageCountLbl->text();
    ASSERT_TRUE(label.startsWith("Anzahl Seiten: "));
    // The text before the number is 15 characters long, with its blank.
    shown = label.mid(15).toInt();
    EXPECT_EQ(shown, grid.Count());
    w->grab().save(PictureFile("print-drawing.png"));
    // At 1 : 1 the drawing needs many more pages; back at 1 : 10 for printing.
    w->ScaleEdit->setValue(1);
    // At 1 : 1 the height alone is 3000 mm, and 3000 / 190 = 15.8 gives 16 rows in place of 2.
    EXPECT_GT(w->Grid().Count(), 4 * shown);
    w->ScaleEdit->setValue(10);
    // The count must return to the first value, since the pages printed below are compared with
    // it.
    EXPECT_EQ(w->PageCountLbl->text(), QString("Anzahl Seiten: %1").arg(shown));
    QTest::mouseClick(w->PrintBtn, Qt::LeftButton);
  });
  Trigger("PrintActn");
  ASSERT_GT(shown, 1);

  const int dpi = 100;
  const double mm = dpi / 25.4;
  const std::vector<QImage> pages = RasterisedPages(pdf, dpi);
  ASSERT_EQ(int(pages.size()), shown);
  pages.front().save(PictureFile("print-drawing-page1.png"));
  // The straights on the first page: 5 cm from the printable area's corner, and 1 cm of layout
  // is 1 mm of paper.
  const QRect band(int((10 + 50 - 15) * mm), int(10 * mm), int(30 * mm), int(190 * mm));
  // The band is 30 mm wide around the expected place: 10 mm margin and 50 mm inset make 60 mm, so
  // it runs from 45 to 75 mm and over the whole printable height.
  const QRect rails = DarkBounds(pages.front(), band);
  ASSERT_FALSE(rails.isEmpty());
  // Divided by mm, the height in pixels becomes millimetres of paper, which at 1 : 10 is the same
  // number as the centimetres laid.
  EXPECT_NEAR(rails.height() / mm, straight, 1.5);
  EXPECT_NEAR(rails.top() / mm, 10 + 50, 3);
  pages[1].save(PictureFile("print-drawing-page2.png"));
  // Every page holds its own part of the drawing, left to right, then the next row: each page,
  // shrunk, looks like its part of the picture the dialog took and unlike the other parts.
  const std::vector<TRRPagePart> parts = PageParts(grid, drawingWidth, drawingHeight);
  ASSERT_EQ(parts.size(), pages.size());
  // Cuts out the part and shrinks it to 32 by 32 grey pixels, so page and picture can be compared
  // although their resolutions differ.
  auto thumb = [](const QImage& image, const QRectF& part) {
    return image.copy(part.toAlignedRect())
        .scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_Grayscale8);
  };
  // The mean difference in grey per pixel: 0 for equal thumbnails, 255 for black against white.
  auto difference = [](const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (32 * 32);
  };
  std::vector<QImage> printed, expected;
  for (size_t i = 0; i < parts.size(); ++i) {
    const TRRPrintRect& part = parts[i].Part;
    // The printed part starts at the margin corner, 10 mm in. The part's size serves twice, as
    // millimetres on the page here and as centimetres of the drawing below, because at 1 : 10 both
    // are the same number.
    printed.push_back(thumb(pages[i], QRectF(10 * mm, 10 * mm, part.Width * mm, part.Height * mm)));
    expected.push_back(thumb(picture, QRectF(part.X / drawingWidth * picture.width(),
                                             part.Y / drawingHeight * picture.height(),
                                             part.Width / drawingWidth * picture.width(),
                                             part.Height / drawingHeight * picture.height())));
  }
  // Parts that look alike (plain background) cannot tell pages apart; all others must.
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    const double own = difference(printed[i], expected[i]);
    // The page resembles its own part closely, on a scale from 0 to 255.
    EXPECT_LT(own, 5);
    for (size_t j = 0; j < parts.size(); ++j)
      if (j != i && difference(expected[i], expected[j]) > 5) {
        // Swapped pages or a wrong order of rows and columns would make another part fit better
        // than the page's own.
        EXPECT_LT(own, difference(printed[i], expected[j])) << "part " << j;
      }
  }
  EXPECT_EQ(App->ErrorCount, 0);
}

// ---- Help

// The help links of a page: every href that is not a web or mail address.
QStringList LocalLinks(const QString& html) {
  QStringList links;
  // Static, so the pattern is compiled once for the many pages it is applied to.
  static const QRegularExpression href("href=\"([^\"]+)\"");
  for (auto it = href.globalMatch(html); it.hasNext();) {
    const QString target = it.next().captured(1);
    // A colon marks a scheme such as "https:" or "mailto:". The part after '#' is cut off, so
    // "a.htm#b" is checked as the file "a.htm".
    if (!target.contains(':')) links << target.section('#', 0, 0);
  }
  return links;
}

TEST_F(WindowsTest, EveryHelpTopicTheProgramOpensAndEveryLinkOfTheHelpExists) {
  const QString folder = HelpFolder();
  // The folder name ends with a slash, which is why topics are simply appended to it here and
  // below.
  ASSERT_TRUE(QFileInfo(folder + "index.htm").isFile()) << folder.toStdString();
  for (const QString& topic : HelpTopicsOpened())
    EXPECT_TRUE(QFileInfo(folder + topic).isFile()) << topic.toStdString();
  // The contents and every page's links.
  THelpWindow help(nullptr);
  int entries = 0;
  for (QTreeWidgetItemIterator it(help.ContentsTree()); *it; ++it) {
    const QString topic = (*it)->data(0, Qt::UserRole).toString();
    // An entry without a topic is a heading that opens no page, so it is not counted.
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
    // Links are relative to the page they stand on, so each is resolved from that page's own
    // folder and not from the top of the help.
    for (const QString& link : LocalLinks(QString::fromUtf8(file.readAll())))
      EXPECT_TRUE(QFileInfo(QFileInfo(page).dir().filePath(link)).isFile())
          << page.toStdString() << " -> " << link.toStdString();
  }
  EXPECT_EQ(pages, entries + 1);  // every page is in the contents, plus the contents page
}

TEST_F(WindowsTest, F1InEveryDialogOpensATopicThatExists) {
  NewProject();
  const std::vector<TSolutionTrack> pieces = Pieces("K-Gleis");
  ASSERT_FALSE(pieces.empty());
  TRRTrack* a = Lay(*pieces[0].Description, {0, 0, 0});
  // Leaves a gap of one length after a, so the track solution window has something to join.
  TRRTrack* b = Lay(*pieces[0].Description, {0, 0, 2 * pieces[0].L1});
  // F1 in the active dialog: the topic the help window shows then.
  auto pressF1 = [](QWidget* dialog) {
    QTest::keyClick(dialog, Qt::Key_F1);
    // The help opens as a child of the dialog and is found by its object name. With no help window
    // the topic stays empty and the comparison fails.
    auto* help = dialog->findChild<THelpWindow*>("HelpWindow");
    const QString topic = help ? help->CurrentTopic() : QString();
    // Closed before the dialog itself is left.
    if (help) help->close();
    return topic;
  };
  struct Case {
    const char* Action;
    QString Expected;
  };
  const Case cases[] = {{"OptionsActn", RRHelpTopic::Contents},
                        {"SelectActn", RRHelpTopic::Contents},
                        {"ShowTrackListActn", RRHelpTopic::PartsList},
                        {"ShowEventManagerActn", RRHelpTopic::EventManager},
                        {"ShowTrackSolutionActn", RRHelpTopic::TrackSolution},
                        {"PrintActn", RRHelpTopic::Print}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Action);
    // Selected anew for each case, because a dialog such as the selection window can change the
    // selection, and the track solution needs the pair.
    Project->EntityManager->Select(a, false);
    Project->EntityManager->Select(b, true);
    QString topic;
    // The common base class fits each dialog in the table, so one step serves them all.
    WhenShown<TRRDialog>([&](TRRDialog* dialog) {
      topic = pressF1(dialog);
      dialog->reject();
    });
    Trigger(c.Action);
    EXPECT_EQ(topic, c.Expected);
    EXPECT_TRUE(QFileInfo(HelpFolder() + topic).isFile());
  }
  // The event window, from the event manager.
  QString eventTopic;
  WhenShown<TEventManagerWindow>([&](TEventManagerWindow* manager) {
    WhenShown<TEventWindow>([&](TEventWindow* w) {
      eventTopic = pressF1(w);
      w->reject();
    });
    // Blocks until the event window has closed, so the step for that window was queued before it.
    manager->AddEvent();
    manager->reject();
  });
  Trigger("ShowEventManagerActn");
  EXPECT_EQ(eventTopic, RRHelpTopic::Event);
  // The welcome page's first steps.
  QString firstSteps;
  WhenShown<TWelcomeWindow>([&](TWelcomeWindow* w) {
    QTest::mouseClick(w->HelpBtn, Qt::LeftButton);
    auto* help = w->findChild<THelpWindow*>("HelpWindow");
    // Stays empty when no help window was opened, which makes the comparison below fail.
    if (help) firstSteps = help->CurrentTopic();
    w->reject();
  });
  Trigger("WelcomeWindowActn");
  EXPECT_EQ(firstSteps, RRHelpTopic::FirstTrackPlan);
}

TEST_F(WindowsTest, HelpWindowShowsContentsFindsPagesAndOpensFromF1) {
  Trigger("ShowHelpActn");
  auto* help = Window->findChild<THelpWindow*>("HelpWindow");
  ASSERT_NE(help, nullptr);
  // This help window is not modal, so Trigger returns straight away and the window is waited for.
  QTRY_VERIFY(help->isVisible());
  EXPECT_EQ(help->CurrentTopic(), "index.htm");
  help->Search("Toleranz Gleisanzahl");
  // A single page is found for the two words together.
  ASSERT_EQ(help->ResultList()->count(), 1);
  EXPECT_EQ(help->ResultList()->item(0)->text(), "Die Gleislösung");
  // The signal is sent directly in place of a mouse click on the row.
  help->ResultList()->itemClicked(help->ResultList()->item(0));
  EXPECT_EQ(help->CurrentTopic(), RRHelpTopic::TrackSolution);
  EXPECT_TRUE(help->Browser()->toPlainText().contains("Max. Gleisanzahl"));
  help->grab().save(PictureFile("help.png"));
  help->Search("Quxbrzl");
  // A search without hits leaves one row with a notice, so the first item can be read here.
  EXPECT_EQ(help->ResultList()->item(0)->text(), "Keine Treffer.");
  help->close();

  // F1 in a dialog opens the help above it.
  WhenShown<TOptionsWindow>([](TOptionsWindow* w) {
    QTest::keyClick(w, Qt::Key_F1);
    // Searched below the dialog and not below the main window: the help must belong to the modal
    // dialog to be usable while that is open.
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

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Comes before the application object, so the tests can be listed without a display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  TRRApplication application(argc, argv);
  // The fixture uses this pointer as the platform of each start and counts errors through it.
  App = &application;
  return RUN_ALL_TESTS();
}
