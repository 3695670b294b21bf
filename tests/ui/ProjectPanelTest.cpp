// The project panel under Xvfb: the new-project assistant, the catalog browser and the property
// pages of the selection, driven through their widgets, with screenshots for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>

#include "../project/ProjectFixture.h"
#include "DesktopBusLeak.h"
#include "KXEffect.h"
#include "KXEngine.h"
#include "KXRenderCore.h"
#include "StartHelpers.h"
#include "core/RRHistory.h"
#include "operation/RRTrackVehicle.h"
#include "scenery/RRCatenary.h"
#include "scenery/RRLight.h"
#include "scenery/RRPanel.h"
#include "scenery/RRPrimitive.h"
#include "track/RRTrack.h"
#include "ui/RRApplication.h"
#include "ui/RRCameraMenu.h"
#include "ui/RRCatalogMenu.h"
#include "ui/RRCatenaryMenu.h"
#include "ui/RREntityMenu.h"
#include "ui/RRFilterPopup.h"
#include "ui/RRGroupMenu.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRLightMenu.h"
#include "ui/RRMainWindow.h"
#include "ui/RRPanelMenu.h"
#include "ui/RRPanelTerrainMenu.h"
#include "ui/RRPreviewBalloon.h"
#include "ui/RRPrimitiveMenu.h"
#include "ui/RRProjectMenu.h"
#include "ui/RRProjectPanelWindow.h"
#include "ui/RRTrackMenu.h"
#include "ui/RRTransformationMenu.h"
#include "ui/RRVehicleMenu.h"
#include "ui/RRViewWidget.h"
#include "view/RRCamera.h"
#include "view/RRPreviewCamera.h"

namespace {

// Builds the main window for each test, makes a project through the new-project assistant and
// works the panel's widgets, comparing each page with the entity behind it and with the history
// count. NewProject replaces the assistant's run by a lambda, CatalogItem and DragIntoView turn a
// catalog row into an entity, and Page fetches the pages that follow the selection. Length fields
// hold millimetres while the scene counts in centimetres, so the expected numbers often differ by
// ten. App is set in main before the tests run and is shared by them.
TRRApplication* App = nullptr;

QString PictureFile(const char* name) {
  fs::create_directories(PICTURE_DIR);
  return QString::fromStdString((fs::path(PICTURE_DIR) / name).string());
}

// Types text into a field and presses Enter.
void Enter(QLineEdit* edit, const QString& text) {
  edit->activateWindow();
  // Focus (and so focus loss) reaches a field only in the active window.
  EXPECT_TRUE(QTest::qWaitForWindowActive(edit->window()));
  // Selecting the old text makes the typed keys replace it. Return then commits the field, so a
  // caller can check the stored value and the rewritten text right after this helper.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
}

// Each test gets a new fixture object, so nothing but App carries over. A test must call
// NewProject, or trigger the action itself, before it uses Catalog, Entities or Frames, which
// reach through the open project.
class ProjectPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip TearDown still runs, with no window and an empty User, which is why both are
    // tested there.
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    User = FreshUserFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Global = std::make_unique<TRRGlobal>(TestStartOptions(true));
    Global->Platform = App;
    App->QuietErrors = true;
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Window = std::make_unique<TMainWindow>(*Project);
    CloseWelcomeAtStart(*Window);
    Window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window->property("started").toBool(); }, 60000));
  }
  void TearDown() override {
    if (Window) {
      Project->CloseProject();
      // The project panel goes away when the window updates after the project has closed, so this
      // is done while the project object still exists. The resets below then run from the user to
      // the used: window, project, globals.
      Window->UpdateUI();
      Window->close();
    }
    Window.reset();
    Project.reset();
    Global.reset();
    if (!User.empty()) fs::remove_all(User);
  }

  // A new project through the assistant with one manufacturer chosen (empty: all).
  void NewProject(const QString& manufacturer) {
    // Runs in place of the assistant's modal loop, and its return value counts as the dialog's
    // result. The name is captured by copy because the window keeps the lambda after this method
    // has returned.
    Window->RunAssistant = [manufacturer](TProjectPanelWindow& dialog) {
      dialog.show();
      if (!manufacturer.isEmpty()) {
        const auto found = dialog.ManufacturerView->findItems(manufacturer, Qt::MatchExactly);
        // An ASSERT cannot be used in a lambda that returns a value, so the count is only expected
        // here and the empty list is handled by the next line.
        EXPECT_EQ(found.size(), 1) << manufacturer.toStdString();
        if (!found.isEmpty()) dialog.ManufacturerView->setCurrentItem(found.front());
      }
      // The first click leads from the track page to the plate page, where the same button
      // finishes the assistant; the second click accepts it with the default plate.
      QTest::mouseClick(dialog.ForwardBtn, Qt::LeftButton);
      QTest::mouseClick(dialog.ForwardBtn, Qt::LeftButton);
      return dialog.result();
    };
    Window->Action("NewProjectActn")->trigger();
    ASSERT_TRUE(Project->IsOpen);
    ASSERT_NE(Window->ProjectMenu(), nullptr);
  }
  // Fetched through the window at each use, because the project menu is gone after the project
  // closes.
  TCatalogMenu* Catalog() { return Window->ProjectMenu()->CatalogMenu; }
  TEntityMenu* Entities() { return Window->ProjectMenu()->EntityMenu; }
  int EntityCount() {
    int count = 0;
    for (int32_t i = 0; i < Project->EntityManager->Entities.Count; ++i)
      count += Project->EntityManager->Entities.Items[i] != nullptr;
    return count;
  }
  void Frames(int count = 3) {
    // Adds to the present counter, so only frames drawn after the call satisfy the wait; the state
    // changed just before is then on the screen.
    const int64_t target = Project->RenderWindow->FramesDrawn + count;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Project->RenderWindow->FramesDrawn >= target; }, 10000));
  }
  // Drags the list item into the view at the point, as the list's own drag would carry it.
  void DragIntoView(QListWidgetItem* item, QPoint at) {
    QListWidget* list = Catalog()->CatalogView;
    // The list's model builds the data itself, so the test also covers what a real drag would
    // carry. The model hands over a new object; the pointer owns it and must outlive the three
    // events below, which only refer to it.
    std::unique_ptr<QMimeData> data(list->model()->mimeData({list->indexFromItem(item)}));
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->hasFormat(RRDragMime::CatalogEntry));
    TRRViewWidget* view = Window->View();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
  }
  // Shows the catalog folder at path and returns its item called name (first entry: empty).
  QListWidgetItem* CatalogItem(const QString& folder, const QString& name = {}) {
    // Walks down one path part at a time: "Bahn\Loks\H0" goes from the root to Bahn, then Loks,
    // then H0. A missing part turns the node null, and it stays null for the remaining parts.
    const TRRDatabaseNode* node = &Global->Database->Root();
    for (const QString& part : folder.split('\\')) {
      node = node ? node->FindChild(part.toStdString()) : nullptr;
    }
    EXPECT_NE(node, nullptr) << folder.toStdString();
    if (!node) return nullptr;
    Catalog()->ShowFolder(node, nullptr, TCatalogMenu::adNone);
    QListWidget* list = Catalog()->CatalogView;
    for (int i = 0; i < list->count(); ++i) {
      const TRRDatabaseNode* child = TRRCatalogView::Node(list->item(i));
      // Folders are passed over even when their name matches; only an entry can be dragged. The
      // item belongs to the list, so use it before another folder is shown.
      if (child->IsEntry() && (name.isEmpty() || list->item(i)->text() == name))
        return list->item(i);
    }
    return nullptr;
  }
  // A straight piece of the filtered system dropped in the middle of the view, selected.
  TRRTrack* PlaceStraight() {
    // Reads the first chosen manufacturer, and at(0) throws when the list is empty. Tests that
    // call this therefore make their project with a manufacturer and not with an empty name.
    const TRRDatabaseNode* maker = Global->Database->TrackCatalog()->FindChild(
        Project->TrackParameters->SelectedManufacturers.at(0));
    const TRRDatabaseNode* straight = maker ? maker->FindDescendant("Gerades Gleis") : nullptr;
    EXPECT_NE(straight, nullptr);
    QListWidgetItem* item = CatalogItem(TCatalogMenu::NodePath(*straight));
    EXPECT_NE(item, nullptr);
    if (!item) return nullptr;
    DragIntoView(item, Window->View()->rect().center());
    // A drop leaves the new entity selected, which is how the piece is found. The cast gives null
    // when the drop made nothing or something other than a track.
    return dynamic_cast<TRRTrack*>(Project->EntityManager->Selection);
  }
  // Gives null both for an index past the last page and for a page of another type, so one
  // ASSERT_NE in the test covers both. Fetch the page again after a change of selection or an
  // undo, which may have rebuilt the pages.
  template <class TPage>
  TPage* Page(int index) {
    if (index >= Entities()->PageCount()) return nullptr;
    return dynamic_cast<TPage*>(Entities()->Page(index));
  }

  fs::path User;
  std::unique_ptr<TRRGlobal> Global;
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TMainWindow> Window;
};

}  // namespace

// ---- The assistant

TEST_F(ProjectPanelTest, TheAssistantMakesAProjectWithTheChosenSystemAndPlate) {
  // The lambda runs inside the trigger() further down, so the checks on the dialog are over before
  // those on the finished project begin.
  Window->RunAssistant = [](TProjectPanelWindow& dialog) {
    dialog.show();
    EXPECT_EQ(dialog.PageTitleLbl->text(), "Gleisparameter");
    EXPECT_EQ(dialog.ManufacturerView->topLevelItem(0)->text(0), "Alle Hersteller");
    EXPECT_FALSE(dialog.BackBtn->isVisible());
    const auto roco = dialog.ManufacturerView->findItems("Roco", Qt::MatchExactly);
    EXPECT_EQ(roco.size(), 1);
    // The cast to int matters: both return statements of the lambda must have the same type, and
    // result() returns int.
    if (roco.isEmpty()) return int(QDialog::Rejected);
    dialog.ManufacturerView->setCurrentItem(roco.front());
    // The cascade: only Roco's widths and systems remain, each list led by its "all" row.
    EXPECT_EQ(dialog.TrackWidthView->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.TrackWidthView->topLevelItem(1)->text(0), "H0");
    EXPECT_EQ(dialog.TrackSystemView->topLevelItemCount(), 2);
    dialog.grab().save(PictureFile("assistant-page1.png"));
    QTest::mouseClick(dialog.ForwardBtn, Qt::LeftButton);
    EXPECT_EQ(dialog.PageTitleLbl->text(), "Bodenplatte");
    EXPECT_EQ(dialog.ForwardBtn->text(), "Fertig");
    EXPECT_TRUE(dialog.BackBtn->isVisible());
    dialog.TypeBox->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it to make the dialog react.
    emit dialog.TypeBox->activated(1);
    // The second outline, the L, has one leg, so the field for its length appears while the field
    // for a third length stays hidden.
    EXPECT_TRUE(dialog.Edits[2]->isVisible());
    EXPECT_FALSE(dialog.Edits[4]->isVisible());
    Enter(dialog.Edits[0], "400");
    Enter(dialog.Edits[2], "120");
    dialog.grab().save(PictureFile("assistant-page2.png"));
    QTest::mouseClick(dialog.ForwardBtn, Qt::LeftButton);
    return dialog.result();
  };
  Window->Action("NewProjectActn")->trigger();
  ASSERT_TRUE(Project->IsOpen);
  ASSERT_TRUE(Project->TrackParameters);
  EXPECT_EQ(Project->TrackParameters->SelectedManufacturers, std::vector<std::string>{"Roco"});
  const TRRPanel* panel = nullptr;
  // Stops at the first plate. The cast passes over null slots and other kinds of entity, as
  // dynamic_cast of a null pointer is null.
  for (int32_t i = 0; i < Project->EntityManager->Entities.Count && !panel; ++i)
    panel = dynamic_cast<const TRRPanel*>(Project->EntityManager->Entities.Items[i]);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Params.Shape, psLeftL);
  EXPECT_EQ(panel->Params.Length1, 400);
  EXPECT_EQ(panel->Params.Length2, 120);
  // The L has no third side, so its length must be stored as zero and not keep a value from
  // another outline.
  EXPECT_EQ(panel->Params.Length3, 0);
}

TEST_F(ProjectPanelTest, TheProjectMenuActionHidesAndShowsThePanel) {
  NewProject("");
  TRRProjectMenu* menu = Window->ProjectMenu();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->height(), 180);
  QAction* action = Window->Action("ShowProjectMenuActn");
  ASSERT_TRUE(action->isEnabled());
  EXPECT_TRUE(action->isChecked());
  // The two triggers check both directions: the tick of the action and the visibility of the panel
  // must change together.
  action->trigger();
  EXPECT_FALSE(menu->isVisible());
  EXPECT_FALSE(action->isChecked());
  action->trigger();
  EXPECT_TRUE(menu->isVisible());
  // Closing the project frees the panel with it.
  Project->CloseProject();
  // The window drops its panel when it updates itself after the close, so the pointer is checked
  // only after this call.
  Window->UpdateUI();
  EXPECT_EQ(Window->ProjectMenu(), nullptr);
}

TEST_F(ProjectPanelTest, TheAssistantCancelledMakesNoProject) {
  Window->RunAssistant = [](TProjectPanelWindow& dialog) {
    dialog.show();
    // Cancelling must leave everything as before: no project is opened and no panel is built.
    QTest::mouseClick(dialog.CancelBtn, Qt::LeftButton);
    return dialog.result();
  };
  Window->Action("NewProjectActn")->trigger();
  EXPECT_FALSE(Project->IsOpen);
  EXPECT_EQ(Window->ProjectMenu(), nullptr);
}

TEST_F(ProjectPanelTest, PlateFieldsKeepBadValuesAndOfferTheGridSizesOfTheOutline) {
  // The dialog is used alone here, without the action that normally opens it, so its parameters
  // can be read directly after each entry.
  TProjectPanelWindow dialog(Window.get());
  dialog.show();
  QStringList sizes;
  for (int i = 0; i < dialog.QuadWidthBox->count(); ++i) sizes << dialog.QuadWidthBox->itemText(i);
  // These are the common divisors of the default plate's sides, 300 and 150: each size fills both
  // sides with whole squares. A size such as 4 is absent because it divides 300 but not 150.
  EXPECT_EQ(sizes.join(","), "1 cm,2 cm,3 cm,5 cm,6 cm,10 cm,15 cm,25 cm,30 cm,50 cm,75 cm,150 cm");
  EXPECT_EQ(dialog.Params.GridSize, 5);
  EXPECT_EQ(dialog.QuadWidthBox->currentText(), "5 cm");
  // The cases build on one another, as a rejected text keeps the last good length: 300 stands
  // until "1.4" gives 1, then 250 replaces it and "0,8" leaves 250.
  struct {
    const char* Typed;
    int32_t Length;
  } cases[] = {{"0", 300}, {"abc", 300}, {"", 300}, {"1.4", 1}, {"250", 250}, {"0,8", 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    Enter(dialog.Edits[0], QString::fromUtf8(c.Typed));
    EXPECT_EQ(dialog.Params.Length1, c.Length);
    // The field is rewritten from the stored length, so a rejected text does not stay visible.
    EXPECT_EQ(dialog.Edits[0]->text(), QString::number(c.Length));
  }
  // An L shape's leg as long as the plate is one centimetre shorter.
  Enter(dialog.Edits[0], "300");
  dialog.TypeBox->setCurrentIndex(1);
  emit dialog.TypeBox->activated(1);
  Enter(dialog.Edits[2], "300");
  // The leg has to stay shorter than the plate or no L would be left: 300 on a plate of 300
  // becomes 299.
  EXPECT_EQ(dialog.Params.Length2, 299);
  // A U shape keeps its legs apart and its right leg reaching the front.
  dialog.TypeBox->setCurrentIndex(3);
  emit dialog.TypeBox->activated(3);
  Enter(dialog.Edits[4], "300");
  // Only the relations are checked and not exact lengths: the two legs together must be shorter
  // than the plate, so that a gap stays between them.
  EXPECT_LT(dialog.Params.Length2 + dialog.Params.Length3, dialog.Params.Length1);
  EXPECT_GT(dialog.Params.Width3, dialog.Params.Width1 - dialog.Params.Width2);
}

TEST_F(ProjectPanelTest, EditingAPlateWithoutChangesAsksNothingAndALargerGridAsks) {
  TRRPanelParams plate;
  plate.GridSize = 5;
  {
    TProjectPanelWindow dialog(Window.get());
    dialog.EditPlate(plate);
    dialog.show();
    // EditPlate opens the dialog on the plate page alone, so the one button reads "Ok" and there
    // is no page to go back to.
    EXPECT_EQ(dialog.ForwardBtn->text(), "Ok");
    EXPECT_FALSE(dialog.BackBtn->isVisible());
    QTest::mouseClick(dialog.ForwardBtn, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Params.GridSize, 5);
    EXPECT_EQ(dialog.Params.Length1, plate.Length1);
  }
  TProjectPanelWindow dialog(Window.get());
  dialog.EditPlate(plate);
  dialog.show();
  // The box stores each size as item data, so the entry is found by its number and not by its text
  // "10 cm".
  dialog.QuadWidthBox->setCurrentIndex(dialog.QuadWidthBox->findData(10));
  emit dialog.QuadWidthBox->activated(dialog.QuadWidthBox->currentIndex());
  QString question;
  // Queued before the click on ForwardBtn, because that click opens the question and comes back
  // only after it is answered.
  QTimer::singleShot(0, [&question] {
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), 5000);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    question = box->windowTitle() + "|" + box->text();
    box->button(QMessageBox::No)->click();
  });
  QTest::mouseClick(dialog.ForwardBtn, Qt::LeftButton);
  EXPECT_TRUE(question.startsWith("Bestätigung|Durch die Vergrößerung des Rasters"));
  // Going from 5 to 10 asks first; with No the dialog must not end as accepted, so the larger grid
  // is not taken over.
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

// ---- The catalog

TEST_F(ProjectPanelTest, TheCatalogStartsInTheTrackFolderAndSearchesOnlyTheFilteredSystems) {
  NewProject("Roco");
  TCatalogMenu* catalog = Catalog();
  Window->showMaximized();
  // The track folder with a single manufacturer descends to that system's folders.
  ASSERT_NE(catalog->CurrentFolder, nullptr);
  EXPECT_GT(catalog->CatalogView->count(), 1);
  EXPECT_TRUE(TCatalogMenu::NodePath(*catalog->CurrentFolder).startsWith("Bahn\\Gleise\\Roco"));
  EXPECT_GE(catalog->PathPanel->findChildren<QToolButton*>("PathButton").size(), 3);
  EXPECT_EQ(catalog->SearchEdit->text(), "Suchbegriff");

  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Window->isActiveWindow(); }, 5000));
  catalog->SearchEdit->setFocus();
  // The word "Suchbegriff" is real text in the field that goes away with the focus. The test waits
  // for that, as keys typed earlier would be mixed with it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return catalog->SearchEdit->text() == QString(); }, 5000));
  QTest::keyClicks(catalog->SearchEdit, "Weiche");
  QListWidget* list = catalog->CatalogView;
  ASSERT_GT(list->count(), 0);
  for (int i = 0; i < list->count(); ++i) {
    const TRRDatabaseNode* node = TRRCatalogView::Node(list->item(i));
    SCOPED_TRACE(TCatalogMenu::NodePath(*node).toStdString());
    EXPECT_TRUE(node->IsEntry());
    EXPECT_TRUE(list->item(i)->text().contains("weiche", Qt::CaseInsensitive));
    const QString path = TCatalogMenu::NodePath(*node);
    // The filter applies to the track catalog only; hits from other folders are allowed from any
    // maker. The backslash after Roco makes the whole folder name count and not just its
    // beginning.
    if (path.startsWith("Bahn\\Gleise\\")) {
      EXPECT_TRUE(path.startsWith("Bahn\\Gleise\\Roco\\"));
    }
  }
  EXPECT_FALSE(catalog->UpBtn->isEnabled());
  EXPECT_NE(catalog->PathPanel->findChild<QWidget*>("SearchResultsLbl"), nullptr);
  Window->grab().save(PictureFile("panel-search.png"));
  // The same search over every manufacturer finds more.
  const int filtered = list->count();
  // The empty name stands for every manufacturer. The search is then run again, because the list
  // still holds the hits of the narrower filter.
  Project->TrackParameters->SelectManufacturer("", true);
  catalog->Search("weiche");
  EXPECT_GT(list->count(), filtered);
  // Clearing the search shows the root with its large icons.
  QTest::mouseClick(catalog->SearchImage, Qt::LeftButton);
  EXPECT_FALSE(catalog->Searching());
  EXPECT_EQ(catalog->CurrentFolder, &Global->Database->Root());
  EXPECT_EQ(list->viewMode(), QListView::IconMode);
}

TEST_F(ProjectPanelTest, FolderIconsFollowTheFolderNames) {
  TRRDatabaseNode root(nullptr, nullptr, "Katalog");
  // The names include pairs where one contains the other, such as "Weiche" with 9 and
  // "Kreuzweiche" with 12, or "Gebäude" with 3 and "Bahngebäude" with 15. Changing the order of
  // the name tests in IconIndex can break such a pair.
  struct {
    const char* Name;
    int Icon;
  } cases[] = {{"Bahn", 2},   {"Loks", 2},          {"Gebäude", 3},      {"Vegetation", 4},
               {"Straße", 5}, {"Gerades Gleis", 6}, {"Weiche", 9},       {"Kreuzweiche", 12},
               {"Gleise", 7}, {"Güterwagons", 14},  {"Bahngebäude", 15}, {"Signale", 1}};
  for (const auto& c : cases) {
    auto* folder = new TRRDatabaseNode(&root, nullptr, c.Name);  // owned by root
    EXPECT_EQ(TCatalogMenu::IconIndex(*folder), c.Icon) << c.Name;
  }
  // The project menu's margin beside the catalog for the room left of the entity menu.
  for (const auto& [r, margin] : std::vector<std::pair<int, int>>{
           {300, 0}, {400, 0}, {410, 0}, {430, 2}, {700, 15}, {800, 20}, {2000, 20}})
    EXPECT_EQ(TRRProjectMenu::Margin(r), margin) << r;
  // An upper-case umlaut is not folded: the search compares A … Z only.
  EXPECT_EQ(TCatalogMenu::SearchKey("ÄWeiche"), QString("Äweiche"));
}

TEST_F(ProjectPanelTest, FilterPopupHidesAFolderAndTheViewReturnsToTheTrackCatalog) {
  NewProject("");
  TCatalogMenu* catalog = Catalog();
  const TRRDatabaseNode* roco = Global->Database->TrackCatalog()->FindChild("Roco");
  ASSERT_NE(roco, nullptr);
  // Starts inside the folder that the filter is about to hide, so that the view has to move.
  catalog->ShowFolder(roco, nullptr, TCatalogMenu::adNone);
  QTest::mouseClick(catalog->FilterButton, Qt::LeftButton);
  TFilterPopup* popup = catalog->FilterPopup;
  ASSERT_TRUE(popup->isVisible());
  // The popup closes itself once the pointer is away from it; on a busy machine the steps below
  // outlast its first look, so the pointer rests on it as a user's would.
  QCursor::setPos(popup->mapToGlobal(popup->rect().center()));
  QListWidget* makers = popup->findChild<QListWidget*>("ManufacturerView");
  EXPECT_EQ(makers->item(0)->text(), "Alle Hersteller");
  EXPECT_EQ(makers->item(0)->checkState(), Qt::Checked);
  const auto fleischmann = makers->findItems("Fleischmann", Qt::MatchExactly);
  ASSERT_EQ(fleischmann.size(), 1);
  // Row 0 and the single makers exclude each other: ticking one maker must take the tick off "Alle
  // Hersteller". The test waits for this, as the list may follow in a later pass of the event
  // loop.
  fleischmann.front()->setCheckState(Qt::Checked);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return makers->item(0)->checkState() == Qt::Unchecked; }, 5000));
  EXPECT_EQ(Project->TrackParameters->SelectedManufacturers,
            std::vector<std::string>{"Fleischmann"});
  popup->grab().save(PictureFile("panel-filter.png"));
  // Unchecking the only manufacturer checks "Alle Hersteller" again; checking it back is kept.
  makers->findItems("Fleischmann", Qt::MatchExactly).front()->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return makers->item(0)->checkState() == Qt::Checked; }, 5000));
  EXPECT_TRUE(Project->TrackParameters->SelectedManufacturers.empty());
  // The row is looked up again instead of being kept from before, so the test does not depend on
  // the items outliving a refresh of the list.
  makers->findItems("Fleischmann", Qt::MatchExactly).front()->setCheckState(Qt::Checked);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return makers->item(0)->checkState() == Qt::Unchecked; }, 5000));
  popup->hide();
  // Roco is filtered out: the view went back to the track catalog.
  ASSERT_NE(catalog->CurrentFolder, nullptr);
  EXPECT_TRUE(TCatalogMenu::NodePath(*catalog->CurrentFolder).startsWith("Bahn\\Gleise"));
  EXPECT_FALSE(TCatalogMenu::NodePath(*catalog->CurrentFolder).contains("Roco"));
}

// ---- Dragging and the pages

TEST_F(ProjectPanelTest, ADraggedEntryIsCreatedAndTheTrackPageEditsIt) {
  NewProject("Roco");
  Window->showMaximized();
  const int before = EntityCount();
  TRRTrack* track = PlaceStraight();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(EntityCount(), before + 1);
  EXPECT_EQ(Project->History->Count(), 1);
  // The track page and the transformation page, the first shown.
  ASSERT_EQ(Entities()->PageCount(), 2);
  auto* trackPage = Page<TTrackMenu>(0);
  auto* transform = Page<TTransformationMenu>(1);
  ASSERT_NE(trackPage, nullptr);
  ASSERT_NE(transform, nullptr);
  EXPECT_TRUE(trackPage->isVisible());
  EXPECT_TRUE(trackPage->DescLbl->text().startsWith(QString::fromStdString(track->TrackSystem)));
  EXPECT_EQ(trackPage->BedBox->isChecked(), track->HasBed);
  trackPage->BedBox->click();
  // Not equal to the negated flag means that box and track agree after the click, whichever state
  // the piece started with.
  EXPECT_NE(trackPage->BedBox->isChecked(), !track->HasBed);
  // A chosen tool mode puts the track tool on the piece; another page frees it.
  trackPage->ModeBox->setCurrentIndex(trackPage->ModeBox->findText("Biegen"));
  ASSERT_NE(trackPage->Modifier(), nullptr);
  EXPECT_EQ(track->ModifierCount() > 0, true);
  Frames();
  Window->grab().save(PictureFile("panel-track.png"));
  // Taken while the track tool is attached, so that leaving the page must lower the number by
  // exactly one, the tool itself.
  const int32_t modifiers = track->ModifierCount();
  QTest::mouseClick(Entities()->TabButton(1), Qt::LeftButton);
  EXPECT_TRUE(transform->isVisible());
  EXPECT_EQ(trackPage->Modifier(), nullptr);
  EXPECT_EQ(track->ModifierCount(), modifiers - 1);

  // Position in the display unit (mm): a bad value changes nothing, a huge one is clamped.
  Project->Scene->Root()->Update(false);
  // The pivot's world position in centimetres is the reference for the rejected inputs and, at the
  // end, for the undo.
  const TVector3 pivot = track->TransformPoint(track->Pivot, tsWorld);
  // Covers letters, a number beyond the range of float and a malformed sign. After each the field
  // must show the old position again, and the history must still hold the drop alone.
  for (const char* bad : {"abc", "", "1e40", "--3"}) {
    SCOPED_TRACE(bad);
    Enter(transform->PositionEdit[0], bad);
    EXPECT_FLOAT_EQ(track->TransformPoint(track->Pivot, tsWorld).x, pivot.x);
    EXPECT_EQ(transform->PositionEdit[0]->text(), FormatLength(pivot.x));
  }
  EXPECT_EQ(Project->History->Count(), 1);
  Enter(transform->PositionEdit[0], "200000");
  // 200000 mm are 20000 cm; the position is limited to 10000 cm, and the field then shows that
  // limit as 100000 mm.
  EXPECT_NEAR(track->TransformPoint(track->Pivot, tsWorld).x, 10000, 0.01);
  EXPECT_EQ(transform->PositionEdit[0]->text(), "100000");
  EXPECT_EQ(Project->History->Count(), 2);
  // Focus loss commits the height field too.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  transform->PositionEdit[2]->setFocus();
  ASSERT_TRUE(transform->PositionEdit[2]->hasFocus());
  transform->PositionEdit[2]->selectAll();
  QTest::keyClicks(transform->PositionEdit[2], "120");
  // Moving the focus away commits the typed 120 without Return. The third field is the height,
  // which is y in the scene: 120 mm must give y = 12.
  transform->PositionEdit[1]->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Project->History->Count() == 3; }, 5000));
  EXPECT_NEAR(track->TransformPoint(track->Pivot, tsWorld).y, 12, 0.01);
  // Undo refreshes the open page.
  Window->Action("UndoActn")->trigger();
  // The first undo takes back the height and this one the x position, so the field must show the
  // value from before both edits.
  Window->Action("UndoActn")->trigger();
  EXPECT_EQ(transform->PositionEdit[0]->text(), FormatLength(pivot.x));
  // A quarter turn about the vertical axis.
  Enter(transform->RotationEdit[2], "90");
  EXPECT_EQ(transform->RotationEdit[2]->text(), "90");
  // The lock button sets the entity's flag.
  auto* lock = Entities()->findChild<QToolButton*>("LockedBtn");
  ASSERT_TRUE(lock->isVisible());
  lock->click();
  EXPECT_TRUE(track->IsLocked());
}

TEST_F(ProjectPanelTest, ThePlatePageShowsItsThicknessInTheDisplayUnitAndUndoRefreshesIt) {
  NewProject("");
  Window->showMaximized();
  TRRPanel* panel = nullptr;
  for (int32_t i = 0; i < Project->EntityManager->Entities.Count && !panel; ++i)
    panel = dynamic_cast<TRRPanel*>(Project->EntityManager->Entities.Items[i]);
  ASSERT_NE(panel, nullptr);
  // Selecting the plate from code makes the entity menu build its pages, just as a click in the
  // view would.
  Project->EntityManager->Select(panel, false);
  // Properties and transformation; painting and heights come with their own pages.
  ASSERT_GE(Entities()->PageCount(), 2);
  auto* page = Page<TPanelMenu>(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->ThicknessEdit->text(), "50");
  // The plate is 5 cm thick and shown as 50 mm. A rejected text must change neither the plate nor
  // what the field shows.
  for (const char* bad : {"abc", "", "9e99"}) {
    Enter(page->ThicknessEdit, bad);
    EXPECT_FLOAT_EQ(panel->Params.Thickness, 5);
    EXPECT_EQ(page->ThicknessEdit->text(), "50");
  }
  Enter(page->ThicknessEdit, "2");
  EXPECT_FLOAT_EQ(panel->Params.Thickness, 0.2f);
  EXPECT_EQ(page->ThicknessEdit->text(), "2");
  Enter(page->ThicknessEdit, "5000");
  // 5000 mm are 500 cm, which is limited to 100. Together with the 2 mm before, this makes two
  // changes, hence the two undos below.
  EXPECT_FLOAT_EQ(panel->Params.Thickness, 100);
  Frames();
  Window->grab().save(PictureFile("panel-plate.png"));
  // Undo rebuilds the plate; the page follows (the plate is the same entity again or anew).
  Window->Action("UndoActn")->trigger();
  Window->Action("UndoActn")->trigger();
  // Undo may have replaced the plate and with it the page, so the page is fetched again and the
  // plate is reached through its Entity().
  auto* shown = Page<TPanelMenu>(0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->ThicknessEdit->text(), "50");
  shown->TransparentBox->click();
  EXPECT_TRUE(dynamic_cast<TRRPanel*>(shown->Entity())->Transparent);
  // Another display unit: the open page rewrites its value and unit.
  Global->LengthUnit = 1;
  Global->LengthUnitName = "cm";
  // The three unit values are set together before the callback runs, because the page reads them
  // while it rewrites itself. With a factor of 1 the 5 cm appear as "5".
  Global->LengthFactor = 1;
  ASSERT_NE(Global->UnitsChanged, nullptr);
  Global->UnitsChanged();
  EXPECT_EQ(shown->ThicknessEdit->text(), "5");
  EXPECT_EQ(shown->findChild<QLabel*>("ThicknessUnitLbl")->text(), "cm");
}

TEST_F(ProjectPanelTest, TheVehiclePagesSetSpeedMakesAPlacedTrainRun) {
  NewProject("Roco");
  Window->showMaximized();
  TRRTrack* track = PlaceStraight();
  ASSERT_NE(track, nullptr);
  QListWidgetItem* loco = CatalogItem("Bahn\\Loks\\H0", "Elektrolok");
  ASSERT_NE(loco, nullptr);
  // Dropped at the same point as the straight piece, so that the loco lands on the track; it needs
  // one to run on.
  DragIntoView(loco, Window->View()->rect().center());
  auto* vehicle = dynamic_cast<TRRTrackVehicle*>(Project->EntityManager->Selection);
  ASSERT_NE(vehicle, nullptr);
  ASSERT_TRUE(vehicle->HasEngine);
  auto* page = Page<TTrackVehicleMenu>(0);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->TargetSpeedEdit->isVisible());
  EXPECT_EQ(page->TargetSpeedEdit->text(), "0");
  // Letters and a number beyond the range of float must leave the target speed at zero, so the
  // train stays where it is.
  for (const char* bad : {"abc", "", "1e39"}) {
    Enter(page->TargetSpeedEdit, bad);
    EXPECT_FLOAT_EQ(vehicle->TargetSpeed, 0);
  }
  const TVector3 start = vehicle->WorldPosition;
  Enter(page->TargetSpeedEdit, "300");  // mm/s
  EXPECT_FLOAT_EQ(vehicle->TargetSpeed, 30);
  // Out of range is clamped by the vehicle, and the field shows what it took.
  Enter(page->TargetSpeedEdit, "99999");
  // 99999 mm/s would be 9999.9 cm/s; the vehicle stops at 100 and the field shows that as 1000.
  EXPECT_FLOAT_EQ(vehicle->TargetSpeed, 100);
  EXPECT_EQ(page->TargetSpeedEdit->text(), "1000");
  Enter(page->TargetSpeedEdit, "300");
  // The train moves only while the event loop runs. The three waits follow the effect in order:
  // the speed rises, the position has changed by more than 1 cm, and the page's label shows it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vehicle->CurrentSpeed > 0; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Length(vehicle->WorldPosition - start) > 1; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->CurrentSpeedLbl->text() != "0 mm/s"; }, 5000));
  EXPECT_TRUE(page->CurrentSpeedLbl->text().endsWith(" mm/s"));
  Window->grab().save(PictureFile("panel-vehicle.png"));
}

TEST_F(ProjectPanelTest, TheHeightPageRaisesTerrainAndTheTexturePagePaintsUnderDrags) {
  NewProject("");
  Window->showMaximized();
  TRRPanel* panel = nullptr;
  for (int32_t i = 0; i < Project->EntityManager->Entities.Count && !panel; ++i)
    panel = dynamic_cast<TRRPanel*>(Project->EntityManager->Entities.Items[i]);
  ASSERT_NE(panel, nullptr);
  Project->EntityManager->Select(panel, false);
  // The page order is relied on below: properties, transformation, painting at 2 and heights at 3.
  ASSERT_EQ(Entities()->PageCount(), 4);
  auto* heights = Page<TPanelHeightMenu>(3);
  auto* paint = Page<TPanelTextureMenu>(2);
  ASSERT_NE(heights, nullptr);
  ASSERT_NE(paint, nullptr);
  TRRViewWidget* view = Window->View();
  const QPoint centre = view->rect().center();
  // Starts at zero, so a flat plate gives 0 and hollows do not count.
  auto highest = [panel] {
    float top = 0;
    for (int32_t row = 0; row < panel->RowCount(); ++row)
      for (int32_t column = 0; column < panel->ColumnCount(); ++column)
        top = std::max(top, panel->VertexHeight(column, row));
    return top;
  };

  // Heights: mark under the brush, then lift the marks by a Shift-drag upwards.
  QTest::mouseClick(Entities()->TabButton(3), Qt::LeftButton);
  Enter(heights->WidthEdit, "400");  // 40 cm in mm
  heights->ModeBtn->click();
  ASSERT_NE(heights->Modifier(), nullptr);
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseMove(view, centre + QPoint(2, 0));
  // Draws frames while the button is still down, so that the brush takes in the move before the
  // release ends the stroke.
  Frames();
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, centre + QPoint(2, 0));
  QTest::mousePress(view, Qt::LeftButton, Qt::ShiftModifier, centre);
  QTest::mouseMove(view, centre - QPoint(0, 100));
  Frames();
  // Waits until the terrain passes half of the expected height, as the lift follows in the event
  // loop. The 100 pixels upwards must give about 10 cm, or 1 mm a pixel.
  ASSERT_TRUE(QTest::qWaitFor([&] { return highest() > 5; }, 5000));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::ShiftModifier, centre - QPoint(0, 100));
  EXPECT_NEAR(highest(), 10, 0.5);
  Window->grab().save(PictureFile("panel-heights.png"));

  // Painting: one stroke is one history entry; leaving the page frees the tool.
  QTest::mouseClick(Entities()->TabButton(2), Qt::LeftButton);
  // Changing the page must free the height tool and release its button, or two tools would compete
  // for the same drags in the view.
  EXPECT_EQ(heights->Modifier(), nullptr);
  EXPECT_FALSE(heights->ModeBtn->isChecked());
  ASSERT_GT(paint->TextureList->count(), 0);
  paint->ModeBtn->click();
  ASSERT_NE(paint->Modifier(), nullptr);
  // Read after the painting mode is switched on, so the difference below belongs to the stroke
  // alone.
  const int32_t entries = Project->History->Count();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseMove(view, centre + QPoint(30, 0));
  Frames();
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, centre + QPoint(30, 0));
  EXPECT_EQ(Project->History->Count(), entries + 1);
  Frames();
  Window->grab().save(PictureFile("panel-paint.png"));
}

TEST_F(ProjectPanelTest, GroupLightAndPrimitivePagesShowAndEditTheirEntities) {
  NewProject("Roco");
  Window->showMaximized();
  // Two pieces, one without bed: the group's bed box is grey and offers the tool modes.
  TRRTrack* first = PlaceStraight();
  ASSERT_NE(first, nullptr);
  const TRRDatabaseNode* maker = Global->Database->TrackCatalog()->FindChild("Roco");
  QListWidgetItem* item =
      CatalogItem(TCatalogMenu::NodePath(*maker->FindDescendant("Gerades Gleis")));
  ASSERT_NE(item, nullptr);
  // Dropped away from the centre so that the second piece does not land on the first.
  DragIntoView(item, Window->View()->rect().center() + QPoint(120, 40));
  auto* second = dynamic_cast<TRRTrack*>(Project->EntityManager->Selection);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  // Both beds are set explicitly, so the mixed state is certain whatever the pieces start with.
  second->SetHasBed(false);
  first->SetHasBed(true);
  Project->EntityManager->Select(first, false);
  // The second argument adds to the selection: false above replaces it with the first piece, true
  // here makes it a group of two.
  Project->EntityManager->Select(second, true);
  auto* group = Page<TEntityGroupMenu>(0);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->findChild<QLineEdit*>("NameEdit")->text(), "Mehrfachselektion");
  EXPECT_FALSE(group->findChild<QLineEdit*>("NameEdit")->isEnabled());
  EXPECT_TRUE(group->ModeBox->isVisibleTo(group));
  EXPECT_EQ(group->BedBox->checkState(), Qt::PartiallyChecked);
  // A click on the grey box must settle on one state for the whole group, after which both pieces
  // have equal beds.
  group->BedBox->click();
  EXPECT_NE(group->BedBox->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(first->HasBed, second->HasBed);
  Frames();
  Window->grab().save(PictureFile("panel-group.png"));

  // The light: the second preset is the night.
  Project->EntityManager->Select(Project->EntityManager->Light, false);
  auto* light = Page<TLightMenu>(0);
  ASSERT_NE(light, nullptr);
  ASSERT_GE(light->PresetBox->count(), 2);
  light->PresetBox->setCurrentIndex(1);
  emit light->PresetBox->activated(1);
  // The page, the light and the menu action show the same preset: index 1 must also tick the night
  // action, and going back to 0 must clear it.
  EXPECT_EQ(dynamic_cast<TRRLight*>(Project->EntityManager->Light)->ParameterIndex, 1);
  EXPECT_TRUE(Window->Action("SetNightActn")->isChecked());
  Frames();
  Window->grab().save(PictureFile("panel-light.png"));
  light->PresetBox->setCurrentIndex(0);
  emit light->PresetBox->activated(0);
  EXPECT_FALSE(Window->Action("SetNightActn")->isChecked());

  // A primitive: its rows by kind, sizes in mm, clamped silently.
  QListWidgetItem* meadow = CatalogItem("Landschaft", QString::fromUtf8("Wiese 30 × 30 cm"));
  ASSERT_NE(meadow, nullptr);
  DragIntoView(meadow, Window->View()->rect().center() + QPoint(-120, 40));
  auto* primitive = dynamic_cast<TRRPrimitive*>(Project->EntityManager->Selection);
  ASSERT_NE(primitive, nullptr);
  auto* page = Page<TPrimitiveMenu>(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->SizeEdit[0]->text(), "300");
  EXPECT_EQ(page->SizeEdit[2]->text(), "1");
  EXPECT_TRUE(page->DeleteBtn->isVisibleTo(page));
  Enter(page->SizeEdit[1], "500");
  // The second size field sets the depth, which is z of the shape: 500 mm become 50. The next
  // entry is far too large and ends at the limit of 1000 cm, shown as 10000 mm.
  EXPECT_FLOAT_EQ(primitive->ShapeNode->Scale.z, 50);
  Enter(page->SizeEdit[1], "99999999");
  EXPECT_FLOAT_EQ(primitive->ShapeNode->Scale.z, 1000);
  Enter(page->SizeEdit[1], "x");
  EXPECT_FLOAT_EQ(primitive->ShapeNode->Scale.z, 1000);
  EXPECT_EQ(page->SizeEdit[1]->text(), "10000");
  QTest::mouseClick(page->DeleteBtn, Qt::LeftButton);
  // Deleting the texture leaves an empty name, and the button hides because there is nothing left
  // to delete.
  EXPECT_EQ(primitive->TextureName(), "");
  EXPECT_FALSE(page->DeleteBtn->isVisibleTo(page));
  page->TuBar->setValue(35);
  // The slider counts in tenths, so 35 means a scaling of 3.5.
  EXPECT_FLOAT_EQ(primitive->TexScaling().x, 3.5f);
}

TEST_F(ProjectPanelTest, TheMastPageLinksTwoMastsByAClickInTheViewAndUnlinksThem) {
  NewProject("");
  Window->showMaximized();
  TRRViewWidget* view = Window->View();
  // The two points are 160 pixels apart, so that a click meant for the first mast does not meet
  // the second.
  const QPoint a = view->rect().center() + QPoint(-80, 30),
               b = view->rect().center() + QPoint(80, 30);
  QListWidgetItem* item = CatalogItem("Sonstiges\\Oberleitung", "Oberleitungsmast");
  ASSERT_NE(item, nullptr);
  DragIntoView(item, a);
  auto* first = dynamic_cast<TRRCatenary*>(Project->EntityManager->Selection);
  // Fetched again because the item belongs to the list, which may have been refilled since the
  // first drag.
  item = CatalogItem("Sonstiges\\Oberleitung", "Oberleitungsmast");
  DragIntoView(item, b);
  auto* second = dynamic_cast<TRRCatenary*>(Project->EntityManager->Selection);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto* page = Page<TCatenaryMenu>(0);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->UnlinkBtn->isVisibleTo(page));
  page->LinkBtn->click();
  ASSERT_NE(page->Modifier(), nullptr);
  // Counted after the link mode is on. Linking must then add one entry and unlinking another, and
  // clicks that miss must add none.
  const int32_t entries = Project->History->Count();
  Frames();
  // The mast stands where it was dropped; a click a little above its foot meets it.
  for (int dy = 0; dy <= 30 && !second->LinkedMast(); dy += 6) {
    // Tries points 0, 6, 12 and so on up to 30 pixels above the foot and stops at the first that
    // links. This relies on the link tool staying active after a miss.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, a - QPoint(0, dy));
    Frames(2);
  }
  // The link is stored at the selected mast, the second, and points to the one that was clicked.
  ASSERT_EQ(second->LinkedMast(), first);
  EXPECT_EQ(Project->History->Count(), entries + 1);
  auto* shown = Page<TCatenaryMenu>(0);
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->LinkBtn->isChecked());
  EXPECT_TRUE(shown->UnlinkBtn->isVisibleTo(shown));
  Frames();
  Window->grab().save(PictureFile("panel-catenary.png"));
  QTest::mouseClick(shown->UnlinkBtn, Qt::LeftButton);
  EXPECT_EQ(second->LinkedMast(), nullptr);
  EXPECT_EQ(Project->History->Count(), entries + 2);
  // Takes back the unlinking alone, so the link must be there again and the page must offer to
  // unlink it.
  Window->Action("UndoActn")->trigger();
  EXPECT_EQ(second->LinkedMast(), first);
  ASSERT_NE(Page<TCatenaryMenu>(0), nullptr);
  EXPECT_TRUE(Page<TCatenaryMenu>(0)->UnlinkBtn->isVisibleTo(Page<TCatenaryMenu>(0)));
}

TEST_F(ProjectPanelTest, HoveringAnEntryShowsItsLivePreviewFromTheBalloonsOwnManager) {
  NewProject("Roco");
  Window->showMaximized();
  QListWidgetItem* loco = CatalogItem("Bahn\\Loks\\H0", "Elektrolok");
  ASSERT_NE(loco, nullptr);
  TRRCatalogView* list = Catalog()->CatalogView;
  // Must be in the same folder as the first loco, because the pointer later moves from one row to
  // the other in the list shown.
  const auto others = list->findItems("Dampflok mit Schlepptender", Qt::MatchExactly);
  ASSERT_EQ(others.size(), 1);
  QListWidgetItem* other = others.front();
  TPreviewBalloon* balloon = Catalog()->PreviewBalloon;
  const int entities = EntityCount();
  // The scene values the project's light gave, which the preview shares and must leave so.
  TKXEffectParameterManager& scene = *Global->Engine->RenderCore()->ParameterManager;
  // Joins the raw bytes of three shared light values, so that one comparison covers them all. A
  // name that is not found adds nothing.
  const auto sceneValues = [&] {
    std::vector<uint8_t> values;
    for (const char* name : {"LIGHTPOSITION", "AMBIENTCOLOR", "LIGHTCOLOR"})
      if (const TKXEffectParameterSource* source = scene.Find(name))
        values.insert(values.end(), source->Data.begin(), source->Data.end());
    return values;
  };
  const std::vector<uint8_t> projectLighting = sceneValues();
  // Without this check two empty results would compare equal at the end and prove nothing about
  // the lighting.
  ASSERT_FALSE(projectLighting.empty());
  QTest::mouseMove(list->viewport(), list->visualItemRect(loco).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return balloon->isVisible(); }, 5000));
  EXPECT_EQ(balloon->NameLbl->text(), "Elektrolok");
  ASSERT_NE(balloon->PreviewEntity(), nullptr);
  // The previewed entity lives in a manager of the balloon's own, so hovering must not change the
  // number of entities in the project.
  EXPECT_NE(balloon->Manager(), Project->EntityManager.get());
  EXPECT_EQ(EntityCount(), entities);
  // The first frame is in the panel as soon as the balloon is shown, not a tick later.
  ASSERT_FALSE(balloon->RenderPanel->pixmap().isNull());
  // The picture shows the loco: not one flat colour.
  const QImage picture = balloon->RenderPanel->pixmap().toImage();
  // The corner pixel stands for the background. Its red, green and blue are packed into 24 bits
  // and compared with the window colour, whose alpha is masked off.
  const QRgb corner = picture.pixel(1, 1);
  EXPECT_EQ(qRed(corner) << 16 | qGreen(corner) << 8 | qBlue(corner),
            static_cast<int>(balloon->palette().color(QPalette::Window).rgb() & 0xFFFFFF))
      << "the preview is cleared with the window colour";
  bool drawn = false;
  for (int y = 0; y < picture.height() && !drawn; y += 2)
    for (int x = 0; x < picture.width() && !drawn; x += 2) drawn = picture.pixel(x, y) != corner;
  EXPECT_TRUE(drawn);
  balloon->grab().save(PictureFile("panel-preview.png"));
  // Dragging on the picture turns the preview, the wheel brings it nearer; the next frames show it.
  TRRPreviewCamera* camera = balloon->Camera();
  ASSERT_NE(camera, nullptr);
  const float yaw = camera->Yaw, distance = camera->TargetDistance;
  QTest::mousePress(balloon->RenderPanel, Qt::LeftButton, {}, QPoint(20, 40));
  QTest::mouseMove(balloon->RenderPanel, QPoint(70, 40));
  QTest::mouseRelease(balloon->RenderPanel, Qt::LeftButton, {}, QPoint(70, 40));
  // The drag goes 50 pixels to the right and must add 0.5 to the yaw, or 0.01 a pixel. The press
  // and release positions fix this number.
  EXPECT_NEAR(camera->Yaw, yaw + 0.5f, 1e-4f);
  EXPECT_FALSE(camera->Dragging);
  QWheelEvent wheel(QPointF(40, 40), balloon->RenderPanel->mapToGlobal(QPointF(40, 40)), {},
                    QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QApplication::sendEvent(balloon->RenderPanel, &wheel);
  // One notch brings the camera 1.2 nearer but not below MinDistance. With a distance of 10 and a
  // minimum of 2 it would be 8.8.
  EXPECT_NEAR(camera->TargetDistance, std::max(distance - 1.2f, camera->MinDistance), 1e-4f);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return balloon->RenderPanel->pixmap().toImage() != picture; }, 5000));
  EXPECT_TRUE(balloon->isVisible());
  EXPECT_EQ(sceneValues(), projectLighting) << "the preview's lighting stays its own";
  // Another entry replaces the preview; leaving the list removes it.
  const TRREntity* first = balloon->PreviewEntity();
  QTest::mouseMove(list->viewport(), list->visualItemRect(other).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return balloon->NameLbl->text() != "Elektrolok"; }, 5000));
  EXPECT_NE(balloon->PreviewEntity(), nullptr);
  (void)first;
  // The leave event is sent by hand to the list itself, so the result does not depend on where the
  // real pointer is. The balloon must then hide and give up its entity.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(list, &leave);
  EXPECT_FALSE(balloon->isVisible());
  EXPECT_EQ(balloon->PreviewEntity(), nullptr);
  EXPECT_EQ(EntityCount(), entities);
}

TEST_F(ProjectPanelTest, TheCameraPageSetsTheFieldOfViewAndActivatesItsCamera) {
  NewProject("");
  Window->showMaximized();
  TKXArray<TRREntity>& cameras = Project->EntityManager->Cameras;
  ASSERT_GE(cameras.Count, 2);
  auto* other = dynamic_cast<TRRCamera*>(cameras.Items[1]);
  ASSERT_NE(other, nullptr);
  // The camera must not be the active one yet, or the click on ActivateBtn below would prove
  // nothing.
  ASSERT_NE(other, Project->ActiveCamera);
  Project->EntityManager->Select(other, false);
  auto* page = Page<TCameraMenu>(0);
  ASSERT_NE(page, nullptr);
  page->FOVBar->setValue(50);
  // The slider works in degrees and the camera in radians: 50 × π / 180 = 0.8726646.
  EXPECT_NEAR(other->Camera->FieldOfView, 0.8726646f, 1e-5);
  EXPECT_EQ(page->FOVLbl->text(), QString::fromUtf8("50 °"));
  // The live preview of the camera's view.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->PreviewImage->pixmap().isNull(); }, 5000));
  QTest::mouseClick(page->ActivateBtn, Qt::LeftButton);
  EXPECT_EQ(Project->ActiveCamera, other);
  Frames();
  Window->grab().save(PictureFile("panel-camera.png"));
}

TEST_F(ProjectPanelTest, ThePlatesAssistantRebuildsItAsOneHistoryEntryAfterTheQuestion) {
  NewProject("");
  Window->showMaximized();
  TRRPanel* panel = nullptr;
  for (int32_t i = 0; i < Project->EntityManager->Entities.Count && !panel; ++i)
    panel = dynamic_cast<TRRPanel*>(Project->EntityManager->Entities.Items[i]);
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->Params.GridSize, 5);
  Project->EntityManager->Select(panel, false);
  auto* page = Page<TPanelMenu>(0);
  ASSERT_NE(page, nullptr);
  QString question;
  // Two timers answer two nested dialogs. This one fires once the assistant's modal loop runs; the
  // inner one is queued there before ForwardBtn is clicked, because that click returns only after
  // the question is answered.
  QTimer::singleShot(0, [&question] {
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<TProjectPanelWindow*>(QApplication::activeModalWidget()),
                             5000);
    auto* dialog = qobject_cast<TProjectPanelWindow*>(QApplication::activeModalWidget());
    // The text is set without Return, so the click on ForwardBtn has to take the pending value
    // over.
    dialog->Edits[0]->setText("400");
    // A 400 × 150 plate takes a 10 cm grid: larger than the plate's, so the dialog asks.
    QTimer::singleShot(0, [&question] {
      QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), 5000);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      question = box->windowTitle();
      box->button(QMessageBox::Yes)->click();
    });
    dialog->ForwardBtn->click();
  });
  // Read before the assistant opens, as click() below returns only when both dialogs are done. The
  // rebuild must count as one step for undo.
  const int32_t entries = Project->History->Count();
  page->AssistantBtn->click();
  EXPECT_EQ(question, "Bestätigung");
  EXPECT_EQ(Project->History->Count(), entries + 1);
  ASSERT_NE(Page<TPanelMenu>(0), nullptr);
  // The plate is taken from the page again, because the rebuild may have put a new object in place
  // of the one found before.
  panel = dynamic_cast<TRRPanel*>(Page<TPanelMenu>(0)->Entity());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Params.Length1, 400);
  EXPECT_EQ(panel->Params.GridSize, 10);
  Window->Action("UndoActn")->trigger();
  // Searches the entities afresh for the same reason: after the undo the old plate may be another
  // object with the old values.
  const TRRPanel* restored = nullptr;
  for (int32_t i = 0; i < Project->EntityManager->Entities.Count && !restored; ++i)
    restored = dynamic_cast<const TRRPanel*>(Project->EntityManager->Entities.Items[i]);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->Params.Length1, 300);
  EXPECT_EQ(restored->Params.GridSize, 5);
}

TEST_F(ProjectPanelTest, TheScaleMenuBringsAModelToAnotherGaugeKeepingItsPivot) {
  NewProject("");
  Window->showMaximized();
  const TRRDatabaseNode* houses = Global->Database->Root().FindChild("Gebäude");
  ASSERT_NE(houses, nullptr);
  const TRRDatabaseNode* house = FirstEntry(houses);
  ASSERT_NE(house, nullptr);
  // The parent's path opens the right folder, and the name then picks this house in it, as it need
  // not stand first in the list.
  QListWidgetItem* item =
      CatalogItem(TCatalogMenu::NodePath(*house->Parent), QString::fromStdString(house->Name));
  ASSERT_NE(item, nullptr);
  DragIntoView(item, Window->View()->rect().center());
  TRREntity* model = Project->EntityManager->Selection;
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(model->IsScalable());
  auto* transform = Page<TTransformationMenu>(1);
  ASSERT_NE(transform, nullptr);
  QTest::mouseClick(Entities()->TabButton(1), Qt::LeftButton);
  const TVector3 pivot = model->TransformPoint(model->Pivot, tsWorld);
  const int32_t entries = Project->History->Count();
  ASSERT_EQ(transform->ScaleBtn->menu()->actions().size(), 8);
  // The factor leads from H0 to N: 1:87 against 1:160 gives 87 / 160 = 0.54375, rounded to 0.544.
  EXPECT_EQ(transform->ScaleBtn->menu()->actions()[1]->text(), "0.544 - N");
  transform->ScaleBtn->menu()->actions()[1]->trigger();
  // The field uses the locale's decimal mark, so the expected text is formatted the same way and
  // the test passes with point or comma.
  EXPECT_EQ(transform->ScaleEdit->text(), QLocale().toString(0.544, 'f', 3));
  EXPECT_NEAR(model->WorldScale.x, 0.544f, 1e-4);
  const TVector3 after = model->TransformPoint(model->Pivot, tsWorld);
  // The model must shrink around its pivot, which may move by 0.01 at most; scaling around another
  // point would shift the model on the plate.
  EXPECT_NEAR(Length(after - pivot), 0, 0.01);
  EXPECT_EQ(Project->History->Count(), entries + 1);
  // Out of range is clamped silently; letters change nothing.
  Enter(transform->ScaleEdit, "1000");
  // A factor of 1000 is limited to 100. The letters typed next must leave that value and its text
  // standing.
  EXPECT_NEAR(model->WorldScale.x, 100, 1e-3);
  Enter(transform->ScaleEdit, "abc");
  EXPECT_NEAR(model->WorldScale.x, 100, 1e-3);
  EXPECT_EQ(transform->ScaleEdit->text(), "100");
  // "Reset" unrotates without a history entry.
  Enter(transform->RotationEdit[2], "90");
  // Counted after the rotation has made its own entry, so the reset must leave exactly this
  // number.
  const int32_t rotated = Project->History->Count();
  QTest::mouseClick(transform->ResetBtn, Qt::LeftButton);
  EXPECT_EQ(transform->RotationEdit[2]->text(), "0");
  EXPECT_EQ(Project->History->Count(), rotated);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Leaves before the application is created, since listing the tests must work without a display.
  // App is still null then, but no test body runs.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  TRRApplication application(argc, argv);
  App = &application;
  return RUN_ALL_TESTS();
}

// GoogleTest registers a test while static objects are initialised, before main is entered, so its
// place after main does not matter.
TEST_F(ProjectPanelTest, F1InTheAssistantOpensThePanelsHelp) {
  QString topic;
  Window->RunAssistant = [&topic](TProjectPanelWindow& dialog) {
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_F1);
    // The help window is a child of the dialog and is found by its object name. If F1 opened none,
    // topic stays empty and the comparison below fails. It is closed here, before the dialog ends.
    if (auto* help = dialog.findChild<THelpWindow*>("HelpWindow")) {
      topic = help->CurrentTopic();
      help->close();
    }
    // Rejecting the assistant keeps the test to the help alone: no project may be open afterwards.
    return int(QDialog::Rejected);
  };
  Window->Action("NewProjectActn")->trigger();
  EXPECT_EQ(topic, RRHelpTopic::ProjectMenu);
  EXPECT_TRUE(HelpTopicsOpened().contains(RRHelpTopic::ProjectMenu));
  EXPECT_FALSE(Project->IsOpen);
}
