// The welcome window.
#include "ui/RRWelcomeWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "KXConfiguration.h"
#include "project/RRGlobal.h"
#include "shared/RRConst.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRMainWindow.h"

namespace {

// Builds the modal start window and runs what the user chose there once the window is gone. The
// project buttons, the recent files and the update link go through CloseThen, which keeps the
// follow-up in Next and ends the dialog; RunWelcomeWindow then takes Next, deletes the window and
// calls it. Help opens from the window without closing it. The start-up check box is read from the
// settings in the constructor and written back in the destructor, so it is kept whichever way the
// window closes.
QString CompactPath(const QString& path, int width) {
  if (path.size() <= width) return path;
  // Three characters go to the dots, the rest is split between both ends. With width 69, 66
  // remain: the first 33 and the last 33 characters. An odd rest gives the extra character to the
  // front.
  const int keep = width - 3;
  const int tail = keep / 2;
  return path.left(keep - tail) + "..." + path.right(tail);
}

// Does nothing when there is no main window, the action is not found or it is disabled.
void Trigger(const char* action) {
  if (TMainWindow* main = TMainWindow::Instance())
    if (QAction* a = main->Action(action); a && a->isEnabled()) a->trigger();
}

}  // namespace

QPixmap ProgramLogo(int width, int height) {
  QPixmap logo(width, height);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(0x2C, 0x5A, 0x8C));
  sky.setColorAt(0.7, QColor(0x9C, 0xC4, 0xE8));
  // The two stops at 0.70 and 0.71 lie so close that sky turns to ground in a sharp line, at about
  // row 82 of a logo 117 high.
  sky.setColorAt(0.71, QColor(0x6A, 0x8A, 0x4A));
  sky.setColorAt(1, QColor(0x4A, 0x66, 0x34));
  painter.fillRect(0, 0, width, height, sky);
  // Centre line of the track: 99 for a height of 117. The sleepers then span 12 rows from 93, with
  // the rails at 95 and 101.
  const int y = height * 85 / 100;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x5A, 0x3E, 0x2A));
  // Sleepers are 7 wide in steps of 14, so gaps are as wide as they are. They are drawn before the
  // rails, which have to lie on top.
  for (int x = 0; x < width; x += 14) painter.drawRect(x, y - 6, 7, 12);
  painter.setBrush(QColor(0xC0, 0xC0, 0xC8));
  painter.drawRect(0, y - 4, width, 2);
  painter.drawRect(0, y + 2, width, 2);
  QFont font = painter.font();
  font.setPixelSize(height / 4);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(16, 8, width - 32, height / 2), Qt::AlignLeft | Qt::AlignVCenter,
                   RRConst::ProductName);
  font.setPixelSize(height / 9);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(18, height / 2 - 4, width - 32, height / 6), Qt::AlignLeft,
                   RRConst::PublisherName);
  return logo;
}

TWelcomeWindow::TWelcomeWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("WelcomeWindow");
  setWindowTitle("Willkommen");
  setMinimumSize(479, 329);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  setPalette(palette);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 12);
  LogoImage = new QLabel(this);
  LogoImage->setObjectName("LogoImage");
  LogoImage->setPixmap(ProgramLogo(479, 117));
  LogoImage->setFixedHeight(117);
  // With the height fixed, a wider window stretches the logo sideways only.
  LogoImage->setScaledContents(true);
  layout->addWidget(LogoImage);

  auto* content = new QVBoxLayout();
  content->setContentsMargins(16, 8, 16, 0);
  layout->addLayout(content, 1);
  TitleLbl = new QLabel(QString("%1 %2").arg(RRConst::PublisherName, RRConst::ProductName), this);
  TitleLbl->setObjectName("TitleLbl");
  QFont title = TitleLbl->font();
  title.setBold(true);
  title.setPointSize(14);
  TitleLbl->setFont(title);
  content->addWidget(TitleLbl);

  auto* toolBar = new QToolBar(this);
  toolBar->setObjectName("ToolBar");
  toolBar->setIconSize(QSize(32, 32));
  toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto button = [&](const char* name, const QString& caption, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(toolBar);
    b->setObjectName(name);
    b->setText(caption);
    b->setIcon(style()->standardIcon(icon));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setMinimumSize(82, 54);
    b->setAutoRaise(true);
    toolBar->addWidget(b);
    return b;
  };
  NewProjectBtn = button("NewProjectBtn", "Neues Projekt", QStyle::SP_FileIcon);
  toolBar->addSeparator();
  LoadProjectBtn = button("LoadProjectBtn", "Projekt öffnen", QStyle::SP_DialogOpenButton);
  toolBar->addSeparator();
  HelpBtn = button("HelpBtn", "Erste Schritte", QStyle::SP_MessageBoxQuestion);
  content->addWidget(toolBar);

  FilesPopup = new QMenu(this);
  FilesPopup->setObjectName("FilesPopup");
  if (TRRGlobal* global = TRRGlobal::Instance()) {
    // The menu is filled once, here; each entry keeps its position in RecentProjects, which
    // RecentProjectClick gets later.
    for (size_t i = 0; i < global->RecentProjects.size(); ++i) {
      QAction* entry =
          FilesPopup->addAction(CompactPath(QString::fromStdString(global->RecentProjects[i]), 69));
      entry->setObjectName(QString("LastFileMenu%1").arg(i));
      entry->setData(static_cast<int>(i));
      const int index = static_cast<int>(i);
      connect(entry, &QAction::triggered, this, [this, index] {
        // The inner function holds only the index, not this: the window is already deleted when it
        // runs.
        CloseThen([index] {
          if (TMainWindow* main = TMainWindow::Instance()) {
            main->RecentProjectClick(index);
            main->UpdateUI();
          }
        });
      });
    }
  }
  // With an empty list the button gets no arrow. Otherwise the arrow opens the menu, while a click
  // on the button itself still emits clicked and leads to the open action.
  if (!FilesPopup->isEmpty()) {
    LoadProjectBtn->setMenu(FilesPopup);
    LoadProjectBtn->setPopupMode(QToolButton::MenuButtonPopup);
  }

  auto* more = new QLabel("Weitere Aufgaben", this);
  QFont bold = more->font();
  bold.setBold(true);
  more->setFont(bold);
  content->addWidget(more);
  auto* updateRow = new QHBoxLayout();
  UpdateImage = new QLabel(this);
  UpdateImage->setObjectName("UpdateImage");
  UpdateImage->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16));
  UpdateLbl = new QLabel(QString("%1 aktualisieren").arg(RRConst::ProductName), this);
  UpdateLbl->setObjectName("UpdateLbl");
  updateRow->addWidget(UpdateImage);
  updateRow->addWidget(UpdateLbl);
  updateRow->addStretch();
  content->addLayout(updateRow);
  auto* nextRow = new QHBoxLayout();
  NextStartCheck = new QCheckBox(this);
  NextStartCheck->setObjectName("NextStartCheck");
  NextStartLbl = new QLabel("Willkommensseite bei jedem Start anzeigen", this);
  NextStartLbl->setObjectName("NextStartLbl");
  nextRow->addWidget(NextStartCheck);
  nextRow->addWidget(NextStartLbl);
  nextRow->addStretch();
  content->addLayout(nextRow);
  content->addStretch();
  // Labels have no clicked signal, so eventFilter handles the mouse for these three.
  for (QWidget* link : {static_cast<QWidget*>(UpdateImage), static_cast<QWidget*>(UpdateLbl),
                        static_cast<QWidget*>(NextStartLbl)}) {
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
  }

  // Ticked when the setting has never been stored or there is no TRRGlobal.
  if (TRRGlobal* global = TRRGlobal::Instance())
    NextStartCheck->setChecked(
        global->Section(RRSettings::General)->GetBoolean("ShowWelcomeWindow", true));
  else
    NextStartCheck->setChecked(true);

  connect(NewProjectBtn, &QToolButton::clicked, this,
          [this] { CloseThen([] { Trigger("NewProjectActn"); }); });
  connect(LoadProjectBtn, &QToolButton::clicked, this,
          [this] { CloseThen([] { Trigger("OpenProjectActn"); }); });
  connect(HelpBtn, &QToolButton::clicked, this,
          [this] { ShowHelpTopic(this, RRHelpTopic::FirstTrackPlan); });
}

TWelcomeWindow::~TWelcomeWindow() {
  // The check box is a child widget, which Qt deletes only after this body, so it can still be
  // read here.
  if (TRRGlobal* global = TRRGlobal::Instance())
    global->Section(RRSettings::General)
        ->SetBoolean("ShowWelcomeWindow", NextStartCheck->isChecked());
}

void TWelcomeWindow::CloseThen(std::function<void()> next) {
  // Set before accept(), because RunWelcomeWindow reads it as soon as exec() returns.
  Next = std::move(next);
  hide();
  accept();
}

void TWelcomeWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowHelpTopic(this, RRHelpTopic::Contents);
    return;
  }
  QDialog::keyPressEvent(event);  // Esc closes
}

bool TWelcomeWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* label = qobject_cast<QLabel*>(watched);
  // The text turns blue under the pointer and takes the window's own text colour again on leaving.
  // The icon is left out as it has no text to colour.
  if (label && (event->type() == QEvent::Enter || event->type() == QEvent::Leave) &&
      label != UpdateImage) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, event->type() == QEvent::Enter
                                               ? QColor(Qt::blue)
                                               : this->palette().color(QPalette::WindowText));
    label->setPalette(palette);
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == NextStartLbl) {
      // The caption is a separate label, so it has to toggle the box itself. Returning true keeps
      // the release from the label.
      NextStartCheck->toggle();
      return true;
    }
    if (watched == UpdateLbl || watched == UpdateImage) {
      CloseThen([] { Trigger("ShowUpdateWindowActn"); });
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void RunWelcomeWindow(QWidget* parent) {
  // The QPointer turns null if the window is destroyed while exec() runs, for instance with its
  // parent; then there is no follow-up and the delete below does nothing.
  QPointer<TWelcomeWindow> window = new TWelcomeWindow(parent);
  window->exec();
  // Moved out first, since Next goes with the window. The delete also stores the check box, so the
  // setting is written before the follow-up starts.
  std::function<void()> next = window ? std::move(window->Next) : nullptr;
  delete window;
  // Empty when the window was closed without a choice, as with Esc.
  if (next) next();
}
