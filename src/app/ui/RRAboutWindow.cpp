// The about window.
#include "ui/RRAboutWindow.h"

#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "project/RRGlobal.h"
#include "shared/RRConst.h"
#include "ui/RRWelcomeWindow.h"

namespace {

// The program's version: major and minor of this build.
constexpr int VersionMajor = RRConst::VersionMajor;
constexpr int VersionMinor = RRConst::VersionMinor;

// Rich text for the credits page, converted from UTF-8 when CreditsBackBtnClick hands it to the
// browser. As a raw string it needs no escapes for its quotes and line breaks.
constexpr const char* Credits = R"(<html><body style="font-family: sans-serif; font-size: 9pt">
<h3>Credits</h3>
<p><b>Qt</b> – Fenster, Dialoge und Druck (The Qt Company, LGPL 3).</p>
<p><b>Mesa / OpenGL, libepoxy</b> – 3D-Darstellung.</p>
<p><b>OpenAL Soft</b> – Fahrgeräusche.</p>
<p><b>zlib</b> – Kompression der Projekt- und Katalogdateien (Jean-loup Gailly, Mark Adler).</p>
<p><b>libjpeg-turbo, libpng</b> – Bilder und Texturen.</p>
<p><b>libogg, libvorbis, libtheora</b> – Klänge und Videos (Xiph.Org Foundation).</p>
<p><b>pugixml</b> – Einstellungsdatei (Arseny Kapoulkine).</p>
<p><b>OpenSSL</b> – verschlüsselte Pakete und signierte Updates.</p>
<p>Gleisdaten nach veröffentlichten Maßen der Hersteller.</p>
</body></html>)";

}  // namespace

// Pads the minor number to two digits: 1 and 5 give "1.05", 1 and 12 give "1.12". Without the
// zero, 1.5 would look newer than 1.12.
QString TAboutWindow::VersionText(int major, int minor) {
  QString text = QString::number(minor);
  if (text.size() < 2) text.prepend('0');
  return QString("%1.%2").arg(major).arg(text);
}

// Makes a plain label behave as a link through the window's event filter. The dynamic property
// "target" does two jobs: it marks the label for the filter and holds what a click opens. The
// parent owns the label.
QLabel* TAboutWindow::Link(const QString& text, const QString& target, bool showHint,
                           QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setProperty("target", target);
  if (showHint) label->setToolTip(target);
  label->setCursor(Qt::PointingHandCursor);
  QPalette palette = label->palette();
  // The same dark blue is restored by eventFilter when the pointer leaves, so both places have to
  // change together.
  palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
  label->setPalette(palette);
  label->installEventFilter(this);
  return label;
}

TAboutWindow::TAboutWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutWindow");
  setWindowTitle(QString("Über %1").arg(RRConst::ProductName));
  setFixedSize(480, 374);
  QPalette palette = this->palette();
  // Gives the window the background colour of text fields instead of the usual dialog colour.
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  setPalette(palette);
  setAutoFillBackground(true);

  LogoImage = new QLabel(this);
  LogoImage->setObjectName("LogoImage");
  LogoImage->setGeometry(0, 0, 480, 117);
  LogoImage->setPixmap(ProgramLogo(480, 117));

  TitleLbl = new QLabel(QString("%1 %2").arg(RRConst::PublisherName, RRConst::ProductName), this);
  TitleLbl->setObjectName("TitleLbl");
  QFont title = TitleLbl->font();
  title.setPixelSize(16);
  title.setBold(true);
  TitleLbl->setFont(title);
  TitleLbl->move(33, 140);
  // Sized to its text before it is measured for the version label. QRect::right() is the last
  // pixel inside, so + 1 steps past it and 7 is the gap: a title 200 wide at x 33 ends at 232, and
  // the version starts at 240.
  TitleLbl->adjustSize();
  VersionLbl = new QLabel(QString("v%1").arg(VersionText(VersionMajor, VersionMinor)), this);
  VersionLbl->setObjectName("VersionLbl");
  VersionLbl->adjustSize();
  // Beside the title, whatever its width.
  VersionLbl->move(TitleLbl->geometry().right() + 1 + 7,
                   TitleLbl->y() + TitleLbl->height() - VersionLbl->height() - 1);

  Pages = new QStackedWidget(this);
  // The pages end at y = 165 + 172 = 337, six pixels above the buttons, which belong to the window
  // and stay visible on every page.
  Pages->setGeometry(8, 165, 464, 172);

  AboutPanel = new QWidget(Pages);
  AboutPanel->setObjectName("AboutPanel");
  auto* about = new QGridLayout(AboutPanel);
  auto bold = [](const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
  };
  about->addWidget(new QLabel(QString("© 2026 %1. Alle Rechte vorbehalten.\n"
                                      "Velmora GmbH, Gleisweg 12, 34117 Kassel")
                                  .arg(RRConst::PublisherName),
                              AboutPanel),
                   0, 0, 1, 2);
  about->addWidget(bold("Programmierung:", AboutPanel), 1, 0);
  about->addWidget(new QLabel("Das Trassimo-Team", AboutPanel), 1, 1);
  about->addWidget(bold("3D-Objekte:", AboutPanel), 2, 0);
  about->addWidget(new QLabel("Velmora Modellbau-Studio", AboutPanel), 2, 1);
  about->addWidget(Link("www.velmora.de", RRGlobalText::WebPage, true, AboutPanel), 3, 0, 1, 2);
  about->setColumnStretch(1, 1);
  // Row 4 is empty and takes up the spare height, which keeps the rows above it together at the
  // top.
  about->setRowStretch(4, 1);

  HotlinePanel = new QWidget(Pages);
  HotlinePanel->setObjectName("HotlinePanel");
  auto* hotline = new QGridLayout(HotlinePanel);
  hotline->addWidget(bold("Hotline", HotlinePanel), 0, 0, 1, 2);
  auto* note = new QLabel(
      "Bitte halten Sie bei telefonischen Anfragen unbedingt die ISBN-Nummer des Produkts und die "
      "wichtigsten Informationen zu Ihrem System und dem Problem bereit. ",
      HotlinePanel);
  note->setWordWrap(true);
  hotline->addWidget(note, 1, 0, 1, 2);
  hotline->addWidget(new QLabel("Telefon:", HotlinePanel), 2, 0);
  hotline->addWidget(new QLabel("0561 123456-0 (Mo–Fr 9–16 Uhr)", HotlinePanel), 2, 1);
  hotline->addWidget(new QLabel("Telefax:", HotlinePanel), 3, 0);
  hotline->addWidget(new QLabel("0561 123456-9", HotlinePanel), 3, 1);
  hotline->addWidget(new QLabel("Email:", HotlinePanel), 4, 0);
  // The label shows the bare mail address, while its target adds the mailto scheme and the product
  // name as subject.
  hotline->addWidget(
      Link(RRGlobalText::SupportMail,
           QString("mailto:%1?subject=%2").arg(RRGlobalText::SupportMail, RRConst::ProductName),
           false, HotlinePanel),
      4, 1);
  hotline->addWidget(new QLabel("Homepage:", HotlinePanel), 5, 0);
  hotline->addWidget(Link(RRGlobalText::WebPage, RRGlobalText::WebPage, false, HotlinePanel), 5, 1);
  hotline->setColumnStretch(1, 1);
  // Row 6 is the empty one here; a further row of entries would have to move this stretch down.
  hotline->setRowStretch(6, 1);

  // Has no layout and starts empty. Its browser is created and placed by hand when the credits are
  // opened.
  CreditsPanel = new QWidget(Pages);
  CreditsPanel->setObjectName("CreditsPanel");
  Pages->addWidget(CreditsPanel);
  Pages->addWidget(HotlinePanel);
  Pages->addWidget(AboutPanel);

  HotlineBtn = new QPushButton("Hotline", this);
  HotlineBtn->setObjectName("HotlineBtn");
  HotlineBtn->setGeometry(304, 343, 81, 25);
  CreditsBackBtn = new QPushButton("Credits", this);
  CreditsBackBtn->setObjectName("CreditsBackBtn");
  CreditsBackBtn->setGeometry(391, 343, 81, 25);
  // Tag holds what this button does next: 0 opens the credits, 1 leads back to the about page. The
  // text must change along with it.
  CreditsBackBtn->setProperty("Tag", 0);
  connect(HotlineBtn, &QPushButton::clicked, this, &TAboutWindow::HotlineBtnClick);
  connect(CreditsBackBtn, &QPushButton::clicked, this, &TAboutWindow::CreditsBackBtnClick);
  // A stacked widget shows the page added first, which is the empty credits panel, so the about
  // page has to be chosen explicitly.
  Pages->setCurrentWidget(AboutPanel);
}

void TAboutWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The desktop font may differ from the one measured at creation.
  TitleLbl->adjustSize();
  // Only x follows the new title width; y stays as the constructor set it.
  VersionLbl->move(TitleLbl->geometry().right() + 1 + 7, VersionLbl->y());
}

// Opens the hotline page and turns the credits button into the way back. Its own button is hidden
// until CreditsBackBtnClick returns to the about page.
void TAboutWindow::HotlineBtnClick() {
  HotlineBtn->hide();
  CreditsBackBtn->setProperty("Tag", 1);
  CreditsBackBtn->setText("Zurück");
  // The clicked button has just been hidden, so the focus goes to the one that remains and the
  // keyboard can lead back.
  CreditsBackBtn->setFocus();
  Pages->setCurrentWidget(HotlinePanel);
}

void TAboutWindow::CreditsBackBtnClick() {
  // Undoes what either page opening did, whichever of the two was shown, and leaves before the
  // code that opens the credits.
  if (CreditsBackBtn->property("Tag").toInt() == 1) {
    HotlineBtn->show();
    CreditsBackBtn->setProperty("Tag", 0);
    CreditsBackBtn->setText("Credits");
    Pages->setCurrentWidget(AboutPanel);
    return;
  }
  HotlineBtn->hide();
  CreditsBackBtn->setProperty("Tag", 1);
  CreditsBackBtn->setText("Zurück");
  CreditsBackBtn->setFocus();
  Pages->setCurrentWidget(CreditsPanel);
  // The browser of the previous visit is kept until the credits are opened again. A new one starts
  // at the top of the text, whatever was scrolled before.
  delete Browser;
  Browser = new QTextBrowser(CreditsPanel);
  Browser->setObjectName("Browser");
  Browser->setGeometry(25, 8, 432, 156);
  Browser->setFrameShape(QFrame::NoFrame);
  Browser->setOpenExternalLinks(true);
  Browser->setHtml(Credits);
  // Needed because the panel is already visible: Qt keeps a child hidden when it is added to a
  // shown parent.
  Browser->show();
  // Counts openings of the credits; the way back returns earlier and does not count.
  ++CreditsCount;
}

void TAboutWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window from any page and does not act as a step back. Other keys keep the
  // dialog's usual handling.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TAboutWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* label = qobject_cast<QLabel*>(watched);
  // An unset dynamic property is invalid, so labels not made by Link fall through to the base
  // class.
  if (label && label->property("target").isValid()) {
    // Entering switches to the normal text colour and leaving restores the blue. The event is then
    // passed on, so the label still handles it itself.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, event->type() == QEvent::Enter
                                                 ? this->palette().color(QPalette::WindowText)
                                                 : QColor(0, 0, 128));
      label->setPalette(palette);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // Hands the target to the desktop, which picks the program for its scheme, such as a browser
      // or a mail client. Returning true ends the event here, before the label sees it.
      QDesktopServices::openUrl(QUrl(label->property("target").toString()));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
