// The main window under Xvfb, driven through its actions and through mouse, key and drop events
// on the view, with screenshots for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include "../project/ProjectFixture.h"
#include "DesktopBusLeak.h"
#include "KXConfiguration.h"
#include "StartHelpers.h"
#include "core/RRHistory.h"
#include "ui/RRApplication.h"
#include "ui/RRMainWindow.h"
#include "ui/RRProjectPanelWindow.h"
#include "ui/RRViewWidget.h"
#include "view/RRCamera.h"

namespace {

// Runs the real main window in-process: main makes the one TRRApplication, the fixture builds the
// globals, a project and a window on it for each test, and the tests trigger actions or send
// synthetic events, then check project, history, title and error count. App carries the
// application from main into the fixture. Waits go through qWaitFor, which keeps the event loop
// running so that start-up and drawing can go on. Start and Stop are apart from SetUp and
// TearDown, so that a test can restart the window over the same user folder.
TRRApplication* App = nullptr;

QString PictureFile(const char* name) {
  fs::create_directories(PICTURE_DIR);
  return QString::fromStdString((fs::path(PICTURE_DIR) / name).string());
}

// Answers the next message box with button, once it appears.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  // Queue this before the call that opens the box: that call returns only once the box is
  // answered, and the timer fires inside the box's own event loop. A text target must still exist
  // at that moment, as only its pointer is captured.
  QTimer::singleShot(0, [button, text] {
    // Polls for up to five seconds and leaves the lambda on a timeout, so the cast below finds a
    // box.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), 5000);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (text) *text = box->windowTitle() + "|" + box->text();
    box->button(button)->click();
  });
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, but TearDown still runs, with an empty User and no Window.
    // Both are therefore tested before use there and in Stop.
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    User = FreshUserFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Start();
  }
  void TearDown() override {
    Stop();
    if (!User.empty()) fs::remove_all(User);
  }

  // The order is fixed: the project takes its GL context, render core and resource manager from
  // Global, and the window holds on to the project. Stop releases them the other way round.
  void Start() {
    Global = std::make_unique<TRRGlobal>(TestStartOptions(true));
    Global->Platform = App;
    App->QuietErrors = true;
    // The application object is shared by the tests of this run, so the count starts again here;
    // otherwise exact checks such as ErrorCount being 1 would depend on earlier tests.
    App->ErrorCount = 0;
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Window = std::make_unique<TMainWindow>(*Project);
    // Stands in for the file dialog. It captures this and reads ChosenFile and ChosenFilter when
    // called, so a test sets them before it triggers an open or save action.
    Window->FileChooser = [this](const QString&, const QString&, bool, int& index) {
      index = ChosenFilter;
      return ChosenFile;
    };
    CloseWelcomeAtStart(*Window);
    AcceptAssistantDefaults(*Window);
    Window->show();
    // Start-up goes on in the event loop after show(). Until the window sets the property, it
    // reads as an invalid variant, which toBool turns into false, so the wait simply continues.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->property("started").toBool(); }, 60000));
  }
  void Stop() {
    if (Window) {
      // Nothing asks: the tests that change a project answer the question themselves.
      Project->CloseProject();
      Window->close();
    }
    Window.reset();
    Project.reset();
    Global.reset();
  }

  QAction* Act(const char* name) { return Window->Action(name); }
  // A user cannot reach a disabled action, so each use also checks the enabling rules. A failed
  // ASSERT leaves this helper and not the calling test.
  void Trigger(const char* name) {
    QAction* action = Act(name);
    ASSERT_NE(action, nullptr) << name;
    ASSERT_TRUE(action->isEnabled()) << name;
    action->trigger();
  }
  // Waits until the redraw timer has drawn count more frames.
  void Frames(int count = 3) {
    ASSERT_TRUE(Project->RenderWindow);
    // Counts from the present value: with 41 frames drawn and count 3 it waits for 44, so frames
    // drawn before the call do not count.
    const int64_t target = Project->RenderWindow->FramesDrawn + count;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Project->RenderWindow->FramesDrawn >= target; }, 10000));
  }
  // The entity array can hold null slots, so its Count may be larger than the number of entities;
  // these slots are skipped.
  int EntityCount() {
    int count = 0;
    for (int32_t i = 0; i < Project->EntityManager->Entities.Count; ++i)
      count += Project->EntityManager->Entities.Items[i] != nullptr;
    return count;
  }
  // The mime data is a local that the event only points to. That holds because sendEvent delivers
  // synchronously and returns before data goes away. A type other than enter, move or leave is
  // sent as a drop.
  void SendDrag(QEvent::Type type, const QString& path, QPoint at) {
    QMimeData data;
    data.setData(RRDragMime::CatalogEntry, path.toUtf8());
    TRRViewWidget* view = Window->View();
    if (type == QEvent::DragEnter) {
      QDragEnterEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view, &event);
    } else if (type == QEvent::DragMove) {
      QDragMoveEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view, &event);
    } else if (type == QEvent::DragLeave) {
      QDragLeaveEvent event;
      QApplication::sendEvent(view, &event);
    } else {
      QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view, &event);
    }
  }
  // The catalog path of an entry outside the track catalog (a house or a tree).
  QString SceneryEntryPath() {
    const TRRDatabaseNode* entry = nullptr;
    const TRRDatabaseNode& root = Global->Database->Root();
    // Goes on to the next top folder when FirstEntry finds nothing in one, and stops at the first
    // entry found. With none at all the path is empty, which the caller must check.
    for (int32_t i = 0; i < root.ChildCount() && !entry; ++i)
      if (root.Child(i)->Name != "Bahn") entry = FirstEntry(root.Child(i));
    if (!entry) return {};
    QStringList parts;
    // Climbs from the entry to the root and puts each name in front. The root has no parent and is
    // left out, so an entry A in folder B below the root gives "B\A".
    for (const TRRDatabaseNode* node = entry; node && node->Parent; node = node->Parent)
      parts.prepend(QString::fromStdString(node->Name));
    return parts.join('\\');
  }

  fs::path User;
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TMainWindow> Window;
  QString ChosenFile;
  int ChosenFilter = 0;
};

}  // namespace

TEST_F(MainWindowTest, FirstStartIsMaximisedListsTheExamplesAndAsksForTheWelcome) {
  EXPECT_TRUE(Window->windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(Window->isEnabled());
  EXPECT_EQ(Window->WelcomeRequests, 1);
  EXPECT_EQ(Window->windowTitle(), "Velmora 3D-Trassimo 10.0");
  auto* recent = Window->findChild<QMenu*>("RecentMenu");
  ASSERT_NE(recent, nullptr);
  int shown = 0;
  // Counts visible actions only, so hidden entries of the menu do not disturb the expected nine.
  for (QAction* entry : recent->actions()) shown += entry->isVisible();
  EXPECT_EQ(shown, 9);
  EXPECT_TRUE(Window->findChild<QAction*>("RecentProjectMenu0")->text().startsWith("&1 "));
  EXPECT_TRUE(Window->findChild<QAction*>("RecentProjectMenu0")->text().endsWith("klein.trp"));
  Window->grab().save(PictureFile("mainwindow-start.png"));
}

TEST_F(MainWindowTest, EveryActionOfTheTableIsThereWithItsTextsAndNoProjectEnablesOnlyWhatWorks) {
  for (const TRRActionInfo& info : TMainWindow::ActionTable()) {
    SCOPED_TRACE(info.Name);
    QAction* action = Act(info.Name);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromUtf8(info.Caption));
    EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromUtf8(info.Shortcut)));
    EXPECT_EQ(action->statusTip(), QString::fromUtf8(info.Hint));
    // No project is open here, so an action with any rule other than Always must be disabled.
    const bool enabled = info.Rule == TRRActionRule::Always;
    EXPECT_EQ(action->isEnabled(), enabled);
  }
  EXPECT_FALSE(Window->findChild<QMenu*>("EditMenu")->menuAction()->isVisible());
  EXPECT_FALSE(Window->findChild<QMenu*>("ViewMenu")->menuAction()->isVisible());
}

TEST_F(MainWindowTest, NewProjectShowsItsPlateAndTheCameraMenu) {
  Trigger("NewProjectActn");
  ASSERT_TRUE(Project->IsOpen);
  EXPECT_EQ(Window->windowTitle(), "Velmora 3D-Trassimo 10.0 - [Neues Projekt]");
  EXPECT_TRUE(Act("SaveProjectActn")->isEnabled());
  EXPECT_FALSE(Act("UndoActn")->isEnabled());
  EXPECT_TRUE(Window->findChild<QMenu*>("EditMenu")->menuAction()->isVisible());
  Frames();
  const QImage frame = Window->View()->Frame();
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(frame.size(), Window->View()->size());
  // The plate in the middle, the floor at the top edge.
  EXPECT_NE(frame.pixel(frame.width() / 2, frame.height() / 2), frame.pixel(frame.width() / 2, 2));
  Window->grab().save(PictureFile("mainwindow-new-project.png"));

  auto* cameras = Window->findChild<QMenu*>("CameraMenu");
  ASSERT_EQ(cameras->actions().size(), 3);
  EXPECT_EQ(cameras->actions()[0]->text(), "Freie Kamera");
  EXPECT_TRUE(cameras->actions()[0]->isChecked());
  // The technical drawing through the menu: grey and rulers' room.
  cameras->actions()[2]->trigger();
  EXPECT_TRUE(Project->EntityManager->DrawingMode());
  EXPECT_TRUE(Window->findChild<QMenu*>("CameraMenu")->actions()[2]->isChecked());
  Frames();
  QTest::qWait(100);
  const QImage drawing = Window->View()->Frame();
  EXPECT_EQ(drawing.pixel(1, 1), 0xFFABABABu);
  Window->grab().save(PictureFile("mainwindow-drawing.png"));
}

TEST_F(MainWindowTest, MouseAndKeysOnTheViewSteerTheFreeCamera) {
  Trigger("NewProjectActn");
  Frames();
  auto* camera = dynamic_cast<TRRCamera*>(Project->ActiveCamera);
  ASSERT_NE(camera, nullptr);
  TRRViewWidget* view = Window->View();
  const QPoint centre(view->width() / 2, view->height() / 2);
  // A right click gives the view the keyboard.
  QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, centre);
  EXPECT_EQ(Window->focusWidget(), view);
  const TVector3 before = camera->WorldPosition;
  // A delta of 120 is one notch of a usual wheel. A frame is drawn after each notch, so the camera
  // gets to act on them one by one.
  for (int i = 0; i < 5; ++i) {
    QWheelEvent wheel(QPointF(centre), QPointF(view->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    Frames(1);
  }
  // The key stays down over two drawn frames, since a press and release without a frame between
  // would give the camera no time to move. The final check measures wheel and key together.
  QTest::keyPress(view, Qt::Key_Up);
  Frames(2);
  QTest::keyRelease(view, Qt::Key_Up);
  Frames(1);
  const TVector3 after = camera->WorldPosition;
  EXPECT_GT(Length(after - before), 1.0f) << "the camera did not move";
}

TEST_F(MainWindowTest, DroppedCatalogEntryBecomesOneEntityAndOneHistoryEntry) {
  Trigger("NewProjectActn");
  Frames();
  const QString path = SceneryEntryPath();
  ASSERT_FALSE(path.isEmpty());
  const QPoint centre(Window->View()->width() / 2, Window->View()->height() / 2);
  const int before = EntityCount();

  // Over the view and out again: nothing stays.
  SendDrag(QEvent::DragEnter, path, centre);
  EXPECT_EQ(EntityCount(), before + 1);
  SendDrag(QEvent::DragLeave, path, centre);
  EXPECT_EQ(EntityCount(), before);
  EXPECT_EQ(Project->History->Count(), 0);

  SendDrag(QEvent::DragEnter, path, centre);
  SendDrag(QEvent::DragMove, path, centre + QPoint(20, 10));
  SendDrag(QEvent::Drop, path, centre + QPoint(20, 10));
  // The entity made on entering is the one that stays: move and drop add no second one, and the
  // history grows only with the drop.
  EXPECT_EQ(EntityCount(), before + 1);
  EXPECT_EQ(Project->History->Count(), 1);
  EXPECT_TRUE(Act("UndoActn")->isEnabled());
  ASSERT_NE(Project->EntityManager->Selection, nullptr);
  EXPECT_TRUE(Act("DeleteActn")->isEnabled());
  Frames();
  Window->grab().save(PictureFile("mainwindow-dropped.png"));
  Trigger("UndoActn");
  EXPECT_EQ(EntityCount(), before);
}

TEST_F(MainWindowTest, SaveCloseAndReopenGiveTheSameBytes) {
  Trigger("NewProjectActn");
  ChosenFile = QString::fromStdString((User / "Anlage").string());
  Trigger("SaveProjectActn");  // no name yet: save as, with the extension added
  const fs::path first = User / "Anlage.trp";
  ASSERT_TRUE(fs::exists(first));
  EXPECT_EQ(Window->windowTitle(),
            "Velmora 3D-Trassimo 10.0 - " + QString::fromStdString(first.string()));
  Trigger("CloseProjectActn");  // saved: no question
  EXPECT_FALSE(Project->IsOpen);
  EXPECT_TRUE(Window->findChild<QAction*>("RecentProjectMenu0")->text().endsWith("Anlage.trp"));

  Window->findChild<QAction*>("RecentProjectMenu0")->trigger();
  ASSERT_TRUE(Project->IsOpen);
  ChosenFile = QString::fromStdString((User / "Kopie.trp").string());
  Trigger("SaveProjectAsActn");
  // The copy is saved from the reopened project, so equal bytes show that loading and saving again
  // lose or reorder nothing in the file.
  EXPECT_EQ(ReadBytesOf(first), ReadBytesOf(User / "Kopie.trp"));
  EXPECT_EQ(App->ErrorCount, 0);
}

TEST_F(MainWindowTest, ClosingAChangedProjectAsksAndCancelKeepsItOpen) {
  Trigger("NewProjectActn");
  QString asked;
  AnswerNextBox(QMessageBox::Cancel, &asked);
  Trigger("CloseProjectActn");
  EXPECT_EQ(asked, "Projekt speichern|Sollen Ihre Änderungen am Projekt gespeichert werden?");
  EXPECT_TRUE(Project->IsOpen);
  AnswerNextBox(QMessageBox::No);
  // The answer No lets the project close without saving, so Stop finds nothing left to ask about.
  Window->close();  // the window's close box asks the same
  EXPECT_FALSE(Project->IsOpen);
}

TEST_F(MainWindowTest, UnreadableProjectGivesTheErrorBoxAndTheWindowStaysUsable) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the window tries to open it.
  std::ofstream(User / "kaputt.trp") << "keine Anlage";
  ChosenFile = QString::fromStdString((User / "kaputt.trp").string());
  Trigger("OpenProjectActn");
  EXPECT_FALSE(Project->IsOpen);
  EXPECT_EQ(App->ErrorCount, 1);
  EXPECT_EQ(App->LastErrorCaption, "Unerwarteter Fehler");
  ChosenFile = QString::fromStdString((User / "fehlt.trp").string());
  Trigger("OpenProjectActn");
  EXPECT_EQ(App->LastErrorCaption, "Dateifehler");
  Trigger("NewProjectActn");
  EXPECT_TRUE(Project->IsOpen);

  // A save that cannot be written says why and keeps the project.
  ChosenFile = QString::fromStdString((User / "kaputt.trp" / "x.trp").string());
  // The folder part of this path, kaputt.trp, is a plain file, so the write must fail whatever
  // rights the user has. ErrorCount is a running total: bad content, missing file and failed save
  // make 3.
  Trigger("SaveProjectAsActn");
  EXPECT_EQ(App->ErrorCount, 3);
  EXPECT_TRUE(Project->IsOpen);
}

TEST_F(MainWindowTest, ScreenshotFilesGetTheirFormatAndExtension) {
  Trigger("NewProjectActn");
  Frames();
  const QImage image = Window->View()->Frame();
  struct Case {
    const char* Name;
    const char* Given;
    int Filter;
    const char* Written;
    const char* Format;
  };
  // The filter decides the format and the extension is added only to a name without one: "bild"
  // with filter 2 becomes bild.png, while "bild.jpeg" with filter 0 keeps its name but holds bmp
  // data.
  const Case cases[] = {
      {"png without extension", "bild", 2, "bild.png", "png"},
      {"jpeg by filter", "foto", 1, "foto.jpg", "jpeg"},
      {"long extension kept, bmp inside", "bild.jpeg", 0, "bild.jpeg", "bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString written = TMainWindow::SaveScreenshot(
        image, QString::fromStdString((User / c.Given).string()), c.Filter);
    EXPECT_EQ(written, QString::fromStdString((User / c.Written).string()));
    QImageReader reader(written);
    EXPECT_EQ(reader.format(), QByteArray(c.Format));
  }
}

TEST_F(MainWindowTest, PlacementAndRecentListSurviveARestart) {
  // A first start is maximised, so the window goes back to normal before it gets a size to be
  // remembered.
  Window->setWindowState(Qt::WindowNoState);
  Window->setGeometry(40, 50, 900, 640);
  QTest::qWait(50);
  Global->AddRecentProject("/anlagen/Bahnhof.trp");
  // Stop destroys window, project and globals, so what the new window shows must have been stored
  // outside them. The user folder is removed only in TearDown and is still there.
  Stop();
  Start();
  EXPECT_FALSE(Window->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(Window->normalGeometry().size(), QSize(900, 640));
  EXPECT_EQ(Global->RecentProjects.front(), "/anlagen/Bahnhof.trp");
  EXPECT_TRUE(Window->findChild<QAction*>("RecentProjectMenu0")->text().endsWith("Bahnhof.trp"));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Lives on main's stack until RUN_ALL_TESTS has returned, so App stays valid for the whole run.
  // It is made after the list check because constructing it needs a display.
  TRRApplication application(argc, argv);
  App = &application;
  return RUN_ALL_TESTS();
}
