// The welcome page: a new project, the recent projects, the first steps and the update, and the
// switch that keeps it from showing at the next start.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QToolButton;

// The program's logo picture: the product on a sky over a stretch of track.
QPixmap ProgramLogo(int width, int height);

class TWelcomeWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TWelcomeWindow(QWidget* parent);
  // Writes the start-page switch into the settings (stored with the next save of the settings).
  ~TWelcomeWindow() override;

  // What the user chose to do next; runs after the window has closed.
  std::function<void()> Next;

  QLabel *LogoImage, *TitleLbl, *UpdateImage, *UpdateLbl, *NextStartLbl;
  QToolButton *NewProjectBtn, *LoadProjectBtn, *HelpBtn;
  QMenu* FilesPopup;
  QCheckBox* NextStartCheck;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Closes the window and leaves what comes next to the caller of the modal run.
  void CloseThen(std::function<void()> next);
};

// Shows the welcome window modally and then does what the user chose.
void RunWelcomeWindow(QWidget* parent);
