// What every window test does to the program as it starts: the welcome page that a first start
// shows is closed as a user would close it, and the new-project assistant takes its defaults.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include "ui/RRMainWindow.h"

// Until the deferred start has run, a welcome page that opens is closed with Esc (and counted in
// closed, when given).
inline void CloseWelcomeAtStart(TMainWindow& window, int* closed = nullptr) {
  auto* closer = new QTimer(&window);
  closer->setInterval(10);
  QObject::connect(closer, &QTimer::timeout, [&window, closer, closed] {
    // A welcome page the test itself opens later is the test's to close.
    if (window.property("started").toBool()) {
      closer->stop();
      return;
    }
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && modal->objectName() == "WelcomeWindow") {
      if (closed) ++*closed;
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  });
  closer->start();
}

// "Neues Projekt" makes the assistant's default project: every track system, the standard plate.
inline void AcceptAssistantDefaults(TMainWindow& window) {
  window.RunAssistant = [](TProjectPanelWindow&) { return int(QDialog::Accepted); };
}
