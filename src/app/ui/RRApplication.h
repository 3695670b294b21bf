// The application object: shows every exception that reaches the event loop and keeps the
// program running, and gives the model its message boxes and desktop services.
#pragma once

#include <QApplication>
#include <QLockFile>
#include <memory>

#include "project/RRGlobal.h"

class TRRApplication : public QApplication, public IRRPlatform {
 public:
  TRRApplication(int& argc, char** argv);
  ~TRRApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // IRRPlatform
  void ShowError(const std::string& caption, const std::string& text) override;
  void OpenWithDesktop(const std::string& path) override;

  // How many error boxes were shown (tests read it instead of a person).
  int ErrorCount = 0;
  std::string LastErrorCaption, LastErrorText;
  // Tests set it so that error boxes do not wait for a person.
  bool QuietErrors = false;

 private:
  // Made and held for the run; a second instance is not refused.
  std::unique_ptr<QLockFile> FInstanceLock;
};
