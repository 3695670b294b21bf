// What the launcher asks of the desktop: open an address, start a program. The window only talks
// to this interface, so a test can record the commands instead of running them.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class IRRLauncherShell {
 public:
  virtual ~IRRLauncherShell() = default;
  // Hands the address to the program the desktop has for it (browser, package installer).
  // Returns false when the desktop could not start one; the launcher does not report that.
  virtual bool OpenUrl(const QUrl& url) = 0;
  // Starts the program detached from the launcher, which may end at once.
  virtual bool StartProgram(const QString& program, const QStringList& arguments,
                            const QString& workingFolder) = 0;
};

// The real desktop: QDesktopServices and a detached process.
class TRRDesktopShell final : public IRRLauncherShell {
 public:
  bool OpenUrl(const QUrl& url) override;
  bool StartProgram(const QString& program, const QStringList& arguments,
                    const QString& workingFolder) override;
};
