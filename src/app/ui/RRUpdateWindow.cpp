// The update window's two pages, its timer and its messages.
#include "ui/RRUpdateWindow.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "project/RRGlobal.h"
#include "shared/RRConst.h"
#include "ui/RRHelpWindow.h"

namespace {

// Divisor for the size text and also the limit from which it switches from KB to MB.
constexpr int64_t MegaByte = 1048576;

}  // namespace

TUpdateWindow::TUpdateWindow(QWidget* parent, TRRUpdateSettings settings)
    : TRRDialog(parent, QString(RRUpdateText::Title).arg(RRConst::ProductName),
                RRUpdateText::Description, RRHelpTopic::Update),
      FSettings(std::move(settings)) {
  setObjectName("UpdateWindow");
  setMinimumSize(505, 280);
  // Kept in a member so that another handler can take its place; eventFilter tests it for null
  // before use.
  OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  Pages = new QStackedWidget(this);
  Pages->setObjectName("Pages");
  BodyLayout()->addWidget(Pages, 1);

  SearchPage = new QWidget(Pages);
  SearchPage->setObjectName("SearchPage");
  auto* search = new QVBoxLayout(SearchPage);
  search->setContentsMargins(16, 16, 16, 0);
  SearchLbl = new QLabel(RRUpdateText::Searching, SearchPage);
  SearchLbl->setObjectName("SearchLbl");
  SearchBar = new QProgressBar(SearchPage);
  SearchBar->setObjectName("SearchBar");
  SearchBar->setRange(0, 0);  // no end known: the style's moving marquee
  SearchBar->setTextVisible(false);
  search->addWidget(SearchLbl);
  search->addWidget(SearchBar);
  search->addStretch();
  Pages->addWidget(SearchPage);

  DownloadPage = new QWidget(Pages);
  DownloadPage->setObjectName("DownloadPage");
  auto* download = new QVBoxLayout(DownloadPage);
  download->setContentsMargins(16, 16, 16, 0);
  DownloadLbl = new QLabel(RRUpdateText::Downloading, DownloadPage);
  DownloadLbl->setObjectName("DownloadLbl");
  DownloadBar = new QProgressBar(DownloadPage);
  DownloadBar->setObjectName("DownloadBar");
  DownloadBar->setRange(0, 100);
  DownloadBar->setTextVisible(false);
  SizeLbl = new QLabel(DownloadPage);
  SizeLbl->setObjectName("SizeLbl");
  SizeLbl->setAlignment(Qt::AlignRight | Qt::AlignTop);
  download->addWidget(DownloadLbl);
  download->addWidget(DownloadBar);
  download->addWidget(SizeLbl);  // as wide as the bar: its text ends under the bar's right end
  download->addSpacing(12);
  auto* link = new QHBoxLayout();
  InfoImage = new QLabel(DownloadPage);
  InfoImage->setObjectName("InfoImage");
  InfoImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  InfoLinkLbl = new QLabel(RRUpdateText::InfoLink, DownloadPage);
  InfoLinkLbl->setObjectName("InfoLinkLbl");
  InfoLinkLbl->setCursor(Qt::PointingHandCursor);
  InfoLinkLbl->setWordWrap(true);
  // A QLabel has no clicked signal, so hovering and clicking are handled in eventFilter.
  InfoLinkLbl->installEventFilter(this);
  link->addWidget(InfoImage, 0, Qt::AlignTop);
  link->addWidget(InfoLinkLbl, 1);
  download->addLayout(link);
  download->addStretch();
  Pages->addWidget(DownloadPage);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  CancelBtn = new QPushButton(RRUpdateText::Cancel, this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setDefault(true);
  connect(CancelBtn, &QPushButton::clicked, this, &TUpdateWindow::reject);
  buttons->addWidget(CancelBtn);
  BodyLayout()->addLayout(buttons);

  Pages->setCurrentWidget(SearchPage);
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(50);
  connect(Timer, &QTimer::timeout, this, &TUpdateWindow::TimerTick);
  // The worker starts within its constructor. It touches no widget and has no callback; TimerTick
  // polls its result every 50 ms.
  FInfo = std::make_unique<TRRUpdateInfoThread>(FSettings);
  Timer->start();
}

// Each reset runs the worker's Stop and waits for its thread to end. A progress report still
// queued is dropped together with its thread object, so UpdateProgress cannot run on a window that
// is being destroyed.
TUpdateWindow::~TUpdateWindow() {
  // Before the widgets go: a thread's last report must not find them half destroyed.
  FDownload.reset();
  FInfo.reset();
}

QString TUpdateWindow::SizeText(int64_t bytes) {
  // From 1 MB on, two decimals with the locale's decimal sign: 1572864 bytes give 1.50 MB. Below
  // that, whole KB rounded down, so 2047 bytes read 1 KB and 1023 read 0 KB.
  if (bytes >= MegaByte) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(bytes) / MegaByte, 'f', 2) + " MB";
  }
  return QString("%1 KB").arg(bytes / 1024);
}

bool TUpdateWindow::IsWebAddress(const QString& link) {
  // Strict parsing rejects malformed text instead of repairing it. A link without a scheme or
  // without a host is refused as well.
  const QUrl url(link, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

int TUpdateWindow::Message(QMessageBox::Icon icon, const QString& text,
                           QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, QString(), text, buttons, this);
  box.setObjectName("UpdateMessage");
  // exec() runs an event loop of its own, so timers and queued progress calls go on while the box
  // is open. Callers must expect the window's state to have changed when it returns.
  return box.exec();
}

void TUpdateWindow::TimerTick() {
  const uint8_t result = FInfo ? FInfo->Result() : 0;
  // 0 means the search is still running, so the timer keeps ticking.
  if (result == 0) return;
  // Stopped before any box opens; otherwise its event loop would deliver the next tick and open a
  // second one.
  Timer->stop();
  switch (result) {
    case 4: {
      // FCancelled is tested after the box has closed, since the window may have been cancelled
      // while the question stood open.
      if (Message(QMessageBox::Question, RRUpdateText::Available,
                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes &&
          !FCancelled) {
        StartDownload();
        return;
      }
      done(QDialog::Rejected);
      return;
    }
    case 3:
      Message(QMessageBox::Information, RRUpdateText::UpToDate);
      break;
    // Covers results 1 and 2: a search that broke off and a server that did not answer.
    default:
      Message(QMessageBox::Critical, RRUpdateText::NoConnection);
      break;
  }
  done(QDialog::Rejected);
}

void TUpdateWindow::StartDownload() {
  // Needs a finished search with result 4, as FileName and ContentLength are read below. An
  // existing download is never replaced.
  if (!FInfo || FInfo->Result() != 4 || FDownload) return;
  FDownload = std::make_unique<TRRDownloadThread>(
      FSettings.Base + FInfo->FileName, [this] { UpdateProgress(); }, FSettings);
  // Creating the thread object does not start it. FDownload is thus assigned before the first
  // report can arrive, and UpdateProgress finds it.
  FDownload->Resume();
  UpdateProgress();
  const bool link = !FInfo->InfoLink.isEmpty();
  InfoImage->setVisible(link);
  InfoLinkLbl->setVisible(link);
  Pages->setCurrentWidget(DownloadPage);
}

// Called once by StartDownload and then by the worker through Synchronize, on the window's thread.
// The worker waits for it to return, even while a message box is open, unless the thread is
// stopped.
void TUpdateWindow::UpdateProgress() {
  if (!FDownload || !FInfo) return;
  switch (FDownload->Status()) {
    case 0: {
      const int64_t received = FDownload->Received();
      const int64_t total = FInfo->ContentLength;
      // The total is the length found by the search. With 3145728 of 12582912 bytes the share is
      // 0.25, the bar stands at 25 and the label shows 3.00 MB of 12.00 MB.
      const double share = total > 0 ? static_cast<double>(received) / total : 0.0;
      // The clamp matters when more bytes arrive than were announced: the bar then stays at 100.
      DownloadBar->setValue(std::clamp(static_cast<int>(std::nearbyint(share * 100)), 0, 100));
      SizeLbl->setText(SizeText(received) + " von " + SizeText(total));
      return;
    }
    case 1:
      // After a cancel the window is already closing, so the outcome is not reported any more.
      if (FCancelled) return;
      Message(QMessageBox::Critical, RRUpdateText::Failed);
      done(QDialog::Rejected);
      return;
    default: {
      if (FCancelled) return;
      const bool install = Message(QMessageBox::Information, RRUpdateText::Finished,
                                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
      hide();
      if (install) {
        // The installer is not started here; its path is left in the global for other code to pick
        // up.
        if (TRRGlobal* global = TRRGlobal::Instance())
          global->PendingInstaller = FDownload->TargetPath().toStdString();
        FInstall = true;
      }
      done(install ? QDialog::Accepted : QDialog::Rejected);
      return;
    }
  }
}

void TUpdateWindow::reject() {
  // Set before the base class closes the dialog, so that a pending question or a late report sees
  // it. The worker threads are not stopped here but when the window is destroyed.
  FCancelled = true;
  Timer->stop();
  TRRDialog::reject();
}

bool TUpdateWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == InfoLinkLbl) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
      QPalette palette = InfoLinkLbl->palette();
      // Blue while the pointer is over the link; on leaving, the colour comes from the window's
      // own palette, because the label's has been changed.
      palette.setColor(QPalette::WindowText, event->type() == QEvent::Enter
                                                 ? QColor(Qt::blue)
                                                 : this->palette().color(QPalette::WindowText));
      InfoLinkLbl->setPalette(palette);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // The address comes from the server: nothing but a web page is opened.
      if (FInfo && IsWebAddress(FInfo->InfoLink) && OpenUrl) OpenUrl(QUrl(FInfo->InfoLink));
      // The click is used up here, even if no page was opened; Enter and Leave go on to the base
      // class.
      return true;
    }
  }
  return TRRDialog::eventFilter(watched, event);
}
