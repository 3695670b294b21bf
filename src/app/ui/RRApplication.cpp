// The application object and the desktop services of the model.
#include "ui/RRApplication.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include "shared/RRConst.h"

TRRApplication::TRRApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(RRConst::ProductName);
  setOrganizationName(RRConst::PublisherName);
  // No display name: Qt would append it to every window title, and the captions are complete as
  // they stand ("Velmora 3D-Trassimo 10.0 - <file>").
  // Lets the desktop match the window to its entry and icon (the app id on Wayland).
  setDesktopFileName(RRConst::DesktopId);
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  FInstanceLock = std::make_unique<QLockFile>(
      QDir(folder).filePath(QString(RRGlobalText::InstanceLock) + ".lock"));
  FInstanceLock->setStaleLockTime(0);
  FInstanceLock->tryLock(0);
}

TRRApplication::~TRRApplication() {
  if (FInstanceLock) FInstanceLock->unlock();
}

bool TRRApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    TRRGlobal::HandleUnexpectedError(&error);
  } catch (...) {
    TRRGlobal::HandleUnexpectedError(nullptr);
  }
  return false;
}

void TRRApplication::ShowError(const std::string& caption, const std::string& text) {
  ++ErrorCount;
  LastErrorCaption = caption;
  LastErrorText = text;
  if (QuietErrors) return;
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok, activeWindow());
  box.setObjectName("ErrorBox");
  box.exec();
}

void TRRApplication::OpenWithDesktop(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
