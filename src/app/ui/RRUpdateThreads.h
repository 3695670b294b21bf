// The two workers of the online update: one reads "update.info" from the publisher's server and
// checks that the announced installer exists, the other downloads the installer and checks its
// Ed25519 signature. Neither touches a widget; the download reports to the main thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QFile;
class QNetworkAccessManager;

namespace RRUpdate {
inline constexpr const char* ServerPath = "/trassimo/update/";
inline constexpr const char* InfoFile = "update.info";
inline constexpr const char* SignatureSuffix = ".sig";
inline constexpr int Attempts = 3;
inline constexpr int RetryDelayMs = 3000;
}  // namespace RRUpdate

// major × 65536 + (minor and 0xFFFF): the form both the announced and the own version take.
uint32_t PackVersion(int32_t major, int32_t minor);
// Line 1 of "update.info": major before the first ".", minor after it, where a single digit
// counts as tens ("10.1" = "10.10", "10.05" = 5). A part that is not a decimal number counts as 0;
// a text without "." is the major alone.
uint32_t ParseUpdateVersion(const std::string& line);

// "update.info" read as lines (CR LF, LF or CR; a UTF-8 byte-order mark is skipped).
struct TRRUpdateInfo {
  bool Announced = false;  // at least two lines
  uint32_t Version = 0;
  std::string FileName;  // line 2, may be empty
  std::string InfoLink;  // line 3 when present
};
TRRUpdateInfo ParseUpdateInfo(const std::string& text);

// True when signature (64 bytes) is publicKey's (32 raw bytes) Ed25519 signature of the whole
// file; false for any missing piece, a wrong size or an unreadable file.
bool VerifyInstallerSignature(const QString& path, const QByteArray& signature,
                              const QByteArray& publicKey);

// Where the update looks and what it trusts; Current() reads the user's settings.
struct TRRUpdateSettings {
  QString Base;          // scheme, host and "/trassimo/update/"
  QByteArray PublicKey;  // the 32 raw bytes of the publisher's Ed25519 key
  QString TargetFolder;  // the installer's folder, ending with '/'
  uint32_t OwnVersion = 0;
  // Replaces the wait before a retry (tests count the waits instead of sleeping); it is given
  // the delay in milliseconds. Null: the thread sleeps on its wake event.
  std::function<void(int)> RetryWait;

  static TRRUpdateSettings Current();
  // The base for a server setting ("https://update.velmora.de", with or without a final "/").
  static QString BaseFor(const QString& server);
};

// What both workers share: the stop flag and wake event, the HTTP client that a stop aborts, and
// the synchronous hand-over to the main thread.
class TRRUpdateThread : public QThread {
 public:
  ~TRRUpdateThread() override;

 protected:
  TRRUpdateThread() = default;

  // Marks the thread terminated, wakes it, aborts its transfer and waits for it to end. Every
  // subclass calls it first in its destructor, before the members run() uses are gone.
  void Stop();
  bool Terminated() const;
  // Sleeps up to milliseconds unless told to stop; false when told to stop.
  bool Sleep(int milliseconds);
  // Runs call on the thread that created this object and waits for it. A stop releases the wait
  // at once (a plain blocking queued call would deadlock against Stop's wait).
  void Synchronize(const std::function<void()>& call);

  // Publishes the client that Stop aborts, for the lifetime of this object.
  class TClientScope {
   public:
    TClientScope(TRRUpdateThread& thread, QNetworkAccessManager& client);
    ~TClientScope();
    TClientScope(const TClientScope&) = delete;
    TClientScope& operator=(const TClientScope&) = delete;

   private:
    TRRUpdateThread& FThread;
  };

  // One request to its end. Body is read into memory up to maxBody bytes (more counts as a
  // failure); with sink set, every arriving piece goes to sink instead (false from it aborts).
  struct TAnswer {
    bool Ok = false;
    QByteArray Body;
    int64_t ContentLength = -1;  // -1 when the answer names none
  };
  TAnswer Request(QNetworkAccessManager& client, const QString& url, bool head, int64_t maxBody = 0,
                  const std::function<bool(const QByteArray&)>& sink = nullptr,
                  const std::function<void(int64_t)>& progress = nullptr);

  mutable std::mutex FMutex;
  std::condition_variable WakeEvent;

 private:
  bool FTerminated = false;                  // guarded by FMutex
  QNetworkAccessManager* FClient = nullptr;  // guarded by FMutex; lives on this thread
};

class TRRUpdateInfoThread : public TRRUpdateThread {
 public:
  // Starts at once.
  explicit TRRUpdateInfoThread(TRRUpdateSettings settings);
  ~TRRUpdateInfoThread() override;

  // 0 while running; 1 stopped or failed unexpectedly; 2 the server could not be reached; 3 no
  // newer version; 4 a newer version is available. The fields below are valid once it is not 0.
  uint8_t Result() const { return FResult.load(std::memory_order_acquire); }

  uint32_t Version = 0;
  QString FileName;
  int64_t ContentLength = 0;
  QString InfoLink;

 protected:
  void run() override;

 private:
  TRRUpdateSettings FSettings;
  std::atomic<uint8_t> FResult{0};
};

class TRRDownloadThread : public TRRUpdateThread {
 public:
  // Created suspended: creates the target folder and the target file (replacing an old one) for
  // url's document name; Resume starts the transfer. progress runs on the creating thread after
  // every report and once more at the end.
  TRRDownloadThread(const QString& url, std::function<void()> progress,
                    const TRRUpdateSettings& settings);
  ~TRRDownloadThread() override;

  void Resume() { start(); }

  // 0 running, 1 failed (the file is deleted), 2 finished and verified.
  uint8_t Status() const { return FStatus.load(std::memory_order_acquire); }
  int64_t Received() const { return FReceived.load(std::memory_order_acquire); }
  const QString& Url() const { return FUrl; }
  const QString& TargetPath() const { return FTargetPath; }

 protected:
  void run() override;

 private:
  bool Transfer(QNetworkAccessManager& client);

  QString FUrl;
  std::unique_ptr<QFile> FStream;
  QString FTargetPath;
  std::atomic<int64_t> FReceived{0};
  std::function<void()> FProgress;
  QByteArray FPublicKey;
  std::atomic<uint8_t> FStatus{0};
};
