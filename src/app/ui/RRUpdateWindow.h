// The online update window: searches for a newer version, downloads and checks its installer,
// and hands it to the shut-down, which starts it after the program has ended.
#pragma once

#include <QMessageBox>
#include <QUrl>
#include <functional>
#include <memory>

#include "ui/RRDialog.h"
#include "ui/RRUpdateThreads.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace RRUpdateText {
inline constexpr const char* Title = "%1 aktualisieren";
inline constexpr const char* Description =
    "Lädt die neueste Programmversion aus dem Internet und aktualisiert den Trassimo.";
inline constexpr const char* Searching = "Suche nach neuer Version...";
inline constexpr const char* Downloading = "Ladevorgang läuft...";
inline constexpr const char* InfoLink =
    "Klicken Sie hier für weitere Informationen über die neue Programmversion";
inline constexpr const char* Cancel = "Abbrechen";
inline constexpr const char* NoConnection =
    "Die Update-Informationen konnten nicht aus dem Internet heruntergeladen werden. Prüfen Sie "
    "Ihre Internetverbindung und versuchen Sie es erneut.";
inline constexpr const char* UpToDate = "Sie besitzen bereits die aktuellste Programmversion.";
inline constexpr const char* Available =
    "Eine neue Programmversion steht zur Verfügung. Soll die Datei jetzt heruntergeladen und das "
    "Programm aktualisiert werden?";
inline constexpr const char* Failed =
    "Der Ladevorgang ist fehlgeschlagen. Bitte versuchen Sie es zu einem späteren Zeitpunkt "
    "erneut.";
inline constexpr const char* Finished =
    "Der Ladevorgang wurde erfolgreich abgeschlossen. Das Programm wird nun beendet und die "
    "Aktualisierung gestartet.";
}  // namespace RRUpdateText

class TUpdateWindow : public TRRDialog {
  Q_OBJECT
 public:
  // Starts searching at once; the threads end with the window.
  explicit TUpdateWindow(QWidget* parent,
                         TRRUpdateSettings settings = TRRUpdateSettings::Current());
  ~TUpdateWindow() override;

  void StartDownload();
  // On the main thread, after every report of the download and once at its end.
  void UpdateProgress();
  // True once the user confirmed the finished download: PendingInstaller names the installer,
  // and the caller closes the main window.
  bool InstallRequested() const { return FInstall; }

  // "%.2f MB" from 1048576 bytes on (the user's decimal separator), else "%d KB".
  static QString SizeText(int64_t bytes);
  // Only these addresses are handed to the browser.
  static bool IsWebAddress(const QString& link);

  TRRUpdateInfoThread* InfoThread() const { return FInfo.get(); }
  TRRDownloadThread* DownloadThread() const { return FDownload.get(); }

  QStackedWidget* Pages;
  QWidget *SearchPage, *DownloadPage;
  QLabel *SearchLbl, *DownloadLbl, *SizeLbl, *InfoImage, *InfoLinkLbl;
  QProgressBar *SearchBar, *DownloadBar;
  QPushButton* CancelBtn;
  QTimer* Timer;
  // Opens the information page; tests replace it.
  std::function<void(const QUrl&)> OpenUrl;

 public slots:
  // "Abbrechen", Esc and the close box: no failure message for the transfer this aborts.
  void reject() override;

 private:
  void TimerTick();
  // A message with an empty caption, as every message of the update has; returns the button.
  int Message(QMessageBox::Icon icon, const QString& text,
              QMessageBox::StandardButtons buttons = QMessageBox::Ok);
  bool eventFilter(QObject* watched, QEvent* event) override;

  TRRUpdateSettings FSettings;
  std::unique_ptr<TRRUpdateInfoThread> FInfo;
  std::unique_ptr<TRRDownloadThread> FDownload;
  bool FCancelled = false;
  bool FInstall = false;
};
