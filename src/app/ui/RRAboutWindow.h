// The about window: logo, title and version, and the about, hotline and credits pages.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

class TAboutWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutWindow(QWidget* parent);

  // "1.00" for file version 1.0, "10.05" for 10.5, "10.12" for 10.12.
  static QString VersionText(int major, int minor);

  void HotlineBtnClick();
  void CreditsBackBtnClick();

  QLabel *LogoImage, *TitleLbl, *VersionLbl;
  QStackedWidget* Pages;
  QWidget *AboutPanel, *HotlinePanel, *CreditsPanel;
  QPushButton *HotlineBtn, *CreditsBackBtn;
  QTextBrowser* Browser = nullptr;  // made when the credits are first shown
  int CreditsCount = 0;             // how often a fresh credits view was made

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* Link(const QString& text, const QString& target, bool showHint, QWidget* parent);
  bool eventFilter(QObject* watched, QEvent* event) override;
};
