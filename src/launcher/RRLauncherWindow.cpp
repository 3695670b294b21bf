// The launcher's window.
#include "RRLauncherWindow.h"

#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolBar>
#include <QToolButton>

#include "RRLauncherActions.h"
#include "RRLauncherImages.h"
#include "shared/RRConst.h"

namespace RRLauncher {

namespace {

// The three bars share their place and size; each holds one button of its own width.
constexpr int ToolBarLeft = 120;
constexpr int ToolBarWidth = 225;
constexpr int ToolBarHeight = 38;
constexpr int TitleLeft = 24;
constexpr int TitleTop = 136;
constexpr int TitlePixels = 19;
constexpr int ButtonPixels = 12;

// Keeps its padded caption as its text but lays it out and paints it without the trailing
// spaces: the style left-aligns the caption beside the image already, and with the spaces a wider
// font than the one the captions were padded for would have the style elide the words.
class TCaptionButton final : public QToolButton {
 public:
  using QToolButton::QToolButton;

  // As QToolButton's own, for the caption without its padding.
  QSize sizeHint() const override {
    QStyleOptionToolButton option = Option();
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, option.text) +
                       QSize(2 * fontMetrics().horizontalAdvance(' '), 0);
    const QSize content(option.iconSize.width() + 4 + text.width(),
                        qMax(option.iconSize.height(), text.height()));
    return style()->sizeFromContents(QStyle::CT_ToolButton, &option, content, this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    const QStyleOptionToolButton option = Option();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
  }

 private:
  QStyleOptionToolButton Option() const {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    while (option.text.endsWith(' ')) option.text.chop(1);
    return option;
  }
};

QFont BoldFont(const QFont& base, int pixels) {
  QFont font = base;
  font.setPixelSize(pixels);
  font.setBold(true);
  return font;
}

}  // namespace

QString TitleText() {
  return QString("%1 %2").arg(RRConst::PublisherName, RRConst::ProductName);
}

TMainWindow::TMainWindow(IRRLauncherShell& shell, const QString& folder)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FShell(shell),
      FFolder(folder) {
  setObjectName("MainWindow");
  setFixedSize(ClientWidth, ClientHeight);
  // The window colour, as behind a document, not the grey of dialog faces.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  setPalette(palette);
  setAutoFillBackground(true);

  LogoImage = new QLabel(this);
  LogoImage->setObjectName("LogoImage");
  const QPixmap logo(LogoResource);
  LogoImage->setPixmap(logo);
  LogoImage->setGeometry(0, 0, logo.width(), logo.height());

  TitleLbl = new QLabel(TitleText(), this);
  TitleLbl->setObjectName("TitleLbl");
  TitleLbl->setFont(BoldFont(font(), TitlePixels));
  TitleLbl->move(TitleLeft, TitleTop);
  TitleLbl->adjustSize();
  setWindowTitle(TitleLbl->text());

  AddButton(1, 179, 216, InstallCaption, ButtonImage(EButtonImage::Install));
  AddButton(2, 223, 215, HelpCaption, ButtonImage(EButtonImage::Help));
  AddButton(3, 267, 214, QString(WebPageCaption).arg(RRConst::PublisherName),
            ButtonImage(EButtonImage::WebPage));

  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
}

void TMainWindow::AddButton(int index, int top, int width, const QString& caption,
                            const QPixmap& image) {
  auto* button = new TCaptionButton;
  button->setObjectName(QString("ToolButton%1").arg(index));
  button->setText(caption);
  button->setIcon(QIcon(image));
  button->setIconSize(QSize(ButtonImageSize, ButtonImageSize));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setFont(BoldFont(font(), ButtonPixels));
  // These widths are a minimum: the desktop's font may need more than the one they were
  // measured for. The bar keeps its margin to the button.
  const int buttonWidth = qMax(width, button->sizeHint().width());
  button->setFixedSize(buttonWidth, ToolBarHeight);
  button->setCursor(Qt::PointingHandCursor);

  auto* bar = new QToolBar(this);
  bar->setObjectName(QString("ToolBar%1").arg(index));
  bar->setMovable(false);
  bar->setFloatable(false);
  // The bar is exactly as high as its button: no frame, no item margin, the window's colour.
  bar->setStyleSheet(
      "QToolBar { border: 0px; padding: 0px; spacing: 0px; background: transparent; }");
  bar->setGeometry(ToolBarLeft, top, qMax(ToolBarWidth, buttonWidth + ToolBarWidth - width),
                   ToolBarHeight);
  bar->setIconSize(QSize(ButtonImageSize, ButtonImageSize));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  bar->addWidget(button);

  void (TMainWindow::*click)() = index == 1   ? &TMainWindow::ToolButton1Click
                                 : index == 2 ? &TMainWindow::ToolButton2Click
                                              : &TMainWindow::ToolButton3Click;
  connect(button, &QToolButton::clicked, this, click);
}

void TMainWindow::ToolButton1Click() {
  // The launcher gives way before the installer's own window comes up.
  hide();
  close();
  StartInstaller(FShell, FFolder);
}

void TMainWindow::ToolButton2Click() {
  OpenInstallationHelp(FShell, FFolder);
}

void TMainWindow::ToolButton3Click() {
  OpenWebPage(FShell, FFolder);
}

}  // namespace RRLauncher
